#include "broker/coinbase.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using access::compact;
using access::first_of;
using access::member;
using access::text_of;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::is_type;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);
constexpr std::string_view kBrokerage = "/api/v3/brokerage";

// Every Unicode white-space scalar removed (keys pasted across lines or with stray blanks).
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    UChar32 cp = 0;
    if (n == 1) {
      cp = b;
    } else {
      cp = b & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!u_isUWhiteSpace(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// The host (and port, when the base URL names one) without the scheme.
std::string host_of(std::string_view base_url) {
  if (auto scheme = base_url.find("://"); scheme != std::string_view::npos) base_url.remove_prefix(scheme + 3);
  return std::string(base_url.substr(0, base_url.find('/')));
}

bool header_safe(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 32 && u != '\t') || u == 127;
  });
}

// A book level object: price from `price`, quantity from `size`.
simdjson::error_code object_levels(od::value& side, std::vector<BookLevel>& out) {
  return each_element(side, [&](od::value& item) -> simdjson::error_code {
    BookLevel& l = out.emplace_back();
    return each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key == "price") l.price = walk::number(v);
      else if (key == "size") l.quantity = walk::number(v);
      return simdjson::SUCCESS;
    });
  });
}

Result<crypto::PrivateKey> p256(Result<crypto::PrivateKey> key) {
  if (key && key->kind() == crypto::KeyKind::ec_p256) return key;
  return fail("not a P-256 key");
}

}  // namespace

const std::string_view kCoinbaseKeyNotRecognized =
    "Coinbase private key not recognized — expected an EC private key PEM (ES256, "
    "'-----BEGIN EC PRIVATE KEY-----') or a base64 Ed25519 secret. Make sure the whole key (all lines) was pasted.";

const venue::Policy kCoinbase{.venue = "Coinbase"};

// ---- request layer ----

std::string coinbase_product_id(std::string_view pair) {
  std::string id = venue::trim_upper(pair);
  if (id.find('-') != std::string::npos) return id;
  if (id.find('/') != std::string::npos) {
    std::replace(id.begin(), id.end(), '/', '-');
    return id;
  }
  for (std::string_view quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
    if (id.size() > quote.size() && id.ends_with(quote))
      return format("{}-{}", std::string_view(id).substr(0, id.size() - quote.size()), quote);
  }
  return id;
}

Result<crypto::PrivateKey> coinbase_load_key(std::string_view private_key) {
  std::string pem = crypto::unescape_pem_newlines(private_key);
  if (auto key = p256(crypto::PrivateKey::from_pkcs8_pem(pem))) return key;
  if (auto key = p256(crypto::PrivateKey::from_sec1_pem(pem))) return key;
  std::string text = without_white_space(private_key);
  auto raw = crypto::base64_decode(text, crypto::Alphabet::standard, crypto::Padding::required);
  if (!raw) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    raw = crypto::base64_decode(text, crypto::Alphabet::url, crypto::Padding::none);
  }
  if (raw && (raw->size() == 32 || raw->size() == 64)) {
    // A 64-byte secret is seed then public key; only the seed signs.
    if (auto key = crypto::PrivateKey::ed25519_from_seed(std::string_view(*raw).substr(0, 32))) return key;
  }
  return fail(std::string(kCoinbaseKeyNotRecognized));
}

Result<std::string> coinbase_jwt_at(const crypto::PrivateKey& key, std::string_view key_name, std::string_view method,
                                    std::string_view host, std::string_view path, std::int64_t nbf,
                                    std::string_view nonce_hex) {
  const bool ed25519 = key.kind() == crypto::KeyKind::ed25519;
  Json header = {{"alg", ed25519 ? "EdDSA" : "ES256"}, {"kid", key_name}, {"nonce", nonce_hex}, {"typ", "JWT"}};
  Json claims = {{"exp", nbf + 120},
                 {"iss", "cdp"},
                 {"nbf", nbf},
                 {"sub", key_name},
                 {"uri", format("{} {}{}", method, host, path)}};
  std::string input = crypto::base64url_nopad(compact(header)) + "." + crypto::base64url_nopad(compact(claims));
  auto signature = ed25519 ? crypto::ed25519_sign(key, input) : crypto::ecdsa_p256_sign(key, input);
  if (!signature) return fail(format("Coinbase request signing failed: {}", signature.error()));
  return input + "." + crypto::base64url_nopad(*signature);
}

Result<std::string> coinbase_jwt(const CoinbaseAuth& auth, std::string_view method, std::string_view host,
                                 std::string_view path) {
  if (!auth.key) return auth.access_token;
  std::int64_t nbf = util::now_ms() / 1000;
  auto nonce = crypto::random_bytes(16);
  if (!nonce) return fail(format("Coinbase request signing failed: {}", nonce.error()));
  return coinbase_jwt_at(*auth.key, auth.key_name, method, host, path, nbf, crypto::hex_lower(*nonce));
}

// ---- readers ----

Result<std::vector<Balance>> coinbase_read_balances(std::string& body) {
  return venue::read_fast<std::vector<Balance>>(kCoinbase, body, [](od::document& doc, std::vector<Balance>& out) {
    return each_field(doc, [&](std::string_view key, od::value& accounts) -> simdjson::error_code {
      if (key != "accounts") return simdjson::SUCCESS;
      out.clear();
      return each_element(accounts, [&](od::value& account) -> simdjson::error_code {
        std::string currency;
        double available = 0, hold = 0;
        auto value_of = [](od::value& holder, double& target) {
          target = 0;
          return each_field(holder, [&](std::string_view k, od::value& v) -> simdjson::error_code {
            if (k == "value") target = walk::number(v);
            return simdjson::SUCCESS;
          });
        };
        auto err = each_field(account, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "currency") currency = text_value(v);
          else if (k == "available_balance") return value_of(v, available);
          else if (k == "hold") return value_of(v, hold);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        double total = available + hold;
        if (total != 0) out.push_back({std::move(currency), total, available, std::nullopt});
        return simdjson::SUCCESS;
      });
    });
  });
}

Result<OrderBook> coinbase_read_book(std::string& body, const std::string& product_id) {
  return venue::read_fast<OrderBook>(kCoinbase, body, [&](od::document& doc, OrderBook& out) {
    std::vector<BookLevel> bids, asks;
    std::optional<std::string> time;
    auto err = each_field(doc, [&](std::string_view key, od::value& book) -> simdjson::error_code {
      if (key != "pricebook") return simdjson::SUCCESS;
      bids.clear();
      asks.clear();
      time.reset();
      return walk::book_sides(book, body.size(), bids, asks, object_levels, [&](std::string_view k, od::value& v) {
        if (k == "time") {
          time.reset();
          if (is_type(v, od::json_type::string)) time = text_value(v);
        }
        return simdjson::SUCCESS;
      });
    });
    if (err) return err;
    out = make_order_book(product_id, std::move(bids), std::move(asks), std::move(time));
    return simdjson::SUCCESS;
  });
}

Result<std::vector<Order>> coinbase_read_orders(std::string& body) {
  return venue::read_fast<std::vector<Order>>(kCoinbase, body, [](od::document& doc, std::vector<Order>& out) {
    return each_field(doc, [&](std::string_view key, od::value& orders) -> simdjson::error_code {
      if (key != "orders") return simdjson::SUCCESS;
      out.clear();
      return walk::each_element_into(orders, out, [&](od::value& item) -> simdjson::error_code {
        Order o;
        // The configuration is the member whose name comes first; it names the order kind.
        std::optional<std::string> config_name;
        double base_size = 0, limit_price = 0, filled_size = 0, average_price = 0, filled_value = 0, total_fees = 0;
        auto err = each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "order_id") {
            o.id = text_value(v);
          } else if (k == "client_order_id") {
            std::string id = text_value(v);
            o.order_id = id.empty() ? std::nullopt : std::optional<std::string>(std::move(id));
          } else if (k == "status") {
            o.status = text_value(v);
          } else if (k == "side") {
            o.side = unicode_lower(text_value(v));
          } else if (k == "product_id") {
            o.currency_pair = text_value(v);
          } else if (k == "created_time") {
            o.created_at = text_value(v);
          } else if (k == "filled_size") {
            filled_size = walk::number(v);
          } else if (k == "average_filled_price") {
            average_price = walk::number(v);
          } else if (k == "filled_value") {
            filled_value = walk::number(v);
          } else if (k == "total_fees") {
            total_fees = walk::number(v);
          } else if (k == "order_configuration") {
            config_name.reset();
            base_size = limit_price = 0;
            return each_field(v, [&](std::string_view name, od::value& config) -> simdjson::error_code {
              double base = 0, limit = 0;
              auto err = each_field(config, [&](std::string_view f, od::value& n) -> simdjson::error_code {
                if (f == "base_size") base = walk::number(n);
                else if (f == "limit_price") limit = walk::number(n);
                return simdjson::SUCCESS;
              });
              if (err) return err;
              if (!config_name || name <= *config_name) {  // a repeated name keeps its last copy
                config_name = std::string(name);
                base_size = base;
                limit_price = limit;
              }
              return simdjson::SUCCESS;
            });
          }
          return simdjson::SUCCESS;
        });
        if (err) return err;
        o.quantity = base_size > 0 ? base_size : filled_size;
        o.price = average_price > 0 ? average_price : limit_price;
        o.amount = filled_value > 0 ? filled_value : o.quantity * o.price;
        o.fees = std::fabs(total_fees);
        o.net_amount = o.amount - o.fees;
        if (filled_size > 0) o.filled = filled_size;
        out.push_back(std::move(o));
        return simdjson::SUCCESS;
      });
    });
  });
}

Result<Ticker> coinbase_read_product(std::string& body, const std::string& product_id) {
  return venue::read_fast<Ticker>(kCoinbase, body, [&](od::document& doc, Ticker& t) {
    t.pair = product_id;
    return each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key == "price") t.last = walk::number(v);
      else if (key == "volume_24h") t.volume = walk::number_opt(v);
      return simdjson::SUCCESS;
    });
  });
}

Result<Ticker> coinbase_read_best_bid_ask(std::string& body, Ticker ticker) {
  return venue::read_fast<Ticker>(kCoinbase, body, [&](od::document& doc, Ticker& t) {
    t = std::move(ticker);
    return each_field(doc, [&](std::string_view key, od::value& books) -> simdjson::error_code {
      if (key != "pricebooks") return simdjson::SUCCESS;
      t.bid = t.ask = 0;
      return walk::first_element(books, [&](od::value& book) {
        return each_field(book, [&](std::string_view k, od::value& side) -> simdjson::error_code {
          if (k != "bids" && k != "asks") return simdjson::SUCCESS;
          double& price = k == "bids" ? t.bid : t.ask;
          price = 0;
          return walk::first_element(side, [&](od::value& level) {
            return each_field(level, [&](std::string_view f, od::value& v) -> simdjson::error_code {
              if (f == "price") price = walk::number(v);
              return simdjson::SUCCESS;
            });
          });
        });
      });
    });
  });
}

Result<std::vector<Candle>> coinbase_read_candles(std::string& body) {
  static constexpr std::string_view kFields[] = {"start", "open", "high", "low", "close"};
  auto read = venue::read_fast<std::vector<Candle>>(kCoinbase, body, [](od::document& doc, std::vector<Candle>& out) {
    return each_field(doc, [&](std::string_view key, od::value& candles) -> simdjson::error_code {
      if (key != "candles") return simdjson::SUCCESS;
      out.clear();
      return walk::each_element_into(candles, out, [&](od::value& item) {
        Candle& c = out.emplace_back();
        return each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          for (std::size_t i = 0; i < c.size(); ++i)
            if (k == kFields[i]) c[i] = walk::number(v);
          return simdjson::SUCCESS;
        });
      });
    });
  });
  if (read) sort_candles(*read);
  return read;
}

Result<std::vector<Instrument>> coinbase_read_instruments(std::string& body) {
  using Out = std::vector<Instrument>;
  return venue::read_fast<Out>(kCoinbase, body, [](od::document& doc, Out& out) {
    return each_field(doc, [&](std::string_view key, od::value& products) -> simdjson::error_code {
      if (key != "products") return simdjson::SUCCESS;
      out.clear();
      return each_element(products, [&](od::value& item) -> simdjson::error_code {
        std::string type, status, id;
        auto err = each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "product_type") type = text_value(v);
          else if (k == "status") status = text_value(v);
          else if (k == "product_id") id = text_value(v);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        if (type != "SPOT" || status != "online") return simdjson::SUCCESS;
        auto dash = id.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == id.size()) return simdjson::SUCCESS;
        out.push_back({id, id.substr(0, dash), id.substr(dash + 1), "spot", std::nullopt});
        return simdjson::SUCCESS;
      });
    });
  });
}

Ticker coinbase_read_ticker(const Json& product, const Json& best_bid_ask, const std::string& product_id) {
  auto ticker = access::read_parsed(product, [&](std::string& body) { return coinbase_read_product(body, product_id); });
  if (!ticker) return Ticker{product_id};
  auto both = access::read_parsed(best_bid_ask, [&](std::string& body) {
    return coinbase_read_best_bid_ask(body, std::move(*ticker));
  });
  return both ? std::move(*both) : Ticker{product_id};
}

std::vector<Candle> coinbase_read_candles(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return coinbase_read_candles(body); }).value_or(std::vector<Candle>{});
}

std::vector<Instrument> coinbase_read_instruments(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return coinbase_read_instruments(body); })
      .value_or(std::vector<Instrument>{});
}

Result<std::string> coinbase_order_status(std::string_view status) {
  std::string word = ascii_lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending") return std::string("OPEN");
  if (word == "filled") return std::string("FILLED");
  if (word == "canceled" || word == "cancelled") return std::string("CANCELLED");
  return fail(format("unsupported orders status: {}", word));
}

std::pair<std::string_view, std::int64_t> coinbase_granularity(std::string_view range) {
  if (range == "1m") return {"ONE_MINUTE", 18'000};
  if (range == "1D") return {"FIFTEEN_MINUTE", 270'000};
  if (range == "1M") return {"SIX_HOUR", 6'480'000};
  if (range == "3M") return {"ONE_DAY", 25'920'000};
  return {"ONE_HOUR", 1'080'000};  // "1W" and anything else
}

Result<OrderKind> coinbase_order_kind(const OrderParams& params) {
  std::string side = unicode_upper(params.side);
  if (side != "BUY" && side != "SELL") return fail(format("invalid side: {}", params.side));
  std::string kind = unicode_lower(params.order_type);
  if (kind == "limit") {
    if (!params.price) return fail("limit order requires price");
  } else if (kind != "market") {
    return fail(format("unsupported order type: {}", kind));
  }
  return OrderKind{side == "BUY" ? "buy" : "sell", std::move(kind)};
}

Result<Json> coinbase_order_body(const OrderParams& params, std::string client_order_id) {
  auto kind = coinbase_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  const bool limit = kind->type == "limit";
  if (auto st = check_order_numbers(params, limit); !st) return fail(std::move(st.error()));
  Json config;
  if (limit) {
    config = {{"limit_limit_gtc",
               {{"base_size", json::number_text(params.quantity)},
                {"limit_price", json::number_text(*params.price)},
                {"post_only", false}}}};
  } else {
    config = {{"market_market_ioc", {{"base_size", json::number_text(params.quantity)}}}};
  }
  return Json{{"client_order_id", std::move(client_order_id)},
              {"order_configuration", std::move(config)},
              {"product_id", coinbase_product_id(params.currency_pair)},
              {"side", kind->side == "buy" ? "BUY" : "SELL"}};
}

Result<Json> coinbase_check_order_reply(Json&& reply) {
  if (member(reply, "success") == Json(true)) return std::move(reply);
  const Json& error = member(reply, "error_response");
  std::string why = "unknown";
  if (member(error, "message").is_string()) why = text_of(error, "message");
  else if (member(error, "error").is_string()) why = text_of(error, "error");
  return fail(format("Coinbase place_order rejected: {}", why));
}

Status coinbase_check_cancel(const Json& reply) {
  const Json& first = first_of(member(reply, "results"));
  if (member(first, "success") == Json(true)) return {};
  const Json& reason = member(first, "failure_reason");
  return fail(format("Coinbase cancel_order failed: {}",
                     reason.is_string() ? reason.get<std::string>() : std::string("unknown")));
}

// ---- adapter ----

Result<BrokerPtr> new_coinbase_key_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Coinbase needs an API key name and a private key");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kCoinbaseDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  auto key = coinbase_load_key(entries[1]);
  if (!key) return fail(std::move(key.error()));
  return std::make_shared<CoinbaseBroker>(CoinbaseAuth{std::move(*key), entries[0], {}}, std::move(*http));
}

Result<BrokerPtr> new_coinbase_oauth_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.empty()) return fail("Coinbase sign-in needs an access token");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kCoinbaseDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  if (!header_safe(entries[0])) return fail("the stored Coinbase access token is not usable as a header value");
  return std::make_shared<CoinbaseBroker>(CoinbaseAuth{std::nullopt, {}, entries[0]}, std::move(*http));
}

CoinbaseBroker::CoinbaseBroker(CoinbaseAuth auth, venue::VenueHttp http)
    : auth_(std::move(auth)), http_(std::move(http)), host_(host_of(http_.base_url())) {}

venue::RequestFn CoinbaseBroker::get_request(std::string path, std::string query) const {
  return [this, path = std::move(path), query = std::move(query)]() -> Result<net::HttpRequest> {
    auto token = coinbase_jwt(auth_, "GET", host_, path);
    if (!token) return fail(std::move(token.error()));
    net::HttpRequest request;
    request.method = "GET";
    request.url = http_.base_url() + path;
    if (!query.empty()) request.url += "?" + query;
    request.headers = {{"Authorization", "Bearer " + *token, true}};
    return request;
  };
}

venue::RequestFn CoinbaseBroker::post_request(std::string path, std::string body) const {
  return [this, path = std::move(path), body = std::move(body)]() -> Result<net::HttpRequest> {
    auto token = coinbase_jwt(auth_, "POST", host_, path);
    if (!token) return fail(std::move(token.error()));
    net::HttpRequest request;
    request.method = "POST";
    request.url = http_.base_url() + path;
    request.headers = {{"Authorization", "Bearer " + *token, true}, {"Content-Type", "application/json"}};
    request.body = body;
    return request;
  };
}

Task<Json> CoinbaseBroker::coinbase_post(std::string path, Json body, LastLook look) const {
  auto request = post_request(std::move(path), compact(body));
  co_return co_await http_.json(kCoinbase, std::move(request), std::move(look));
}

Task<std::vector<Balance>> CoinbaseBroker::fetch_balances() {
  auto request = get_request(format("{}/accounts", kBrokerage), std::string("limit=250"));
  auto body = co_await http_.body(kCoinbase, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return coinbase_read_balances(*body);
}

Task<Ticker> CoinbaseBroker::fetch_ticker(std::string pair) {
  std::string id = coinbase_product_id(pair);
  std::string product_path = format("{}/products/{}", kBrokerage, venue::percent_encode(id));
  auto product_request = get_request(std::move(product_path), std::string());
  auto product = co_await http_.body(kCoinbase, std::move(product_request));
  if (!product) co_return fail(std::move(product.error()));
  // A product reply that does not read ends the call before the second request.
  auto ticker = coinbase_read_product(*product, id);
  if (!ticker) co_return fail(std::move(ticker.error()));
  std::string query = venue::query_string({{"product_ids", id}});
  auto best_request = get_request(format("{}/best_bid_ask", kBrokerage), std::move(query));
  auto best = co_await http_.body(kCoinbase, std::move(best_request));
  if (!best) co_return fail(std::move(best.error()));
  co_return coinbase_read_best_bid_ask(*best, std::move(*ticker));
}

Task<OrderBook> CoinbaseBroker::fetch_order_book(std::string pair) {
  std::string id = coinbase_product_id(pair);
  auto request = get_request(format("{}/product_book", kBrokerage), venue::query_string({{"product_id", id}, {"limit", "20"}}));
  auto body = co_await http_.body(kCoinbase, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return coinbase_read_book(*body, id);
}

Task<std::vector<Order>> CoinbaseBroker::fetch_orders(std::string status) {
  auto mapped = coinbase_order_status(status);
  if (!mapped) co_return fail(std::move(mapped.error()));
  auto request = get_request(format("{}/orders/historical/batch", kBrokerage),
                             venue::query_string({{"order_status", *mapped}, {"limit", "100"}}));
  auto body = co_await http_.body(kCoinbase, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return coinbase_read_orders(*body);
}

Task<Json> CoinbaseBroker::submit_order(OrderParams params, LastLook look) {
  auto random = crypto::random_bytes(16);
  if (!random) co_return fail(format("Coinbase order id could not be drawn: {}", random.error()));
  auto body = coinbase_order_body(params, crypto::hex_lower(*random));
  if (!body) co_return fail(std::move(body.error()));
  std::string path = format("{}/orders", kBrokerage);
  auto reply = co_await coinbase_post(std::move(path), std::move(*body), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return coinbase_check_order_reply(std::move(*reply));
}

Task<std::monostate> CoinbaseBroker::request_cancel(std::string order_id) {
  Json body = Json::object();
  body["order_ids"] = Json::array({order_id});
  std::string path = format("{}/orders/batch_cancel", kBrokerage);
  auto reply = co_await coinbase_post(std::move(path), std::move(body));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto ok = coinbase_check_cancel(*reply); !ok) co_return fail(std::move(ok.error()));
  co_return std::monostate{};
}

Task<std::vector<Candle>> CoinbaseBroker::fetch_candles(std::string pair, std::string timeframe) {
  std::string id = coinbase_product_id(pair);
  auto [granularity, window] = coinbase_granularity(timeframe);
  std::int64_t end = util::now_ms() / 1000;
  std::string query = format("start={}&end={}&granularity={}", end - window, end, granularity);
  std::string path = format("{}/products/{}/candles", kBrokerage, venue::percent_encode(id));
  auto request = get_request(std::move(path), std::move(query));
  auto body = co_await http_.body(kCoinbase, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return coinbase_read_candles(*body);
}

Task<std::vector<Instrument>> CoinbaseBroker::fetch_instruments() {
  std::string url = format("{}{}/market/products", http_.base_url(), kBrokerage);
  venue::RequestFn unsigned_get = [url]() -> Result<net::HttpRequest> {
    net::HttpRequest request;
    request.method = "GET";
    request.url = url;
    return request;
  };
  auto body = co_await http_.body(kCoinbase, std::move(unsigned_get));
  if (!body) co_return fail(std::move(body.error()));
  co_return coinbase_read_instruments(*body);
}

}  // namespace crest::broker
