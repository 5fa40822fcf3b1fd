#pragma once
// The Bitget spot (v2) adapter: request layer (HMAC-SHA256 of timestamp + method + path + body, envelope
// with code "00000") and its Broker operations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kBitgetDefaultUrl = "https://api.bitget.com";

// Entries: API key, secret key (its bytes are the HMAC key), passphrase.
Result<BrokerPtr> new_bitget_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- pure pieces of the request layer ----

struct BitgetCredentials {
  std::string api_key, secret_key, passphrase;
};

// base64(HMAC-SHA256(secret, timestamp + method + path_with_query + body)).
std::string bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                        std::string_view path_with_query, std::string_view body);
// The request as sent: URL = base + path; signed (ACCESS-* headers, JSON type, locale) when credentials are given.
net::HttpRequest bitget_request(std::string_view base_url, std::string_view method, std::string_view path_with_query,
                                std::string body, const BitgetCredentials* signer, std::string_view timestamp);
// Separators dropped, upper-cased, a trailing USD becomes USDT (btc-usd -> BTCUSDT).
std::string bitget_symbol(std::string_view pair);

// The envelope: `code` must be the string "00000"; gives `data` (null when absent), else
// "Bitget error {code}: {msg}".
Result<Json> bitget_envelope(std::string_view body);
extern const venue::Policy kBitget;

// ---- reply readers (whole bodies; simdjson, envelope checked on the way) ----
Result<std::vector<Balance>> bitget_read_balances(std::string& body);
Result<std::vector<Order>> bitget_read_orders(std::string& body);
Result<OrderBook> bitget_read_book(std::string& body, const std::string& symbol);
Result<Ticker> bitget_read_ticker(std::string& body, const std::string& symbol);
Result<std::vector<Instrument>> bitget_read_instruments(std::string& body);  // online symbols only

// Path of an orders listing by status word, or "unsupported orders status: {}".
Result<std::string> bitget_orders_path(std::string_view status);
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> bitget_order_kind(const OrderParams& params);
// The place-order body after the side, type and price checks.
Result<Json> bitget_order_body(const OrderParams& params);
// {orderId, symbol} from "SYMBOL:orderId", split at the first colon.
Result<Json> bitget_cancel_body(std::string_view order_id);

class BitgetBroker final : public Broker {
 public:
  BitgetBroker(BitgetCredentials credentials, venue::VenueHttp http);

  Task<Json> bitget_private_get(std::string path) const;
  Task<Json> bitget_private_post(std::string path, std::string body, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn build(std::string method, std::string path, std::string body, bool sign) const;

  BitgetCredentials credentials_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
