#include "broker/bitfinex.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/text.h"
#include "broker/json_access.h"
#include "broker/nonce.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::compact;
using util::format;
using walk::each_element;
using walk::is_type;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

// The items of one row, each handed to f(index, value); a non-array row has none.
template <class F>
simdjson::error_code each_item(od::value& row, F&& f) {
  std::size_t i = 0;
  return each_element(row, [&](od::value& v) -> simdjson::error_code { return f(i++, v); });
}

// An order id as compact JSON text, as the tree writes it: a string's characters, a number's shortest form.
std::string id_item(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return {};
  if (t == od::json_type::string) return text_value(v);
  if (auto i = walk::json_int64(v)) return std::to_string(*i);
  if (t == od::json_type::number) {
    std::uint64_t u = 0;
    if (!v.get_uint64().get(u)) return std::to_string(u);
    double d = 0;
    return walk::read_number(v, d) ? Json(d).dump() : std::string();
  }
  std::string_view raw;
  if (t == od::json_type::object) {
    od::object o;
    if (v.get_object().get(o) || o.raw_json().get(raw)) return {};
  } else if (t == od::json_type::array) {
    od::array a;
    if (v.get_array().get(a) || a.raw_json().get(raw)) return {};
  } else {
    raw = v.raw_json_token();
  }
  auto parsed = json::parse(raw);
  return parsed ? compact(*parsed) : std::string();
}

}  // namespace

const venue::Policy kBitfinex{
    .venue = "Bitfinex",
    .envelope = bitfinex_check_response,
};

namespace {

// Walks the rows of an array reply with row(value&, T&). An array led by the string "error" is the venue's
// failure instead, worded from the parsed tree as on the other requests.
template <class T, class Row>
Result<T> read_rows(std::string& body, Row&& row) {
  bool venue_error = false;
  auto read = venue::read_fast<T>(kBitfinex, body, [&](od::document& doc, T& out) {
    bool first = true;
    return each_element(doc, [&](od::value& v) -> simdjson::error_code {
      if (first) {
        first = false;
        std::optional<std::string_view> word;
        if (auto err = walk::optional_text(v, word)) return err;
        if (word == "error") venue_error = true;
      }
      return venue_error ? simdjson::SUCCESS : row(v, out);
    });
  });
  if (read && venue_error) {
    auto checked = venue::parse_reply(kBitfinex, body);
    if (!checked) return fail(std::move(checked.error()));
  }
  return read;
}

}  // namespace

// ---------------- request layer ----------------

std::uint64_t bitfinex_next_nonce() {
  static std::atomic<std::uint64_t> last_nonce{0};
  return next_clock_nonce(last_nonce, static_cast<std::uint64_t>(util::now_ms()));
}

std::string bitfinex_sign(std::string_view secret, std::string_view path, std::string_view nonce,
                          std::string_view body) {
  std::string text = "/api/";
  text += path;
  text += nonce;
  text += body;
  return crypto::hex_lower(crypto::hmac_sha384(secret, text));
}

net::HttpRequest bitfinex_private_request(std::string_view base_url, std::string_view api_key,
                                          std::string_view secret, std::string_view path, std::string body,
                                          std::uint64_t nonce) {
  std::string nonce_text = std::to_string(nonce);
  net::HttpRequest request;
  request.method = "POST";
  request.url = format("{}/{}", base_url, path);
  request.headers = {
      {"bfx-nonce", nonce_text},
      {"bfx-apikey", std::string(api_key), true},
      {"bfx-signature", bitfinex_sign(secret, path, nonce_text, body), true},
      {"Content-Type", "application/json"},
  };
  request.body = std::move(body);
  return request;
}

std::string bitfinex_symbol(std::string_view pair) {
  // Already a venue symbol: "t" then upper-case letters and digits (a ':' joins long names).
  if (pair.size() > 1 && pair[0] == 't' &&
      std::all_of(pair.begin() + 1, pair.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'; }))
    return std::string(pair);
  std::string s = unicode_upper(compact_pair(pair));
  std::string_view v = s;
  if (v.size() >= 4 && (v.ends_with("USDT") || v.ends_with("USDC"))) s = std::string(v.substr(0, v.size() - 4)) + "USD";
  return "t" + s;
}

Result<Json> bitfinex_check_response(Json&& reply) {
  if (!reply.is_array() || reply.empty() || reply[0] != Json("error")) return std::move(reply);
  std::string code = reply.size() > 1 ? compact(reply[1]) : std::string();
  std::string text = reply.size() > 2 && reply[2].is_string() ? reply[2].get<std::string>() : std::string();
  return fail(format("Bitfinex error {}: {}", code, text));
}

// ---------------- readers ----------------

Result<OrderBook> bitfinex_read_book(std::string& body, const std::string& symbol) {
  struct Sides {
    std::vector<BookLevel> bids, asks;
  };
  auto read = read_rows<Sides>(body, [](od::value& row, Sides& out) -> simdjson::error_code {
    double price = 0;
    std::optional<double> amount;
    std::size_t items = 0;
    auto err = each_item(row, [&](std::size_t i, od::value& v) -> simdjson::error_code {
      ++items;
      if (i == 0) price = walk::number(v);
      else if (i == 2) amount = walk::number_opt(v);
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (items < 3 || !amount || *amount == 0) return simdjson::SUCCESS;
    (*amount > 0 ? out.bids : out.asks).push_back({price, std::fabs(*amount), std::nullopt});
    return simdjson::SUCCESS;
  });
  if (!read) return fail(std::move(read.error()));
  // The venue sends each side best first; sort only when it did not.
  auto higher = [](const BookLevel& a, const BookLevel& b) { return a.price > b.price; };
  auto lower = [](const BookLevel& a, const BookLevel& b) { return a.price < b.price; };
  if (!std::is_sorted(read->bids.begin(), read->bids.end(), higher))
    std::stable_sort(read->bids.begin(), read->bids.end(), higher);
  if (!std::is_sorted(read->asks.begin(), read->asks.end(), lower))
    std::stable_sort(read->asks.begin(), read->asks.end(), lower);
  return make_order_book(symbol, std::move(read->bids), std::move(read->asks), std::nullopt);
}

Result<std::vector<Order>> bitfinex_read_orders(std::string& body) {
  return read_rows<std::vector<Order>>(body, [](od::value& row, std::vector<Order>& out) -> simdjson::error_code {
    if (!is_type(row, od::json_type::array)) return simdjson::SUCCESS;
    Order o;
    double remaining = 0, amount = 0, price = 0, average = 0;
    auto err = each_item(row, [&](std::size_t i, od::value& v) -> simdjson::error_code {
      switch (i) {
        case 0: o.id = id_item(v); break;
        case 3: o.currency_pair = text_value(v); break;
        case 4: o.created_at = walk::millis_text(v); break;
        case 6: remaining = walk::number(v); break;
        case 7: amount = walk::number(v); break;
        case 13: o.status = text_value(v); break;
        case 16: price = walk::number(v); break;
        case 17: average = walk::number(v); break;
        default: break;
      }
      return simdjson::SUCCESS;
    });
    if (err) return err;
    o.side = amount > 0 ? "buy" : "sell";
    o.quantity = std::fabs(amount);
    o.price = average > 0 ? average : price;
    o.amount = o.net_amount = o.price * o.quantity;
    o.fees = 0;
    double filled = std::fabs(amount) - std::fabs(remaining);
    if (filled > 0) o.filled = filled;
    out.push_back(std::move(o));
    return simdjson::SUCCESS;
  });
}

Result<std::vector<Balance>> bitfinex_read_wallets(std::string& body) {
  return read_rows<std::vector<Balance>>(body, [](od::value& row, std::vector<Balance>& out) -> simdjson::error_code {
    bool exchange = false, available_null = false;
    std::string currency;
    std::optional<double> balance;
    double available = 0;
    std::size_t items = 0;
    auto err = each_item(row, [&](std::size_t i, od::value& v) -> simdjson::error_code {
      ++items;
      if (i == 0) {
        std::optional<std::string_view> wallet;
        if (auto e = walk::optional_text(v, wallet)) return e;
        exchange = wallet == "exchange";
      } else if (i == 1) {
        std::optional<std::string_view> text;
        if (auto e = walk::optional_text(v, text)) return e;
        currency = text.value_or("");
      } else if (i == 2) {
        balance = walk::number_opt(v);
      } else if (i == 4) {
        available_null = is_type(v, od::json_type::null);
        available = walk::number(v);
      }
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (items < 3 || !exchange || !balance || *balance == 0) return simdjson::SUCCESS;
    // Four items or a null fifth: all of the balance is available.
    if (items < 5 || available_null) available = *balance;
    out.push_back({unicode_upper(currency), *balance, available, std::nullopt});
    return simdjson::SUCCESS;
  });
}

std::vector<Balance> bitfinex_read_wallets(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return bitfinex_read_wallets(body); }).value_or(std::vector<Balance>());
}

Result<Ticker> bitfinex_read_ticker(std::string& body, const std::string& symbol) {
  struct Items {
    std::size_t count = 0;
    double values[10] = {};
  };
  auto read = read_rows<Items>(body, [](od::value& v, Items& out) -> simdjson::error_code {
    if (out.count < std::size(out.values)) out.values[out.count] = walk::number(v);
    ++out.count;
    return simdjson::SUCCESS;
  });
  if (!read) return fail(std::move(read.error()));
  if (read->count == 0) {
    // A malformed reply is named as such, as on every other request, before the missing ticker.
    if (auto text = venue::json_reader_error(body); !text.empty()) return fail(venue::parse_error_text(kBitfinex, text, body));
    return fail(format("Bitfinex ticker: empty result for {}", symbol));
  }
  const double* n = read->values;
  return Ticker{symbol, n[2], n[0], n[6], n[8], n[9], n[7]};
}

Result<Ticker> bitfinex_read_ticker(const Json& reply, const std::string& symbol) {
  return access::read_parsed(reply, [&](std::string& body) { return bitfinex_read_ticker(body, symbol); });
}

Result<std::vector<Instrument>> bitfinex_read_pairs(std::string& body) {
  static constexpr std::string_view kQuotes[] = {"USDT", "USD", "UST", "EUR", "GBP", "JPY", "BTC", "ETH"};
  bool first = true;
  return read_rows<std::vector<Instrument>>(body, [&](od::value& list, std::vector<Instrument>& out) -> simdjson::error_code {
    // The names are the first row; the rest of the reply is not read.
    if (!first) return simdjson::SUCCESS;
    first = false;
    return each_element(list, [&](od::value& entry) -> simdjson::error_code {
      std::optional<std::string_view> text;
      if (auto err = walk::optional_text(entry, text)) return err;
      if (!text || text->empty()) return simdjson::SUCCESS;
      std::string_view name = *text;
      std::string_view base, quote;
      if (auto colon = name.find(':'); colon != std::string_view::npos) {
        base = name.substr(0, colon);
        quote = name.substr(colon + 1);
      } else {
        for (auto q : kQuotes) {
          if (name.size() > q.size() && name.ends_with(q)) {
            base = name.substr(0, name.size() - q.size());
            quote = q;
            break;
          }
        }
      }
      if (base.empty() || quote.empty()) return simdjson::SUCCESS;
      out.push_back({std::string(name), std::string(base), std::string(quote), "spot", std::nullopt});
      return simdjson::SUCCESS;
    });
  });
}

std::vector<Instrument> bitfinex_read_pairs(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return bitfinex_read_pairs(body); }).value_or(std::vector<Instrument>());
}

Result<std::string> bitfinex_orders_path(std::string_view status) {
  std::string word = ascii_lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return std::string("v2/auth/r/orders");
  if (word == "filled" || word == "closed" || word == "canceled" || word == "cancelled")
    return std::string("v2/auth/r/orders/hist");
  return fail(format("unsupported orders status: {}", word));
}

Result<OrderKind> bitfinex_order_kind(const OrderParams& params) { return read_order_kind(params, true); }

Result<std::string> bitfinex_order_body(const OrderParams& params) {
  auto kind = bitfinex_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, true); !st) return fail(std::move(st.error()));
  double amount = std::fabs(params.quantity);
  if (kind->side == "sell") amount = -amount;
  Json body = {
      {"type", kind->type == "limit" ? "EXCHANGE LIMIT" : "EXCHANGE MARKET"},
      {"symbol", bitfinex_symbol(params.currency_pair)},
      {"amount", json::number_text(amount)},
  };
  if (params.price) body["price"] = json::number_text(*params.price);
  return compact(body);
}

Result<std::string> bitfinex_cancel_body(std::string_view order_id) {
  auto id = json::parse_int64(app::trim_unicode(order_id));
  if (!id) return fail(format("Bitfinex order id must be numeric: {}", order_id));
  return compact(Json{{"id", *id}});
}

// ---------------- the adapter ----------------

Result<BrokerPtr> new_bitfinex_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Bitfinex needs an API key and a secret key");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kBitfinexDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<BitfinexBroker>(entries[0], entries[1], std::move(*http));
}

namespace {
// Paths built outside the coroutines; the symbol is encoded so a pair cannot reach another path.
std::string market_path(std::string_view head, const std::string& symbol, std::string_view tail = {}) {
  return format("{}{}{}", head, venue::percent_encode(symbol), tail);
}
}  // namespace

BitfinexBroker::BitfinexBroker(std::string api_key, std::string secret, venue::VenueHttp http)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), http_(std::move(http)) {}

venue::RequestFn BitfinexBroker::public_request(std::string path) const {
  return [this, path = std::move(path)]() -> Result<net::HttpRequest> {
    net::HttpRequest request;
    request.url = format("{}/{}", http_.base_url(), path);
    return request;
  };
}

venue::RequestFn BitfinexBroker::private_request(std::string path, std::string body) const {
  return [this, path = std::move(path), body = std::move(body)]() -> Result<net::HttpRequest> {
    // The nonce is taken as the request is built, right before it is sent.
    return bitfinex_private_request(http_.base_url(), api_key_, secret_, path, body, bitfinex_next_nonce());
  };
}

Task<Json> BitfinexBroker::bitfinex_private_post(std::string path, std::string body, LastLook look) const {
  auto request = private_request(std::move(path), std::move(body));
  co_return co_await http_.json(kBitfinex, std::move(request), std::move(look));
}

Task<std::vector<Balance>> BitfinexBroker::fetch_balances() {
  auto request = private_request("v2/auth/r/wallets", "{}");
  auto body = co_await http_.body(kBitfinex, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitfinex_read_wallets(*body);
}

Task<Ticker> BitfinexBroker::fetch_ticker(std::string pair) {
  std::string symbol = bitfinex_symbol(pair);
  auto request = public_request(market_path("v2/ticker/", symbol));
  auto body = co_await http_.body(kBitfinex, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitfinex_read_ticker(*body, symbol);
}

Task<OrderBook> BitfinexBroker::fetch_order_book(std::string pair) {
  std::string symbol = bitfinex_symbol(pair);
  auto request = public_request(market_path("v2/book/", symbol, "/P0?len=25"));
  auto body = co_await http_.body(kBitfinex, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitfinex_read_book(*body, symbol);
}

Task<std::vector<Order>> BitfinexBroker::fetch_orders(std::string status) {
  auto path = bitfinex_orders_path(status);
  if (!path) co_return fail(std::move(path.error()));
  auto request = private_request(std::move(*path), "{}");
  auto body = co_await http_.body(kBitfinex, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitfinex_read_orders(*body);
}

Task<Json> BitfinexBroker::submit_order(OrderParams params, LastLook look) {
  auto body = bitfinex_order_body(params);
  if (!body) co_return fail(std::move(body.error()));
  co_return co_await bitfinex_private_post("v2/auth/w/order/submit", std::move(*body), std::move(look));
}

Task<std::monostate> BitfinexBroker::request_cancel(std::string order_id) {
  auto body = bitfinex_cancel_body(order_id);
  if (!body) co_return fail(std::move(body.error()));
  auto reply = co_await bitfinex_private_post("v2/auth/w/order/cancel", std::move(*body));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::vector<Instrument>> BitfinexBroker::fetch_instruments() {
  auto request = public_request("v2/conf/pub:list:pair:exchange");
  auto body = co_await http_.body(kBitfinex, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return bitfinex_read_pairs(*body);
}

}  // namespace crest::broker
