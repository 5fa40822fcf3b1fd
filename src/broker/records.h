#pragma once
// The shared market records every adapter fills. Their JSON forms: broker/records_json.h.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/platform.h"
#include "util/result.h"

namespace crest::broker {

struct Balance {
  std::string currency;
  double balance = 0;
  double available = 0;
  std::optional<std::string> platform;
};

struct Ticker {
  std::string pair;
  double ask = 0, bid = 0, last = 0;
  std::optional<double> high, low, volume;
};

struct BookLevel {
  double price = 0;
  double quantity = 0;
  std::optional<std::string> exchange;
};

struct OrderBook {
  std::string pair;
  std::optional<double> best_bid, best_ask, spread, spread_pct;  // written as null when absent
  std::vector<BookLevel> bids, asks;
  std::string total_bid_qty, total_ask_qty;
  std::optional<std::string> last_updated;
};

struct Order {
  std::string id;
  std::optional<std::string> order_id;
  std::string status, side, currency_pair;
  double quantity = 0, price = 0, amount = 0, fees = 0, net_amount = 0;
  std::string created_at;
  std::optional<double> filled;
  std::optional<std::string> platform;
};

struct Position {
  std::string pair, side;
  double size = 0;
  std::optional<double> entry, mark, pnl_usd, margin_usd, leverage, notional_usd;
  std::optional<std::string> platform;
};

struct Instrument {
  std::string symbol, base, quote, kind;
  std::optional<std::string> platform;
};

struct FundingRate {
  std::string pair;
  double rate = 0;
  std::optional<std::int64_t> next_funding_time;
};

struct PredictionMarket {
  std::string id;
  std::optional<std::string> event_ticker;
  std::string title;
  std::optional<std::string> subtitle, category;
  std::string status;
  std::optional<double> yes_price, no_price, yes_bid, yes_ask, no_bid, no_ask, volume, volume_24h, open_interest;
  std::optional<std::string> close_time, resolution_criteria, platform;
};

// One chart row: time (Unix seconds), open, high, low, close.
using Candle = std::array<double, 5>;

struct OrderParams {
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  std::string order_type = "market";
  std::optional<double> price;
};

// An order request's side and type, lower-case, once they have passed the checks shared by the venues.
struct OrderKind {
  std::string side;
  std::string type;
};

// Side "buy"/"sell", type "market"/"limit" (ASCII case ignored) and a limit has a price, with the texts the
// venues share: "invalid side: {}", "unsupported order type: {}", "limit order requires price".
// `lower_type_in_error`: the "unsupported order type" text names the type lower-cased, not as given.
Result<OrderKind> read_order_kind(const OrderParams& params, bool lower_type_in_error = false);
// The quantity, and the price when it is sent, are finite numbers.
Status check_order_numbers(const OrderParams& params, bool price_sent);

struct MarketFilter {
  std::optional<std::string> search, category, status, event_ticker;
  std::optional<std::uint32_t> limit;
};

// "market": the order type when a request names none.
std::string_view default_order_type();

// An order request from JSON: an object by key, or an array in field order (at least the first three).
// Failures are the record reader's texts ("missing field `side`", "... struct OrderParams with 5 elements").
Result<OrderParams> read_order_params(const Json& v);
Result<OrderParams> read_order_params(std::string_view text);

// The prediction-market filter: null means no filter; an object by key or an array in field order.
Result<MarketFilter> read_market_filter(const Json& v);

// The order id in a venue's reply to a placed order, or none.
std::optional<std::string> extract_order_id(Platform venue, const Json& reply);

// One book level from a [price, quantity, ...] array (numbers or numeric texts); none for anything else.
std::optional<BookLevel> parse_book_level(const Json& v);

// The pair without '-', '/' and '_'.
std::string compact_pair(std::string_view pair);

// A book side's summed quantity, in level order, with exactly eight digits after the point.
std::string book_total(const std::vector<BookLevel>& levels);

// Best prices, spread and eight-digit totals from the two sides.
OrderBook make_order_book(std::string pair, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
                          std::optional<std::string> last_updated);

// Chart rows in time order; rows of equal time keep the venue's order.
void sort_candles(std::vector<Candle>& candles);

}  // namespace crest::broker
