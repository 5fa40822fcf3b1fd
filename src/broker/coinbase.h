#pragma once
// The Coinbase Advanced Trade adapter: request layer (a fresh ES256/EdDSA JWT per request, or a stored
// OAuth access token) and its Broker operations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "crypto/crypto.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kCoinbaseDefaultUrl = "https://api.coinbase.com";

// Entries: API key name, private key (EC PEM, or base64 Ed25519 secret).
Result<BrokerPtr> new_coinbase_key_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
// Entries: the stored sign-in's access token.
Result<BrokerPtr> new_coinbase_oauth_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- pure pieces of the request layer ----

// BTCUSDT -> BTC-USDT, eth/usdc -> ETH-USDC, ids with "-" stay; never fails.
std::string coinbase_product_id(std::string_view pair);

// A P-256 key (PKCS#8 or SEC1 PEM, "\n" escapes allowed) or a base64 Ed25519 secret of 32 or 64 bytes.
Result<crypto::PrivateKey> coinbase_load_key(std::string_view private_key);
extern const std::string_view kCoinbaseKeyNotRecognized;

// How requests are authorised: a signing key with its name, or a stored access token.
struct CoinbaseAuth {
  std::optional<crypto::PrivateKey> key;
  std::string key_name;
  std::string access_token;
};

// header.claims.signature for one request; `nonce_hex` is 32 lower-case hex digits.
Result<std::string> coinbase_jwt_at(const crypto::PrivateKey& key, std::string_view key_name, std::string_view method,
                                    std::string_view host, std::string_view path, std::int64_t nbf,
                                    std::string_view nonce_hex);
// The bearer token of one request: the access token as it is, or a JWT on the current clock.
Result<std::string> coinbase_jwt(const CoinbaseAuth& auth, std::string_view method, std::string_view host,
                                 std::string_view path);

// Status and JSON parse only: callers get the whole body, nothing inside it is inspected.
extern const venue::Policy kCoinbase;

// ---- reply readers ----

Result<std::vector<Balance>> coinbase_read_balances(std::string& body);
Result<OrderBook> coinbase_read_book(std::string& body, const std::string& product_id);
Result<std::vector<Order>> coinbase_read_orders(std::string& body);
// A ticker from two replies: the product's last price and 24-hour volume, then its best bid and ask.
Result<Ticker> coinbase_read_product(std::string& body, const std::string& product_id);
Result<Ticker> coinbase_read_best_bid_ask(std::string& body, Ticker ticker);
// Sorted by start time.
Result<std::vector<Candle>> coinbase_read_candles(std::string& body);
// Online spot products with a base and a quote around the first "-".
Result<std::vector<Instrument>> coinbase_read_instruments(std::string& body);

// The same over replies that are already parsed.
Ticker coinbase_read_ticker(const Json& product, const Json& best_bid_ask, const std::string& product_id);
std::vector<Candle> coinbase_read_candles(const Json& reply);
std::vector<Instrument> coinbase_read_instruments(const Json& reply);

// "OPEN", "FILLED", "CANCELLED" for a status word, or "unsupported orders status: {}".
Result<std::string> coinbase_order_status(std::string_view status);
// Granularity and window in seconds for a chart range ("1D" -> FIFTEEN_MINUTE over 270,000 s).
std::pair<std::string_view, std::int64_t> coinbase_granularity(std::string_view range);
// The order body after the side / kind / price checks.
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> coinbase_order_kind(const OrderParams& params);
Result<Json> coinbase_order_body(const OrderParams& params, std::string client_order_id);
// A reply without `success` true is a rejection carrying the venue's text.
Result<Json> coinbase_check_order_reply(Json&& reply);
Status coinbase_check_cancel(const Json& reply);

class CoinbaseBroker final : public Broker {
 public:
  CoinbaseBroker(CoinbaseAuth auth, venue::VenueHttp http);

  Task<Json> coinbase_post(std::string path, Json body, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn get_request(std::string path, std::string query) const;
  venue::RequestFn post_request(std::string path, std::string body) const;

  CoinbaseAuth auth_;
  venue::VenueHttp http_;
  std::string host_;  // the base URL without its scheme, as the JWT `uri` claim names it
};

}  // namespace crest::broker
