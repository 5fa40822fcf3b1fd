#include "broker/kalshi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::member;
using util::format;
using walk::each_field;
using walk::is_type;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

std::optional<double> json_number(od::value& v) {
  // Cents and counts are whole numbers: the integer reader first, the double reader for the rest.
  std::int64_t whole = 0;
  if (!v.get_int64().get(whole)) return static_cast<double>(whole);
  if (!is_type(v, od::json_type::number)) return std::nullopt;
  return walk::number_opt(v);
}
double number_or_zero(od::value& v) { return json_number(v).value_or(0.0); }

// Rounded half away from zero; beyond the range it saturates, NaN gives 0.
std::int64_t saturating_round(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A level before it becomes a BookLevel: small, so sorting moves little.
struct PriceQty {
  double price, quantity;
};

// [cents, quantity] entries whose first two items are numbers; anything else is skipped.
simdjson::error_code cent_levels(od::value& side, std::vector<PriceQty>& out, bool no_side) {
  return walk::each_element_into(side, out, [&](od::value& entry) -> simdjson::error_code {
    od::array items;
    if (auto err = entry.get_array().get(items)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
    double values[2] = {0, 0};
    int n = 0;
    bool numbers = true;
    for (auto item : items) {
      od::value v;
      if (auto err = item.get(v)) return err;
      if (n < 2) {
        auto number = json_number(v);
        numbers = numbers && number;
        values[n] = number.value_or(0);
      }
      ++n;
    }
    if (n < 2 || !numbers) return simdjson::SUCCESS;
    double price = no_side ? (100 - values[0]) / 100 : values[0] / 100;
    out.push_back({price, values[1]});
    return simdjson::SUCCESS;
  });
}

simdjson::error_code order_from(od::value& item, Order& o) {
  std::string action;
  std::optional<std::string_view> side;
  double taker = 0, maker = 0;
  auto err = each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "order_id") o.id = text_value(v);
    else if (key == "client_order_id") {
      std::string c = text_value(v);
      o.order_id = c.empty() ? std::nullopt : std::optional(std::move(c));
    } else if (key == "status") o.status = text_value(v);
    else if (key == "action") action = text_value(v);
    else if (key == "side") return walk::optional_text(v, side);
    else if (key == "ticker") o.currency_pair = text_value(v);
    else if (key == "count") o.quantity = number_or_zero(v);
    else if (key == "yes_price") o.price = number_or_zero(v) / 100;
    else if (key == "created_time") o.created_at = text_value(v);
    else if (key == "taker_fill_count") taker = number_or_zero(v);
    else if (key == "maker_fill_count") maker = number_or_zero(v);
    return simdjson::SUCCESS;
  });
  if (err) return err;
  o.side = unicode_lower(action) + "_" + unicode_lower(side.value_or("YES"));
  o.amount = o.net_amount = o.quantity * o.price;
  o.fees = 0;
  if (taker + maker > 0) o.filled = taker + maker;
  return simdjson::SUCCESS;
}

std::atomic<std::uint64_t> g_client_sequence{0};

}  // namespace

const venue::Policy kKalshiPublic{.venue = "Kalshi", .retries_on_429 = 3};
const venue::Policy kKalshiSigned{.venue = "Kalshi", .empty_body = venue::EmptyBody::Null, .retries_on_429 = 3};

// ---------------- request layer ----------------

bool kalshi_is_demo(std::string_view environment) { return ascii_iequal(environment, "demo"); }

Result<crypto::PrivateKey> kalshi_load_key(std::string_view pem) {
  auto pkcs8 = crypto::PrivateKey::from_pkcs8_pem(pem);
  if (pkcs8) {
    if (pkcs8->kind() != crypto::KeyKind::rsa) return fail("Kalshi PEM parse error: the key is not an RSA key");
    return std::move(*pkcs8);
  }
  auto pkcs1 = crypto::PrivateKey::from_pkcs1_pem(pem);
  if (pkcs1) return std::move(*pkcs1);
  // A damaged PKCS#8 block is better explained by its own reader than by "no RSA PRIVATE KEY block".
  bool pkcs8_block = pem.find("-----BEGIN PRIVATE KEY-----") != std::string_view::npos;
  return fail(format("Kalshi PEM parse error: {}", pkcs8_block ? pkcs8.error() : pkcs1.error()));
}

std::string kalshi_signed_path(std::string_view path) {
  return std::string(kKalshiApiPath) + std::string(path.substr(0, path.find('?')));
}

std::string kalshi_message(std::int64_t timestamp_ms, std::string_view method, std::string_view path) {
  return std::to_string(timestamp_ms) + std::string(method) + kalshi_signed_path(path);
}

Result<std::string> kalshi_sign(const crypto::PrivateKey& key, std::int64_t timestamp_ms, std::string_view method,
                                std::string_view path) {
  auto sig = crypto::rsa_pss_sha256_sign(key, kalshi_message(timestamp_ms, method, path));
  if (!sig) return fail(format("Kalshi request signing failed: {}", sig.error()));
  return crypto::base64_encode(*sig);
}

Result<net::HttpRequest> kalshi_http_request(std::string_view base_url, std::string_view method, std::string_view path,
                                             std::string body, const KalshiSigner* signer, std::int64_t timestamp_ms) {
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(base_url) + std::string(path);
  if (signer) {
    auto sig = kalshi_sign(signer->key, timestamp_ms, method, path);
    if (!sig) return fail(std::move(sig.error()));
    req.headers.push_back({"KALSHI-ACCESS-KEY", signer->key_id, true});
    req.headers.push_back({"KALSHI-ACCESS-SIGNATURE", std::move(*sig), true});
    req.headers.push_back({"KALSHI-ACCESS-TIMESTAMP", std::to_string(timestamp_ms)});
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"Accept", "application/json"});
  }
  req.body = std::move(body);
  return req;
}

// ---------------- readers ----------------

Result<std::vector<Balance>> kalshi_read_balances(std::string& body) {
  struct Cents {
    double balance = 0, payout = 0;
  };
  auto read = venue::read_fast<Cents>(kKalshiSigned, body, [](od::document& doc, Cents& out) {
    return each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key == "balance") out.balance = number_or_zero(v);
      else if (key == "payout") out.payout = number_or_zero(v);
      return simdjson::SUCCESS;
    });
  });
  if (!read) return fail(std::move(read.error()));
  if (read->balance <= 0 && read->payout <= 0) return std::vector<Balance>();
  return std::vector<Balance>{Balance{"USD", (read->balance + read->payout) / 100, read->balance / 100, std::nullopt}};
}

std::vector<Balance> kalshi_read_balances(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return kalshi_read_balances(body); }).value_or(std::vector<Balance>());
}

Result<OrderBook> kalshi_read_book(std::string& body, const std::string& pair) {
  return venue::read_fast<OrderBook>(kKalshiPublic, body, [&](od::document& doc, OrderBook& out) -> simdjson::error_code {
    std::vector<PriceQty> bids, asks;
    auto err = each_field(doc, [&](std::string_view key, od::value& book) -> simdjson::error_code {
      if (key != "orderbook") return simdjson::SUCCESS;
      bids.clear();
      asks.clear();
      return each_field(book, [&](std::string_view side, od::value& levels) -> simdjson::error_code {
        if (side == "yes") {
          bids.clear();
          return cent_levels(levels, bids, false);
        }
        if (side == "no") {
          asks.clear();
          return cent_levels(levels, asks, true);
        }
        return simdjson::SUCCESS;
      });
    });
    if (err) return err;
    std::stable_sort(bids.begin(), bids.end(), [](const PriceQty& a, const PriceQty& b) { return a.price > b.price; });
    std::stable_sort(asks.begin(), asks.end(), [](const PriceQty& a, const PriceQty& b) { return a.price < b.price; });
    // Summed in the sorted order, as the levels are given.
    auto levels = [](const std::vector<PriceQty>& side, std::string& total) {
      std::vector<BookLevel> out;
      out.reserve(side.size());
      double sum = 0;
      for (const auto& l : side) {
        out.push_back({l.price, l.quantity, std::nullopt});
        sum += l.quantity;
      }
      total = json::fixed_text(sum, 0);
      return out;
    };
    std::string bid_total, ask_total;
    auto bid_levels = levels(bids, bid_total);
    auto ask_levels = levels(asks, ask_total);
    out = make_order_book(pair, std::move(bid_levels), std::move(ask_levels), std::nullopt);
    out.total_bid_qty = std::move(bid_total);
    out.total_ask_qty = std::move(ask_total);
    return simdjson::SUCCESS;
  });
}

Result<std::vector<Order>> kalshi_read_orders(std::string& body) {
  return venue::read_fast<std::vector<Order>>(kKalshiSigned, body, [](od::document& doc, std::vector<Order>& out) {
    return each_field(doc, [&](std::string_view key, od::value& list) -> simdjson::error_code {
      if (key != "orders") return simdjson::SUCCESS;
      out.clear();
      return walk::records_into(list, out, order_from);
    });
  });
}

// ---------------- operations' pure steps ----------------

Result<std::string> kalshi_orders_path(std::string_view status) {
  std::string word = unicode_lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending" || word == "resting")
    return std::string("/portfolio/orders?status=resting");
  if (word == "filled") return std::string("/portfolio/orders?status=executed");
  if (word == "canceled" || word == "cancelled") return std::string("/portfolio/orders?status=canceled");
  return fail(format("unsupported orders status: {}", word));
}

std::string kalshi_client_order_id(std::int64_t now_ms) {
  return format("zorve-{}-{}", now_ms, g_client_sequence.fetch_add(1, std::memory_order_relaxed));
}

Result<KalshiOrderKind> kalshi_order_kind(const OrderParams& params) {
  std::string side = unicode_lower(params.side);
  KalshiOrderKind kind{side, "YES", unicode_lower(params.order_type), 0};
  if (auto cut = side.find('_'); cut != std::string::npos) {
    kind.action = side.substr(0, cut);
    kind.contract = unicode_upper(side.substr(cut + 1));
  }
  if (kind.action != "buy" && kind.action != "sell") return fail(format("invalid action: {}", kind.action));
  if (kind.contract != "YES" && kind.contract != "NO") return fail(format("invalid side: {}", kind.contract));
  if (kind.type != "limit" && kind.type != "market") return fail(format("unsupported order type: {}", kind.type));
  kind.count = saturating_round(params.quantity);
  if (kind.count <= 0) return fail("Kalshi count must be a positive integer");
  return kind;
}

Result<Json> kalshi_order_body(const OrderParams& params, std::string client_order_id) {
  auto kind = kalshi_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  // A price without a decimal form must not reach the venue as a saturated or zero cent value.
  if (params.price && !std::isfinite(*params.price)) return fail("order quantity and price must be finite numbers");
  Json body = {{"ticker", params.currency_pair}, {"action", kind->action}, {"side", kind->contract},
               {"type", kind->type},             {"count", kind->count},   {"client_order_id", std::move(client_order_id)}};
  if (params.price) body[kind->contract == "YES" ? "yes_price" : "no_price"] = saturating_round(*params.price * 100);
  return body;
}

// ---------------- the adapter ----------------

Result<BrokerPtr> new_kalshi_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 3) return fail("Kalshi needs an API key id, a private key and an environment");
  auto key = kalshi_load_key(entries[1]);
  if (!key) return fail(std::move(key.error()));
  bool demo = kalshi_is_demo(entries[2]);
  std::string origin = demo ? ctx.url_of("demo", kKalshiDemoUrl) : ctx.url(kKalshiProductionUrl);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), origin + std::string(kKalshiApiPath));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<KalshiBroker>(KalshiSigner{entries[0], std::move(*key)}, demo, std::move(*http));
}

KalshiBroker::KalshiBroker(KalshiSigner signer, bool demo, venue::VenueHttp http)
    : signer_(std::move(signer)), demo_(demo), http_(std::move(http)) {}

venue::RequestFn KalshiBroker::public_request(std::string path) const {
  return [this, path = std::move(path)]() -> Result<net::HttpRequest> {
    return kalshi_http_request(http_.base_url(), "GET", path, std::string(), nullptr, 0);
  };
}

venue::RequestFn KalshiBroker::signed_request(std::string method, std::string path, std::string body) const {
  return [this, method = std::move(method), path = std::move(path), body = std::move(body)]() -> Result<net::HttpRequest> {
    // Every attempt, a retry after 429 included, is stamped and signed afresh.
    return kalshi_http_request(http_.base_url(), method, path, body, &signer_, util::now_ms());
  };
}

Task<Json> KalshiBroker::kalshi_request(std::string method, std::string path, std::optional<Json> body, LastLook look) const {
  std::string text = body ? access::compact(*body) : std::string();
  auto request = signed_request(std::move(method), std::move(path), std::move(text));
  co_return co_await http_.json(kKalshiSigned, std::move(request), std::move(look));
}

Task<std::vector<Balance>> KalshiBroker::fetch_balances() {
  auto request = signed_request("GET", "/portfolio/balance", std::string());
  auto body = co_await http_.body(kKalshiSigned, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kalshi_read_balances(*body);
}

Task<Ticker> KalshiBroker::fetch_ticker(std::string pair) {
  auto body = co_await kalshi_public_body("/markets/" + venue::percent_encode(pair));
  if (!body) co_return fail(std::move(body.error()));
  co_return kalshi_read_ticker(*body, std::move(pair));
}

Task<OrderBook> KalshiBroker::fetch_order_book(std::string pair) {
  auto request = public_request("/markets/" + venue::percent_encode(pair) + "/orderbook");
  auto body = co_await http_.body(kKalshiPublic, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kalshi_read_book(*body, pair);
}

Task<std::vector<Order>> KalshiBroker::fetch_orders(std::string status) {
  auto path = kalshi_orders_path(status);
  if (!path) co_return fail(std::move(path.error()));
  auto request = signed_request("GET", std::move(*path), std::string());
  auto body = co_await http_.body(kKalshiSigned, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return kalshi_read_orders(*body);
}

Task<Json> KalshiBroker::submit_order(OrderParams params, LastLook look) {
  auto body = kalshi_order_body(params, kalshi_client_order_id(util::now_ms()));
  if (!body) co_return fail(std::move(body.error()));
  std::string method = "POST", path = "/portfolio/orders";
  auto reply = co_await kalshi_request(std::move(method), std::move(path), std::move(*body), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  const Json& order = member(*reply, "order");
  co_return reply->is_object() && reply->contains("order") ? order : Json(nullptr);
}

Task<std::monostate> KalshiBroker::request_cancel(std::string order_id) {
  std::string method = "DELETE";
  auto reply = co_await kalshi_request(std::move(method), "/portfolio/orders/" + venue::percent_encode(order_id),
                                       std::nullopt);
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::vector<Candle>> KalshiBroker::fetch_candles(std::string, std::string) { co_return std::vector<Candle>(); }

Task<std::optional<FundingRate>> KalshiBroker::fetch_funding_rate(std::string) {
  co_return std::optional<FundingRate>();
}

}  // namespace crest::broker
