#pragma once
// The Binance spot adapter: request layer (HMAC-SHA256 over the query, receive window and timestamp) and
// its Broker operations.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kBinanceDefaultUrl = "https://api.binance.com";

namespace binance {
// Entries: API key, secret key (its bytes are the HMAC key).
Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
}  // namespace binance

// ---- pure pieces of the request layer ----

// Key and value; the order of a list is the order on the wire.
using BinanceParams = std::vector<std::pair<std::string, std::string>>;

// Separators dropped, upper-cased, a trailing USD becomes USDT (btc-usd -> BTCUSDT).
std::string binance_symbol(std::string_view pair);
// "key=value" per parameter, the value percent-encoded ("%20", "%2F"); keys as they are.
std::vector<std::string> binance_encode_params(const BinanceParams& params);
// The encoded parameters, recvWindow=5000, timestamp=<now_ms>, then &signature=<hex HMAC of all before it>.
std::string binance_sign(std::string_view secret, const BinanceParams& params, std::int64_t now_ms);
// The request as sent: base + path + "?" + query; signed ones carry X-MBX-APIKEY and no body.
net::HttpRequest binance_public_request(std::string_view base_url, std::string_view path, std::string_view query);
net::HttpRequest binance_signed_request(std::string_view base_url, std::string_view method, std::string_view path,
                                        std::string_view api_key, std::string signed_query);

// No envelope: status, then JSON ("Binance HTTP {}: {}", "Binance response parse: {} — body: {}").
extern const venue::Policy kBinance;

// ---- reply readers (whole bodies; simdjson) ----
Result<std::vector<Balance>> binance_read_balances(std::string& body);
Result<std::vector<Order>> binance_read_orders(std::string& body);
Result<OrderBook> binance_read_book(std::string& body, const std::string& symbol);
Result<Ticker> binance_read_ticker(std::string& body, const std::string& symbol);
Result<std::vector<Instrument>> binance_read_instruments(std::string& body);  // trading symbols only

// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> binance_order_kind(const OrderParams& params);
// Order parameters after the side, type and price checks.
Result<BinanceParams> binance_order_params(const OrderParams& params);
// {symbol, orderId} from "SYMBOL:orderId", split at the first colon.
Result<BinanceParams> binance_cancel_params(std::string_view order_id);

class BinanceBroker final : public Broker {
 public:
  BinanceBroker(std::string api_key, std::string secret_key, venue::VenueHttp http);

  Task<Json> binance_signed_get(std::string path, BinanceParams params) const;
  Task<Json> binance_signed(std::string method, std::string path, BinanceParams params, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn public_request(std::string path, std::string query) const;
  venue::RequestFn signed_request(std::string method, std::string path, BinanceParams params) const;

  std::string api_key_;
  std::string secret_key_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
