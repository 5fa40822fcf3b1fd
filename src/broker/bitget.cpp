#include "broker/bitget.h"

#include <algorithm>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/records.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::compact;
using access::member;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::is_type;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

// Unlike text_of, tells a missing `msg` ("unknown error") from an empty one.
std::optional<std::string> string_of(const Json& v) {
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

std::string error_text(const std::optional<std::string>& code, const std::optional<std::string>& msg) {
  return format("Bitget error {}: {}", code.value_or(""), msg.value_or("unknown error"));
}

Result<Json> envelope(Json&& reply) {
  auto code = string_of(member(reply, "code"));
  if (code && *code == "00000") {
    auto it = reply.find("data");
    return it == reply.end() ? Json(nullptr) : std::move(*it);
  }
  return fail(error_text(code, string_of(member(reply, "msg"))));
}

std::string envelope_verdict(const venue::FastSeen& seen) {
  if (seen.code && *seen.code == "00000") return {};
  auto text = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
  return error_text(text(seen.code), text(seen.msg));
}

simdjson::error_code order_from(od::value& item, Order& o) {
  std::string symbol, number;
  double price = 0, avg = 0, base_volume = 0;
  auto err = each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "symbol") symbol = text_value(v);
    else if (key == "orderId") number = text_value(v);
    else if (key == "status") o.status = text_value(v);
    else if (key == "side") o.side = ascii_lower(text_value(v));
    else if (key == "size") o.quantity = walk::number(v);
    else if (key == "price") price = walk::number(v);
    else if (key == "priceAvg") avg = walk::number(v);
    else if (key == "baseVolume") base_volume = walk::number(v);
    else if (key == "cTime") {
      // Only a string of a whole number of milliseconds is a time.
      auto ms = is_type(v, od::json_type::string) ? json::parse_int64(text_value(v)) : std::nullopt;
      o.created_at = ms ? json::rfc3339_ms(*ms) : std::string();
    }
    return simdjson::SUCCESS;
  });
  o.id = symbol + ":" + number;
  o.order_id = std::move(number);
  o.currency_pair = std::move(symbol);
  o.price = avg > 0 ? avg : price;
  o.amount = o.net_amount = o.quantity * o.price;
  o.fees = 0;
  if (base_volume > 0) o.filled = base_volume;
  return err;
}

}  // namespace

const venue::Policy kBitget{
    .venue = "Bitget", .envelope = envelope, .fast_envelope = {venue::code_and_msg, envelope_verdict}};

// ---------------- request layer ----------------

std::string bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                        std::string_view path_with_query, std::string_view body) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + path_with_query.size() + body.size());
  prehash.append(timestamp).append(method).append(path_with_query).append(body);
  return crypto::base64_encode(crypto::hmac_sha256(secret_key, prehash));
}

net::HttpRequest bitget_request(std::string_view base_url, std::string_view method, std::string_view path_with_query,
                                std::string body, const BitgetCredentials* signer, std::string_view timestamp) {
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(base_url) + std::string(path_with_query);
  if (signer) {
    req.headers.push_back({"ACCESS-KEY", signer->api_key, true});
    req.headers.push_back(
        {"ACCESS-SIGN", bitget_sign(signer->secret_key, timestamp, method, path_with_query, body), true});
    req.headers.push_back({"ACCESS-TIMESTAMP", std::string(timestamp)});
    req.headers.push_back({"ACCESS-PASSPHRASE", signer->passphrase, true});
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"locale", "en-US"});
  }
  req.body = std::move(body);
  return req;
}

std::string bitget_symbol(std::string_view pair) {
  std::string s = unicode_upper(compact_pair(pair));
  if (std::string_view(s).ends_with("USD")) s += 'T';
  return s;
}

Result<Json> bitget_envelope(std::string_view body) { return venue::parse_reply(kBitget, body); }

// ---------------- readers ----------------

Result<std::vector<Balance>> bitget_read_balances(std::string& body) {
  return venue::read_members<std::vector<Balance>>(kBitget, body, [](std::string_view key, od::value& data, std::vector<Balance>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return each_element(data, [&](od::value& entry) -> simdjson::error_code {
      std::string coin;
      double available = 0, frozen = 0, locked = 0;
      auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "coin") coin = text_value(v);
        else if (key == "available") available = walk::number(v);
        else if (key == "frozen") frozen = walk::number(v);
        else if (key == "locked") locked = walk::number(v);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      double total = available + frozen + locked;
      if (total == 0) return simdjson::SUCCESS;
      out.push_back({std::move(coin), total, available, std::nullopt});
      return simdjson::SUCCESS;
    });
  });
}

Result<std::vector<Order>> bitget_read_orders(std::string& body) {
  return venue::read_members<std::vector<Order>>(kBitget, body, [](std::string_view key, od::value& data, std::vector<Order>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return walk::records_into(data, out, order_from);
  });
}

Result<OrderBook> bitget_read_book(std::string& body, const std::string& symbol) {
  struct Sides {
    std::vector<BookLevel> bids, asks;
  };
  auto read = venue::read_members<Sides>(kBitget, body, [bytes = body.size()](std::string_view key, od::value& data, Sides& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.bids.clear();
    out.asks.clear();
    return walk::book_sides(data, bytes, out.bids, out.asks);
  });
  if (!read) return fail(std::move(read.error()));
  return make_order_book(symbol, std::move(read->bids), std::move(read->asks), std::nullopt);
}

Result<Ticker> bitget_read_ticker(std::string& body, const std::string& symbol) {
  auto read = venue::read_members<std::optional<Ticker>>(kBitget, body, [](std::string_view key, od::value& data, std::optional<Ticker>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.reset();
    return walk::first_element(data, [&](od::value& item) {
      return walk::ticker_fields(item, out.emplace(), {"askPr", "bidPr", "lastPr", "high24h", "low24h", "baseVolume"});
    });
  });
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(format("Bitget ticker: empty result for {}", symbol));
  (*read)->pair = symbol;
  return std::move(**read);
}

Result<std::vector<Instrument>> bitget_read_instruments(std::string& body) {
  return venue::read_members<std::vector<Instrument>>(kBitget, body, [](std::string_view key, od::value& data, std::vector<Instrument>& out) {
    if (key != "data") return simdjson::SUCCESS;
    out.clear();
    return walk::each_element_into(data, out, [&](od::value& item) {
      return walk::listed_instrument(item, {"symbol", "baseCoin", "quoteCoin", "status", "online"}, out);
    });
  });
}

Result<std::string> bitget_orders_path(std::string_view status) {
  std::string s = ascii_lower(status);
  if (s.empty() || s == "open" || s == "live" || s == "pending") return std::string("/api/v2/spot/trade/unfilled-orders");
  if (s == "filled" || s == "closed") return std::string("/api/v2/spot/trade/history-orders");
  return fail(format("unsupported orders status: {}", s));
}

Result<OrderKind> bitget_order_kind(const OrderParams& params) { return read_order_kind(params); }

Result<Json> bitget_order_body(const OrderParams& params) {
  auto kind = bitget_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, true); !st) return fail(std::move(st.error()));
  const std::string& side = kind->side;
  const std::string& type = kind->type;
  Json body = Json::object();
  body["force"] = "gtc";
  body["orderType"] = type;
  if (params.price) body["price"] = json::number_text(*params.price);
  body["side"] = side;
  body["size"] = json::number_text(params.quantity);
  body["symbol"] = bitget_symbol(params.currency_pair);
  return body;
}

Result<Json> bitget_cancel_body(std::string_view order_id) {
  auto colon = order_id.find(':');
  if (colon == std::string_view::npos) return fail(format("invalid order id (expected symbol:orderId): {}", order_id));
  Json body = Json::object();
  body["orderId"] = std::string(order_id.substr(colon + 1));
  body["symbol"] = std::string(order_id.substr(0, colon));
  return body;
}

// ---------------- the adapter ----------------

namespace {
// Kept out of the coroutines: GCC 12 mishandles braced temporaries there. The symbol is encoded so that
// a pair can never add query parameters of its own.
std::string ticker_path(const std::string& symbol) {
  return "/api/v2/spot/market/tickers?symbol=" + venue::percent_encode(symbol);
}
std::string book_path(const std::string& symbol) {
  return "/api/v2/spot/market/orderbook?symbol=" + venue::percent_encode(symbol) + "&type=step0&limit=20";
}
}  // namespace

Result<BrokerPtr> new_bitget_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 3) return fail("Bitget needs an API key, a secret key and a passphrase");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kBitgetDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<BitgetBroker>(BitgetCredentials{entries[0], entries[1], entries[2]}, std::move(*http));
}

BitgetBroker::BitgetBroker(BitgetCredentials credentials, venue::VenueHttp http)
    : credentials_(std::move(credentials)), http_(std::move(http)) {}

venue::RequestFn BitgetBroker::build(std::string method, std::string path, std::string body, bool sign) const {
  return [this, method = std::move(method), path = std::move(path), body = std::move(body), sign]() -> Result<net::HttpRequest> {
    std::string ts = sign ? std::to_string(std::max<std::int64_t>(util::now_ms(), 0)) : std::string();
    return bitget_request(http_.base_url(), method, path, body, sign ? &credentials_ : nullptr, ts);
  };
}

Task<Json> BitgetBroker::bitget_private_get(std::string path) const {
  auto request = build("GET", std::move(path), std::string(), true);
  co_return co_await http_.json(kBitget, std::move(request));
}

Task<Json> BitgetBroker::bitget_private_post(std::string path, std::string body, LastLook look) const {
  // The signed text is the sent text.
  auto request = build("POST", std::move(path), std::move(body), true);
  co_return co_await http_.json(kBitget, std::move(request), std::move(look));
}

// Requests are built into named locals before co_await (see the GCC 12 note in net/http_client.h).

Task<std::vector<Balance>> BitgetBroker::fetch_balances() {
  auto request = build("GET", "/api/v2/spot/account/assets", std::string(), true);
  auto body = co_await http_.body(kBitget, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitget_read_balances(*body);
}

Task<Ticker> BitgetBroker::fetch_ticker(std::string pair) {
  std::string symbol = bitget_symbol(pair);
  auto request = build("GET", ticker_path(symbol), std::string(), false);
  auto body = co_await http_.body(kBitget, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitget_read_ticker(*body, symbol);
}

Task<OrderBook> BitgetBroker::fetch_order_book(std::string pair) {
  std::string symbol = bitget_symbol(pair);
  auto request = build("GET", book_path(symbol), std::string(), false);
  auto body = co_await http_.body(kBitget, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitget_read_book(*body, symbol);
}

Task<std::vector<Order>> BitgetBroker::fetch_orders(std::string status) {
  auto path = bitget_orders_path(status);
  if (!path) co_return fail(std::move(path.error()));
  auto request = build("GET", std::move(*path), std::string(), true);
  auto body = co_await http_.body(kBitget, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitget_read_orders(*body);
}

Task<Json> BitgetBroker::submit_order(OrderParams params, LastLook look) {
  auto body = bitget_order_body(params);
  if (!body) co_return fail(std::move(body.error()));
  std::string path = "/api/v2/spot/trade/place-order";
  co_return co_await bitget_private_post(std::move(path), compact(*body), std::move(look));
}

Task<std::monostate> BitgetBroker::request_cancel(std::string order_id) {
  auto body = bitget_cancel_body(order_id);
  if (!body) co_return fail(std::move(body.error()));
  std::string path = "/api/v2/spot/trade/cancel-order";
  auto reply = co_await bitget_private_post(std::move(path), compact(*body));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::vector<Instrument>> BitgetBroker::fetch_instruments() {
  auto request = build("GET", "/api/v2/spot/public/symbols", std::string(), false);
  auto body = co_await http_.body(kBitget, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitget_read_instruments(*body);
}

}  // namespace crest::broker
