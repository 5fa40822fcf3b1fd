#include "broker/records.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "broker/records_json.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "util/format.h"

namespace crest::broker {

namespace {

// A non-empty string, or an integer within the signed 64-bit range.
std::optional<std::string> id_value(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (!s.empty()) return s;
    return std::nullopt;
  }
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(u);
  }
  return std::nullopt;
}

}  // namespace

std::string_view default_order_type() { return "market"; }

Result<OrderKind> read_order_kind(const OrderParams& params, bool lower_type_in_error) {
  OrderKind kind{ascii_lower(params.side), ascii_lower(params.order_type)};
  if (kind.side != "buy" && kind.side != "sell") return fail(util::format("invalid side: {}", params.side));
  if (kind.type == "limit") {
    if (!params.price) return fail("limit order requires price");
  } else if (kind.type != "market") {
    return fail(util::format("unsupported order type: {}", lower_type_in_error ? kind.type : params.order_type));
  }
  return kind;
}

Status check_order_numbers(const OrderParams& params, bool price_sent) {
  // A number without a decimal form must not reach the venue as "NaN"/"inf".
  if (!std::isfinite(params.quantity) || (price_sent && params.price && !std::isfinite(*params.price))) {
    return fail("order quantity and price must be finite numbers");
  }
  return {};
}

Result<OrderParams> read_order_params(const Json& v) { return json::from_value<OrderParams>(v); }

Result<OrderParams> read_order_params(std::string_view text) { return json::from_text<OrderParams>(text); }

Result<MarketFilter> read_market_filter(const Json& v) {
  if (v.is_null()) return MarketFilter{};
  return json::from_value<MarketFilter>(v);
}

std::optional<std::string> extract_order_id(Platform venue, const Json& reply) {
  if (venue == Platform::Kraken && reply.is_object()) {
    auto it = reply.find("txid");
    if (it != reply.end() && it->is_array() && !it->empty() && (*it)[0].is_string())
      return (*it)[0].get<std::string>();
  }
  if (venue == Platform::Cryptocom && reply.is_object()) {
    auto it = reply.find("order_id");
    if (it != reply.end())
      if (auto id = id_value(*it)) return id;
  }
  static constexpr const char* kKeys[] = {"order_id", "orderId", "ordId", "id", "txid", "client_oid"};
  const Json* current = &reply;
  while (current->is_object()) {
    for (const char* key : kKeys) {
      auto it = current->find(key);
      if (it == current->end()) continue;
      if (auto id = id_value(*it)) return id;
      if (it->is_array() && !it->empty())
        if (auto id = id_value((*it)[0])) return id;
    }
    // `data` is looked at only when there is no `result`.
    auto next = current->find("result");
    if (next == current->end()) next = current->find("data");
    if (next == current->end()) return std::nullopt;
    current = &*next;
  }
  return std::nullopt;
}

std::optional<BookLevel> parse_book_level(const Json& v) {
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  BookLevel level;
  level.price = json::lenient_number(v[0]);
  level.quantity = json::lenient_number(v[1]);
  return level;
}

std::string compact_pair(std::string_view pair) {
  std::string out;
  out.reserve(pair.size());
  for (char c : pair)
    if (c != '-' && c != '/' && c != '_') out += c;
  return out;
}

std::string book_total(const std::vector<BookLevel>& levels) {
  double sum = 0;
  for (const auto& l : levels) sum += l.quantity;
  return json::fixed8(sum);
}

OrderBook make_order_book(std::string pair, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
                          std::optional<std::string> last_updated) {
  OrderBook book;
  book.pair = std::move(pair);
  if (!bids.empty()) book.best_bid = bids.front().price;
  if (!asks.empty()) book.best_ask = asks.front().price;
  if (book.best_bid && book.best_ask) {
    book.spread = *book.best_ask - *book.best_bid;
    if (*book.best_bid > 0) book.spread_pct = *book.spread / *book.best_bid * 100.0;
  }
  book.total_bid_qty = book_total(bids);
  book.total_ask_qty = book_total(asks);
  book.bids = std::move(bids);
  book.asks = std::move(asks);
  book.last_updated = std::move(last_updated);
  return book;
}

void sort_candles(std::vector<Candle>& candles) {
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
}

}  // namespace crest::broker
