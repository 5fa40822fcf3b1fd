#include "broker/bitfinex.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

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
#include "util/format.h"

namespace crest::broker {
namespace {

using test::Reply;
using test::Request;

constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr std::string_view kSecret = "bfx-secret";

// ---------------- pure pieces ----------------

TEST(BitfinexSymbol, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"btc-usd", "tBTCUSD"}, {"ETH/USDT", "tETHUSD"}, {"sol_usdc", "tSOLUSD"}, {"BTC-EUR", "tBTCEUR"},
      {"btcust", "tBTCUST"},  {"USDT", "tUSD"},        {"", "t"},               {"tBTCUSD", "tBTCUSD"},
      {"TRX-USD", "tTRXUSD"}, {"TON/USDT", "tTONUSD"}, {"ton/usdt", "tTONUSD"}, {"tTESTBTC:TESTUSD", "tTESTBTC:TESTUSD"},
  };
  for (auto [pair, symbol] : cases) EXPECT_EQ(bitfinex_symbol(pair), symbol) << pair;
}

TEST(BitfinexSign, GoldenValueAndHeaders) {
  // Golden value from `openssl dgst -sha384 -hmac bfx-secret` over "/api/v2/auth/r/wallets1700000000000{}".
  const std::string golden =
      "4019df7f410e674529a94836d86a976c353ba390c3dbdaea5b59e7ce30ebcc0886f507e167460250d3847830a4676661";
  EXPECT_EQ(bitfinex_sign(kSecret, "v2/auth/r/wallets", "1700000000000", "{}"), golden);
  EXPECT_NE(bitfinex_sign(kSecret, "v2/auth/r/wallets", "1700000000001", "{}"), golden);
  EXPECT_NE(bitfinex_sign(kSecret, "v2/auth/r/wallets", "1700000000000", "{ }"), golden);

  auto req = bitfinex_private_request("https://h", "key-1", kSecret, "v2/auth/r/wallets", "{}", 1700000000000);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://h/v2/auth/r/wallets");
  EXPECT_EQ(req.body, "{}");
  ASSERT_EQ(req.headers.size(), 4u);
  const std::pair<std::string_view, std::string_view> headers[] = {
      {"bfx-nonce", "1700000000000"}, {"bfx-apikey", "key-1"}, {"bfx-signature", golden}, {"Content-Type", "application/json"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(req.headers[i].name, headers[i].first);
    EXPECT_EQ(req.headers[i].value, headers[i].second);
  }
  EXPECT_TRUE(req.headers[1].sensitive && req.headers[2].sensitive);
}

TEST(BitfinexNonce, RisesWithAStillOrBackwardClockAndAcrossThreads) {
  test::ScopedFakeClock clock(kNowMs + 10'000'000);  // ahead of what other tests may have drawn
  std::uint64_t first = bitfinex_next_nonce();
  EXPECT_GE(first, std::uint64_t(kNowMs + 10'000'000));
  EXPECT_EQ(bitfinex_next_nonce(), first + 1);
  clock->advance_ms(-60'000);
  EXPECT_EQ(bitfinex_next_nonce(), first + 2);

  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(bitfinex_next_nonce());
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (const auto& s : seen) {
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    all.insert(s.begin(), s.end());
  }
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

TEST(BitfinexEnvelope, ErrorArrays) {
  const std::pair<std::string_view, std::string_view> failing[] = {
      {R"(["error",10020,"amount: invalid"])", "Bitfinex error 10020: amount: invalid"},
      {R"(["error"])", "Bitfinex error : "},
      {R"(["error","E1",5])", R"(Bitfinex error "E1": )"},
  };
  for (auto [body, error] : failing) {
    EXPECT_EQ(venue::parse_reply(kBitfinex, body).error(), error) << body;
    std::string fast(body);
    EXPECT_EQ(bitfinex_read_orders(fast).error(), error) << body;
  }
  for (std::string_view body : {R"(["ERROR",1])", R"({"error":1})", "5", "[]"}) {
    auto ok = venue::parse_reply(kBitfinex, body);
    ASSERT_TRUE(ok) << body;
    EXPECT_EQ(*ok, Json::parse(body));
  }
}

// ---------------- replies into records ----------------

TEST(BitfinexRecords, Wallets) {
  auto balances = bitfinex_read_wallets(Json::parse(R"([
      ["exchange","btc",0.5,0,null],["margin","BTC",3,0,3],["exchange","USD",0,0,0],
      ["exchange","ETH","2",0,"abc"],["exchange","XRP",null,0,1],["exchange","LTC",4],["exchange","SOL",1,0],
      ["exchange","ADA",1,0,"0.5"],"x"])"));
  ASSERT_EQ(balances.size(), 5u);
  EXPECT_EQ(balances[0].currency, "BTC");
  EXPECT_EQ(balances[0].balance, 0.5);
  EXPECT_EQ(balances[0].available, 0.5);
  EXPECT_EQ(balances[1].currency, "ETH");
  EXPECT_EQ(balances[1].available, 0);
  EXPECT_EQ(balances[2].available, 4);  // three items: the balance
  EXPECT_EQ(balances[3].available, 1);  // four items: the balance
  EXPECT_EQ(balances[4].available, 0.5);
  EXPECT_TRUE(bitfinex_read_wallets(Json::parse(R"({"a":1})")).empty());
}

TEST(BitfinexRecords, Ticker) {
  auto t = bitfinex_read_ticker(Json::parse("[10,1,11,2,0,0,10.5,1000,12,9]"), "tBTCUSD");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pair, "tBTCUSD");
  EXPECT_EQ(t->bid, 10);
  EXPECT_EQ(t->ask, 11);
  EXPECT_EQ(t->last, 10.5);
  EXPECT_EQ(t->volume, 1000);
  EXPECT_EQ(t->high, 12);
  EXPECT_EQ(t->low, 9);
  auto single = bitfinex_read_ticker(Json::parse("[7]"), "tX");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->bid, 7);
  EXPECT_EQ(single->ask, 0);
  EXPECT_EQ(single->high, 0);
  for (const char* body : {"[]", R"({"bid":1})"})
    EXPECT_EQ(bitfinex_read_ticker(Json::parse(body), "tX").error(), "Bitfinex ticker: empty result for tX");
}

TEST(BitfinexRecords, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
    std::size_t bids, asks;
  };
  const Case cases[] = {
      {"[[100,1,2],[101,1,-3],[99,2,0.5],[98,1,0]]", {100, 101, 1, 1, "2.50000000", "3.00000000"}, 2, 1},
      {R"([[99,1,1],[100,1,"2"],[102,1,-1],[101,1,-1],[5,1],[6,1,"x"],"row"])",
       {100, 101, 1, 1, "3.00000000", "2.00000000"}, 2, 2},
      {"[[100,1,2]]", {100, std::nullopt, std::nullopt, std::nullopt, "2.00000000", "0.00000000"}, 1, 0},
      {"[[0,1,2],[1,1,-1]]", {0, 1, 1, std::nullopt, "2.00000000", "1.00000000"}, 1, 1},
      {R"({"a":1})", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0.00000000", "0.00000000"}, 0, 0},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = bitfinex_read_book(body, "tBTCUSD");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "tBTCUSD");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_EQ(book->bids.size(), c.bids) << c.body;
    EXPECT_EQ(book->asks.size(), c.asks) << c.body;
    EXPECT_FALSE(book->last_updated);
  }
  std::string sorted = "[[99,1,1],[100,1,2],[100,1,3],[102,1,-1],[101,1,-2]]";
  auto book = bitfinex_read_book(sorted, "t");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->bids[0].quantity, 2);  // equal prices keep their reply order
  EXPECT_EQ(book->bids[1].quantity, 3);
  EXPECT_EQ(book->asks[0].price, 101);
  EXPECT_EQ(book->asks[0].quantity, 2);
}

TEST(BitfinexRecords, Orders) {
  auto row = [](std::string_view id, std::string_view time, std::string_view remaining, std::string_view amount,
                std::string_view price, std::string_view average) {
    return util::format(R"([{},null,null,"tBTCUSD",{},null,{},{},"EXCHANGE LIMIT",null,null,null,0,"ACTIVE",null,null,{},{}])",
                        id, time, remaining, amount, price, average);
  };
  std::string body = "[" + row("123456789", "999", "-0.5", "-2", "100", "0") + "," +
                     row(R"("abc")", R"("999")", "-2", "-2", "100", "101") + "," + row("1", "999.5", "1", "2", "5", "0") +
                     R"(,[],"x",[7]])";
  auto orders = bitfinex_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 5u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "123456789");
  EXPECT_FALSE(a.order_id);
  EXPECT_EQ(a.currency_pair, "tBTCUSD");
  EXPECT_EQ(a.status, "ACTIVE");
  EXPECT_EQ(a.side, "sell");
  EXPECT_EQ(a.quantity, 2);
  EXPECT_EQ(a.price, 100);
  EXPECT_EQ(a.amount, 200);
  EXPECT_EQ(a.net_amount, 200);
  EXPECT_EQ(a.fees, 0);
  EXPECT_EQ(a.filled, 1.5);
  EXPECT_EQ(a.created_at, "1970-01-01T00:00:00.999Z");
  const Order& b = (*orders)[1];
  EXPECT_EQ(b.id, "abc");
  EXPECT_EQ(b.price, 101);
  EXPECT_EQ(b.amount, 202);
  EXPECT_FALSE(b.filled);
  EXPECT_EQ(b.created_at, "");
  EXPECT_EQ((*orders)[2].side, "buy");
  EXPECT_EQ((*orders)[2].created_at, "");
  EXPECT_EQ((*orders)[2].filled, 1);
  EXPECT_EQ((*orders)[3].id, "");
  EXPECT_EQ((*orders)[3].side, "sell");  // an amount of 0
  EXPECT_EQ((*orders)[4].id, "7");
}

TEST(BitfinexRecords, Pairs) {
  auto list = bitfinex_read_pairs(
      Json::parse(R"([["BTCUSD","BTCUST","ETHBTC","TESTBTC:TESTUSD","USD","ABCXYZ",5,"",":USD","X:"]])"));
  ASSERT_EQ(list.size(), 4u);
  const std::tuple<std::string_view, std::string_view, std::string_view> want[] = {
      {"BTCUSD", "BTC", "USD"}, {"BTCUST", "BTC", "UST"}, {"ETHBTC", "ETH", "BTC"},
      {"TESTBTC:TESTUSD", "TESTBTC", "TESTUSD"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].symbol, std::get<0>(want[i]));
    EXPECT_EQ(list[i].base, std::get<1>(want[i]));
    EXPECT_EQ(list[i].quote, std::get<2>(want[i]));
    EXPECT_EQ(list[i].kind, "spot");
  }
  EXPECT_TRUE(bitfinex_read_pairs(Json::parse("[]")).empty());
  EXPECT_TRUE(bitfinex_read_pairs(Json::parse(R"(["BTCUSD"])")).empty());
}

TEST(BitfinexOrders, BodiesAndChecks) {
  EXPECT_EQ(bitfinex_order_body({.side = "sell", .currency_pair = "BTC-USDT", .quantity = 0.5, .order_type = "limit",
                                 .price = 30000})
                .value_or(""),
            R"({"amount":"-0.5","price":"30000","symbol":"tBTCUSD","type":"EXCHANGE LIMIT"})");
  EXPECT_EQ(bitfinex_order_body({.side = "Buy", .currency_pair = "eth/usd", .quantity = 0.00000001}).value_or(""),
            R"({"amount":"0.00000001","symbol":"tETHUSD","type":"EXCHANGE MARKET"})");
  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "long", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "invalid side: long"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "unsupported order type: stop"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "LIMIT"}, "limit order requires price"},
  };
  for (const auto& b : bad) EXPECT_EQ(bitfinex_order_body(b.params).error(), b.error);

  const std::pair<std::string_view, std::string_view> ids[] = {
      {" 12345 ", R"({"id":12345})"}, {"+7", R"({"id":7})"}, {"-7", R"({"id":-7})"}};
  for (auto [id, body] : ids) EXPECT_EQ(bitfinex_cancel_body(id).value_or(""), body) << id;
  for (std::string_view id : {"12a", "+", "", " 1 2", "99999999999999999999"})
    EXPECT_EQ(bitfinex_cancel_body(id).error(), util::format("Bitfinex order id must be numeric: {}", id));

  for (std::string_view w : {"", "OPEN", "live", "Pending"}) EXPECT_EQ(bitfinex_orders_path(w).value_or(""), "v2/auth/r/orders");
  for (std::string_view w : {"filled", "Closed", "Cancelled", "canceled"})
    EXPECT_EQ(bitfinex_orders_path(w).value_or(""), "v2/auth/r/orders/hist");
  EXPECT_EQ(bitfinex_orders_path("expired").error(), "unsupported orders status: expired");
}

// ---------------- against the loopback venue ----------------

class BitfinexVenue : public test::VenueFixture {
 protected:
  BitfinexVenue() : VenueFixture("bitfinex", kNowMs) {}

  BrokerPtr broker() {
    auto b = construct_adapter(Platform::Bitfinex, {"key-1", std::string(kSecret)}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Recomputes the signature from what arrived.
  static void expect_signed(const Request& r, std::string_view path, std::string_view body) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/" + std::string(path));
    EXPECT_EQ(r.body, body);
    const std::string* nonce = r.header("bfx-nonce");
    ASSERT_TRUE(nonce && r.header("bfx-signature") && r.header("bfx-apikey"));
    EXPECT_EQ(*r.header("bfx-apikey"), "key-1");
    EXPECT_EQ(*r.header("bfx-signature"),
              crypto::hex_lower(crypto::hmac_sha384(kSecret, "/api/" + std::string(path) + *nonce + r.body)));
    std::vector<std::string> ours;
    for (const auto& name : r.header_names())
      if (name.starts_with("bfx-") || name == "Content-Type") ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"bfx-nonce", "bfx-apikey", "bfx-signature", "Content-Type"}));
  }
};

TEST_F(BitfinexVenue, PublicRequests) {
  server_.on("GET", "/v2/ticker/tBTCUSD", Reply::json(200, "[1,0,2,0,0,0,1.5,0,0,0]"));
  server_.on("GET", "/v2/book/tBTCUSD/P0", Reply::json(200, "[[100,1,2],[101,1,-3]]"));
  server_.on("GET", "/v2/conf/pub:list:pair:exchange", Reply::json(200, R"([["BTCUSD"]])"));
  auto b = broker();

  auto t = test::run(b->fetch_ticker("tBTCUSD"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->last, 1.5);
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/v2/ticker/tBTCUSD");
  EXPECT_FALSE(r.header("bfx-nonce") || r.header("bfx-apikey") || r.header("bfx-signature"));
  EXPECT_EQ(r.body, "");

  auto book = test::run(b->fetch_order_book("btc-usdt"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->spread, 1);
  EXPECT_EQ(server_.last_request().target, "/v2/book/tBTCUSD/P0?len=25");

  // A pair cannot reach another path.
  (void)test::run(b->fetch_ticker("btc/../../v2/auth?x"));
  EXPECT_EQ(server_.last_request().target, "/v2/ticker/tBTC....V2AUTH%3FX");

  auto pairs = test::run(b->fetch_instruments());
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->size(), 1u);
}

TEST_F(BitfinexVenue, SignedRequestsCarryVerifiableSignatures) {
  server_.on("POST", "/v2/auth/r/wallets", Reply::json(200, R"([["exchange","BTC",1,0,1]])"));
  server_.on("POST", "/v2/auth/r/orders", Reply::json(200, "[]"));
  server_.on("POST", "/v2/auth/r/orders/hist", Reply::json(200, "[]"));
  server_.on("POST", "/v2/auth/w/order/submit", Reply::json(200, R"([1700000000000,"on-req",null,null,[]])"));
  server_.on("POST", "/v2/auth/w/order/cancel", Reply::json(200, R"([1,"oc-req"])"));
  auto b = broker();

  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  expect_signed(server_.last_request(), "v2/auth/r/wallets", "{}");
  std::string first_nonce = *server_.last_request().header("bfx-nonce");

  // Another adapter, the clock standing still: the nonce goes on rising.
  ASSERT_TRUE(test::run(broker()->fetch_orders("open")));
  expect_signed(server_.last_request(), "v2/auth/r/orders", "{}");
  EXPECT_EQ(std::stoull(*server_.last_request().header("bfx-nonce")), std::stoull(first_nonce) + 1);
  ASSERT_TRUE(test::run(b->fetch_orders("cancelled")));
  expect_signed(server_.last_request(), "v2/auth/r/orders/hist", "{}");

  auto placed = test::run(b->submit_order({.side = "buy", .currency_pair = "BTCUSD", .quantity = 1}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "buy", .currency_pair = "BTCUSD", .quantity = 1}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)[1], "on-req");  // the whole reply
  expect_signed(server_.last_request(), "v2/auth/w/order/submit",
                R"({"amount":"1","symbol":"tBTCUSD","type":"EXCHANGE MARKET"})");

  ASSERT_TRUE(test::run(b->request_cancel(" 42 ")));
  expect_signed(server_.last_request(), "v2/auth/w/order/cancel", R"({"id":42})");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->request_cancel("42; drop")).error(), "Bitfinex order id must be numeric: 42; drop");
  EXPECT_EQ(test::run(b->fetch_orders("expired")).error(), "unsupported orders status: expired");
  EXPECT_EQ(server_.request_count(), before);

  EXPECT_EQ(test::run(b->close_position(Position{}, {})).error(), "closing perp positions is not supported for this venue");
  auto candles = test::run(b->fetch_candles("BTCUSD", "1D"));
  ASSERT_TRUE(candles);
  EXPECT_TRUE(candles->empty());
}

TEST_F(BitfinexVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Bad Gateway</body></html>";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in "parse: "
  };
  const Case cases[] = {
      {Reply::json(500, R"(["error",10100,"apikey: invalid"])"),
       R"(Bitfinex HTTP 500 Internal Server Error: ["error",10100,"apikey: invalid"])"},
      {Reply::json(429, "[]"), "Bitfinex HTTP 429 Too Many Requests: []"},
      {Reply::text(502, html), "Bitfinex HTTP 502 Bad Gateway: " + html},
      {Reply::json(200, ""), "Bitfinex response parse: "},
      {Reply::text(200, html), "Bitfinex response parse: "},
      {Reply::json(200, "[[100,1,2]"), "Bitfinex response parse: "},
      {Reply::json(200, R"(["error",10020,"amount: invalid"])"), "Bitfinex error 10020: amount: invalid"},
  };
  auto b = broker();
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "tBTCUSD"));
    server_.push(c.reply);
    auto orders = test::run(b->fetch_orders("open"));
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error().substr(0, c.error.size()), c.error) << orders.error();
    EXPECT_EQ(orders.error().find(kSecret), std::string::npos);
  }
  server_.push(Reply::json(200, ""));
  EXPECT_EQ(test::run(b->fetch_balances()).error().substr(0, 25), "Bitfinex response parse: ");
}

TEST_F(BitfinexVenue, TransportFailuresAndFactory) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  BitfinexBroker slow("k", "s", std::move(*timed_http));
  server_.push(Reply::json(200, "[]").after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("BTCUSD"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/v2/ticker/tBTCUSD)");

  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("bitfinex_secret_key", std::string(kSecret)));
  EXPECT_EQ(build_adapter(host, Platform::Bitfinex).error(), "missing credentials for bitfinex_api_key");
  ASSERT_TRUE(store->write("bitfinex_api_key", "key-1"));
  auto built = build_adapter(host, Platform::Bitfinex);
  ASSERT_TRUE(built) << built.error();
  server_.on("POST", "/v2/auth/r/wallets", Reply::json(200, "[]"));
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  expect_signed(server_.last_request(), "v2/auth/r/wallets", "{}");
}

}  // namespace
}  // namespace crest::broker
