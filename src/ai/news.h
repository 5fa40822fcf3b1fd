#pragma once
// Headlines from the user's trusted news sources, read from their RSS or Atom feeds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/settings.h"
#include "util/result.h"

namespace crest::ai {

inline constexpr std::size_t kMaxFeedBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxHeadlines = 15;

struct Headline {
  std::string source;  // the source's label
  std::string title;
  std::string link;
  std::string published;
  std::string summary;
};

// The feed address of a source: its url when that is already an http(s) address, else
// "https://{domain}/feed".
std::string feed_url(const app::TrustedSource& source);

// The items of an RSS 2.0, RSS 1.0 or Atom document, in document order. No DTD is read and no entity
// is fetched; text that is not such a feed is an error. Bytes that are not UTF-8 read as U+FFFD.
Result<std::vector<Headline>> parse_feed(std::string_view xml, std::string_view source_label);

// Compact JSON {"query", "matched", "headlines", "errors"}: the headlines that share words with the query,
// best first (the latest ones when none does). Fails when no enabled source is left or every feed failed.
boost::asio::awaitable<Result<std::string>> fetch_news(app::AppHandle app, std::vector<app::TrustedSource> sources,
                                                       std::string query, std::optional<std::string> source_filter);

}  // namespace crest::ai
