#include "broker/sfox.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "broker/factory.h"
#include "json/number_text.h"
#include "support/fake_credentials.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/venue_fixture.h"

namespace crest::broker {
namespace {

using test::Reply;
using test::Request;

constexpr std::int64_t kNowMs = 1'700'000'000'000;

std::vector<Order> open_orders(std::string body) {
  auto r = sfox_read_open_orders(body);
  EXPECT_TRUE(r) << body << r.error();
  return r.value_or(std::vector<Order>{});
}

// ---------------- reading rules and rows ----------------

TEST(SfoxRules, PairsTextsAndNumbers) {
  for (auto [pair, want] : {std::pair{"BTC-USD", "btcusd"}, {"btc/usd", "btcusd"}, {"BtcUsd", "btcusd"},
                            {"eth_btc", "eth_btc"}, {"", ""}})
    EXPECT_EQ(sfox_pair(pair), want) << pair;
  EXPECT_EQ(sfox_text(Json(12345)), "12345");
  EXPECT_EQ(sfox_text(Json("x")), "x");
  EXPECT_EQ(sfox_text(Json(nullptr)), "");
  EXPECT_EQ(sfox_text(Json::array()), "");
  EXPECT_EQ(sfox_num(Json("0.5")), 0.5);
  EXPECT_EQ(sfox_num(Json("n/a")), 0);
  EXPECT_EQ(sfox_num(Json(true)), 0);
  EXPECT_EQ(sfox_num(Json(3)), 3);
}

TEST(SfoxRecords, OpenOrders) {
  auto orders = open_orders(R"([
      {"id":12345,"status":"Open","action":"Buy","pair":"btcusd","quantity":"0.5","price":20000,
       "dateupdated":"2024-01-01T00:00:00Z","date_added":"ignored"},
      {"id":"a","status":"Cancelled"},{"id":"b","status":"DONE"},{"id":"c","status":"expired"},
      {"id":"d","status":"filled"},{"id":"e","status":"canceled"},
      {"pair":"ethusd","filled":"0.25","dateupdated":null,"date_added":"2024-02-02"},
      {"id":"f","status":"","date_added":"2024-03-03"},
      {"id":"g","status":7},
      42])");
  ASSERT_EQ(orders.size(), 5u);
  const Order& a = orders[0];
  EXPECT_EQ(a.id, "12345");
  EXPECT_EQ(a.order_id, "12345");
  EXPECT_EQ(a.status, "Open");
  EXPECT_EQ(a.side, "buy");
  EXPECT_EQ(a.currency_pair, "BTCUSD");
  EXPECT_EQ(a.amount, 10000);
  EXPECT_EQ(a.fees, 0);
  EXPECT_EQ(a.net_amount, 0);
  EXPECT_EQ(a.filled, 0.0);  // present even when missing
  EXPECT_EQ(a.created_at, "2024-01-01T00:00:00Z");

  const Order& b = orders[1];
  EXPECT_EQ(b.id, "");
  EXPECT_FALSE(b.order_id);
  EXPECT_EQ(b.status, "open");
  EXPECT_EQ(b.filled, 0.25);
  EXPECT_EQ(b.created_at, "");  // the key that is present wins, even as null

  EXPECT_EQ(orders[2].status, "");
  EXPECT_EQ(orders[2].created_at, "2024-03-03");
  EXPECT_EQ(orders[3].status, "open");  // a status that is no text

  const Order& bare = orders[4];  // an element that is not an object
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.status, "open");
  EXPECT_EQ(bare.quantity, 0);
  EXPECT_EQ(bare.filled, 0.0);

  EXPECT_TRUE(open_orders(R"({"orders":[{"id":1}]})").empty());
  std::string broken = R"([{"id":1})";
  EXPECT_EQ(sfox_read_open_orders(broken).error(), "SFox response parse: " + venue::json_reader_error(broken) + " — body: " + broken);
}

TEST(SfoxRecords, Fills) {
  auto fills = sfox_read_fills(Json::parse(R"({"data":[
      {"trade_id":77,"order_id":"o1","action":"Sell","currency_pair":"btcusd","quantity":"2","price":"100",
       "amount":200,"fees":"0.5","net_amount":199.5,"date_updated":"2024-01-01"},
      {"trade_id":"t2","order_id":"","quantity":0},
      "x"]})"));
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].id, "77");
  EXPECT_EQ(fills[0].order_id, "o1");
  EXPECT_EQ(fills[0].status, "filled");
  EXPECT_EQ(fills[0].side, "sell");
  EXPECT_EQ(fills[0].currency_pair, "BTCUSD");
  EXPECT_EQ(fills[0].filled, 2);
  EXPECT_EQ(fills[0].fees, 0.5);
  EXPECT_EQ(fills[0].net_amount, 199.5);
  EXPECT_EQ(fills[0].created_at, "2024-01-01");
  EXPECT_FALSE(fills[1].order_id);
  EXPECT_FALSE(fills[1].filled);  // quantity 0
  EXPECT_EQ(fills[2].status, "filled");
  EXPECT_FALSE(fills[2].filled);
  EXPECT_TRUE(sfox_read_fills(Json::parse(R"([{"trade_id":1}])")).empty());  // a bare array has no `data`

  std::vector<Order> two = {fills[0], fills[0]};
  two[0].quantity = 1;
  two[0].amount = 100;
  two[1].quantity = 3;
  two[1].amount = 330;
  Order merged = sfox_merge_fills(two);
  EXPECT_EQ(merged.quantity, 4);
  EXPECT_EQ(merged.filled, 4);
  EXPECT_EQ(merged.amount, 430);
  EXPECT_EQ(merged.price, 107.5);
  EXPECT_EQ(merged.fees, 1);
  EXPECT_EQ(merged.id, "77");
}

TEST(SfoxRecords, OrderBooks) {
  std::string many;
  for (int i = 0; i < 25; ++i) many += (i ? "," : "") + util::format("[{},0.5]", 100 - i);
  struct Case {
    std::string body;
    test::BookSummary summary;
    std::size_t bids;
  };
  const Case cases[] = {
      {R"({"bids":[[100,1]],"asks":[[100.126,2]],"lastupdated":"2024-01-01"})", {100, 100.126, 0.13, 0.13, "1.000000", "2.000000"}, 1},
      {R"({"bids":[[100,1.25],[99,"2"]]})", {100, std::nullopt, std::nullopt, std::nullopt, "3.250000", "0.000000"}, 2},
      {R"({"bids":[)" + many + R"(],"asks":[]})", {100, std::nullopt, std::nullopt, std::nullopt, "12.500000", "0.000000"}, 10},
      {R"({"bids":[[0,1]],"asks":[[1,1]]})", {0, 1, 1, std::nullopt, "1.000000", "1.000000"}, 1},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = sfox_read_book(body, "btcusd");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "BTCUSD");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_EQ(book->bids.size(), c.bids) << c.body;
  }

  std::string levels = R"({"bids":[["100.5",2,"venueA"],[1],["x","y"],[5,6,7]],"lastupdated":5})";
  auto book = sfox_read_book(levels, "btcusd");
  ASSERT_TRUE(book);
  ASSERT_EQ(book->bids.size(), 3u);
  EXPECT_EQ(book->bids[0].price, 100.5);
  EXPECT_EQ(book->bids[0].quantity, 2);
  EXPECT_EQ(book->bids[0].exchange, "venueA");
  EXPECT_EQ(book->bids[1].price, 0);
  EXPECT_EQ(book->bids[1].quantity, 0);
  EXPECT_FALSE(book->bids[2].exchange);
  EXPECT_FALSE(book->last_updated);
  EXPECT_EQ(sfox_book_level(Json::parse(R"(["100.5",2,"venueA"])"))->exchange, "venueA");
  EXPECT_FALSE(sfox_book_level(Json::parse("[1]")));
}

TEST(SfoxRecords, Balances) {
  auto object = sfox_read_balances(Json::parse(R"({"usd":"150.25","btc":{"balance":"0.5","available":0.25},
      "eth":{"balance":2},"zero":0,"junk":true,"sol":3})"));
  ASSERT_TRUE(object);
  ASSERT_EQ(object->size(), 4u);
  EXPECT_EQ((*object)[0].currency, "BTC");
  EXPECT_EQ((*object)[0].available, 0.25);
  EXPECT_EQ((*object)[1].currency, "ETH");
  EXPECT_EQ((*object)[1].available, 2);
  EXPECT_EQ((*object)[2].currency, "SOL");
  EXPECT_EQ((*object)[3].currency, "USD");
  EXPECT_EQ((*object)[3].balance, 150.25);
  EXPECT_EQ((*object)[3].available, 150.25);

  auto array = sfox_read_balances(Json::parse(R"([{"currency":"btc","balance":"1"},
      {"currency":"eth","balance":2,"available":null},{"currency":"usd","balance":0,"available":5}])"));
  ASSERT_TRUE(array);
  ASSERT_EQ(array->size(), 2u);
  EXPECT_EQ((*array)[0].available, 1);
  EXPECT_EQ((*array)[1].available, 0);
  for (const char* shape : {"5", "\"x\"", "null", "true"})
    EXPECT_EQ(sfox_read_balances(Json::parse(shape)).error(), "Unexpected balance response shape") << shape;
}

TEST(SfoxRecords, TickersCandlesInstruments) {
  Ticker prod = sfox_read_ticker(Json::parse(R"({"ask_price":"101","bid":100,"bid_price":1})"), true, "BTCUSD");
  EXPECT_EQ(prod.ask, 101);
  EXPECT_EQ(prod.bid, 100);
  EXPECT_EQ(prod.last, 101);
  EXPECT_FALSE(prod.high || prod.low || prod.volume);
  Ticker staging = sfox_read_ticker(Json::parse(R"([{"last":"50","high":60,"volume":"x"}])"), false, "BTCUSD");
  EXPECT_EQ(staging.ask, 50);
  EXPECT_EQ(staging.bid, 50);
  EXPECT_EQ(staging.high, 60);
  EXPECT_FALSE(staging.low);
  EXPECT_EQ(staging.volume, 0);
  Ticker empty = sfox_read_ticker(Json::array(), false, "BTCUSD");
  EXPECT_EQ(empty.last, 0);
  EXPECT_FALSE(empty.high || empty.low || empty.volume);

  auto candles = sfox_read_candles(Json::parse(R"({"candlesticks":[
      {"start_time":300,"open_price":"3","high_price":4,"low_price":2,"close_price":3.5},
      {"start_time":"200","open_price":1},
      {"start_time":100,"open_price":1}]})"));
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0][0], 100);
  EXPECT_EQ(candles[1], (Candle{300, 3, 4, 2, 3.5}));
  EXPECT_EQ(sfox_read_candles(Json::parse(R"([{"start_time":1}])")).size(), 1u);
  EXPECT_TRUE(sfox_read_candles(Json::parse(R"({"x":1})")).empty());

  struct Frame {
    const char* timeframe;
    int period;
    std::int64_t span;
  };
  for (auto f : {Frame{"1m", 60, 14400}, {"1D", 900, 86400}, {"1W", 3600, 604800}, {"1M", 21600, 2592000},
                 {"3M", 86400, 7776000}, {"1h", 3600, 604800}, {"1d", 3600, 604800}}) {
    EXPECT_EQ(sfox_candle_query(f.timeframe).period, f.period) << f.timeframe;
    EXPECT_EQ(sfox_candle_query(f.timeframe).span, f.span) << f.timeframe;
  }

  auto instruments = sfox_read_instruments(Json::parse(R"([{"pair":"BTCUSDT"},{"pair":"ethbtc"},{"pair":"usdt"},
      {"pair":"btcjpy"},{"pair":"btcusdt"},{"pair":""},{"pair":"solusd"},{"x":1}])"));
  ASSERT_EQ(instruments.size(), 3u);
  EXPECT_EQ(instruments[0].symbol, "btcusdt");
  EXPECT_EQ(instruments[0].base, "BTC");
  EXPECT_EQ(instruments[0].quote, "USDT");
  EXPECT_EQ(instruments[1].base, "ETH");
  EXPECT_EQ(instruments[1].quote, "BTC");
  EXPECT_EQ(instruments[2].quote, "USD");
  EXPECT_EQ(instruments[2].kind, "spot");
}

TEST(SfoxOrders, SideAndBody) {
  auto limit = sfox_order({.side = "Buy", .currency_pair = "BTC-USD", .quantity = 0.5, .order_type = "limit",
                           .price = 60000},
                          std::nullopt);
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->path, "/orders/buy");  // any letter case
  EXPECT_EQ(limit->body, R"({"currency_pair":"btcusd","order_type":"limit","price":60000,"quantity":0.5})");
  auto sell = sfox_order({.side = "SELL", .currency_pair = "ethusd", .quantity = 1}, 100.0);
  ASSERT_TRUE(sell);
  EXPECT_EQ(sell->path, "/orders/sell");
  EXPECT_EQ(Json::parse(sell->body)["price"], 100 * 0.995);
  EXPECT_EQ(Json::parse(sfox_order({.side = "buy", .currency_pair = "x", .quantity = 1}, 200.0)->body)["price"], 200 * 1.005);
  // Shortest decimals, never an exponent; a text that is not UTF-8 cannot break the body.
  EXPECT_EQ(sfox_order({.side = "buy", .currency_pair = "a\xff\"b", .quantity = 1e-7, .order_type = "market"}, std::nullopt)->body,
            "{\"currency_pair\":\"a\xEF\xBF\xBD\\\"b\",\"order_type\":\"market\",\"quantity\":0.0000001}");

  for (const char* side : {"long", "", "buy "})
    EXPECT_EQ(sfox_order({.side = side, .currency_pair = "x", .quantity = 1}, std::nullopt).error(),
              std::string("invalid side: ") + side);
  EXPECT_EQ(sfox_order({.side = "buy", .currency_pair = "x", .quantity = NAN}, std::nullopt).error(),
            "order quantity and price must be finite numbers");
}

// ---------------- against the loopback venue ----------------

class SfoxVenue : public test::VenueFixture {
 protected:
  SfoxVenue() : VenueFixture("sfox_staging", kNowMs) {
    endpoints_.urls["sfox_prod"] = server_.base_url() + "/prod";
    endpoints_.urls["chart_data"] = server_.base_url() + "/chart";
  }

  BrokerPtr broker(std::string environment = "staging", std::string key = "key-1") {
    Platform p = environment == "production" ? Platform::SfoxProd : Platform::SfoxStaging;
    auto b = new_sfox_broker({std::move(key), std::move(environment)}, VenueContext{endpoints_, p});
    EXPECT_TRUE(b) << b.error();
    return b.value_or(nullptr);
  }

  static void expect_key(const Request& r) {
    ASSERT_TRUE(r.header("Authorization")) << r.target;
    EXPECT_EQ(*r.header("Authorization"), "Bearer key-1");
    ASSERT_TRUE(r.header("Content-Type"));
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
  }
};

TEST_F(SfoxVenue, ConstructionAndHeaders) {
  EXPECT_EQ(new_sfox_broker({"line\nbreak", "staging"}, VenueContext{endpoints_, Platform::SfoxStaging}).error(),
            "failed to parse header value");
  EXPECT_TRUE(new_sfox_broker({"tab\tand é", "staging"}, VenueContext{endpoints_, Platform::SfoxStaging}));

  server_.fallback([](const Request&) { return Reply::json(200, "[]"); });
  // Only the exact "production" selects production.
  for (auto [env, prefix] : {std::pair{"Production", "/v1/"}, {"", "/v1/"}, {"production", "/prod/v1/"}}) {
    auto b = broker(env);
    ASSERT_TRUE(test::run(b->fetch_instruments())) << env;
    EXPECT_EQ(server_.last_request().path, std::string(prefix) + "markets/ticker") << env;
    expect_key(server_.last_request());
  }

  // No idle pool: each request opens its own connection.
  auto b = broker();
  std::size_t before = server_.connections();
  ASSERT_TRUE(test::run(b->fetch_orders("open")));
  ASSERT_TRUE(test::run(b->fetch_orders("open")));
  EXPECT_EQ(server_.connections(), before + 2);
  Request get = server_.last_request();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/v1/orders");
  expect_key(get);
}

TEST_F(SfoxVenue, MarketDataRequests) {
  server_.on("GET", "/v1/markets/ticker/btcusd", Reply::json(200, R"([{"last":"50"}])"));
  server_.on("GET", "/prod/v1/offer/bestprice/btcusd", Reply::json(200, R"({"ask":"51","bid":"49"})"));
  server_.on("GET", "/v1/markets/orderbook/btcusd", Reply::json(200, R"({"bids":[[1,2]],"asks":[[3,4]]})"));
  server_.on("GET", "/v1/user/balance", Reply::json(200, R"({"usd":"10"})"));

  auto staging = test::run(broker()->fetch_ticker("BTC-USD"));
  ASSERT_TRUE(staging) << staging.error();
  EXPECT_EQ(staging->pair, "BTCUSD");
  EXPECT_EQ(staging->bid, 50);
  auto prod = test::run(broker("production")->fetch_ticker("btc/usd"));
  ASSERT_TRUE(prod) << prod.error();
  EXPECT_EQ(prod->last, 51);
  auto book = test::run(broker()->fetch_order_book("BTC-USD"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->spread, 2);
  auto balances = test::run(broker()->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);

  // A pair cannot reach another path or add a query.
  (void)test::run(broker()->fetch_order_book("btc?x=1/../orders"));
  EXPECT_EQ(server_.last_request().target, "/v1/markets/orderbook/btc%3Fx%3D1..orders");

  // Failures read like every other venue's: the venue, the status and the body, never the URL.
  server_.on("GET", "/v1/user/balance", Reply::json(403, "denied"));
  EXPECT_EQ(test::run(broker()->fetch_balances()).error(), "SFox HTTP 403 Forbidden: denied");
  server_.on("GET", "/v1/user/balance", Reply::text(200, "<html>"));
  EXPECT_EQ(test::run(broker()->fetch_balances()).error(), "SFox response parse: " + venue::json_reader_error("<html>") + " — body: <html>");
  server_.on("GET", "/v1/user/balance", Reply::json(200, "7"));
  EXPECT_EQ(test::run(broker()->fetch_balances()).error(), "Unexpected balance response shape");
  server_.on("GET", "/v1/markets/orderbook/btcusd", Reply::json(302, R"({"bids":[[1,2]]})"));
  EXPECT_EQ(test::run(broker()->fetch_order_book("btcusd")).error(), R"(SFox HTTP 302 Found: {"bids":[[1,2]]})");
}

TEST_F(SfoxVenue, OrderListings) {
  server_.on("GET", "/v1/orders", Reply::json(200, R"([{"id":1,"status":"working"}])"));
  server_.on("GET", "/v1/account/trades", Reply::json(200, R"({"data":[{"trade_id":9,"order_id":5,"quantity":1}]})"));
  auto b = broker();
  struct Case {
    const char* status;
    const char* path;  // empty: no request
    std::size_t count;
  };
  for (auto c : {Case{"open", "/v1/orders", 1}, {"pending", "/v1/orders", 1}, {"cancelled", "", 0},
                 {"canceled", "/v1/account/trades", 1}, {"filled", "/v1/account/trades", 1},
                 {"", "/v1/account/trades", 1}, {"Open", "/v1/account/trades", 1}}) {
    std::size_t before = server_.request_count();
    auto orders = test::run(b->fetch_orders(c.status));
    ASSERT_TRUE(orders) << c.status << orders.error();
    EXPECT_EQ(orders->size(), c.count) << c.status;
    if (*c.path) {
      EXPECT_EQ(server_.last_request().path, c.path) << c.status;
    }
    EXPECT_EQ(server_.request_count(), before + (*c.path ? 1 : 0)) << c.status;
  }

  server_.on("GET", "/v1/orders", Reply::text(401, "unauthorized"));
  EXPECT_EQ(test::run(b->fetch_orders("open")).error(), "SFox 401 listing orders: unauthorized");
  server_.on("GET", "/v1/orders", Reply::json(200, R"({"error":"x"})"));
  EXPECT_TRUE(test::run(b->fetch_orders("open"))->empty());
  server_.on("GET", "/v1/account/trades", Reply::text(500, "down"));
  EXPECT_EQ(test::run(b->fetch_orders("filled")).error(), "SFox HTTP 500 Internal Server Error: down");
}

TEST_F(SfoxVenue, FindOrder) {
  server_.on("GET", "/v1/orders", Reply::json(200, R"([{"id":"open-1","status":"working"}])"));
  server_.on("GET", "/v1/account/trades", Reply::json(200, R"({"data":[
      {"trade_id":1,"order_id":"o7","quantity":1,"amount":100,"price":100},
      {"trade_id":2,"order_id":"o8","quantity":5,"amount":5},
      {"trade_id":3,"order_id":"o7","quantity":3,"amount":330,"price":110}]})"));
  auto b = broker();
  auto open = test::run(b->find_order("open-1"));
  ASSERT_TRUE(open && *open);
  EXPECT_EQ((*open)->status, "working");
  auto merged = test::run(b->find_order("o7"));
  ASSERT_TRUE(merged && *merged);
  EXPECT_EQ((*merged)->quantity, 4);
  EXPECT_EQ((*merged)->price, 107.5);
  EXPECT_EQ((*merged)->status, "filled");
  auto by_trade = test::run(b->find_order("2"));
  ASSERT_TRUE(by_trade && *by_trade);
  EXPECT_EQ((*by_trade)->order_id, "o8");
  auto none = test::run(b->find_order("zz"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A listing that fails is an error, not "not found".
  server_.on("GET", "/v1/orders", Reply::text(503, "busy"));
  EXPECT_EQ(test::run(b->find_order("zz")).error(), "SFox 503 listing orders: busy");
  server_.on("GET", "/v1/orders", Reply::json(200, "[]"));
  server_.on("GET", "/v1/account/trades", Reply::text(502, "x"));
  EXPECT_EQ(test::run(b->find_order("zz")).error(), "SFox HTTP 502 Bad Gateway: x");
}

TEST_F(SfoxVenue, SubmitAndCancel) {
  server_.on("GET", "/v1/markets/ticker/btcusd", Reply::json(200, R"({"last":"200","ask":"1"})"));
  server_.on("POST", "/v1/orders/buy", Reply::json(200, R"({"id":99,"status":"started"})"));
  server_.on("POST", "/v1/orders/sell", Reply::json(200, R"({"id":100})"));
  server_.on("POST", "/prod/v1/orders/buy", Reply::json(200, R"({"id":101})"));

  // A staging market order without a price is priced from the ticker (whose ask is its last price there).
  auto placed = test::run(broker()->submit_order({.side = "buy", .currency_pair = "BTC-USD", .quantity = 0.5}, {}));
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ((*placed)["id"], 99);  // the whole reply
  Request post = server_.last_request();
  expect_key(post);
  EXPECT_EQ(Json::parse(post.body), Json::parse(util::format(
      R"({{"currency_pair":"btcusd","order_type":"market","price":{},"quantity":0.5}})", json::number_text(200 * 1.005))));

  // The ticker failing: no price at all.
  server_.on("GET", "/v1/markets/ticker/btcusd", Reply::json(200, R"({"last":"100"})"));
  ASSERT_TRUE(test::run(broker()->submit_order({.side = "Sell", .currency_pair = "btcusd", .quantity = 1}, {})));
  EXPECT_EQ(Json::parse(server_.last_request().body)["price"], 99.5);
  server_.on("GET", "/v1/markets/ticker/btcusd", Reply::text(500, "x"));
  ASSERT_TRUE(test::run(broker()->submit_order({.side = "sell", .currency_pair = "btcusd", .quantity = 1}, {})));
  EXPECT_FALSE(Json::parse(server_.last_request().body).contains("price"));

  // Production sends market orders as they came, without reading the ticker.
  std::size_t before = server_.request_count();
  ASSERT_TRUE(test::run(broker("production")->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 1}, {})));
  EXPECT_EQ(server_.request_count(), before + 1);
  EXPECT_FALSE(Json::parse(server_.last_request().body).contains("price"));

  // A side that is neither buy nor sell is refused before anything is sent.
  before = server_.request_count();
  EXPECT_EQ(test::run(broker()->submit_order({.side = "hold", .currency_pair = "btcusd", .quantity = 1}, {})).error(),
            "invalid side: hold");
  EXPECT_EQ(server_.request_count(), before);

  server_.on("POST", "/v1/orders/buy", Reply::text(400, "bad qty"));
  EXPECT_EQ(test::run(broker()->submit_order({.side = "buy", .currency_pair = "x", .quantity = 1, .price = 2}, {})).error(),
            "SFox 400 on /orders/buy: bad qty");
  server_.on("POST", "/v1/orders/buy", Reply::text(200, "not json"));
  EXPECT_EQ(test::run(broker()->submit_order({.side = "buy", .currency_pair = "x", .quantity = 1, .price = 2}, {})).error(),
            "SFox response parse: " + venue::json_reader_error("not json") + " — body: not json");

  server_.on("DELETE", "/v1/orders/42", Reply::text(404, "not found"));
  EXPECT_EQ(test::run(broker()->request_cancel("42")).error(), "SFox 404 cancelling 42: not found");
  server_.on("DELETE", "/v1/orders/a%2Fb", Reply::text(200, "not read"));
  EXPECT_TRUE(test::run(broker()->request_cancel("a/b")));

  // Its last look refuses: nothing written, on staging after the ticker read.
  server_.on("GET", "/v1/markets/ticker/btcusd", Reply::json(200, R"({"last":"200","ask":"1"})"));
  auto staging = broker();
  auto production = broker("production");
  expect_held_back([&](LastLook look) { return staging->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 1}, std::move(look)); }, 1);
  EXPECT_EQ(server_.last_request().method, "GET");
  expect_held_back([&](LastLook look) { return production->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 1}, std::move(look)); });
}

TEST_F(SfoxVenue, TransportFailuresName) {
  auto client = net::HttpClient::create(
      {.timeout = std::chrono::milliseconds(300), .pool_idle_per_host = 0, .extra_ca_pem = test::TestCa::get().ca_pem()});
  ASSERT_TRUE(client);
  SfoxBroker slow({.client = *client, .base_url = server_.base_url() + "/v1", .is_production = true});
  server_.on("POST", "/v1/orders/buy", Reply::json(200, "{}").after(std::chrono::seconds(2)));
  auto timed_out = test::run(slow.submit_order({.side = "buy", .currency_pair = "x", .quantity = 1}, {}));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().starts_with("SFox order timed out on /orders/buy: error sending request for url (" +
                                            server_.base_url() + "/v1/orders/buy) — "))
      << timed_out.error();

  SfoxBroker refused({.client = *client, .base_url = "https://127.0.0.1:1/v1", .is_production = true});
  auto no_connection = test::run(refused.submit_order({.side = "buy", .currency_pair = "x", .quantity = 1}, {}));
  ASSERT_FALSE(no_connection);
  EXPECT_TRUE(no_connection.error().starts_with("SFox order connection failed on /orders/buy: error sending request"))
      << no_connection.error();
  EXPECT_EQ(test::run(refused.fetch_orders("open")).error(), "error sending request for url (https://127.0.0.1:1/v1/orders)");

  Reply cut = Reply::json(200, R"([{"id":1,"status":"working"}])");
  cut.partial_body = 6;
  server_.push(cut);
  EXPECT_EQ(test::run(broker()->fetch_orders("open")).error(), "error decoding response body");
  server_.push(Reply::close());
  EXPECT_EQ(test::run(broker()->fetch_balances()).error(),
            "error sending request for url (" + server_.base_url() + "/v1/user/balance)");
}

TEST_F(SfoxVenue, CandlesFromTheChartService) {
  server_.on("GET", "/chart/candlesticks",
             Reply::json(200, R"([{"start_time":200,"open_price":2},{"start_time":100,"open_price":1}])"));
  auto candles = test::run(broker("production")->fetch_candles("BTC-USD", "1m"));
  ASSERT_TRUE(candles) << candles.error();
  ASSERT_EQ(candles->size(), 2u);
  EXPECT_EQ((*candles)[0][0], 100);
  Request r = server_.last_request();
  std::int64_t end = kNowMs / 1000;
  EXPECT_EQ(r.query, util::format("pair=btcusd&startTime={}&endTime={}&period=60", end - 14400, end));
  EXPECT_FALSE(r.header("Authorization"));  // public data, no key
  ASSERT_TRUE(r.header("User-Agent"));
  EXPECT_EQ(*r.header("User-Agent"), "ZORVE/2.0");

  (void)test::run(broker()->fetch_candles("btc&period=1", "1h"));
  EXPECT_EQ(server_.last_request().query_param("period"), "3600");
  EXPECT_EQ(server_.last_request().query_param("pair"), "btc&period=1");
  EXPECT_EQ(server_.last_request().query_param("startTime"), std::to_string(end - 604800));

  server_.on("GET", "/chart/candlesticks", Reply::text(500, "chart down"));
  EXPECT_EQ(test::run(broker()->fetch_candles("btcusd", "1D")).error(), "SFox HTTP 500 Internal Server Error: chart down");
}

TEST_F(SfoxVenue, FactoryBuildsBothEnvironments) {
  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  EXPECT_EQ(build_adapter(host, Platform::SfoxProd).error(), "missing credentials for sfox_prod");
  ASSERT_TRUE(store->write("sfox_prod", "key-1"));
  ASSERT_TRUE(store->write("sfox_staging", "bad\rkey"));
  EXPECT_EQ(build_adapter(host, Platform::SfoxStaging).error(), "adapter build failed: failed to parse header value");
  auto built = build_adapter(host, Platform::SfoxProd);
  ASSERT_TRUE(built) << built.error();
  server_.on("GET", "/prod/v1/offer/bestprice/btcusd", Reply::json(200, R"({"ask":1,"bid":1})"));
  ASSERT_TRUE(test::run((*built)->fetch_ticker("btcusd")));
  expect_key(server_.last_request());
  EXPECT_EQ(test::run((*built)->close_position(Position{}, {})).error(), "closing perp positions is not supported for this venue");
  EXPECT_FALSE(*test::run((*built)->fetch_funding_rate("btcusd")));
}

}  // namespace
}  // namespace crest::broker
