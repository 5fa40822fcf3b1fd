#include "broker/binance.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "broker/factory.h"
#include "crypto/crypto.h"
#include "support/fake_clock.h"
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
constexpr std::string_view kSecret = "binance-secret";

// ---------------- pure pieces ----------------

TEST(BinanceSymbol, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"btc-usd", "BTCUSDT"}, {"ETH/USDT", "ETHUSDT"}, {"sol_usdc", "SOLUSDC"}, {"eth-btc", "ETHBTC"},
      {"USD", "USDT"},        {"BTCEUR", "BTCEUR"},    {"", ""},               {"b-t_c/usd", "BTCUSDT"},
  };
  for (auto [pair, symbol] : cases) EXPECT_EQ(binance_symbol(pair), symbol) << pair;
}

TEST(BinanceSign, GoldenValueAndQueryShape) {
  // Golden value from `openssl dgst -sha256 -hmac binance-secret` over the text before "&signature=".
  BinanceParams params = {{"symbol", "BTCUSDT"}, {"orderId", "42"}};
  EXPECT_EQ(binance_sign(kSecret, params, kNowMs),
            "symbol=BTCUSDT&orderId=42&recvWindow=5000&timestamp=1700000000000"
            "&signature=2375c3f307ebc39dec8cd98aaf31b86d65b57c6ba32001dc30e4c94d6236cc21");

  std::string bare = binance_sign(kSecret, {}, kNowMs);
  std::string unsigned_part = "recvWindow=5000&timestamp=1700000000000";
  ASSERT_TRUE(bare.starts_with(unsigned_part + "&signature="));
  EXPECT_EQ(bare.substr(unsigned_part.size() + 11), crypto::hex_lower(crypto::hmac_sha256(kSecret, unsigned_part)));

  // Encoded values are what is signed; any change of parameter or time changes the signature.
  std::string encoded = binance_sign(kSecret, {{"note", "a b/c~"}}, kNowMs);
  EXPECT_TRUE(encoded.starts_with("note=a%20b%2Fc~&recvWindow=5000&")) << encoded;
  EXPECT_NE(binance_sign(kSecret, {{"orderId", "43"}}, kNowMs), binance_sign(kSecret, {{"orderId", "42"}}, kNowMs));
  EXPECT_NE(binance_sign(kSecret, {}, kNowMs + 1).substr(unsigned_part.size()), bare.substr(unsigned_part.size()));
  EXPECT_EQ(binance_encode_params({{"k", "é"}, {"a b", "x"}}), (std::vector<std::string>{"k=%C3%A9", "a b=x"}));
}

TEST(BinanceOrders, OrderParameters) {
  auto market = binance_order_params({.side = "SELL", .currency_pair = "btc-usd", .quantity = 0.1,
                                      .order_type = "Market", .price = 30000});
  ASSERT_TRUE(market);
  EXPECT_EQ(*market, (BinanceParams{{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "MARKET"}, {"quantity", "0.1"}}));
  auto limit = binance_order_params({.side = "buy", .currency_pair = "ETHBTC", .quantity = 2.0, .order_type = "LIMIT",
                                     .price = 0.0000001});
  ASSERT_TRUE(limit);
  EXPECT_EQ(*limit, (BinanceParams{{"symbol", "ETHBTC"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "2"},
                                   {"timeInForce", "GTC"}, {"price", "0.0000001"}}));

  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "long", .currency_pair = "x", .quantity = 1, .order_type = "stop"}, "invalid side: long"},
      {{.side = "Buy", .currency_pair = "x", .quantity = 1, .order_type = "stop"}, "unsupported order type: stop"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "limit"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "x", .quantity = NAN, .order_type = "market"},
       "order quantity and price must be finite numbers"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "limit", .price = INFINITY},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& b : bad) EXPECT_EQ(binance_order_params(b.params).error(), b.error);
}

TEST(BinanceOrders, CancelIds) {
  const std::pair<std::string_view, BinanceParams> cases[] = {
      {"BTCUSDT:28457", {{"symbol", "BTCUSDT"}, {"orderId", "28457"}}},
      {"btcusdt:5", {{"symbol", "btcusdt"}, {"orderId", "5"}}},
      {"BTCUSDT:1:2", {{"symbol", "BTCUSDT"}, {"orderId", "1:2"}}},
      {"BTCUSDT:", {{"symbol", "BTCUSDT"}, {"orderId", ""}}},
  };
  for (const auto& [id, params] : cases) EXPECT_EQ(binance_cancel_params(id).value_or(BinanceParams{}), params) << id;
  EXPECT_EQ(binance_cancel_params("28457").error(), "Binance cancel needs a 'SYMBOL:orderId' id");
}

TEST(BinanceRecords, OpenOrders) {
  std::string body = R"([
      {"symbol":"BTCUSDT","orderId":28457,"origQty":"0.5","price":"30000","executedQty":"0.1","side":"BUY",
       "status":"NEW","time":999},
      {"symbol":"ETHUSDT","orderId":"7","origQty":"1","price":"2","executedQty":"0.00000000","side":"Sell",
       "time":"1700000000000"},
      {"symbol":"X","orderId":1.5,"time":1700000000000.0},
      {"orderId":true,"time":1e3},
      {"symbol":"Y","time":-1},
      {"symbol":"Z","orderId":18446744073709551615,"time":18446744073709551615}])";
  auto orders = binance_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 6u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "BTCUSDT:28457");
  EXPECT_EQ(a.order_id, "28457");
  EXPECT_EQ(a.currency_pair, "BTCUSDT");
  EXPECT_EQ(a.quantity, 0.5);
  EXPECT_EQ(a.price, 30000);
  EXPECT_EQ(a.amount, 15000);
  EXPECT_EQ(a.net_amount, 15000);
  EXPECT_EQ(a.fees, 0);
  EXPECT_EQ(a.filled, 0.1);
  EXPECT_EQ(a.side, "buy");
  EXPECT_EQ(a.status, "NEW");
  EXPECT_EQ(a.created_at, "1970-01-01T00:00:00.999Z");
  const Order& b = (*orders)[1];
  EXPECT_EQ(b.id, "ETHUSDT:7");
  EXPECT_FALSE(b.filled);
  EXPECT_EQ(b.side, "sell");
  EXPECT_EQ(b.created_at, "");  // a string of digits is not a time
  EXPECT_EQ((*orders)[2].id, "X:1.5");
  EXPECT_EQ((*orders)[2].created_at, "");  // written with a fraction
  EXPECT_EQ((*orders)[3].id, ":");
  EXPECT_EQ((*orders)[3].order_id, "");
  EXPECT_EQ((*orders)[3].created_at, "");
  EXPECT_EQ((*orders)[4].created_at, "1969-12-31T23:59:59.999Z");
  EXPECT_EQ((*orders)[5].order_id, "18446744073709551615");
  EXPECT_EQ((*orders)[5].created_at, "");

  for (std::string other : {R"({"code":-1})", "null", "[]"}) {
    auto r = binance_read_orders(other);
    ASSERT_TRUE(r) << other;
    EXPECT_TRUE(r->empty());
  }
}

TEST(BinanceRecords, Balances) {
  std::string body = R"({"makerCommission":10,"balances":[
      {"asset":"BTC","free":"0.00000000","locked":"0.00000000"},
      {"asset":"ETH","free":"0","locked":"2"},
      {"asset":"USDT","free":"10.5","locked":"0.5"},
      {"asset":7,"free":1},
      {"asset":"BNB"}]})";
  auto balances = binance_read_balances(body);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].currency, "ETH");
  EXPECT_EQ((*balances)[0].balance, 2);
  EXPECT_EQ((*balances)[0].available, 0);
  EXPECT_EQ((*balances)[1].balance, 11);
  EXPECT_EQ((*balances)[1].available, 10.5);
  EXPECT_EQ((*balances)[2].currency, "");
  for (std::string other : {R"({"balances":{}})", R"({})", "[1]"}) {
    auto r = binance_read_balances(other);
    ASSERT_TRUE(r) << other;
    EXPECT_TRUE(r->empty());
  }
}

TEST(BinanceRecords, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
  };
  const Case cases[] = {
      {R"({"lastUpdateId":1,"bids":[["100","1.5"],["99","2"]],"asks":[["101","0.1"],["102","0.2"]]})", 100, 101, 1, 1,
       "3.5", "0.30000000000000004"},
      {R"({"asks":[["101","1"]]})", std::nullopt, 101, std::nullopt, std::nullopt, "0", "1"},
      {R"({"bids":[["0","1"]],"asks":[["1","2"],["x"],7]})", 0, 1, 1, std::nullopt, "1", "2"},
      {R"({"bids":{},"asks":null})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0", "0"},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = binance_read_book(body, "BTCUSDT");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "BTCUSDT");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_FALSE(book->last_updated);
  }
}

TEST(BinanceRecords, TickerAndInstruments) {
  std::string body = R"({"bidPrice":"99.5","lastPrice":100,"highPrice":"n/a","lowPrice":"90","volume":""})";
  Ticker t = *binance_read_ticker(body, "BTCUSDT");
  EXPECT_EQ(t.pair, "BTCUSDT");
  EXPECT_EQ(t.ask, 0);
  EXPECT_EQ(t.bid, 99.5);
  EXPECT_EQ(t.last, 100);
  EXPECT_FALSE(t.high);
  EXPECT_EQ(t.low, 90);
  EXPECT_FALSE(t.volume);

  body = R"({"symbols":[
      {"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT"},
      {"symbol":"ETHUSDT","status":"BREAK","baseAsset":"ETH","quoteAsset":"USDT"},
      {"symbol":"SOLUSDT","status":"trading","baseAsset":"SOL","quoteAsset":"USDT"},
      {"symbol":"XY","status":"TRADING","baseAsset":"X","quoteAsset":""},
      {"symbol":"AB","status":"TRADING","baseAsset":"A","quoteAsset":1}]})";
  auto instruments = *binance_read_instruments(body);
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(instruments[0].symbol, "BTCUSDT");
  EXPECT_EQ(instruments[0].base, "BTC");
  EXPECT_EQ(instruments[0].quote, "USDT");
  EXPECT_EQ(instruments[0].kind, "spot");
  body = R"({"symbols":{}})";
  EXPECT_TRUE(binance_read_instruments(body)->empty());
}

// ---------------- against the loopback venue ----------------

class BinanceVenue : public test::VenueFixture {
 protected:
  BinanceVenue() : VenueFixture("binance", kNowMs) {}

  BrokerPtr broker() {
    auto b = construct_adapter(Platform::Binance, {"key-1", std::string(kSecret)}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Recomputes the signature from what arrived: the HMAC of everything before "&signature=".
  static void expect_signed(const Request& r, std::string_view params_prefix) {
    auto at = r.query.rfind("&signature=");
    ASSERT_NE(at, std::string::npos) << r.query;
    std::string signed_part = r.query.substr(0, at);
    EXPECT_EQ(signed_part, std::string(params_prefix) + "recvWindow=5000&timestamp=1700000000000");
    EXPECT_EQ(r.query.substr(at + 11), crypto::hex_lower(crypto::hmac_sha256(kSecret, signed_part)));
    ASSERT_TRUE(r.header("X-MBX-APIKEY"));
    EXPECT_EQ(*r.header("X-MBX-APIKEY"), "key-1");
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_EQ(r.body, "");
  }
};

TEST_F(BinanceVenue, PublicRequests) {
  server_.on("GET", "/api/v3/depth", Reply::json(200, R"({"bids":[["100","1"]],"asks":[["101","2"]]})"));
  server_.on("GET", "/api/v3/ticker/24hr", Reply::json(200, R"({"askPrice":"101","bidPrice":"100","lastPrice":"100.5"})"));
  server_.on("GET", "/api/v3/exchangeInfo", Reply::json(200, R"({"symbols":[]})"));
  auto b = broker();

  auto book = test::run(b->fetch_order_book("btc-usd"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->spread, 1);
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v3/depth?symbol=BTCUSDT&limit=20");
  EXPECT_FALSE(r.header("X-MBX-APIKEY"));

  auto t = test::run(b->fetch_ticker("btc-usd"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->pair, "BTCUSDT");
  EXPECT_EQ(t->last, 100.5);
  EXPECT_EQ(server_.last_request().target, "/api/v3/ticker/24hr?symbol=BTCUSDT");

  // A pair that is no symbol cannot add parameters of its own.
  (void)test::run(b->fetch_ticker("btc&limit=5"));
  EXPECT_EQ(server_.last_request().target, "/api/v3/ticker/24hr?symbol=BTC%26LIMIT%3D5");

  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/api/v3/exchangeInfo");
  EXPECT_FALSE(server_.last_request().header("X-MBX-APIKEY"));
}

TEST_F(BinanceVenue, SignedRequestsCarryVerifiableSignatures) {
  server_.on("GET", "/api/v3/account", Reply::json(200, R"({"balances":[{"asset":"BTC","free":"1","locked":"0"}]})"));
  server_.on("POST", "/api/v3/order", Reply::json(200, R"({"symbol":"BTCUSDT","orderId":28457,"status":"NEW"})"));
  server_.on("DELETE", "/api/v3/order", Reply::json(200, R"({"symbol":"BTCUSDT","orderId":1,"status":"CANCELED"})"));
  auto b = broker();

  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  expect_signed(server_.last_request(), "");

  auto placed = test::run(b->submit_order(
      {.side = "buy", .currency_pair = "btc/usd", .quantity = 0.5, .order_type = "limit", .price = 60000}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "buy", .currency_pair = "btc/usd", .quantity = 0.5, .order_type = "limit", .price = 60000}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)["orderId"], 28457);  // the whole reply
  Request post = server_.last_request();
  EXPECT_EQ(post.method, "POST");
  expect_signed(post, "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.5&timeInForce=GTC&price=60000&");

  ASSERT_TRUE(test::run(b->request_cancel("BTCUSDT:1:2")));
  Request del = server_.last_request();
  EXPECT_EQ(del.method, "DELETE");
  expect_signed(del, "symbol=BTCUSDT&orderId=1%3A2&");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->request_cancel("28457")).error(), "Binance cancel needs a 'SYMBOL:orderId' id");
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "limit"}, {})).error(),
            "limit order requires price");
  EXPECT_EQ(server_.request_count(), before);

  // A refused cancel arrives as an HTTP error and is no success.
  server_.on("DELETE", "/api/v3/order", Reply::json(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
  EXPECT_EQ(test::run(b->request_cancel("BTCUSDT:9")).error(),
            R"(Binance HTTP 400 Bad Request: {"code":-2011,"msg":"Unknown order sent."})");
}

TEST_F(BinanceVenue, OrderStatusWords) {
  server_.on("GET", "/api/v3/openOrders", Reply::json(200, R"([{"symbol":"BTCUSDT","orderId":1}])"));
  auto b = broker();
  for (std::string_view word : {"OPEN", "Pending", "live"}) {
    std::size_t before = server_.request_count();
    auto orders = test::run(b->fetch_orders(std::string(word)));
    ASSERT_TRUE(orders) << orders.error();
    EXPECT_EQ(orders->size(), 1u);
    EXPECT_EQ(server_.request_count(), before + 1) << word;
    expect_signed(server_.last_request(), "");
  }
  std::size_t before = server_.request_count();
  for (std::string_view word : {"Filled", "cancelled", "canceled", "closed"}) {
    auto orders = test::run(b->fetch_orders(std::string(word)));
    ASSERT_TRUE(orders) << word;
    EXPECT_TRUE(orders->empty());
  }
  EXPECT_EQ(test::run(b->fetch_orders("Expired")).error(), "unsupported orders status: expired");
  EXPECT_EQ(test::run(b->fetch_orders("")).error(), "unsupported orders status: ");
  EXPECT_EQ(server_.request_count(), before);

  auto found = test::run(b->find_order("1"));
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->id, "BTCUSDT:1");
}

TEST_F(BinanceVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Bad Gateway</body></html>";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in "parse: "
  };
  const Case cases[] = {
      {Reply::json(401, R"({"code":-2015,"msg":"Invalid API-key"})"),
       R"(Binance HTTP 401 Unauthorized: {"code":-2015,"msg":"Invalid API-key"})"},
      {Reply::text(502, html), "Binance HTTP 502 Bad Gateway: " + html},
      {Reply::json(429, "{}"), "Binance HTTP 429 Too Many Requests: {}"},
      {Reply::text(520, "oops"), "Binance HTTP 520 <unknown status code>: oops"},
      {Reply::json(200, ""), "Binance response parse: "},
      {Reply::text(200, html), "Binance response parse: "},
      {Reply::json(200, R"({"bids":[["1","2"])"), "Binance response parse: "},
  };
  auto b = broker();
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "BTCUSDT"));
    // The signed listing goes through the simdjson reader too; its texts are the same.
    server_.push(c.reply);
    auto orders = test::run(b->fetch_orders("open"));
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error().substr(0, c.error.size()), c.error) << orders.error();
  }
}

TEST_F(BinanceVenue, TransportFailuresGiveTheClientText) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  BinanceBroker slow("k", "s", std::move(*timed_http));
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("BTCUSDT"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/api/v3/ticker/24hr?symbol=BTCUSDT)");

  Reply cut = Reply::json(200, R"({"askPrice":"1","bidPrice":"2"})");
  cut.partial_body = 10;
  server_.push(cut);
  auto truncated = test::run(broker()->fetch_ticker("BTCUSDT"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "error decoding response body");
}

TEST_F(BinanceVenue, FactoryBuildsFromStoredEntries) {
  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("binance_secret_key", std::string(kSecret)));
  EXPECT_EQ(build_adapter(host, Platform::Binance).error(), "missing credentials for binance_api_key");
  ASSERT_TRUE(store->write("binance_api_key", "key-1"));
  auto built = build_adapter(host, Platform::Binance);
  ASSERT_TRUE(built) << built.error();
  server_.on("GET", "/api/v3/account", Reply::json(200, R"({"balances":[]})"));
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  expect_signed(server_.last_request(), "");
  EXPECT_EQ(test::run((*built)->close_position(Position{}, {})).error(), "closing perp positions is not supported for this venue");
}

}  // namespace
}  // namespace crest::broker
