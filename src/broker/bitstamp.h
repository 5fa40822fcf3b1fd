#pragma once
// The Bitstamp v2 adapter: request layer (nanosecond nonce with a process-wide counter, upper-case
// HMAC-SHA256 over the "BITSTAMP " message, X-Auth headers, the status "error" reply form) and its Broker
// operations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kBitstampDefaultUrl = "https://www.bitstamp.net";

namespace bitstamp {
// Entries: API key, API secret (its UTF-8 bytes are the HMAC key).
Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
}  // namespace bitstamp

// ---- pure pieces of the request layer ----

// Separators dropped, lower-cased, a trailing usdt/usdc becomes usd (BTC-USDT -> btcusd).
std::string bitstamp_pair(std::string_view pair);
// Nanoseconds since the epoch followed by the process-wide counter (0, 1, ...). The time part never goes
// below the last one handed out, so nonces rise even when the clock steps back.
std::string bitstamp_nonce();
// The signed message: "BITSTAMP " key, "POST", host, path, "" (query), content type, nonce, timestamp, "v2",
// body.
std::string bitstamp_message(std::string_view api_key, std::string_view host, std::string_view path,
                             std::string_view nonce, std::string_view timestamp, std::string_view body);
// 64 upper-case hex digits of HMAC-SHA256(secret, message).
std::string bitstamp_sign(std::string_view secret, std::string_view message);
// The signed POST of base + path as sent; an empty body sends no Content-Type and no body.
net::HttpRequest bitstamp_private_request(std::string_view base_url, std::string_view host, std::string_view api_key,
                                          std::string_view secret, std::string_view path, std::string body,
                                          std::string_view nonce, std::string_view timestamp);

// Status and JSON only (public replies are never looked into).
extern const venue::Policy kBitstamp;
// A signed reply: an object whose `status` is "error" fails "Bitstamp error: {}" (the reason as compact
// JSON, or the whole body without one); anything else is handed on whole.
Result<Json> bitstamp_signed_reply(std::string_view body);

// ---- reply readers ----

Result<OrderBook> bitstamp_read_book(std::string& body, const std::string& symbol);
// A signed reply's body: the error form is checked first.
Result<std::vector<Order>> bitstamp_read_open_orders(std::string& body);
Result<std::vector<Balance>> bitstamp_read_balances(std::string& body);
Result<Ticker> bitstamp_read_ticker(std::string& body, const std::string& symbol);
Result<std::vector<Instrument>> bitstamp_read_pairs(std::string& body);
// The same readers over a reply already parsed: its text is read as the body.
std::vector<Balance> bitstamp_read_balances(const Json& reply);
Ticker bitstamp_read_ticker(const Json& reply, const std::string& symbol);
std::vector<Instrument> bitstamp_read_pairs(const Json& reply);

// Path and form body of an order after the side, type and price checks.
struct BitstampOrder {
  std::string path, body;
};
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> bitstamp_order_kind(const OrderParams& params);
Result<BitstampOrder> bitstamp_order(const OrderParams& params);
// Whether a listing by this status word reads the open orders; others answer an empty list unasked.
bool bitstamp_lists_open_orders(std::string_view status);

class BitstampBroker final : public Broker {
 public:
  BitstampBroker(std::string api_key, std::string secret, venue::VenueHttp http);

  Task<Json> bitstamp_private_post(std::string path, std::string body, LastLook look = {}) const;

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
  std::string host_;  // the REST host name alone, as signed
  venue::VenueHttp http_;
};

}  // namespace crest::broker
