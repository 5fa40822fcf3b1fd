#pragma once
// The sFOX adapter for both environments: a bearer key on every request, a client without idle
// connections, and the Broker operations over the REST and chart-data services.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kSfoxProductionUrl = "https://api.sfox.com";
inline constexpr std::string_view kSfoxStagingUrl = "https://api.staging.sfox.com";
inline constexpr std::string_view kSfoxChartDataUrl = "https://chartdata.sfox.com";

// Entries: API key, environment ("production" exactly selects production; anything else staging).
Result<BrokerPtr> new_sfox_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- reading rules ----
// Lower-cased, every '-' and '/' removed ("BTC-USD" -> "btcusd"); '_' stays.
std::string sfox_pair(std::string_view pair);
// A number, or a numeric string; 0 for anything else.
double sfox_num(const Json& v);
// A string unchanged, a number as its decimal text; "" for anything else.
std::string sfox_text(const Json& v);

// ---- row readers over parsed values ----
std::optional<BookLevel> sfox_book_level(const Json& item);

// ---- whole-body readers (simdjson); an unreadable body gives the client's decoding text ----
// The /orders array; finished orders (filled, canceled, cancelled, done, expired) are left out.
Result<std::vector<Order>> sfox_read_open_orders(std::string& body);
// Best prices from the first levels, spread to 2 and its percentage to 4 decimals, six-decimal totals
// over every level, then each side cut to its first 10 levels.
Result<OrderBook> sfox_read_book(std::string& body, const std::string& pair);

// ---- readers of the smaller replies ----
// The trades in `data`, each a filled order.
Result<std::vector<Order>> sfox_read_fills(std::string& body);
// An array of {currency, balance, available} or an object by currency (listed by currency); only positive
// balances. Any other shape gives "Unexpected balance response shape".
Result<std::vector<Balance>> sfox_read_balances(std::string& body);
// Production: the best-price reply; staging: the market ticker (or the first of an array of them).
Result<Ticker> sfox_read_ticker(std::string& body, bool production, std::string pair);
// Sorted by time; rows from the reply itself or its `candlesticks`, each with a JSON number `start_time`.
Result<std::vector<Candle>> sfox_read_candles(std::string& body);
// Pairs ending in a known quote, each once.
Result<std::vector<Instrument>> sfox_read_instruments(std::string& body);

// The same over parsed replies.
std::vector<Order> sfox_read_fills(const Json& reply);
Result<std::vector<Balance>> sfox_read_balances(const Json& reply);
Ticker sfox_read_ticker(const Json& reply, bool production, std::string pair);
std::vector<Candle> sfox_read_candles(const Json& reply);
std::vector<Instrument> sfox_read_instruments(const Json& reply);

// Merges an order's fills into one filled order (summed quantities and amounts, average price).
Order sfox_merge_fills(const std::vector<Order>& fills);

struct SfoxCandleQuery {
  int period = 3600;
  std::int64_t span = 604800;
};
SfoxCandleQuery sfox_candle_query(std::string_view timeframe);

// "/orders/buy" or "/orders/sell" and the order body; any side but buy or sell (any case) is refused.
struct SfoxOrder {
  std::string path;
  std::string body;  // compact JSON
};
// "buy" or "sell" from the side in any letter case; anything else is refused.
Result<std::string> sfox_side(const OrderParams& params);
// `reference`: the ticker's price for a staging market order without a price.
Result<SfoxOrder> sfox_order(const OrderParams& params, std::optional<double> reference);

// Failures read like every venue's: "SFox HTTP 503 Service Unavailable: {body}", "SFox response parse: ...".
extern const venue::Policy kSfox;

struct SfoxConfig {
  std::shared_ptr<net::HttpClient> client;  // bearer key and JSON content type on every request
  std::string base_url;                     // the environment's origin + "/v1"
  bool is_production = false;
  std::string chart_url;  // the chart-data service
  std::string extra_ca_pem;
};

class SfoxBroker final : public Broker {
 public:
  explicit SfoxBroker(SfoxConfig config);

  bool is_production() const { return config_.is_production; }
  const std::string& base_url() const { return config_.base_url; }

  Task<std::vector<Order>> sfox_list_orders() const;
  Task<std::vector<Order>> sfox_account_trades() const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::optional<Order>> find_order(std::string order_id) override;
  Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn request(std::string method, std::string path, std::string body = {}) const;
  // One request whose refusal (a status outside 2xx) is worded "SFox {status} {what}: {body}".
  Task<net::HttpResponse> exchange(std::string method, std::string path, std::string what) const;

  SfoxConfig config_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
