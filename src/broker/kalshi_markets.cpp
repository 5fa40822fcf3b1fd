// Kalshi's market objects as prediction-market records, and the catalogue listing by category, event or
// directly.
#include <algorithm>

#include "broker/json_access.h"
#include "broker/kalshi.h"
#include "broker/text_case.h"
#include "json/number_text.h"

namespace crest::broker {

using access::member;
using util::format;

namespace {

std::optional<std::string> optional_text(const Json& v, std::string_view key) {
  const Json& m = member(v, key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

// A number, or a string that reads whole as a decimal number.
std::optional<double> number_or_decimal(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return json::parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

const Json& array_or_empty(const Json& v, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json& m = member(v, key);
  return m.is_array() ? m : kEmpty;
}

bool contains_lower(std::string_view text, std::string_view needle) {
  return unicode_lower(text).find(needle) != std::string::npos;
}

}  // namespace

std::optional<double> kalshi_price_field(const Json& v, std::string_view dollars_key, std::string_view cents_key) {
  if (auto dollars = number_or_decimal(member(v, dollars_key))) return dollars;
  const Json& cents = member(v, cents_key);
  if (cents.is_number()) return cents.get<double>() / 100;
  return std::nullopt;
}

std::optional<double> kalshi_number_field(const Json& v, std::string_view first_key, std::string_view second_key) {
  if (auto first = number_or_decimal(member(v, first_key))) return first;
  return number_or_decimal(member(v, second_key));
}

PredictionMarket parse_kalshi_market(const Json& v) {
  PredictionMarket m;
  m.id = access::text_of(v, "ticker");
  m.event_ticker = optional_text(v, "event_ticker");
  m.title = access::text_of(v, "title");
  for (std::string_view key : {"subtitle", "sub_title", "yes_sub_title"}) {
    if ((m.subtitle = optional_text(v, key))) break;
  }
  m.category = optional_text(v, "category");
  m.status = access::text_of(v, "status");
  m.yes_price = kalshi_price_field(v, "last_price_dollars", "last_price");
  if (m.yes_price) m.no_price = 1 - *m.yes_price;
  m.yes_bid = kalshi_price_field(v, "yes_bid_dollars", "yes_bid");
  m.yes_ask = kalshi_price_field(v, "yes_ask_dollars", "yes_ask");
  m.no_bid = kalshi_price_field(v, "no_bid_dollars", "no_bid");
  m.no_ask = kalshi_price_field(v, "no_ask_dollars", "no_ask");
  m.volume = kalshi_number_field(v, "volume", "volume_fp");
  m.volume_24h = kalshi_number_field(v, "volume_24h", "volume_24h_fp");
  m.open_interest = kalshi_number_field(v, "open_interest", "open_interest_fp");
  m.close_time = optional_text(v, "close_time");
  m.resolution_criteria = optional_text(v, "rules_primary");
  return m;
}

void kalshi_append_event_markets(const Json& reply, std::vector<PredictionMarket>& out) {
  for (const Json& event : array_or_empty(reply, "events")) {
    auto category = optional_text(event, "category");
    auto title = optional_text(event, "title");
    for (const Json& item : array_or_empty(event, "markets")) {
      PredictionMarket m = parse_kalshi_market(item);
      if (!m.category) m.category = category;
      if (!m.subtitle) m.subtitle = title;
      out.push_back(std::move(m));
    }
  }
}

void kalshi_filter_search(std::vector<PredictionMarket>& markets, std::string_view search) {
  std::string needle = unicode_lower(search);
  std::erase_if(markets, [&](const PredictionMarket& m) {
    return !(contains_lower(m.title, needle) || (m.subtitle && contains_lower(*m.subtitle, needle)) || contains_lower(m.id, needle));
  });
}

Task<std::vector<PredictionMarket>> KalshiBroker::fetch_prediction_markets(MarketFilter filter) {
  // The status is outside input too: encoded, so it cannot add query members of its own.
  const std::string status = venue::percent_encode(filter.status.value_or("open"));
  std::vector<PredictionMarket> out;
  if (filter.category) {
    const std::size_t cap = filter.limit.value_or(200);
    auto series = co_await kalshi_public_get("/series?category=" + venue::percent_encode(*filter.category));
    if (!series) co_return fail(std::move(series.error()));
    for (const Json& item : array_or_empty(*series, "series")) {
      const Json& ticker = member(item, "ticker");
      if (!ticker.is_string()) continue;
      std::string path = format("/events?series_ticker={}&status={}&with_nested_markets=true&limit=200",
                                venue::percent_encode(ticker.get<std::string>()), status);
      auto events = co_await kalshi_public_get(std::move(path));
      // One series that cannot be read does not hide the others.
      if (!events) continue;
      kalshi_append_event_markets(*events, out);
      if (out.size() >= cap) break;
    }
  } else if (filter.event_ticker) {
    std::string path = format("/events?event_ticker={}&status={}&with_nested_markets=true",
                              venue::percent_encode(*filter.event_ticker), status);
    auto events = co_await kalshi_public_get(std::move(path));
    if (!events) co_return fail(std::move(events.error()));
    kalshi_append_event_markets(*events, out);
  } else {
    std::uint32_t limit = std::min<std::uint32_t>(filter.limit.value_or(100), 200);
    auto markets = co_await kalshi_public_get(format("/markets?status={}&limit={}", status, limit));
    if (!markets) co_return fail(std::move(markets.error()));
    for (const Json& item : array_or_empty(*markets, "markets")) out.push_back(parse_kalshi_market(item));
  }
  if (filter.search) kalshi_filter_search(out, *filter.search);
  co_return out;
}

}  // namespace crest::broker
