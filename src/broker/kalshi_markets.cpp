// Kalshi's market objects as prediction-market records, and the catalogue listing by category, event or
// directly.
#include <algorithm>
#include <iterator>

#include "broker/json_access.h"
#include "broker/kalshi.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using util::format;
using walk::each_element;
using walk::each_field;

namespace {

// A numeric member as read: a number, or a string that reads whole as a decimal number; and whether it was
// a JSON number (cents count only as numbers).
struct Figure {
  std::optional<double> value;
  bool json_number = false;
};

Figure figure_of(od::value& v) {
  Figure f;
  f.json_number = walk::is_type(v, od::json_type::number);
  f.value = walk::number_opt(v);
  return f;
}

// The dollar member, else the cent member as a JSON number over 100.
std::optional<double> price_of(const Figure& dollars, const Figure& cents) {
  if (dollars.value) return dollars.value;
  if (cents.json_number && cents.value) return *cents.value / 100;
  return std::nullopt;
}

std::optional<double> first_of(const Figure& first, const Figure& second) {
  return first.value ? first.value : second.value;
}

// A string member's text; any other type gives none (or the empty text).
simdjson::error_code optional_string(od::value& v, std::optional<std::string>& out) {
  std::optional<std::string_view> s;
  auto err = walk::optional_text(v, s);
  if (s) out = std::string(*s);
  else out.reset();
  return err;
}
simdjson::error_code text_string(od::value& v, std::string& out) {
  std::optional<std::string_view> s;
  auto err = walk::optional_text(v, s);
  out = s.value_or("");
  return err;
}

// The numeric members of a market object, in the order of kFigureKeys.
enum FigureKey : std::size_t {
  kLastPriceDollars, kLastPrice, kYesBidDollars, kYesBid, kYesAskDollars, kYesAsk, kNoBidDollars, kNoBid,
  kNoAskDollars, kNoAsk, kVolume, kVolumeFp, kVolume24h, kVolume24hFp, kOpenInterest, kOpenInterestFp, kFigures
};
constexpr std::string_view kFigureKeys[kFigures] = {
    "last_price_dollars", "last_price", "yes_bid_dollars", "yes_bid", "yes_ask_dollars", "yes_ask",
    "no_bid_dollars", "no_bid", "no_ask_dollars", "no_ask", "volume", "volume_fp", "volume_24h", "volume_24h_fp",
    "open_interest", "open_interest_fp"};

// Every member of a market object is seen once (a repeated member keeps its last copy), then the record is
// built from what was seen. Keys are told apart by their first letter first: a market has dozens of members.
simdjson::error_code walk_market(od::value& v, PredictionMarket& out) {
  PredictionMarket m;
  Figure figures[kFigures];
  std::optional<std::string> subtitles[3];  // "subtitle", "sub_title", "yes_sub_title": the first string wins
  auto err = each_field(v, [&](std::string_view key, od::value& value) -> simdjson::error_code {
    if (key.empty()) return simdjson::SUCCESS;
    switch (key[0]) {
      case 't':
        if (key == "ticker") return text_string(value, m.id);
        if (key == "title") return text_string(value, m.title);
        return simdjson::SUCCESS;
      case 's':
        if (key == "status") return text_string(value, m.status);
        if (key == "subtitle") return optional_string(value, subtitles[0]);
        if (key == "sub_title") return optional_string(value, subtitles[1]);
        return simdjson::SUCCESS;
      case 'e':
        if (key == "event_ticker") return optional_string(value, m.event_ticker);
        return simdjson::SUCCESS;
      case 'c':
        if (key == "category") return optional_string(value, m.category);
        if (key == "close_time") return optional_string(value, m.close_time);
        return simdjson::SUCCESS;
      case 'r':
        if (key == "rules_primary") return optional_string(value, m.resolution_criteria);
        return simdjson::SUCCESS;
      case 'y':
        if (key == "yes_sub_title") return optional_string(value, subtitles[2]);
        break;
      default:
        break;
    }
    for (std::size_t i = 0; i < kFigures; ++i) {
      if (kFigureKeys[i][0] == key[0] && key == kFigureKeys[i]) {
        figures[i] = figure_of(value);
        break;
      }
    }
    return simdjson::SUCCESS;
  });
  if (err) return err;
  for (auto& subtitle : subtitles) {
    if ((m.subtitle = std::move(subtitle))) break;
  }
  m.yes_price = price_of(figures[kLastPriceDollars], figures[kLastPrice]);
  if (m.yes_price) m.no_price = 1 - *m.yes_price;
  m.yes_bid = price_of(figures[kYesBidDollars], figures[kYesBid]);
  m.yes_ask = price_of(figures[kYesAskDollars], figures[kYesAsk]);
  m.no_bid = price_of(figures[kNoBidDollars], figures[kNoBid]);
  m.no_ask = price_of(figures[kNoAskDollars], figures[kNoAsk]);
  m.volume = first_of(figures[kVolume], figures[kVolumeFp]);
  m.volume_24h = first_of(figures[kVolume24h], figures[kVolume24hFp]);
  m.open_interest = first_of(figures[kOpenInterest], figures[kOpenInterestFp]);
  out = std::move(m);
  return simdjson::SUCCESS;
}

// The elements of the top-level member `list` (its last copy), each read by item(value&, out).
template <class T, class Item>
Result<std::vector<T>> read_list(std::string& body, std::string_view list, Item&& item) {
  return venue::read_fast<std::vector<T>>(kKalshiPublic, body, [&](od::document& doc, std::vector<T>& out) {
    return each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key != list) return simdjson::SUCCESS;
      out.clear();
      return each_element(v, [&](od::value& element) { return item(element, out); });
    });
  });
}

// The two numeric members of a parsed object, read from its text.
std::pair<Figure, Figure> figures_of(const Json& v, std::string_view first_key, std::string_view second_key) {
  std::string body = access::compact(v);
  std::pair<Figure, Figure> seen;
  auto read = venue::read_fast<std::monostate>(kKalshiPublic, body, [&](od::document& doc, std::monostate&) {
    return each_field(doc, [&](std::string_view key, od::value& value) -> simdjson::error_code {
      if (key == first_key) seen.first = figure_of(value);
      else if (key == second_key) seen.second = figure_of(value);
      return simdjson::SUCCESS;
    });
  });
  return read ? seen : std::pair<Figure, Figure>();
}

bool contains_lower(std::string_view text, std::string_view needle) {
  return unicode_lower(text).find(needle) != std::string::npos;
}

}  // namespace

std::optional<double> kalshi_price_field(const Json& v, std::string_view dollars_key, std::string_view cents_key) {
  auto [dollars, cents] = figures_of(v, dollars_key, cents_key);
  return price_of(dollars, cents);
}

std::optional<double> kalshi_number_field(const Json& v, std::string_view first_key, std::string_view second_key) {
  auto [first, second] = figures_of(v, first_key, second_key);
  return first_of(first, second);
}

Result<Ticker> kalshi_read_ticker(std::string& body, std::string pair) {
  auto market = venue::read_fast<PredictionMarket>(kKalshiPublic, body, [](od::document& doc, PredictionMarket& m) {
    return each_field(doc, [&](std::string_view key, od::value& v) {
      return key == "market" ? walk_market(v, m) : simdjson::SUCCESS;
    });
  });
  if (!market) return fail(std::move(market.error()));
  Ticker t;
  t.pair = std::move(pair);
  t.ask = market->yes_ask.value_or(0);
  t.bid = market->yes_bid.value_or(0);
  t.last = market->yes_price.value_or(0);
  t.volume = market->volume;
  return t;
}

Ticker kalshi_read_ticker(const Json& reply, std::string pair) {
  auto t = access::read_parsed(reply, [&](std::string& body) { return kalshi_read_ticker(body, pair); });
  return t ? std::move(*t) : Ticker{std::move(pair)};
}

PredictionMarket parse_kalshi_market(const Json& v) {
  // Read as the one element of an array, so that any value is a market object or none.
  std::string body = "[" + access::compact(v) + "]";
  auto read = venue::read_fast<PredictionMarket>(kKalshiPublic, body, [](od::document& doc, PredictionMarket& m) {
    return walk::first_element(doc, [&](od::value& item) { return walk_market(item, m); });
  });
  return read ? std::move(*read) : PredictionMarket();
}

Result<std::vector<PredictionMarket>> kalshi_read_markets(std::string& body) {
  return read_list<PredictionMarket>(body, "markets", [](od::value& item, std::vector<PredictionMarket>& out) {
    return walk_market(item, out.emplace_back());
  });
}

Result<std::vector<PredictionMarket>> kalshi_read_event_markets(std::string& body) {
  return read_list<PredictionMarket>(body, "events", [](od::value& event, std::vector<PredictionMarket>& out) {
    std::optional<std::string> category, title;
    std::vector<PredictionMarket> markets;
    auto err = each_field(event, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key == "category") return optional_string(v, category);
      if (key == "title") return optional_string(v, title);
      if (key != "markets") return simdjson::SUCCESS;
      markets.clear();
      return each_element(v, [&](od::value& item) { return walk_market(item, markets.emplace_back()); });
    });
    if (err) return err;
    // The event's members may follow its markets: they are filled in once the event is read.
    for (auto& m : markets) {
      if (!m.category) m.category = category;
      if (!m.subtitle) m.subtitle = title;
    }
    out.insert(out.end(), std::make_move_iterator(markets.begin()), std::make_move_iterator(markets.end()));
    return simdjson::SUCCESS;
  });
}

void kalshi_append_event_markets(const Json& reply, std::vector<PredictionMarket>& out) {
  auto markets = access::read_parsed(reply, [](std::string& body) { return kalshi_read_event_markets(body); });
  if (markets) out.insert(out.end(), std::make_move_iterator(markets->begin()), std::make_move_iterator(markets->end()));
}

Result<std::vector<std::string>> kalshi_read_series_tickers(std::string& body) {
  return read_list<std::string>(body, "series", [](od::value& item, std::vector<std::string>& out) {
    std::optional<std::string> ticker;
    auto err = each_field(item, [&](std::string_view key, od::value& v) {
      return key == "ticker" ? optional_string(v, ticker) : simdjson::SUCCESS;
    });
    if (!err && ticker) out.push_back(std::move(*ticker));
    return err;
  });
}

void kalshi_filter_search(std::vector<PredictionMarket>& markets, std::string_view search) {
  std::string needle = unicode_lower(search);
  std::erase_if(markets, [&](const PredictionMarket& m) {
    return !(contains_lower(m.title, needle) || (m.subtitle && contains_lower(*m.subtitle, needle)) || contains_lower(m.id, needle));
  });
}

Task<std::string> KalshiBroker::kalshi_public_body(std::string path) const {
  auto request = public_request(std::move(path));
  co_return co_await http_.body(kKalshiPublic, std::move(request));
}

Task<std::vector<PredictionMarket>> KalshiBroker::fetch_prediction_markets(MarketFilter filter) {
  // The status is outside input too: encoded, so it cannot add query members of its own.
  const std::string status = venue::percent_encode(filter.status.value_or("open"));
  std::vector<PredictionMarket> out;
  auto append = [&out](std::vector<PredictionMarket>& markets) {
    out.insert(out.end(), std::make_move_iterator(markets.begin()), std::make_move_iterator(markets.end()));
  };
  if (filter.category) {
    const std::size_t cap = filter.limit.value_or(200);
    auto series = co_await kalshi_public_body("/series?category=" + venue::percent_encode(*filter.category));
    if (!series) co_return fail(std::move(series.error()));
    auto tickers = kalshi_read_series_tickers(*series);
    if (!tickers) co_return fail(std::move(tickers.error()));
    for (const std::string& ticker : *tickers) {
      std::string path = format("/events?series_ticker={}&status={}&with_nested_markets=true&limit=200",
                                venue::percent_encode(ticker), status);
      auto events = co_await kalshi_public_body(std::move(path));
      // One series that cannot be read does not hide the others.
      if (!events) continue;
      auto markets = kalshi_read_event_markets(*events);
      if (!markets) continue;
      append(*markets);
      if (out.size() >= cap) break;
    }
  } else if (filter.event_ticker) {
    std::string path = format("/events?event_ticker={}&status={}&with_nested_markets=true",
                              venue::percent_encode(*filter.event_ticker), status);
    auto events = co_await kalshi_public_body(std::move(path));
    if (!events) co_return fail(std::move(events.error()));
    auto markets = kalshi_read_event_markets(*events);
    if (!markets) co_return fail(std::move(markets.error()));
    append(*markets);
  } else {
    std::uint32_t limit = std::min<std::uint32_t>(filter.limit.value_or(100), 200);
    auto body = co_await kalshi_public_body(format("/markets?status={}&limit={}", status, limit));
    if (!body) co_return fail(std::move(body.error()));
    auto markets = kalshi_read_markets(*body);
    if (!markets) co_return fail(std::move(markets.error()));
    append(*markets);
  }
  if (filter.search) kalshi_filter_search(out, *filter.search);
  co_return out;
}

}  // namespace crest::broker
