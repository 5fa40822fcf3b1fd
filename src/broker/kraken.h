#pragma once
// The Kraken adapter: request layer (process-wide nonce, form body, HMAC-SHA512 signature, error/result
// envelope) and its Broker operations.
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

inline constexpr std::string_view kKrakenDefaultUrl = "https://api.kraken.com";

namespace kraken {
// Entries: API key, private key (base64, decoded at each signature).
Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
}  // namespace kraken

// ---- pure pieces of the request layer ----

struct FormParam {
  std::string key;
  std::string value;
};

// The next nonce of the process: the clock in ms, or one more than the last one given out when the clock
// has not moved past it. Shared by every Kraken adapter; never reset.
std::uint64_t kraken_next_nonce();

// ("nonce", n) first, then the object's members in key order (null skipped, strings as they are, other
// values as compact JSON). A non-object gives the nonce alone.
std::vector<FormParam> kraken_params(std::uint64_t nonce, const Json& params);
// key=value joined by "&", both percent-encoded byte by byte ("%20" for a blank, never "+").
std::string kraken_form_body(const std::vector<FormParam>& params);
// base64(HMAC-SHA512(base64-decoded secret, path + SHA-256(nonce + form))).
Result<std::string> kraken_sign(std::string_view secret, std::string_view path, std::uint64_t nonce,
                                std::string_view form);
// The signed POST of /0/private/{method} as sent.
Result<net::HttpRequest> kraken_private_request(std::string_view base_url, std::string_view api_key,
                                                std::string_view secret, std::string_view method,
                                                const Json& params, std::uint64_t nonce);

// The envelope: a non-empty `error` array fails "Kraken error: ...", otherwise `result` (null when absent).
Result<Json> kraken_result(std::string_view body);
extern const venue::Policy kKraken;

// ---- reply readers (whole bodies, simdjson; the envelope is checked on the way) ----

Result<std::vector<Balance>> kraken_read_balances(std::string& body);
// `list_member` is "open" or "closed"; `status_filter` keeps only orders of that status (ASCII case).
Result<std::vector<Order>> kraken_read_orders(std::string& body, std::string_view list_member,
                                              std::optional<std::string_view> status_filter);
// `pair` is the upper-cased pair argument; no pair entry gives "Kraken depth: empty result for {}".
Result<OrderBook> kraken_read_depth(std::string& body, const std::string& pair);
// The same pair entry; none gives "Kraken ticker: empty result for {}".
Result<Ticker> kraken_read_ticker(std::string& body, const std::string& pair);
// The pair entry's rows of at least five elements, oldest first; no entry gives none.
Result<std::vector<Candle>> kraken_read_candles(std::string& body);
// Pairs in key order whose altname and "BASE/QUOTE" wsname are both there.
Result<std::vector<Instrument>> kraken_read_instruments(std::string& body);

// XBT -> BTC; four characters led by X or Z lose the lead (XXBT -> BTC, ZUSD -> USD); others stay.
std::string kraken_currency(std::string_view asset);
// OHLC interval in minutes for a chart range ("1m" 1, "1D" 15, "1W" 60, "1M" 240, "3M" 1440, else 60).
int kraken_interval(std::string_view range);
// The side and type checks the order builder runs first, with their texts (the order gate uses them too).
Result<OrderKind> kraken_order_kind(const OrderParams& params);
// AddOrder parameters after the side and order-type checks.
Result<Json> kraken_order_params(const OrderParams& params);
// A CancelOrder result that cancelled nothing (no count, not pending) is a failure.
Status kraken_check_cancel(const Json& result, std::string_view txid);

class KrakenBroker final : public Broker {
 public:
  KrakenBroker(std::string api_key, std::string secret, venue::VenueHttp http);

  Task<Json> kraken_private_post(std::string method, Json params, LastLook look = {}) const;

  Task<std::vector<Balance>> fetch_balances() override;
  Task<Ticker> fetch_ticker(std::string pair) override;
  Task<OrderBook> fetch_order_book(std::string pair) override;
  Task<std::vector<Order>> fetch_orders(std::string status) override;
  Task<Json> submit_order(OrderParams params, LastLook look) override;
  Task<std::monostate> request_cancel(std::string order_id) override;
  Task<std::vector<Candle>> fetch_candles(std::string pair, std::string timeframe) override;
  Task<std::vector<Instrument>> fetch_instruments() override;

 private:
  venue::RequestFn public_request(std::string method, std::string query) const;
  venue::RequestFn private_request(std::string method, Json params) const;

  std::string api_key_;
  std::string secret_;
  venue::VenueHttp http_;
};

}  // namespace crest::broker
