#pragma once
// The Kalshi prediction-market adapter: request layer (RSA-PSS over timestamp, method and path; 429
// re-signing retry), its Broker operations and the market catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/factory.h"
#include "broker/venue_http.h"
#include "crypto/crypto.h"
#include "net/http_client.h"

namespace crest::broker {

inline constexpr std::string_view kKalshiProductionUrl = "https://api.elections.kalshi.com";
inline constexpr std::string_view kKalshiDemoUrl = "https://demo-api.kalshi.co";
inline constexpr std::string_view kKalshiApiPath = "/trade-api/v2";

// Entries: API key id, private key PEM (PKCS#8 or PKCS#1 RSA), environment ("demo" in any case: demo).
Result<BrokerPtr> new_kalshi_broker(const std::vector<std::string>& entries, const VenueContext& ctx);

// ---- pure pieces of the request layer ----

bool kalshi_is_demo(std::string_view environment);
// PKCS#8, else PKCS#1; an RSA key only. Errors never quote the key.
Result<crypto::PrivateKey> kalshi_load_key(std::string_view pem);
// "/trade-api/v2" + the path up to its first "?".
std::string kalshi_signed_path(std::string_view path);
// timestamp + METHOD + signed path.
std::string kalshi_message(std::int64_t timestamp_ms, std::string_view method, std::string_view path);
// base64 of the RSA-PSS (SHA-256, 32-byte salt) signature of the message.
Result<std::string> kalshi_sign(const crypto::PrivateKey& key, std::int64_t timestamp_ms, std::string_view method,
                                std::string_view path);

struct KalshiSigner {
  std::string key_id;
  crypto::PrivateKey key;
};
// The request as sent: base + path, the signed headers when a signer is given, the body as given.
Result<net::HttpRequest> kalshi_http_request(std::string_view base_url, std::string_view method, std::string_view path,
                                             std::string body, const KalshiSigner* signer, std::int64_t timestamp_ms);

// 429 is retried three times (0.4 s, doubling) with a fresh signature; signed empty bodies are null.
extern const venue::Policy kKalshiPublic;
extern const venue::Policy kKalshiSigned;

// ---- readers ----
// A price member in dollars (a number or a decimal text), else its cents member as a JSON number / 100.
std::optional<double> kalshi_price_field(const Json& v, std::string_view dollars_key, std::string_view cents_key);
// The first member that reads as a number or a decimal text, else the second.
std::optional<double> kalshi_number_field(const Json& v, std::string_view first_key, std::string_view second_key);
PredictionMarket parse_kalshi_market(const Json& v);

Result<std::vector<Balance>> kalshi_read_balances(std::string& body);
// The quote from the reply's `market` object.
Result<Ticker> kalshi_read_ticker(std::string& body, std::string pair);
// The same readers over a reply already parsed: its text is read as the body.
std::vector<Balance> kalshi_read_balances(const Json& reply);
Ticker kalshi_read_ticker(const Json& reply, std::string pair);
// YES entries as bids, NO entries as asks at 1 - price; totals as whole numbers.
Result<OrderBook> kalshi_read_book(std::string& body, const std::string& pair);
Result<std::vector<Order>> kalshi_read_orders(std::string& body);

// ---- operations' pure steps ----
// The listing path of a status word, or "unsupported orders status: {}".
Result<std::string> kalshi_orders_path(std::string_view status);
// "zorve-" + ms + "-" + a process-wide sequence number: unique even within one millisecond.
std::string kalshi_client_order_id(std::int64_t now_ms);
// An order's side read as action and contract side ("buy_no": buy, NO; a bare "buy" is YES), its type
// lower-cased and its whole contract count, after the checks with their texts, in this order: "invalid
// action: {}", "invalid side: {}", "unsupported order type: {}", "Kalshi count must be a positive integer".
// The order builder runs it first; the order gate uses it too.
struct KalshiOrderKind {
  std::string action, contract, type;
  std::int64_t count = 0;
};
Result<KalshiOrderKind> kalshi_order_kind(const OrderParams& params);
// The order body after the action, side, type and count checks.
Result<Json> kalshi_order_body(const OrderParams& params, std::string client_order_id);

// ---- market catalogue ----
// The tickers of a series reply's entries that have one.
Result<std::vector<std::string>> kalshi_read_series_tickers(std::string& body);
// The markets nested in an events reply; each takes its event's category and title where it has none.
Result<std::vector<PredictionMarket>> kalshi_read_event_markets(std::string& body);
void kalshi_append_event_markets(const Json& reply, std::vector<PredictionMarket>& out);
// The markets of a markets reply.
Result<std::vector<PredictionMarket>> kalshi_read_markets(std::string& body);
// Keeps the markets whose title, else subtitle, else id holds the search text (ignoring case).
void kalshi_filter_search(std::vector<PredictionMarket>& markets, std::string_view search);

class KalshiBroker final : public Broker {
 public:
  KalshiBroker(KalshiSigner signer, bool demo, venue::VenueHttp http);

  bool demo() const { return demo_; }
  void set_sleeper(venue::Sleeper sleeper) { http_.set_sleeper(std::move(sleeper)); }

  // A public request's body, ready to be walked.
  Task<std::string> kalshi_public_body(std::string path) const;
  Task<Json> kalshi_request(std::string method, std::string path, std::optional<Json> body, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  Task<std::optional<FundingRate>> fetch_funding_rate(std::string pair) override;
  Task<std::vector<PredictionMarket>> fetch_prediction_markets(MarketFilter filter) override;

 private:
  venue::RequestFn public_request(std::string path) const;
  venue::RequestFn signed_request(std::string method, std::string path, std::string body) const;

  KalshiSigner signer_;
  bool demo_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
