#pragma once
// The Bitfinex v2 adapter: request layer (process-wide nonce, HMAC-SHA384 over "/api/" + path + nonce + body,
// the ["error", code, text] reply form) and its Broker operations over the venue's positional arrays.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kBitfinexDefaultUrl = "https://api.bitfinex.com";

// Entries: API key, API secret (its UTF-8 bytes are the HMAC key).
Result<BrokerPtr> new_bitfinex_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- pure pieces of the request layer ----

// The next nonce of the process: the clock in ms, or one more than the last one given out.
std::uint64_t bitfinex_next_nonce();
// 96 lower-case hex digits of HMAC-SHA384(secret, "/api/" + path + nonce + body).
std::string bitfinex_sign(std::string_view secret, std::string_view path, std::string_view nonce,
                          std::string_view body);
// The authenticated POST of {base}/{path} as sent: bfx-nonce, bfx-apikey, bfx-signature, Content-Type.
net::HttpRequest bitfinex_private_request(std::string_view base_url, std::string_view api_key,
                                          std::string_view secret, std::string_view path, std::string body,
                                          std::uint64_t nonce);

// Separators dropped, upper-cased, a trailing USDT/USDC becomes USD, then "t" in front (btc-usd -> tBTCUSD);
// a symbol that already carries the prefix (tBTCUSD) stays.
std::string bitfinex_symbol(std::string_view pair);

// An array led by the string "error" fails "Bitfinex error {}: {}"; any other value is handed on whole.
Result<Json> bitfinex_check_response(Json&& reply);
extern const venue::Policy kBitfinex;

// ---- reply readers ----

Result<OrderBook> bitfinex_read_book(std::string& body, const std::string& symbol);
Result<std::vector<Order>> bitfinex_read_orders(std::string& body);
Result<std::vector<Balance>> bitfinex_read_wallets(std::string& body);
Result<Ticker> bitfinex_read_ticker(std::string& body, const std::string& symbol);
Result<std::vector<Instrument>> bitfinex_read_pairs(std::string& body);
// The same readers over a reply already parsed: its text is read as the body.
std::vector<Balance> bitfinex_read_wallets(const Json& reply);
Result<Ticker> bitfinex_read_ticker(const Json& reply, const std::string& symbol);
std::vector<Instrument> bitfinex_read_pairs(const Json& reply);

// The path of an orders listing by status word, or "unsupported orders status: {}".
Result<std::string> bitfinex_orders_path(std::string_view status);
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> bitfinex_order_kind(const OrderParams& params);
// The order body (compact, keys in byte order) after the side, type and price checks.
Result<std::string> bitfinex_order_body(const OrderParams& params);
// {"id":N} for a numeric id, or "Bitfinex order id must be numeric: {}".
Result<std::string> bitfinex_cancel_body(std::string_view order_id);

class BitfinexBroker final : public Broker {
 public:
  BitfinexBroker(std::string api_key, std::string secret, venue::VenueHttp http);

  Task<Json> bitfinex_private_post(std::string path, std::string body, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn public_request(std::string path) const;
  venue::RequestFn private_request(std::string path, std::string body) const;

  std::string api_key_;
  std::string secret_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
