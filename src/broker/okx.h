#pragma once
// The OKX v5 adapter: request layer (signing, demo header, envelope check) and its Broker operations.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kOkxDefaultUrl = "https://www.okx.com";

// Entries: API key, secret key, passphrase, environment ("demo" in any case switches demo trading on).
Result<BrokerPtr> new_okx_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- pure pieces of the request layer ----

// base64(HMAC-SHA256(secret, timestamp + method + path_with_query + body)).
std::string okx_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                     std::string_view path_with_query, std::string_view body);
// Exactly "demo", ignoring ASCII case.
bool okx_is_demo(std::string_view environment);
// "2024-05-01T08:30:00.123Z" for the given instant.
std::string okx_timestamp(std::int64_t unix_ms);

struct OkxCredentials {
  std::string api_key, secret_key, passphrase;
};

// The whole request as sent: URL = base + path; signed when credentials are given.
net::HttpRequest okx_request(std::string_view base_url, std::string_view method, std::string_view path_with_query,
                             std::string body, bool demo, const OkxCredentials* signer, std::string_view timestamp);

// Envelope checks: `code` must be the string "0"; the POST form adds the first item's sCode detail.
Result<Json> okx_check_get(Json&& reply);
Result<Json> okx_check_post(Json&& reply);
extern const venue::Policy kOkxGet;
extern const venue::Policy kOkxPost;

// BTCUSDT -> BTC-USDT, btcusd -> BTC-USDT, btc/usd -> BTC-USD; ids with "-" stay as they are.
std::string okx_inst_id(std::string_view pair);

// Readers shared by the operations (OKX sends most numbers as strings).
double json_f64(const Json& v);
std::string json_millis(const Json& v);
std::optional<Candle> okx_candle_row(const Json& v);
// One side of a book: arrays of at least [price, quantity]; other elements are skipped.
std::vector<BookLevel> parse_book_levels(const Json& v);

// Reply readers (whole bodies that passed the envelope check; simdjson, no intermediate tree).
Result<std::vector<Balance>> okx_read_balances(std::string& body);
Result<std::vector<Order>> okx_read_orders(std::string& body);
Result<OrderBook> okx_read_book(std::string& body, const std::string& inst_id);
Result<Ticker> okx_read_ticker(std::string& body, const std::string& inst_id);
Result<std::vector<Candle>> okx_read_candles(std::string& body);  // oldest first
Result<std::optional<FundingRate>> okx_read_funding_rate(std::string& body, const std::string& inst_id);
Result<std::vector<Position>> okx_read_positions(std::string& body);
Result<std::vector<Instrument>> okx_read_instruments(std::string& body);

// The bar OKX is asked for per chart timeframe ("1D" -> "15m", unknown -> "1H").
std::string_view okx_bar(std::string_view timeframe);
// Path for an orders listing by status word, or "unsupported orders status: {}".
Result<std::string> okx_orders_path(std::string_view status);
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> okx_order_kind(const OrderParams& params);
// The order body after the side / type / price checks.
Result<Json> okx_order_body(const OrderParams& params);
// The close-position body for the first open venue position matching `position`.
Result<Json> okx_close_body(const Json& positions_reply, const Position& position, const std::string& inst_id);

class OkxBroker final : public Broker {
 public:
  OkxBroker(OkxCredentials credentials, bool demo, venue::VenueHttp http);

  bool demo() const { return demo_; }

  Task<Json> okx_private_get(std::string path_with_query) const;
  Task<Json> okx_private_post(std::string path, Json body, LastLook look = {}) const;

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
  venue::RequestFn build(std::string method, std::string path, std::string body, bool sign) const;
  Task<std::string> body_of(std::string path_with_query, bool sign) const;

  OkxCredentials credentials_;
  venue::VenueHttp http_;
  bool demo_;
};

}  // namespace crest::broker
