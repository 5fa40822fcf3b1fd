#include "broker/sfox.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
constexpr auto kChartTimeout = std::chrono::seconds(15);

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

double round_to(double v, double scale) { return std::round(v * scale) / scale; }

bool finished(std::string_view status) {
  return status == "filled" || status == "canceled" || status == "cancelled" || status == "done" || status == "expired";
}

simdjson::error_code open_order(od::value& item, std::optional<Order>& out) {
  Order o;
  std::optional<std::string_view> status, date_added;
  std::optional<std::optional<std::string_view>> date_updated;  // outer: the key is present
  auto err = each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "id") o.id = walk::text_or_number(v);
    else if (key == "status") return walk::optional_text(v, status);
    else if (key == "action") o.side = ascii_lower(text_value(v));
    else if (key == "pair") o.currency_pair = unicode_upper(text_value(v));
    else if (key == "quantity") o.quantity = walk::number(v);
    else if (key == "price") o.price = walk::number(v);
    else if (key == "filled") o.filled = walk::number(v);
    else if (key == "dateupdated") return walk::optional_text(v, date_updated.emplace());
    else if (key == "date_added") return walk::optional_text(v, date_added);
    return simdjson::SUCCESS;
  });
  if (err) return err;
  if (status && finished(ascii_lower(*status))) return simdjson::SUCCESS;
  o.status = status ? std::string(*status) : std::string("open");
  if (!o.id.empty()) o.order_id = o.id;
  o.amount = o.quantity * o.price;
  o.fees = o.net_amount = 0;
  // The key that is present wins, even when it holds no text.
  auto created = date_updated ? *date_updated : date_added;
  o.created_at = created ? std::string(*created) : std::string();
  if (!o.filled) o.filled = 0.0;
  out = std::move(o);
  return simdjson::SUCCESS;
}

constexpr std::size_t kBookDepth = 10;

// One side of a book: the first levels whole, and the quantity summed over every readable level.
struct BookSide {
  std::vector<BookLevel> levels;
  double total = 0;
};

// Levels [price, quantity, exchange?]; anything shorter or not an array is left out. Past the kept depth
// only the quantity is read.
simdjson::error_code book_levels(od::value& value, BookSide& side) {
  side = BookSide{};
  side.levels.reserve(kBookDepth);
  return walk::each_element(value, [&](od::value& level) -> simdjson::error_code {
    od::array items;
    if (auto err = level.get_array().get(items)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
    const bool keep = side.levels.size() < kBookDepth;
    BookLevel l;
    int n = 0;
    for (auto item : items) {
      od::value v;
      if (auto err = item.get(v)) return err;
      if (n == 0 && keep) l.price = walk::number(v);
      else if (n == 1) l.quantity = walk::number(v);
      else if (n == 2 && keep) {
        std::optional<std::string_view> exchange;
        if (auto err = walk::optional_text(v, exchange)) return err;
        if (exchange) l.exchange = std::string(*exchange);
      }
      ++n;
    }
    if (n < 2) return simdjson::SUCCESS;
    side.total += l.quantity;
    if (keep) side.levels.push_back(std::move(l));
    return simdjson::SUCCESS;
  });
}

std::string trades_path() { return "/account/trades"; }

std::string_view failure_kind(net::HttpErrorKind kind) {
  switch (kind) {
    case net::HttpErrorKind::Timeout: return "timed out";
    case net::HttpErrorKind::Connect:
    case net::HttpErrorKind::Tls: return "connection failed";
    case net::HttpErrorKind::Body:
    case net::HttpErrorKind::Decode: return "body/decode error";
    default: return "send failed";
  }
}

bool is_2xx(unsigned status) { return status >= 200 && status <= 299; }

// A refusal as sFOX's own texts word it: "SFox {status} {what}: {body}".
std::string refusal_text(unsigned status, std::string_view what, std::string_view body) {
  return util::repair_utf8(format("SFox {} {}: {}", status, what, body));
}

}  // namespace

const venue::Policy kSfox{.venue = "SFox"};

// ---------------- reading rules and rows ----------------

std::string sfox_pair(std::string_view pair) {
  std::string out;
  for (char c : unicode_lower(pair))
    if (c != '-' && c != '/') out += c;
  return out;
}

double sfox_num(const Json& v) { return json::lenient_number(v); }

std::string sfox_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return json::number_text(v.get<double>());
  return {};
}

std::optional<BookLevel> sfox_book_level(const Json& item) {
  if (!item.is_array() || item.size() < 2) return std::nullopt;
  BookLevel l{sfox_num(item[0]), sfox_num(item[1]), std::nullopt};
  if (item.size() > 2 && item[2].is_string()) l.exchange = item[2].get<std::string>();
  return l;
}

// ---------------- whole-body readers ----------------

Result<std::vector<Order>> sfox_read_open_orders(std::string& body) {
  return venue::read_fast<std::vector<Order>>(kSfox, body, [](od::document& doc, std::vector<Order>& out) {
    return walk::each_element_into(doc, out, [&](od::value& item) -> simdjson::error_code {
      std::optional<Order> o;
      if (auto err = open_order(item, o)) return err;
      if (o) out.push_back(std::move(*o));
      return simdjson::SUCCESS;
    });
  });
}

Result<OrderBook> sfox_read_book(std::string& body, const std::string& pair) {
  return venue::read_fast<OrderBook>(kSfox, body, [&](od::document& doc, OrderBook& book) -> simdjson::error_code {
    std::optional<std::string_view> last_updated;
    BookSide bids, asks;
    auto err = walk::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (key == "bids") return book_levels(v, bids);
      if (key == "asks") return book_levels(v, asks);
      if (key == "lastupdated") return walk::optional_text(v, last_updated);
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (last_updated) book.last_updated = std::string(*last_updated);
    book.pair = unicode_upper(pair);
    if (!bids.levels.empty()) book.best_bid = bids.levels.front().price;
    if (!asks.levels.empty()) book.best_ask = asks.levels.front().price;
    if (book.best_bid && book.best_ask) {
      book.spread = round_to(*book.best_ask - *book.best_bid, 100);
      if (*book.best_bid > 0) book.spread_pct = round_to(*book.spread / *book.best_bid * 100, 10000);
    }
    book.total_bid_qty = json::fixed_text(bids.total, 6);
    book.total_ask_qty = json::fixed_text(asks.total, 6);
    book.bids = std::move(bids.levels);
    book.asks = std::move(asks.levels);
    return simdjson::SUCCESS;
  });
}

// ---------------- readers of the smaller replies ----------------

Result<std::vector<Order>> sfox_read_fills(std::string& body) {
  return venue::read_fast<std::vector<Order>>(kSfox, body, [](od::document& doc, std::vector<Order>& out) {
    return each_field(doc, [&](std::string_view key, od::value& data) -> simdjson::error_code {
      if (key != "data") return simdjson::SUCCESS;
      out.clear();
      return walk::each_element_into(data, out, [&](od::value& row) -> simdjson::error_code {
        Order o;
        std::string order_id;
        auto err = each_field(row, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "trade_id") o.id = walk::text_or_number(v);
          else if (k == "order_id") order_id = walk::text_or_number(v);
          else if (k == "action") o.side = ascii_lower(text_value(v));
          else if (k == "currency_pair") o.currency_pair = unicode_upper(text_value(v));
          else if (k == "quantity") o.quantity = walk::number(v);
          else if (k == "price") o.price = walk::number(v);
          else if (k == "amount") o.amount = walk::number(v);
          else if (k == "fees") o.fees = walk::number(v);
          else if (k == "net_amount") o.net_amount = walk::number(v);
          else if (k == "date_updated") o.created_at = text_value(v);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        if (!order_id.empty()) o.order_id = std::move(order_id);
        o.status = "filled";
        if (o.quantity > 0) o.filled = o.quantity;
        out.push_back(std::move(o));
        return simdjson::SUCCESS;
      });
    });
  });
}

namespace {

struct Balances {
  bool known_shape = true;
  std::vector<Balance> list;
};

}  // namespace

Result<std::vector<Balance>> sfox_read_balances(std::string& body) {
  auto read = venue::read_fast<Balances>(kSfox, body, [](od::document& doc, Balances& out) -> simdjson::error_code {
    od::json_type type;
    if (auto err = doc.type().get(type)) return err;
    if (type == od::json_type::array) {
      // Entries {currency, balance, available?}; without `available` the whole balance is.
      return each_element(doc, [&](od::value& item) -> simdjson::error_code {
        std::string currency;
        double balance = 0;
        std::optional<double> available;
        bool has_balance = false;
        auto err = each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "currency") currency = text_value(v);
          else if (k == "balance") balance = walk::number(v), has_balance = true;
          else if (k == "available") available = walk::number(v);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        double free = available ? *available : has_balance ? balance : 0;
        out.list.push_back({unicode_upper(currency), balance, free, std::nullopt});
        return simdjson::SUCCESS;
      });
    }
    if (type != od::json_type::object) {
      out.known_shape = false;
      return simdjson::SUCCESS;
    }
    // Currency -> {balance, available?} or a bare amount; listed by currency, a repeated one counts once.
    std::map<std::string, Balance> by_currency;
    auto err = each_field(doc, [&](std::string_view currency, od::value& value) -> simdjson::error_code {
      Balance b{unicode_upper(currency), 0, 0, std::nullopt};
      if (walk::is_type(value, od::json_type::object)) {
        std::optional<double> available;
        auto err = each_field(value, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "balance") b.balance = walk::number(v);
          else if (k == "available") available = walk::number(v);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        b.available = available ? *available : b.balance;
      } else {
        b.balance = b.available = walk::number(value);
      }
      by_currency.insert_or_assign(std::string(currency), std::move(b));
      return simdjson::SUCCESS;
    });
    for (auto& [currency, b] : by_currency) out.list.push_back(std::move(b));
    return err;
  });
  if (!read) return fail(std::move(read.error()));
  if (!read->known_shape) return fail("Unexpected balance response shape");
  std::vector<Balance> out;
  for (auto& b : read->list)
    if (b.balance > 0) out.push_back(std::move(b));
  return out;
}

Result<Ticker> sfox_read_ticker(std::string& body, bool production, std::string pair) {
  // Each member counts when present, whatever it holds (0 when it is no number).
  struct Seen {
    std::optional<double> ask, ask_price, bid, bid_price, last, high, low, volume;
  };
  auto read = venue::read_fast<Seen>(kSfox, body, [&](od::document& doc, Seen& seen) -> simdjson::error_code {
    auto members = [&](auto& item) {
      return each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
        std::optional<double>* slot = k == "ask"         ? &seen.ask
                                      : k == "ask_price" ? &seen.ask_price
                                      : k == "bid"       ? &seen.bid
                                      : k == "bid_price" ? &seen.bid_price
                                      : k == "last"      ? &seen.last
                                      : k == "high"      ? &seen.high
                                      : k == "low"       ? &seen.low
                                      : k == "volume"    ? &seen.volume
                                                         : nullptr;
        if (slot) *slot = walk::number(v);
        return simdjson::SUCCESS;
      });
    };
    // Production: the best-price object; staging: the ticker object, or the first entry of an array of them.
    if (!production && walk::is_type(doc, od::json_type::array)) return walk::first_element(doc, members);
    return members(doc);
  });
  if (!read) return fail(std::move(read.error()));
  Ticker t;
  t.pair = std::move(pair);
  if (production) {
    t.ask = read->ask ? *read->ask : read->ask_price.value_or(0);
    t.bid = read->bid ? *read->bid : read->bid_price.value_or(0);
    t.last = t.ask;
    return t;
  }
  t.last = t.ask = t.bid = read->last.value_or(0);
  t.high = read->high;
  t.low = read->low;
  t.volume = read->volume;
  return t;
}

Result<std::vector<Candle>> sfox_read_candles(std::string& body) {
  using Out = std::vector<Candle>;
  auto rows = [](auto& list, Out& out) {
    out.clear();
    return walk::each_element_into(list, out, [&](od::value& row) -> simdjson::error_code {
      std::optional<double> start;
      Candle c{};
      auto err = each_field(row, [&](std::string_view k, od::value& v) -> simdjson::error_code {
        if (k == "start_time") start = walk::is_type(v, od::json_type::number) ? walk::number_opt(v) : std::nullopt;
        else if (k == "open_price") c[1] = walk::number(v);
        else if (k == "high_price") c[2] = walk::number(v);
        else if (k == "low_price") c[3] = walk::number(v);
        else if (k == "close_price") c[4] = walk::number(v);
        return simdjson::SUCCESS;
      });
      if (err || !start) return err;
      c[0] = *start;
      out.push_back(c);
      return simdjson::SUCCESS;
    });
  };
  auto read = venue::read_fast<Out>(kSfox, body, [&](od::document& doc, Out& out) -> simdjson::error_code {
    if (walk::is_type(doc, od::json_type::array)) return rows(doc, out);
    return each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      return key == "candlesticks" ? rows(v, out) : simdjson::SUCCESS;
    });
  });
  if (read) sort_candles(*read);
  return read;
}

Result<std::vector<Instrument>> sfox_read_instruments(std::string& body) {
  static constexpr std::string_view kQuotes[] = {"usdt", "usdc", "usd", "eur", "gbp", "btc", "eth"};
  using Out = std::vector<Instrument>;
  return venue::read_fast<Out>(kSfox, body, [](od::document& doc, Out& out) -> simdjson::error_code {
    std::unordered_set<std::string> seen;
    return each_element(doc, [&](od::value& item) -> simdjson::error_code {
      std::string pair;
      auto err = each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
        if (k == "pair") pair = text_value(v);
        return simdjson::SUCCESS;
      });
      if (err) return err;
      std::string s = unicode_lower(pair);
      if (s.empty() || !seen.insert(s).second) return simdjson::SUCCESS;
      for (std::string_view quote : kQuotes) {
        // The base is never empty.
        if (s.size() <= quote.size() || !std::string_view(s).ends_with(quote)) continue;
        out.push_back({s, unicode_upper(s.substr(0, s.size() - quote.size())), unicode_upper(quote), "spot", std::nullopt});
        break;
      }
      return simdjson::SUCCESS;
    });
  });
}

// ---------------- the same over parsed replies ----------------

std::vector<Order> sfox_read_fills(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return sfox_read_fills(body); }).value_or(std::vector<Order>{});
}

Result<std::vector<Balance>> sfox_read_balances(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return sfox_read_balances(body); });
}

Ticker sfox_read_ticker(const Json& reply, bool production, std::string pair) {
  auto read = access::read_parsed(reply, [&](std::string& body) { return sfox_read_ticker(body, production, pair); });
  return read ? std::move(*read) : Ticker{std::move(pair)};
}

std::vector<Candle> sfox_read_candles(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return sfox_read_candles(body); }).value_or(std::vector<Candle>{});
}

std::vector<Instrument> sfox_read_instruments(const Json& reply) {
  return access::read_parsed(reply, [](std::string& body) { return sfox_read_instruments(body); })
      .value_or(std::vector<Instrument>{});
}

Order sfox_merge_fills(const std::vector<Order>& fills) {
  Order merged = fills.front();
  double quantity = 0, amount = 0, fees = 0, net = 0;
  for (const auto& f : fills) {
    quantity += f.quantity;
    amount += f.amount;
    fees += f.fees;
    net += f.net_amount;
  }
  merged.quantity = quantity;
  merged.filled = quantity;
  merged.amount = amount;
  merged.fees = fees;
  merged.net_amount = net;
  if (quantity > 0) merged.price = amount / quantity;
  merged.status = "filled";
  return merged;
}

SfoxCandleQuery sfox_candle_query(std::string_view timeframe) {
  if (timeframe == "1m") return {60, 14400};
  if (timeframe == "1D") return {900, 86400};
  if (timeframe == "1W") return {3600, 604800};
  if (timeframe == "1M") return {21600, 2592000};
  if (timeframe == "3M") return {86400, 7776000};
  return {};
}

Result<std::string> sfox_side(const OrderParams& params) {
  // Any other side must never be routed as a sell.
  std::string side = ascii_lower(params.side);
  if (side != "buy" && side != "sell") return fail(format("invalid side: {}", params.side));
  return side;
}

Result<SfoxOrder> sfox_order(const OrderParams& params, std::optional<double> reference) {
  auto checked = sfox_side(params);
  if (!checked) return fail(std::move(checked.error()));
  const std::string& side = *checked;
  std::optional<double> price = params.price;
  if (!price && reference) price = *reference * (side == "buy" ? 1.005 : 0.995);
  OrderParams sent = params;
  sent.price = price;
  if (auto ok = check_order_numbers(sent, true); !ok) return fail(std::move(ok.error()));
  // Written by hand so numbers take their shortest form without an exponent; keys in ascending order.
  std::string body = "{\"currency_pair\":" + access::compact(Json(sfox_pair(params.currency_pair))) +
                     ",\"order_type\":" + access::compact(Json(params.order_type));
  if (price) body += ",\"price\":" + json::number_text(*price);
  body += ",\"quantity\":" + json::number_text(params.quantity) + "}";
  return SfoxOrder{side == "buy" ? "/orders/buy" : "/orders/sell", std::move(body)};
}

// ---------------- the adapter ----------------

Result<BrokerPtr> new_sfox_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("sFOX needs an API key and an environment");
  const std::string& key = entries[0];
  bool production = entries[1] == "production";
  std::string authorization = "Bearer " + key;
  if (!header_value_ok(authorization)) return fail("failed to parse header value");
  net::HttpClientOptions options = ctx.http_options(kTimeout);
  options.pool_idle_per_host = 0;
  options.default_headers = {{"Authorization", std::move(authorization), true}, {"Content-Type", "application/json"}};
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(std::move(client.error()));
  SfoxConfig config;
  config.client = std::move(*client);
  config.base_url = ctx.url(production ? kSfoxProductionUrl : kSfoxStagingUrl);
  while (!config.base_url.empty() && config.base_url.back() == '/') config.base_url.pop_back();
  config.base_url += "/v1";
  config.is_production = production;
  config.chart_url = ctx.endpoints.url("chart_data", kSfoxChartDataUrl);
  while (!config.chart_url.empty() && config.chart_url.back() == '/') config.chart_url.pop_back();
  config.extra_ca_pem = ctx.endpoints.extra_ca_pem;
  return std::make_shared<SfoxBroker>(std::move(config));
}

SfoxBroker::SfoxBroker(SfoxConfig config) : config_(std::move(config)), http_(config_.client, config_.base_url) {}

venue::RequestFn SfoxBroker::request(std::string method, std::string path, std::string body) const {
  return [this, method = std::move(method), path = std::move(path), body = std::move(body)]() -> Result<net::HttpRequest> {
    net::HttpRequest req;
    req.method = method;
    req.url = config_.base_url + path;
    req.body = body;
    return req;
  };
}

Task<net::HttpResponse> SfoxBroker::exchange(std::string method, std::string path, std::string what) const {
  auto sent = request(std::move(method), std::move(path))();
  if (!sent) co_return fail(std::move(sent.error()));
  auto reply = co_await config_.client->send(std::move(*sent));
  if (!reply) co_return fail(reply.error().text());
  if (!is_2xx(reply->status)) co_return fail(refusal_text(reply->status, what, reply->body));
  co_return std::move(*reply);
}

Task<std::vector<Order>> SfoxBroker::sfox_list_orders() const {
  std::string method = "GET", path = "/orders", what = "listing orders";
  auto reply = co_await exchange(std::move(method), std::move(path), std::move(what));
  if (!reply) co_return fail(std::move(reply.error()));
  std::string body = std::move(reply->body);
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  co_return sfox_read_open_orders(body);
}

Task<std::vector<Order>> SfoxBroker::sfox_account_trades() const {
  auto body = co_await http_.body(kSfox, request("GET", trades_path()));
  if (!body) co_return fail(std::move(body.error()));
  co_return sfox_read_fills(*body);
}

Task<std::vector<Balance>> SfoxBroker::fetch_balances() {
  auto body = co_await http_.body(kSfox, request("GET", "/user/balance"));
  if (!body) co_return fail(std::move(body.error()));
  co_return sfox_read_balances(*body);
}

Task<Ticker> SfoxBroker::fetch_ticker(std::string pair) {
  std::string p = sfox_pair(pair);
  std::string path = (config_.is_production ? "/offer/bestprice/" : "/markets/ticker/") + venue::percent_encode(p);
  auto body = co_await http_.body(kSfox, request("GET", std::move(path)));
  if (!body) co_return fail(std::move(body.error()));
  co_return sfox_read_ticker(*body, config_.is_production, unicode_upper(p));
}

Task<OrderBook> SfoxBroker::fetch_order_book(std::string pair) {
  std::string p = sfox_pair(pair);
  auto body = co_await http_.body(kSfox, request("GET", "/markets/orderbook/" + venue::percent_encode(p)));
  if (!body) co_return fail(std::move(body.error()));
  co_return sfox_read_book(*body, p);
}

Task<std::vector<Order>> SfoxBroker::fetch_orders(std::string status) {
  if (status == "open" || status == "pending") co_return co_await sfox_list_orders();
  if (status == "cancelled") co_return std::vector<Order>();
  co_return co_await sfox_account_trades();
}

Task<Json> SfoxBroker::submit_order(OrderParams params, LastLook look) {
  if (auto side = sfox_side(params); !side) co_return fail(std::move(side.error()));
  std::optional<double> reference;
  if (!params.price && params.order_type == "market" && !config_.is_production) {
    // The order still goes out, without a price, when the ticker cannot be read.
    auto ticker = co_await fetch_ticker(params.currency_pair);
    if (ticker) reference = ticker->ask > 0 ? ticker->ask : ticker->last;
  }
  auto order = sfox_order(params, reference);
  if (!order) co_return fail(std::move(order.error()));
  // Sent by hand, not through the request layer: a transport failure names its kind and the order's path.
  auto sent = request("POST", order->path, std::move(order->body))();
  if (!sent) co_return fail(std::move(sent.error()));
  sent->last_look = std::move(look);
  auto reply = co_await config_.client->send(std::move(*sent));
  if (!reply) {
    const net::HttpError& e = reply.error();
    if (e.kind == net::HttpErrorKind::Withheld) co_return fail(e.text());
    std::string cause = e.cause.empty() ? std::string() : " — " + e.cause;
    co_return fail(format("SFox order {} on {}: {}{}", failure_kind(e.kind), order->path, e.text(), cause));
  }
  if (!is_2xx(reply->status)) co_return fail(refusal_text(reply->status, "on " + order->path, reply->body));
  co_return venue::parse_reply(kSfox, reply->body);
}

Task<std::monostate> SfoxBroker::request_cancel(std::string order_id) {
  std::string method = "DELETE", path = "/orders/" + venue::percent_encode(order_id), what = "cancelling " + order_id;
  auto reply = co_await exchange(std::move(method), std::move(path), std::move(what));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::optional<Order>> SfoxBroker::find_order(std::string order_id) {
  // A listing that fails is an error: "not found" would be a guess.
  auto open = co_await sfox_list_orders();
  if (!open) co_return fail(std::move(open.error()));
  for (auto& o : *open)
    if (o.id == order_id || o.order_id == order_id) co_return std::move(o);
  auto fills = co_await sfox_account_trades();
  if (!fills) co_return fail(std::move(fills.error()));
  std::vector<Order> matching;
  for (auto& f : *fills)
    if (f.id == order_id || f.order_id == order_id) matching.push_back(std::move(f));
  if (matching.empty()) co_return std::optional<Order>();
  co_return sfox_merge_fills(matching);
}

Task<std::vector<Candle>> SfoxBroker::fetch_candles(std::string pair, std::string timeframe) {
  SfoxCandleQuery q = sfox_candle_query(timeframe);
  std::int64_t end = util::now_ms() / 1000;
  std::int64_t start = std::max<std::int64_t>(end - q.span, 0);
  std::string url = format("{}/candlesticks?pair={}&startTime={}&endTime={}&period={}", config_.chart_url,
                           venue::percent_encode(sfox_pair(pair)), start, end, q.period);
  // Public data: a client of its own, without the account's key.
  net::HttpClientOptions options;
  options.timeout = kChartTimeout;
  options.extra_ca_pem = config_.extra_ca_pem;
  auto client = net::HttpClient::create(std::move(options));
  if (!client) co_return fail(std::move(client.error()));
  net::HttpRequest req;
  req.url = std::move(url);
  req.headers.push_back({"User-Agent", "ZORVE/2.0"});
  auto reply = co_await (*client)->send(std::move(req));
  if (!reply) co_return fail(reply.error().text());
  if (!is_2xx(reply->status)) co_return fail(venue::http_error_text(kSfox, reply->status, reply->body));
  std::string body = std::move(reply->body);
  co_return sfox_read_candles(body);
}

Task<std::vector<Instrument>> SfoxBroker::fetch_instruments() {
  auto body = co_await http_.body(kSfox, request("GET", "/markets/ticker"));
  if (!body) co_return fail(std::move(body.error()));
  co_return sfox_read_instruments(*body);
}

}  // namespace crest::broker
