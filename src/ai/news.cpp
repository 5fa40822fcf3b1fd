#include "ai/news.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <pugixml.hpp>

#include "broker/text_case.h"
#include "json/codec.h"
#include "net/http_client.h"
#include "portfolio/tasks.h"
#include "util/format.h"
#include "util/utf8.h"

namespace crest::ai {

namespace {

constexpr auto kFeedTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxSources = 8;
constexpr std::size_t kMaxSummary = 300;

std::string bare_domain(std::string_view url) {
  auto s = broker::ascii_lower(url);
  for (std::string_view scheme : {"https://", "http://"})
    if (s.starts_with(scheme)) s.erase(0, scheme.size());
  if (auto slash = s.find('/'); slash != std::string::npos) s.erase(slash);
  if (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

std::string squeeze(std::string_view text) {
  std::string out;
  bool in_tag = false, space = false;
  for (char c : text) {
    if (c == '<') in_tag = true;
    else if (c == '>' && in_tag) in_tag = false;
    else if (!in_tag) {
      if (std::isspace(static_cast<unsigned char>(c))) space = !out.empty();
      else {
        if (space) out += ' ';
        space = false;
        out += c;
      }
    }
  }
  return out;
}

std::string child_text(const pugi::xml_node& n, const char* name) { return squeeze(n.child(name).text().get()); }

// The local name of an element ("atom:entry" reads as "entry").
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Headline read_item(const pugi::xml_node& n, std::string_view label) {
  Headline h;
  h.source = label;
  h.title = child_text(n, "title");
  h.link = child_text(n, "link");
  if (h.link.empty()) h.link = n.child("link").attribute("href").value();
  for (const char* d : {"pubDate", "published", "updated", "dc:date"})
    if (h.published.empty()) h.published = child_text(n, d);
  for (const char* s : {"description", "summary", "content"})
    if (h.summary.empty()) h.summary = child_text(n, s);
  if (h.summary.size() > kMaxSummary) {
    std::size_t cut = kMaxSummary;  // never inside a UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(h.summary[cut]) & 0xC0) == 0x80) --cut;
    h.summary.resize(cut);
    h.summary += "…";
  }
  return h;
}

// Items of the root and of channels at any depth, in document order. The walk keeps its own stack of
// where to go on, since a feed may nest channels far deeper than the call stack could follow.
void collect(const pugi::xml_node& root, std::string_view label, std::vector<Headline>& out) {
  std::vector<pugi::xml_node> resume;
  for (auto n = root.first_child();;) {
    if (!n) {
      if (resume.empty()) return;
      n = resume.back();
      resume.pop_back();
      continue;
    }
    const auto next = n.next_sibling();
    if (n.type() == pugi::node_element) {
      auto name = local_name(n);
      if (name == "item" || name == "entry") {
        if (auto h = read_item(n, label); !h.title.empty()) out.push_back(std::move(h));
      } else if (name == "channel") {
        resume.push_back(next);
        n = n.first_child();
        continue;
      }
    }
    n = next;
  }
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : broker::unicode_lower(text) + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80)) cur += c;
    else {
      if (cur.size() >= 2) out.push_back(cur);
      cur.clear();
    }
  }
  return out;
}

struct FeedResult {
  std::string label;
  Result<std::vector<Headline>> items;
};

boost::asio::awaitable<FeedResult> read_source(std::shared_ptr<net::HttpClient> client, app::TrustedSource source) {
  const auto label = source.label.empty() ? source.url : source.label;
  net::HttpRequest request;
  request.url = feed_url(source);
  request.headers.push_back({"Accept", "application/rss+xml, application/atom+xml, application/xml, text/xml"});
  request.body_limit = kMaxFeedBytes;
  auto res = co_await client->send(std::move(request));
  if (!res && res.error().over_limit)
    co_return FeedResult{label, fail(util::format("the feed is larger than {} bytes", kMaxFeedBytes))};
  if (!res) co_return FeedResult{label, fail(res.error().text())};
  if (res->status < 200 || res->status > 299)
    co_return FeedResult{label, fail(net::status_error_text(res->status, feed_url(source)))};
  co_return FeedResult{label, parse_feed(res->body, label)};
}

}  // namespace

std::string feed_url(const app::TrustedSource& source) {
  const auto lower = broker::ascii_lower(source.url);
  if (lower.starts_with("https://") || lower.starts_with("http://")) return source.url;
  return util::format("https://{}/feed", source.url);
}

Result<std::vector<Headline>> parse_feed(std::string_view bytes, std::string_view source_label) {
  const auto xml = util::repair_utf8(bytes);  // a feed's bytes are whatever the site sends
  pugi::xml_document doc;
  // Default parsing: entities other than the five built-in ones are left as text, and the DOCTYPE is skipped.
  auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return fail(util::format("the feed is not XML ({} at byte {})", parsed.description(), parsed.offset));
  auto root = doc.document_element();
  const auto name = local_name(root);
  if (name != "rss" && name != "feed" && name != "RDF") return fail("the document is not an RSS or Atom feed");
  std::vector<Headline> out;
  collect(root, source_label, out);
  return out;
}

boost::asio::awaitable<Result<std::string>> fetch_news(app::AppHandle app, std::vector<app::TrustedSource> sources,
                                                       std::string query, std::optional<std::string> source_filter) {
  std::erase_if(sources, [](const app::TrustedSource& s) { return !s.enabled || s.url.empty(); });
  if (source_filter && !source_filter->empty()) {
    const auto wanted = bare_domain(*source_filter);
    std::erase_if(sources, [&](const app::TrustedSource& s) {
      const auto d = bare_domain(s.url);
      return d != wanted && !d.ends_with("." + wanted);
    });
    if (sources.empty()) co_return fail(util::format("{} is not one of the enabled trusted sources", *source_filter));
  }
  if (sources.empty()) co_return fail("No trusted news source is enabled. Add one in Settings.");
  if (sources.size() > kMaxSources) sources.resize(kMaxSources);

  net::HttpClientOptions options;
  options.timeout = kFeedTimeout;
  options.pool_idle_per_host = 0;
  options.extra_ca_pem = app->endpoints().extra_ca_pem;
  auto client = net::HttpClient::create(options);
  if (!client) co_return fail(std::move(client.error()));

  auto ex = app->executor();
  std::vector<portfolio::Joinable<FeedResult>> running;
  running.reserve(sources.size());
  for (auto& s : sources) running.emplace_back(ex, read_source(*client, std::move(s)));

  std::vector<Headline> all;
  OJson errors = OJson::array();
  for (auto& r : running) {
    auto got = co_await r.join();
    if (!got) continue;
    if (!got->items) errors.push_back({{"source", got->label}, {"error", got->items.error()}});
    else all.insert(all.end(), std::make_move_iterator(got->items->begin()), std::make_move_iterator(got->items->end()));
  }
  if (all.empty() && !errors.empty()) {
    std::string why;
    for (const auto& e : errors)
      why += (why.empty() ? "" : "; ") + e["source"].get<std::string>() + ": " + e["error"].get<std::string>();
    co_return fail("No news could be read: " + why);
  }

  const auto terms = words(query);
  std::vector<std::pair<int, std::size_t>> scored;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto text = words(all[i].title + " " + all[i].summary);
    int score = 0;
    for (const auto& t : terms)
      if (std::find(text.begin(), text.end(), t) != text.end()) ++score;
    if (score > 0) scored.emplace_back(score, i);
  }
  const bool matched = !scored.empty();
  if (!matched)
    for (std::size_t i = 0; i < all.size(); ++i) scored.emplace_back(0, i);
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.size() > kMaxHeadlines) scored.resize(kMaxHeadlines);

  OJson headlines = OJson::array();
  for (const auto& [score, i] : scored) {
    const auto& h = all[i];
    headlines.push_back({{"source", h.source}, {"title", h.title}, {"link", h.link}, {"published", h.published},
                         {"summary", h.summary}});
  }
  OJson out = {{"query", query}, {"matched", matched}, {"headlines", std::move(headlines)}, {"errors", std::move(errors)}};
  co_return json::dump_compact(out);
}

}  // namespace crest::ai
