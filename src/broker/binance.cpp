#include "broker/binance.h"

#include "broker/json_access.h"
#include "broker/ondemand_walk.h"
#include "broker/records.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "json/number_text.h"
#include "util/clock.h"

namespace crest::broker {

namespace od = simdjson::ondemand;
using util::format;
using walk::each_element;
using walk::each_field;
using walk::is_type;
using walk::text_value;

namespace {

constexpr auto kTimeout = std::chrono::seconds(15);

simdjson::error_code order_from(od::value& item, Order& o) {
  std::string symbol, number;
  double executed = 0;
  auto err = each_field(item, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "symbol") symbol = text_value(v);
    else if (key == "orderId") number = walk::text_or_number(v);
    else if (key == "origQty") o.quantity = walk::number(v);
    else if (key == "price") o.price = walk::number(v);
    else if (key == "executedQty") executed = walk::number(v);
    else if (key == "status") o.status = text_value(v);
    else if (key == "side") o.side = ascii_lower(text_value(v));
    else if (key == "time") o.created_at = walk::millis_text(v);  // only a JSON integer counts
    return simdjson::SUCCESS;
  });
  o.id = symbol + ":" + number;
  o.order_id = std::move(number);
  o.currency_pair = std::move(symbol);
  o.amount = o.net_amount = o.quantity * o.price;
  o.fees = 0;
  if (executed > 0) o.filled = executed;
  return err;
}

// A side's summed quantity in level order, as the shortest decimal text ("0" when empty).
std::string quantity_total(const std::vector<BookLevel>& levels) {
  double sum = 0;
  for (const auto& l : levels) sum += l.quantity;
  return json::number_text(sum);
}

}  // namespace

const venue::Policy kBinance{.venue = "Binance"};

// ---------------- request layer ----------------

std::string binance_symbol(std::string_view pair) {
  std::string s = unicode_upper(compact_pair(pair));
  if (std::string_view(s).ends_with("USD")) s += 'T';
  return s;
}

std::vector<std::string> binance_encode_params(const BinanceParams& params) {
  std::vector<std::string> out;
  out.reserve(params.size());
  for (const auto& [key, value] : params) out.push_back(key + "=" + venue::percent_encode(value));
  return out;
}

std::string binance_sign(std::string_view secret, const BinanceParams& params, std::int64_t now_ms) {
  std::string query;
  for (auto& part : binance_encode_params(params)) {
    query += part;
    query += '&';
  }
  query += "recvWindow=5000&timestamp=";
  query += std::to_string(now_ms);
  std::string signature = crypto::hex_lower(crypto::hmac_sha256(secret, query));
  query += "&signature=";
  query += signature;
  return query;
}

net::HttpRequest binance_public_request(std::string_view base_url, std::string_view path, std::string_view query) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = std::string(base_url) + std::string(path);
  if (!query.empty()) req.url += "?" + std::string(query);
  return req;
}

net::HttpRequest binance_signed_request(std::string_view base_url, std::string_view method, std::string_view path,
                                        std::string_view api_key, std::string signed_query) {
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = std::string(base_url) + std::string(path) + "?" + signed_query;
  req.headers.push_back({"X-MBX-APIKEY", std::string(api_key), true});
  return req;
}

// ---------------- readers ----------------

Result<std::vector<Balance>> binance_read_balances(std::string& body) {
  return venue::read_fast<std::vector<Balance>>(kBinance, body, [](od::document& doc, std::vector<Balance>& out) {
    return each_field(doc, [&](std::string_view key, od::value& list) -> simdjson::error_code {
      if (key != "balances") return simdjson::SUCCESS;
      out.clear();  // a repeated member counts as its last occurrence
      return each_element(list, [&](od::value& entry) -> simdjson::error_code {
        std::string asset;
        double free = 0, locked = 0;
        auto err = each_field(entry, [&](std::string_view k, od::value& v) -> simdjson::error_code {
          if (k == "asset") asset = text_value(v);
          else if (k == "free") free = walk::number(v);
          else if (k == "locked") locked = walk::number(v);
          return simdjson::SUCCESS;
        });
        if (err) return err;
        if (locked == 0 && free + locked == 0) return simdjson::SUCCESS;
        out.push_back({std::move(asset), free + locked, free, std::nullopt});
        return simdjson::SUCCESS;
      });
    });
  });
}

Result<std::vector<Order>> binance_read_orders(std::string& body) {
  return venue::read_fast<std::vector<Order>>(kBinance, body, [](od::document& doc, std::vector<Order>& out) {
    return walk::records_into(doc, out, order_from);
  });
}

Result<OrderBook> binance_read_book(std::string& body, const std::string& symbol) {
  return venue::read_fast<OrderBook>(kBinance, body, [&](od::document& doc, OrderBook& out) -> simdjson::error_code {
    std::vector<BookLevel> bids, asks;
    if (auto err = walk::book_sides(doc, body.size(), bids, asks)) return err;
    std::string bid_total = quantity_total(bids), ask_total = quantity_total(asks);
    out = make_order_book(symbol, std::move(bids), std::move(asks), std::nullopt);
    out.total_bid_qty = std::move(bid_total);
    out.total_ask_qty = std::move(ask_total);
    return simdjson::SUCCESS;
  });
}

Result<Ticker> binance_read_ticker(std::string& body, const std::string& symbol) {
  return venue::read_fast<Ticker>(kBinance, body, [&](od::document& doc, Ticker& out) {
    out.pair = symbol;
    return walk::ticker_fields(doc, out, {"askPrice", "bidPrice", "lastPrice", "highPrice", "lowPrice", "volume"});
  });
}

Result<std::vector<Instrument>> binance_read_instruments(std::string& body) {
  return venue::read_fast<std::vector<Instrument>>(kBinance, body, [](od::document& doc, std::vector<Instrument>& out) {
    return each_field(doc, [&](std::string_view key, od::value& symbols) -> simdjson::error_code {
      if (key != "symbols") return simdjson::SUCCESS;
      out.clear();  // a repeated member counts as its last occurrence
      return walk::each_element_into(symbols, out, [&](od::value& item) {
        return walk::listed_instrument(item, {"symbol", "baseAsset", "quoteAsset", "status", "TRADING"}, out);
      });
    });
  });
}

Result<OrderKind> binance_order_kind(const OrderParams& params) { return read_order_kind(params); }

Result<BinanceParams> binance_order_params(const OrderParams& params) {
  // A market order sends no price, so only a limit's price must be finite.
  auto kind = binance_order_kind(params);
  if (!kind) return fail(std::move(kind.error()));
  if (auto st = check_order_numbers(params, kind->type == "limit"); !st) return fail(std::move(st.error()));
  const std::string& side = kind->side;
  const std::string& type = kind->type;
  BinanceParams out = {
      {"symbol", binance_symbol(params.currency_pair)},
      {"side", side == "buy" ? "BUY" : "SELL"},
      {"type", type == "limit" ? "LIMIT" : "MARKET"},
      {"quantity", json::number_text(params.quantity)},
  };
  if (type == "limit") {
    out.emplace_back("timeInForce", "GTC");
    out.emplace_back("price", json::number_text(*params.price));
  }
  return out;
}

Result<BinanceParams> binance_cancel_params(std::string_view order_id) {
  auto colon = order_id.find(':');
  if (colon == std::string_view::npos) return fail("Binance cancel needs a 'SYMBOL:orderId' id");
  return BinanceParams{{"symbol", std::string(order_id.substr(0, colon))},
                       {"orderId", std::string(order_id.substr(colon + 1))}};
}

// ---------------- the adapter ----------------

namespace binance {

Result<BrokerPtr> new_key_secret_broker(const std::vector<std::string>& entries, const VenueContext& ctx) {
  if (entries.size() < 2) return fail("Binance needs an API key and a secret key");
  auto http = venue::VenueHttp::create(ctx.http_options(kTimeout), ctx.url(kBinanceDefaultUrl));
  if (!http) return fail(std::move(http.error()));
  return std::make_shared<BinanceBroker>(entries[0], entries[1], std::move(*http));
}

}  // namespace binance

namespace {
// Kept out of the coroutines: GCC 12 mishandles braced temporaries there.
std::string symbol_query(const std::string& symbol) { return "symbol=" + venue::percent_encode(symbol); }
std::string depth_query(const std::string& symbol) { return symbol_query(symbol) + "&limit=20"; }
}  // namespace

BinanceBroker::BinanceBroker(std::string api_key, std::string secret_key, venue::VenueHttp http)
    : api_key_(std::move(api_key)), secret_key_(std::move(secret_key)), http_(std::move(http)) {}

venue::RequestFn BinanceBroker::public_request(std::string path, std::string query) const {
  return [this, path = std::move(path), query = std::move(query)]() -> Result<net::HttpRequest> {
    return binance_public_request(http_.base_url(), path, query);
  };
}

venue::RequestFn BinanceBroker::signed_request(std::string method, std::string path, BinanceParams params) const {
  return [this, method = std::move(method), path = std::move(path), params = std::move(params)]() -> Result<net::HttpRequest> {
    // The clock is read as the request is built, right before it is sent.
    return binance_signed_request(http_.base_url(), method, path, api_key_,
                                  binance_sign(secret_key_, params, util::now_ms()));
  };
}

Task<Json> BinanceBroker::binance_signed_get(std::string path, BinanceParams params) const {
  std::string method = "GET";
  co_return co_await binance_signed(std::move(method), std::move(path), std::move(params));
}

Task<Json> BinanceBroker::binance_signed(std::string method, std::string path, BinanceParams params, LastLook look) const {
  auto request = signed_request(std::move(method), std::move(path), std::move(params));
  co_return co_await http_.json(kBinance, std::move(request), std::move(look));
}

// Requests are built into named locals before co_await (see the GCC 12 note in net/http_client.h).

Task<std::vector<Balance>> BinanceBroker::fetch_balances() {
  auto request = signed_request("GET", "/api/v3/account", BinanceParams());
  auto body = co_await http_.body(kBinance, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return binance_read_balances(*body);
}

Task<Ticker> BinanceBroker::fetch_ticker(std::string pair) {
  std::string symbol = binance_symbol(pair);
  auto request = public_request("/api/v3/ticker/24hr", symbol_query(symbol));
  auto body = co_await http_.body(kBinance, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return binance_read_ticker(*body, symbol);
}

Task<OrderBook> BinanceBroker::fetch_order_book(std::string pair) {
  std::string symbol = binance_symbol(pair);
  auto request = public_request("/api/v3/depth", depth_query(symbol));
  auto body = co_await http_.body(kBinance, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return binance_read_book(*body, symbol);
}

Task<std::vector<Order>> BinanceBroker::fetch_orders(std::string status) {
  std::string word = ascii_lower(status);
  if (word == "filled" || word == "closed" || word == "canceled" || word == "cancelled") co_return std::vector<Order>();
  if (word != "open" && word != "live" && word != "pending") co_return fail(format("unsupported orders status: {}", word));
  auto request = signed_request("GET", "/api/v3/openOrders", BinanceParams());
  auto body = co_await http_.body(kBinance, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return binance_read_orders(*body);
}

Task<Json> BinanceBroker::submit_order(OrderParams params, LastLook look) {
  auto order = binance_order_params(params);
  if (!order) co_return fail(std::move(order.error()));
  std::string method = "POST", path = "/api/v3/order";
  co_return co_await binance_signed(std::move(method), std::move(path), std::move(*order), std::move(look));
}

Task<std::monostate> BinanceBroker::request_cancel(std::string order_id) {
  auto params = binance_cancel_params(order_id);
  if (!params) co_return fail(std::move(params.error()));
  std::string method = "DELETE", path = "/api/v3/order";
  auto reply = co_await binance_signed(std::move(method), std::move(path), std::move(*params));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return std::monostate{};
}

Task<std::vector<Instrument>> BinanceBroker::fetch_instruments() {
  auto request = public_request("/api/v3/exchangeInfo", std::string());
  auto body = co_await http_.body(kBinance, std::move(request));
  if (!body) co_return fail(std::move(body.error()));
  co_return binance_read_instruments(*body);
}

}  // namespace crest::broker
