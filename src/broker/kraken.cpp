#include "broker/kraken.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/text.h"
#include "broker/json_access.h"
#include "broker/nonce.h"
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

Result<Json> envelope(Json&& reply) {
  const Json& error = member(reply, "error");
  if (error.is_array() && !error.empty()) {
    std::string joined;
    for (const Json& e : error) {
      if (!e.is_string()) continue;
      if (!joined.empty()) joined += "; ";
      joined += e.get_ref<const std::string&>();
    }
    return fail("Kraken error: " + joined);
  }
  if (!reply.is_object()) return Json(nullptr);
  auto it = reply.find("result");
  return it == reply.end() ? Json(nullptr) : std::move(*it);
}

simdjson::error_code envelope_member(std::string_view key, od::value& v, venue::FastSeen& seen, bool& taken) {
  if (key != "error") return simdjson::SUCCESS;
  taken = true;
  seen.error.reset();
  std::string joined;
  std::size_t count = 0;
  auto err = each_element(v, [&](od::value& e) -> simdjson::error_code {
    ++count;
    std::optional<std::string_view> s;
    if (auto err = walk::optional_text(e, s)) return err;
    if (!s) return simdjson::SUCCESS;
    if (!joined.empty()) joined += "; ";
    joined += *s;
    return simdjson::SUCCESS;
  });
  if (err) return err;
  if (count > 0) seen.error = "Kraken error: " + joined;
  return simdjson::SUCCESS;
}

std::string envelope_verdict(const venue::FastSeen& seen) { return seen.error.value_or(std::string()); }

// Sorts keyed entries by key (byte order) and keeps the last of equal keys, as an object tree would.
template <class T>
std::vector<std::pair<std::string, T>> by_key(std::vector<std::pair<std::string, T>> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, T>> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    out.push_back(std::move(entries[i]));
  }
  return out;
}

std::string opentm_text(double seconds) {
  double ms = std::trunc(seconds * 1000.0);
  if (!std::isfinite(ms) || ms < -9.2e18 || ms > 9.2e18) return {};
  return json::rfc3339_ms(static_cast<std::int64_t>(ms));
}

struct RawOrder {
  std::string status, side, pair;
  double vol = 0, price = 0, descr_price = 0, cost = 0, fee = 0, vol_exec = 0;
  std::string created_at;
};

simdjson::error_code read_order(od::value& v, RawOrder& o) {
  return each_field(v, [&](std::string_view key, od::value& f) -> simdjson::error_code {
    if (key == "status") {
      o.status = text_value(f);
    } else if (key == "descr") {
      o.side.clear();
      o.pair.clear();
      o.descr_price = 0;
      return each_field(f, [&](std::string_view k, od::value& d) -> simdjson::error_code {
        if (k == "type") o.side = unicode_lower(text_value(d));
        else if (k == "pair") o.pair = text_value(d);
        else if (k == "price") o.descr_price = walk::number(d);
        return simdjson::SUCCESS;
      });
    } else if (key == "vol") {
      o.vol = walk::number(f);
    } else if (key == "price") {
      o.price = walk::number(f);
    } else if (key == "cost") {
      o.cost = walk::number(f);
    } else if (key == "fee") {
      o.fee = walk::number(f);
    } else if (key == "vol_exec") {
      o.vol_exec = walk::number(f);
    } else if (key == "opentm") {
      o.created_at.clear();
      double t = 0;
      if (is_type(f, od::json_type::number) && walk::read_number(f, t)) o.created_at = opentm_text(t);
    }
    return simdjson::SUCCESS;
  });
}

Order make_order(std::string txid, const RawOrder& r) {
  Order o;
  o.id = std::move(txid);
  o.status = r.status;
  o.side = r.side;
  o.currency_pair = r.pair;
  o.quantity = r.vol;
  o.price = r.price > 0 ? r.price : r.descr_price;
  o.amount = r.cost > 0 ? r.cost : o.quantity * o.price;
  o.fees = std::fabs(r.fee);
  o.net_amount = o.amount - o.fees;
  o.created_at = r.created_at;
  if (r.vol_exec > 0) o.filled = r.vol_exec;
  return o;
}

}  // namespace

const venue::Policy kKraken{
    .venue = "Kraken",
    .envelope = envelope,
    .fast_envelope = {envelope_member, envelope_verdict},
};

// ---- request layer ----

std::uint64_t kraken_next_nonce() {
  static std::atomic<std::uint64_t> last_nonce{0};
  return next_clock_nonce(last_nonce, static_cast<std::uint64_t>(util::now_ms()));
}

std::vector<FormParam> kraken_params(std::uint64_t nonce, const Json& params) {
  std::vector<FormParam> out;
  out.push_back({"nonce", std::to_string(nonce)});
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it->is_null()) continue;
    out.push_back({it.key(), it->is_string() ? it->get<std::string>() : compact(*it)});
  }
  return out;
}

std::string kraken_form_body(const std::vector<FormParam>& params) {
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += '&';
    out += venue::percent_encode(p.key);
    out += '=';
    out += venue::percent_encode(p.value);
  }
  return out;
}

Result<std::string> kraken_sign(std::string_view secret, std::string_view path, std::uint64_t nonce,
                                std::string_view form) {
  auto key = crypto::base64_decode(app::trim_unicode(secret), crypto::Alphabet::standard, crypto::Padding::required);
  if (!key) return fail("Kraken secret is not valid base64: " + key.error());
  std::string digested = std::to_string(nonce);
  digested += form;
  std::string message(path);
  message += crypto::sha256(digested);
  return crypto::base64_encode(crypto::hmac_sha512(*key, message));
}

Result<net::HttpRequest> kraken_private_request(std::string_view base_url, std::string_view api_key,
                                                std::string_view secret, std::string_view method,
                                                const Json& params, std::uint64_t nonce) {
  std::string path = format("/0/private/{}", method);
  std::string form = kraken_form_body(kraken_params(nonce, params));
  auto signature = kraken_sign(secret, path, nonce, form);
  if (!signature) return fail(std::move(signature.error()));
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(base_url) + path;
  request.headers = {
      {"API-Key", std::string(api_key), true},
      {"API-Sign", std::move(*signature), true},
      {"Content-Type", "application/x-www-form-urlencoded"},
  };
  request.body = std::move(form);
  return request;
}

Result<Json> kraken_result(std::string_view body) { return venue::parse_reply(kKraken, body); }

// ---- readers ----

std::string kraken_currency(std::string_view asset) {
  if (asset == "XBT") return "BTC";
  if (app::utf8_length(asset) == 4 && (asset[0] == 'X' || asset[0] == 'Z')) {
    std::string_view rest = asset.substr(1);
    return rest == "XBT" ? std::string("BTC") : std::string(rest);
  }
  return std::string(asset);
}

Result<std::vector<Balance>> kraken_read_balances(std::string& body) {
  using Entries = std::vector<std::pair<std::string, std::optional<Balance>>>;
  auto read = venue::read_members<Entries>(kKraken, body, [](std::string_view key, od::value& result, Entries& out) {
    if (key != "result") return simdjson::SUCCESS;
    out.clear();
    return each_field(result, [&](std::string_view asset, od::value& v) -> simdjson::error_code {
      double balance = 0, hold = 0;
      auto err = each_field(v, [&](std::string_view key, od::value& f) -> simdjson::error_code {
        if (key == "balance") balance = walk::number(f);
        else if (key == "hold_trade") hold = walk::number(f);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      std::optional<Balance> b;
      // Kept unless both are zero (a NaN counts as non-zero).
      if (!(balance == 0 && hold == 0)) {
        double free = balance - hold;
        b = Balance{kraken_currency(asset), balance, free > 0 ? free : 0.0, std::nullopt};
      }
      out.emplace_back(std::string(asset), std::move(b));
      return simdjson::SUCCESS;
    });
  });
  if (!read) return fail(std::move(read.error()));
  std::vector<Balance> balances;
  for (auto& [asset, b] : by_key(std::move(*read)))
    if (b) balances.push_back(std::move(*b));
  return balances;
}

Result<std::vector<Order>> kraken_read_orders(std::string& body, std::string_view list_member,
                                              std::optional<std::string_view> status_filter) {
  using Entries = std::vector<std::pair<std::string, RawOrder>>;
  auto read = venue::read_members<Entries>(kKraken, body, [&](std::string_view key, od::value& result, Entries& out) {
    if (key != "result") return simdjson::SUCCESS;
    out.clear();
    return each_field(result, [&](std::string_view key, od::value& list) -> simdjson::error_code {
      if (key != list_member) return simdjson::SUCCESS;
      out.clear();
      return each_field(list, [&](std::string_view txid, od::value& v) -> simdjson::error_code {
        RawOrder raw;
        if (auto err = read_order(v, raw)) return err;
        out.emplace_back(std::string(txid), std::move(raw));
        return simdjson::SUCCESS;
      });
    });
  });
  if (!read) return fail(std::move(read.error()));
  std::vector<Order> orders;
  orders.reserve(read->size());
  for (auto& [txid, raw] : by_key(std::move(*read))) {
    if (status_filter && !ascii_iequal(raw.status, *status_filter)) continue;
    orders.push_back(make_order(std::move(txid), raw));
  }
  return orders;
}

Result<OrderBook> kraken_read_depth(std::string& body, const std::string& pair) {
  // The pair entry is the least key other than "last" (its last copy), wherever it stands in the text.
  struct Entry {
    std::string key;
    std::vector<BookLevel> bids, asks;
  };
  auto read = venue::read_members<std::optional<Entry>>(
      kKraken, body, [bytes = body.size()](std::string_view key, od::value& result, std::optional<Entry>& out) -> simdjson::error_code {
        if (key != "result") return simdjson::SUCCESS;
        out.reset();
        return each_field(result, [&](std::string_view key, od::value& v) -> simdjson::error_code {
          if (key == "last" || (out && key > out->key)) return simdjson::SUCCESS;
          if (!out) out.emplace();
          out->key = key;
          out->bids.clear();
          out->asks.clear();
          return walk::book_sides(v, bytes, out->bids, out->asks);
        });
      });
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(format("Kraken depth: empty result for {}", pair));
  return make_order_book(pair, std::move((*read)->bids), std::move((*read)->asks), std::nullopt);
}

namespace {
// Reads the pair entry of a `result` member: the least key other than "last" (its last copy), wherever it
// stands in the text, handing each candidate to read(value&, T&) on a fresh T. None when there is no entry.
template <class T, class Read>
Result<std::optional<T>> read_pair_entry(std::string& body, Read&& read) {
  struct Entry {
    std::string key;
    T value;
  };
  auto entry = venue::read_members<std::optional<Entry>>(
      kKraken, body, [&](std::string_view key, od::value& result, std::optional<Entry>& out) -> simdjson::error_code {
        if (key != "result") return simdjson::SUCCESS;
        out.reset();
        return each_field(result, [&](std::string_view key, od::value& v) -> simdjson::error_code {
          if (key == "last" || (out && key > out->key)) return simdjson::SUCCESS;
          out.emplace();
          out->key = key;
          return read(v, out->value);
        });
      });
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return std::optional<T>();
  return std::optional<T>(std::move((*entry)->value));
}

// Element `index` of an array member of a ticker entry, as a number; none when the array is shorter.
simdjson::error_code element(od::value& v, std::size_t index, std::optional<double>& out) {
  out.reset();
  std::size_t n = 0;
  return each_element(v, [&](od::value& e) {
    if (n++ == index) out = walk::number_opt(e);
    return simdjson::SUCCESS;
  });
}
}  // namespace

Result<Ticker> kraken_read_ticker(std::string& body, const std::string& pair) {
  auto read = read_pair_entry<Ticker>(body, [](od::value& entry, Ticker& t) {
    return each_field(entry, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      auto first = [&](double& field) {
        std::optional<double> n;
        auto err = element(v, 0, n);
        field = n.value_or(0.0);
        return err;
      };
      if (key == "a") return first(t.ask);
      if (key == "b") return first(t.bid);
      if (key == "c") return first(t.last);
      if (key == "h") return element(v, 1, t.high);
      if (key == "l") return element(v, 1, t.low);
      if (key == "v") return element(v, 1, t.volume);
      return simdjson::SUCCESS;
    });
  });
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(format("Kraken ticker: empty result for {}", pair));
  (*read)->pair = pair;
  return std::move(**read);
}

Result<std::vector<Candle>> kraken_read_candles(std::string& body) {
  auto read = read_pair_entry<std::vector<Candle>>(body, [](od::value& entry, std::vector<Candle>& out) {
    return walk::each_element_into(entry, out, [&](od::value& row) -> simdjson::error_code {
      Candle c{};
      std::size_t n = 0;
      auto err = each_element(row, [&](od::value& v) {
        if (n < c.size()) c[n] = walk::number(v);
        ++n;
        return simdjson::SUCCESS;
      });
      if (!err && n >= 5) out.push_back(c);
      return err;
    });
  });
  if (!read) return fail(std::move(read.error()));
  std::vector<Candle> candles = read->value_or(std::vector<Candle>());
  sort_candles(candles);
  return candles;
}

Result<std::vector<Instrument>> kraken_read_instruments(std::string& body) {
  using Entries = std::vector<std::pair<std::string, std::optional<Instrument>>>;
  auto read = venue::read_members<Entries>(kKraken, body, [](std::string_view key, od::value& result, Entries& out) {
    if (key != "result") return simdjson::SUCCESS;
    out.clear();
    return each_field(result, [&](std::string_view name, od::value& info) -> simdjson::error_code {
      std::optional<std::string_view> alt, ws;
      auto err = each_field(info, [&](std::string_view key, od::value& v) -> simdjson::error_code {
        if (key == "altname") return walk::optional_text(v, alt);
        if (key == "wsname") return walk::optional_text(v, ws);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      std::optional<Instrument> i;
      if (alt && ws) {
        auto slash = ws->find('/');
        if (!alt->empty() && slash != std::string_view::npos && slash != 0 && slash + 1 != ws->size())
          i = Instrument{std::string(*alt), std::string(ws->substr(0, slash)), std::string(ws->substr(slash + 1)), "spot", std::nullopt};
      }
      out.emplace_back(std::string(name), std::move(i));
      return simdjson::SUCCESS;
    });
  });
  if (!read) return fail(std::move(read.error()));
  std::vector<Instrument> instruments;
  for (auto& [name, i] : by_key(std::move(*read)))
    if (i) instruments.push_back(std::move(*i));
  return instruments;
}

int kraken_interval(std::string_view range) {
  if (range == "1m") return 1;
  if (range == "1D") return 15;
  if (range == "1W") return 60;
  if (range == "1M") return 240;
  if (range == "3M") return 1440;
  return 60;
}

Result<OrderKind> kraken_order_kind(const OrderParams& params) {
  std::string side = unicode_lower(params.side);
  if (side != "buy" && side != "sell") return fail(format("invalid side: {}", params.side));
  std::string type = unicode_lower(params.order_type);
  if (type == "limit" && !params.price) return fail("limit order requires price");
  if (type != "limit" && type != "market") return fail(format("unsupported order type: {}", params.order_type));
  return OrderKind{std::move(side), std::move(type)};
}

Result<Json> kraken_order_params(const OrderParams& params) {
  auto kind = kraken_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, true); !st) return fail(std::move(st.error()));
  const std::string& side = kind->side;
  const std::string& type = kind->type;
  Json body = Json::object();
  body["pair"] = unicode_upper(params.currency_pair);
  body["type"] = side;
  body["ordertype"] = type;
  body["volume"] = json::number_text(params.quantity);
  if (params.price) body["price"] = json::number_text(*params.price);
  return body;
}

Status kraken_check_cancel(const Json& result, std::string_view txid) {
  // The venue answers {"count": n, "pending": bool}; nothing counted and nothing pending cancelled nothing.
  if (access::num_of(result, "count") > 0) return {};
  if (member(result, "pending") == Json(true)) return {};
  return fail(format("Kraken cancel_order failed: no order was cancelled for {}", txid));
}

// ---- adapter ----

namespace kraken {

Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Kraken needs an API key and a private key");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kKrakenDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<KrakenBroker>(entries[0], entries[1], std::move(*http));
}

}  // namespace kraken

KrakenBroker::KrakenBroker(std::string api_key, std::string secret, venue::VenueHttp http)
    : api_key_(std::move(api_key)), secret_(std::move(secret)), http_(std::move(http)) {}

venue::RequestFn KrakenBroker::public_request(std::string method, std::string query) const {
  return [url = format("{}/0/public/{}?{}", http_.base_url(), method, query)]() -> Result<net::HttpRequest> {
    net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    return request;
  };
}

venue::RequestFn KrakenBroker::private_request(std::string method, Json params) const {
  return [this, method = std::move(method), params = std::move(params)]() {
    return kraken_private_request(http_.base_url(), api_key_, secret_, method, params, kraken_next_nonce());
  };
}

Task<Json> KrakenBroker::kraken_private_post(std::string method, Json params, LastLook look) const {
  auto request = private_request(std::move(method), std::move(params));
  co_return co_await http_.json(kKraken, std::move(request), std::move(look));
}

Task<std::vector<Balance>> KrakenBroker::fetch_balances() {
  auto request = private_request(std::string("BalanceEx"), Json::object());
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_balances(*body);
}

Task<Ticker> KrakenBroker::fetch_ticker(std::string pair) {
  std::string upper = unicode_upper(pair);
  std::string query = venue::query_string({{"pair", upper}});
  auto request = public_request(std::string("Ticker"), std::move(query));
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_ticker(*body, upper);
}

Task<OrderBook> KrakenBroker::fetch_order_book(std::string pair) {
  std::string upper = unicode_upper(pair);
  auto request = public_request(std::string("Depth"), venue::query_string({{"pair", upper}, {"count", "20"}}));
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_depth(*body, upper);
}

Task<std::vector<Order>> KrakenBroker::fetch_orders(std::string status) {
  std::string word = ascii_lower(status);
  std::string_view method, list;
  std::optional<std::string_view> filter;
  if (word.empty() || word == "open" || word == "live" || word == "pending") {
    method = "OpenOrders";
    list = "open";
  } else if (word == "filled") {
    method = "ClosedOrders";
    list = "closed";
    filter = "closed";
  } else if (word == "canceled" || word == "cancelled") {
    method = "ClosedOrders";
    list = "closed";
    filter = "canceled";
  } else {
    co_return fail(format("unsupported orders status: {}", word));
  }
  auto request = private_request(std::string(method), Json::object());
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_orders(*body, list, filter);
}

Task<Json> KrakenBroker::submit_order(OrderParams params, LastLook look) {
  auto body = kraken_order_params(params);
  if (!body) co_return fail(std::move(body.error()));
  std::string method = "AddOrder";
  co_return co_await kraken_private_post(std::move(method), std::move(*body), std::move(look));
}

Task<std::monostate> KrakenBroker::request_cancel(std::string order_id) {
  Json params = Json::object();
  params["txid"] = order_id;
  std::string method = "CancelOrder";
  auto result = co_await kraken_private_post(std::move(method), std::move(params));
  if (!result) co_return fail(std::move(result.error()));
  if (auto ok = kraken_check_cancel(*result, order_id); !ok) co_return fail(std::move(ok.error()));
  co_return std::monostate{};
}

Task<std::vector<Candle>> KrakenBroker::fetch_candles(std::string pair, std::string timeframe) {
  std::string upper = unicode_upper(pair);
  std::string interval = std::to_string(kraken_interval(timeframe));
  std::string query = venue::query_string({{"pair", upper}, {"interval", interval}});
  auto request = public_request(std::string("OHLC"), std::move(query));
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_candles(*body);
}

Task<std::vector<Instrument>> KrakenBroker::fetch_instruments() {
  auto request = public_request(std::string("AssetPairs"), std::string());
  auto body = co_await http_.body(kKraken, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kraken_read_instruments(*body);
}

}  // namespace crest::broker
