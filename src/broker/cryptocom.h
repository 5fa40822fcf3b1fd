#pragma once
// The Crypto.com Exchange v1 adapter: request layer (process-wide request id, HMAC-SHA256 over method, id, key,
// parameter string and nonce; `code` envelope) and its Broker operations, spot and perpetual.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kCryptocomDefaultUrl = "https://api.crypto.com";
// Appended to the origin; the same for public and private methods.
inline constexpr std::string_view kCryptocomApiPath = "/exchange/v1";

namespace cryptocom {
// Entries: API key, secret (its UTF-8 bytes are the HMAC key).
Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
}  // namespace cryptocom

// ---- pure pieces of the request layer ----

// The process-wide request id: 1 for the first signed request, then 2, ...; shared by every adapter.
std::uint64_t cryptocom_next_request_id();
// The signing time in ms, strictly above the last one handed out (the clock may stand still or step back).
std::int64_t cryptocom_next_nonce();

// Members in key order run together as name + value: strings raw, other values as compact JSON, nulls left
// out. A non-object gives "".
std::string cryptocom_param_string(const Json& params);
// Lower-case hex HMAC-SHA256(secret, method + id + api_key + param string + nonce).
std::string cryptocom_sign(std::string_view api_key, std::string_view secret, std::string_view method,
                           std::uint64_t id, std::int64_t nonce, const Json& params);
// The signed POST of {base}/{method} as sent: a compact JSON body of api_key, id, method, nonce, params, sig.
net::HttpRequest cryptocom_private_request(std::string_view base_url, std::string_view api_key,
                                           std::string_view secret, std::string_view method, const Json& params,
                                           std::uint64_t id, std::int64_t nonce);

// Trimmed and upper-cased; names with "_" or "-PERP" stay; X-USDT-SWAP -> XUSD-PERP; a trailing quote
// (USDT, USDC, USD as USDT, BTC, ETH) is split off with "_".
std::string cryptocom_instrument_name(std::string_view pair);
// The candle timeframe asked for per chart range ("1D" -> "15m", unknown -> "1h").
std::string_view cryptocom_timeframe(std::string_view range);

// `code` must be the integer 0 (anything else, or none, is code -1): "Crypto.com error {}: {}".
// Passing replies are handed on whole.
Result<Json> cryptocom_check(Json&& reply);
extern const venue::Policy kCryptocom;

// ---- reply readers (whole bodies, simdjson; the envelope is checked on the way) ----

Result<std::vector<Balance>> cryptocom_read_balances(std::string& body);
// `status_filter`: keep only entries of that status (ASCII case ignored).
Result<std::vector<Order>> cryptocom_read_orders(std::string& body, std::optional<std::string_view> status_filter);
// No data[0] gives "Crypto.com book: empty data for {}".
Result<OrderBook> cryptocom_read_book(std::string& body, const std::string& instrument);
// From data[0] (none: "Crypto.com ticker: empty data for {}").
Result<Ticker> cryptocom_read_ticker(std::string& body, const std::string& instrument);
// Rows with an integer `t` (ms), sorted by time.
Result<std::vector<Candle>> cryptocom_read_candles(std::string& body);
// From data[0]; none without one.
Result<std::optional<FundingRate>> cryptocom_read_funding(std::string& body, const std::string& instrument);
// Entries with a non-zero quantity.
Result<std::vector<Position>> cryptocom_read_positions(std::string& body);
// Tradable spot pairs with a symbol, base and quote.
Result<std::vector<Instrument>> cryptocom_read_instruments(std::string& body);

// ---- readers over parsed replies (the envelope already checked) ----

Result<Ticker> cryptocom_read_ticker(const Json& reply, const std::string& instrument);
std::vector<Candle> cryptocom_read_candles(const Json& reply);
std::optional<FundingRate> cryptocom_read_funding(const Json& reply, const std::string& instrument);
std::vector<Position> cryptocom_read_positions(const Json& reply);
// Shares the account's initial margin out over the positions in proportion to their notional.
void cryptocom_share_margin(std::vector<Position>& positions, const Json& balance_reply);
std::vector<Instrument> cryptocom_read_instruments(const Json& reply);

// The method for an orders listing and the status its entries must have (none: all), or
// "unsupported orders status: {}".
struct CryptocomOrdersQuery {
  std::string_view method;
  std::optional<std::string_view> status;
};
Result<CryptocomOrdersQuery> cryptocom_orders_query(std::string_view status);
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> cryptocom_order_kind(const OrderParams& params);
// create-order parameters after the side, type and price checks.
Result<Json> cryptocom_order_params(const OrderParams& params);
// A reduce-only market order against the position.
Result<Json> cryptocom_close_params(const Position& position);
// The instrument of the open order with this id, or "Crypto.com cancel_order: order_id {} not found ...".
Result<std::string> cryptocom_cancel_instrument(const Json& open_orders, std::string_view order_id);

class CryptocomBroker final : public Broker {
 public:
  CryptocomBroker(std::string api_key, std::string secret, venue::VenueHttp http);

  Task<Json> cryptocom_private_request(std::string method, Json params, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  Task<std::optional<FundingRate>> fetch_funding_rate(std::string pair) override;
  Task<std::vector<Position>> fetch_positions() override;
  Task<Json> close_position(Position position, LastLook look) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn public_request(std::string path) const;
  venue::RequestFn private_request(std::string method, Json params) const;
  Task<std::string> public_body(std::string path) const;

  std::string api_key_;
  std::string secret_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
