#include "broker/bitstamp.h"

#include <algorithm>
#include <mutex>

#include <boost/url/parse.hpp>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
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
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// The host name of a base URL ("www.bitstamp.net", "127.0.0.1"), without scheme or port.
std::string host_of(const std::string& base_url) {
  auto url = boost::urls::parse_absolute_uri(base_url);
  return url ? std::string(url->encoded_host()) : std::string();
}

simdjson::error_code read_open_order(od::value& entry, Order& o) {
  o.status = "open";
  o.fees = 0;
  auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "id") {
      if (is_type(v, od::json_type::string)) o.id = text_value(v);
      else if (auto i = walk::json_int64(v)) o.id = std::to_string(*i);
      else o.id.clear();
    } else if (key == "type") {
      std::string t = is_type(v, od::json_type::string) ? text_value(v) : std::string();
      o.side = t == "0" ? "buy" : t == "1" ? "sell" : "";
    } else if (key == "currency_pair") {
      o.currency_pair = text_value(v);
    } else if (key == "amount") {
      o.quantity = walk::number(v);
    } else if (key == "price") {
      o.price = walk::number(v);
    } else if (key == "datetime") {
      o.created_at = text_value(v);
    }
    return simdjson::SUCCESS;
  });
  o.amount = o.net_amount = o.quantity * o.price;
  return err;
}

}  // namespace

const venue::Policy kBitstamp{.venue = "Bitstamp"};

// ---------------- request layer ----------------

std::string bitstamp_pair(std::string_view pair) {
  std::string s = unicode_lower(compact_pair(pair));
  std::string_view v = s;
  if (v.size() >= 4 && (v.ends_with("usdt") || v.ends_with("usdc"))) s = std::string(v.substr(0, v.size() - 4)) + "usd";
  return s;
}

std::string bitstamp_nonce() {
  // One lock keeps the time part and the counter in step: with the time part never falling and the counter
  // always rising, each nonce is a larger number than the one before.
  static std::mutex mu;
  static std::uint64_t last_time = 0;
  static std::uint64_t counter = 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(util::clock().now().time_since_epoch()).count();
  std::uint64_t now = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  std::uint64_t time_part, count;
  {
    std::lock_guard lock(mu);
    last_time = std::max(last_time, now);
    time_part = last_time;
    count = counter++;
  }
  return std::to_string(time_part) + std::to_string(count);
}

std::string bitstamp_message(std::string_view api_key, std::string_view host, std::string_view path,
                             std::string_view nonce, std::string_view timestamp, std::string_view body) {
  std::string m = "BITSTAMP ";
  m += api_key;
  m += "POST";
  m += host;
  m += path;
  if (!body.empty()) m += kFormType;
  m += nonce;
  m += timestamp;
  m += "v2";
  m += body;
  return m;
}

std::string bitstamp_sign(std::string_view secret, std::string_view message) {
  return crypto::hex_upper(crypto::hmac_sha256(secret, message));
}

net::HttpRequest bitstamp_private_request(std::string_view base_url, std::string_view host, std::string_view api_key,
                                          std::string_view secret, std::string_view path, std::string body,
                                          std::string_view nonce, std::string_view timestamp) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_url) + std::string(path);
  request.headers = {
      {"X-Auth", "BITSTAMP " + std::string(api_key), true},
      {"X-Auth-Signature", bitstamp_sign(secret, bitstamp_message(api_key, host, path, nonce, timestamp, body)), true},
      {"X-Auth-Nonce", std::string(nonce)},
      {"X-Auth-Timestamp", std::string(timestamp)},
      {"X-Auth-Version", "v2"},
  };
  if (!body.empty()) request.headers.push_back({"Content-Type", std::string(kFormType)});
  request.body = std::move(body);
  return request;
}

Result<Json> bitstamp_signed_reply(std::string_view body) {
  auto reply = venue::parse_reply(kBitstamp, body);
  if (!reply) return reply;
  if (member(*reply, "status") != Json("error")) return reply;
  auto reason = reply->find("reason");
  return fail(format("Bitstamp error: {}", reason == reply->end() ? std::string(body) : compact(*reason)));
}

// ---------------- readers ----------------

Result<OrderBook> bitstamp_read_book(std::string& body, const std::string& symbol) {
  struct Sides {
    std::vector<BookLevel> bids, asks;
  };
  auto read = venue::read_fast<Sides>(kBitstamp, body, [bytes = body.size()](od::document& doc, Sides& out) {
    return walk::book_sides(doc, bytes, out.bids, out.asks);
  });
  if (!read) return fail(std::move(read.error()));
  return make_order_book(symbol, std::move(read->bids), std::move(read->asks), std::nullopt);
}

namespace {
// A signed listing: only an object can carry the error form (and it lists nothing); an array is read by walk.
template <class T, class Walk>
Result<T> read_signed_listing(std::string& body, Walk&& walk) {
  auto first = body.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && body[first] == '{') {
    auto checked = bitstamp_signed_reply(body);
    if (!checked) return fail(std::move(checked.error()));
    return T();
  }
  return venue::read_fast<T>(kBitstamp, body, std::forward<Walk>(walk));
}
}  // namespace

Result<std::vector<Order>> bitstamp_read_open_orders(std::string& body) {
  return read_signed_listing<std::vector<Order>>(body, [](od::document& doc, std::vector<Order>& out) {
    return walk::records_into(doc, out, read_open_order);
  });
}

Result<std::vector<Balance>> bitstamp_read_balances(std::string& body) {
  return read_signed_listing<std::vector<Balance>>(body, [](od::document& doc, std::vector<Balance>& out) {
    return each_element(doc, [&](od::value& entry) -> simdjson::error_code {
      Balance b;
      std::optional<std::string_view> currency;
      auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "total") b.balance = walk::number(v);
        else if (key == "available") b.available = walk::number(v);
        else if (key == "currency") return walk::optional_text(v, currency);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      if (b.balance == 0 && b.available == 0) return simdjson::SUCCESS;
      b.currency = unicode_upper(currency.value_or(""));
      out.push_back(std::move(b));
      return simdjson::SUCCESS;
    });
  });
}

std::vector<Balance> bitstamp_read_balances(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return bitstamp_read_balances(body); }).value_or(std::vector<Balance>());
}

Result<Ticker> bitstamp_read_ticker(std::string& body, const std::string& symbol) {
  return venue::read_fast<Ticker>(kBitstamp, body, [&](od::document& doc, Ticker& t) {
    t.pair = symbol;
    return walk::ticker_fields(doc, t, {"ask", "bid", "last", "high", "low", "volume"});
  });
}

Ticker bitstamp_read_ticker(const Json& reply, const std::string& symbol) {
  return access::read_parsed(reply, [&](std::string& body) { return bitstamp_read_ticker(body, symbol); }).value_or(Ticker{symbol});
}

Result<std::vector<Instrument>> bitstamp_read_pairs(std::string& body) {
  return venue::read_fast<std::vector<Instrument>>(kBitstamp, body, [](od::document& doc, std::vector<Instrument>& out) {
    return each_element(doc, [&](od::value& entry) -> simdjson::error_code {
      std::optional<std::string_view> trading, url_symbol, name_text;
      auto err = each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "trading") return walk::optional_text(v, trading);
        if (key == "url_symbol") return walk::optional_text(v, url_symbol);
        if (key == "name") return walk::optional_text(v, name_text);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      std::string_view symbol = url_symbol.value_or(""), name = name_text.value_or("");
      auto slash = name.find('/');
      if (trading != "Enabled" || symbol.empty() || slash == std::string_view::npos || slash == 0 || slash + 1 == name.size())
        return simdjson::SUCCESS;
      out.push_back({std::string(symbol), std::string(name.substr(0, slash)), std::string(name.substr(slash + 1)), "spot",
                     std::nullopt});
      return simdjson::SUCCESS;
    });
  });
}

std::vector<Instrument> bitstamp_read_pairs(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return bitstamp_read_pairs(body); }).value_or(std::vector<Instrument>());
}

Result<OrderKind> bitstamp_order_kind(const OrderParams& params) { return read_order_kind(params); }

Result<BitstampOrder> bitstamp_order(const OrderParams& params) {
  std::string symbol = venue::percent_encode(bitstamp_pair(params.currency_pair));
  // A market order sends no price, so only a limit's price must be finite.
  auto kind = bitstamp_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, kind->type == "limit"); !st) return fail(std::move(st.error()));
  if (kind->type == "limit")
    return BitstampOrder{format("/api/v2/{}/{}/", kind->side, symbol),
                         format("amount={}&price={}", json::number_text(params.quantity), json::number_text(*params.price))};
  return BitstampOrder{format("/api/v2/{}/market/{}/", kind->side, symbol),
                       format("amount={}", json::number_text(params.quantity))};
}

bool bitstamp_lists_open_orders(std::string_view status) {
  // Filled and cancelled orders are not listed by this venue's open-orders call, so those words answer an
  // empty list rather than open orders.
  std::string word = ascii_lower(status);
  return word != "filled" && word != "closed" && word != "canceled" && word != "cancelled";
}

// ---------------- the adapter ----------------

namespace bitstamp {

Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Bitstamp needs an API key and a secret key");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kBitstampDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<BitstampBroker>(entries[0], entries[1], std::move(*http));
}

}  // namespace bitstamp

namespace {
std::string market_path(std::string_view head, const std::string& symbol) {
  return format("{}{}/", head, venue::percent_encode(symbol));
}
std::string cancel_body(const std::string& order_id) { return "id=" + venue::percent_encode(order_id); }
}  // namespace

BitstampBroker::BitstampBroker(std::string api_key, std::string secret, venue::VenueHttp http)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), host_(host_of(http.base_url())), http_(std::move(http)) {}

venue::RequestFn BitstampBroker::public_request(std::string path) const {
  return [this, path = std::move(path)]() -> Result<net::HttpRequest> {
    net::HttpRequest request;
    request.url = http_.base_url() + path;
    return request;
  };
}

venue::RequestFn BitstampBroker::private_request(std::string path, std::string body) const {
  return [this, path = std::move(path), body = std::move(body)]() -> Result<net::HttpRequest> {
    std::string nonce = bitstamp_nonce();
    std::string timestamp = std::to_string(util::now_ms());  // read after the nonce, as the venue expects
    return bitstamp_private_request(http_.base_url(), host_, api_key_, secret_, path, body, nonce, timestamp);
  };
}

Task<Json> BitstampBroker::bitstamp_private_post(std::string path, std::string body, LastLook look) const {
  auto request = private_request(std::move(path), std::move(body));
  auto reply = co_await http_.send(kBitstamp, std::move(request), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return bitstamp_signed_reply(reply->body);
}

Task<std::vector<Balance>> BitstampBroker::fetch_balances() {
  auto request = private_request("/api/v2/account_balances/", "");
  auto body = co_await http_.body(kBitstamp, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitstamp_read_balances(*body);
}

Task<Ticker> BitstampBroker::fetch_ticker(std::string pair) {
  std::string symbol = bitstamp_pair(pair);
  auto request = public_request(market_path("/api/v2/ticker/", symbol));
  auto body = co_await http_.body(kBitstamp, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitstamp_read_ticker(*body, symbol);
}

Task<OrderBook> BitstampBroker::fetch_order_book(std::string pair) {
  std::string symbol = bitstamp_pair(pair);
  auto request = public_request(market_path("/api/v2/order_book/", symbol));
  auto body = co_await http_.body(kBitstamp, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitstamp_read_book(*body, symbol);
}

Task<std::vector<Order>> BitstampBroker::fetch_orders(std::string status) {
  if (!bitstamp_lists_open_orders(status)) co_return std::vector<Order>();
  auto request = private_request("/api/v2/open_orders/all/", "");
  auto body = co_await http_.body(kBitstamp, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitstamp_read_open_orders(*body);
}

Task<Json> BitstampBroker::submit_order(OrderParams params, LastLook look) {
  auto order = bitstamp_order(params);
  if (!order) co_return fail(std::move(order.error()));
  co_return co_await bitstamp_private_post(std::move(order->path), std::move(order->body), std::move(look));
}

Task<std::monostate> BitstampBroker::request_cancel(std::string order_id) {
  auto reply = co_await bitstamp_private_post("/api/v2/cancel_order/", cancel_body(order_id));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::vector<Instrument>> BitstampBroker::fetch_instruments() {
  auto request = public_request("/api/v2/trading-pairs-info/");
  auto body = co_await http_.body(kBitstamp, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitstamp_read_pairs(*body);
}

}  // namespace crest::broker
