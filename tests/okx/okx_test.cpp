#include "broker/okx.h"

#include <gtest/gtest.h>

#include "broker/factory.h"
#include "crypto/crypto.h"
#include "app/headless_host.h"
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
constexpr std::string_view kNowText = "2023-11-14T22:13:20.000Z";

// ---------------- pure pieces ----------------

TEST(OkxInstId, MapsPairsToInstrumentIds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"btcusd", "BTC-USDT"},    {"btc/usd", "BTC-USD"},    {"eth/usdc", "ETH-USDC"},
      {"BTCUSDT", "BTC-USDT"},   {"ETHUSDC", "ETH-USDC"},   {"ethbtc", "ETH-BTC"},
      {"USDT", "USDT"},          {"solperp", "SOLPERP"},    {"", ""},
      {" BTC-USDT-SWAP ", "BTC-USDT-SWAP"}, {"\u00a0btc-usd\u3000", "BTC-USD"}, {"USD", "USD"},
  };
  for (auto [pair, id] : cases) EXPECT_EQ(okx_inst_id(pair), id) << pair;
}

TEST(OkxEnvironment, OnlyDemoInAnyCaseSwitchesDemoOn) {
  for (std::string_view env : {"demo", "Demo", "DEMO"}) EXPECT_TRUE(okx_is_demo(env)) << env;
  for (std::string_view env : {"demo ", "production", "", "dem0", "demos"}) EXPECT_FALSE(okx_is_demo(env)) << env;
}

TEST(OkxReaders, JsonMillis) {
  const std::pair<const char*, std::string_view> cases[] = {
      {R"("1700000000000")", kNowText},
      {"1700000000000", kNowText},
      {"1700000000000.0", "1970-01-01T00:00:00.000Z"},
      {"1.7e12", "1970-01-01T00:00:00.000Z"},
      {R"("abc")", "1970-01-01T00:00:00.000Z"},
      {R"("")", "1970-01-01T00:00:00.000Z"},
      {"null", "1970-01-01T00:00:00.000Z"},
      {R"("-1")", "1969-12-31T23:59:59.999Z"},
      {R"("+1700000000000")", kNowText},
      {"18446744073709551615", "1970-01-01T00:00:00.000Z"},
      {R"("99999999999999999999")", "1970-01-01T00:00:00.000Z"},
      {R"("999999999999999999")", ""},
  };
  for (auto [json, text] : cases) EXPECT_EQ(json_millis(Json::parse(json)), text) << json;
}

TEST(OkxReaders, CandleRows) {
  auto row = okx_candle_row(Json::parse(R"(["1700000000500","1","2.5","0.5","abc","9"])"));
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (Candle{1700000000.5, 1, 2.5, 0.5, 0}));
  for (const char* bad : {R"(["1700000000000","1","2","3"])", R"([1700000000000,"1","2","3","4"])",
                          R"(["x","1","2","3","4"])", R"({"ts":"1"})"}) {
    EXPECT_FALSE(okx_candle_row(Json::parse(bad))) << bad;
  }
}

TEST(OkxReaders, BookLevelsSkipShortAndNonArrayLevels) {
  auto levels = parse_book_levels(Json::parse(R"([["100.5","2","0","1"],["1"],{"px":"1"},["abc","0"],[3,4]])"));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].price, 100.5);
  EXPECT_EQ(levels[0].quantity, 2);
  EXPECT_EQ(levels[1].price, 0);  // a price that does not parse is 0, the level is kept
  EXPECT_EQ(levels[2].quantity, 4);
  EXPECT_TRUE(parse_book_levels(Json::parse(R"({"a":1})")).empty());
}

TEST(OkxSign, GoldenValueAndExactPrehash) {
  // Independently computed: base64(HMAC-SHA256("okx-secret", ts + "GET" + path)).
  EXPECT_EQ(okx_sign("okx-secret", kNowText, "GET", "/api/v5/account/balance", ""),
            "KzoL7EXzaeDYjvV0aKuN/zgHl51VNo4isfB++yCxZEY=");
  std::string body = R"({"instId":"BTC-USDT"})";
  EXPECT_EQ(okx_sign("k", "t", "POST", "/p", body),
            crypto::base64_encode(crypto::hmac_sha256("k", "tPOST/p" + body)));
}

TEST(OkxRequest, HeaderOrderAndDemoHeader) {
  OkxCredentials creds{"key", "secret", "pass"};
  auto signed_req = okx_request("https://h", "GET", "/api/v5/account/balance", "", true, &creds, kNowText);
  EXPECT_EQ(signed_req.url, "https://h/api/v5/account/balance");
  std::vector<std::string> names;
  for (const auto& h : signed_req.headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                             "OK-ACCESS-PASSPHRASE", "Content-Type", "x-simulated-trading"}));
  for (const auto& h : signed_req.headers) {
    bool secret = h.name == "OK-ACCESS-KEY" || h.name == "OK-ACCESS-SIGN" || h.name == "OK-ACCESS-PASSPHRASE";
    EXPECT_EQ(h.sensitive, secret) << h.name;
  }
  auto public_live = okx_request("https://h", "GET", "/x", "", false, nullptr, "");
  EXPECT_TRUE(public_live.headers.empty());
}

TEST(OkxEnvelope, ErrorTexts) {
  struct Case {
    const char* reply;
    bool post;
    std::string_view error;  // empty: passes
  };
  const Case cases[] = {
      {R"({"code":"0","data":[]})", false, ""},
      {R"({"code":"0","data":[{"sCode":"51008","sMsg":"x"}]})", true, ""},  // items are the callers' business
      {R"({"code":"51000","msg":"Parameter error"})", false, "OKX error 51000: Parameter error"},
      {R"({"code":0,"msg":"m"})", false, "OKX error ?: m"},
      {R"({"data":[]})", false, "OKX error ?: unknown"},
      {R"([1,2])", false, "OKX error ?: unknown"},
      {R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Insufficient balance"}]})", true,
       "OKX error 1:  — sCode 51008: Insufficient balance"},
      {R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Insufficient balance"}]})", false, "OKX error 1: "},
      {R"({"code":"1","msg":"m","data":[{"sCode":51008,"sMsg":"s"}]})", true, "OKX error 1: m — sCode : s"},
      {R"({"code":"1","msg":"m","data":[{"sCode":"2","sMsg":""}]})", true, "OKX error 1: m"},
  };
  for (const auto& c : cases) {
    auto r = venue::parse_reply(c.post ? kOkxPost : kOkxGet, c.reply);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.reply << " " << r.error();
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error(), c.error) << c.reply;
    }
  }
}

TEST(OkxOrders, StatusWordsChoosePaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"OPEN", "/api/v5/trade/orders-pending?instType=SPOT"},
      {"Live", "/api/v5/trade/orders-pending?instType=SPOT"},
      {"", "/api/v5/trade/orders-pending?instType=SPOT"},
      {"pending", "/api/v5/trade/orders-pending?instType=SPOT"},
      {"filled", "/api/v5/trade/orders-history?instType=SPOT&state=filled"},
      {"canceled", "/api/v5/trade/orders-history?instType=SPOT&state=canceled"},
      {"Cancelled", "/api/v5/trade/orders-history?instType=SPOT&state=canceled"},
  };
  for (auto [status, path] : cases) EXPECT_EQ(okx_orders_path(status).value_or("?"), path) << status;
  EXPECT_EQ(okx_orders_path("ALL").error(), "unsupported orders status: all");
}

TEST(OkxOrders, OrderBodies) {
  auto market = okx_order_body({.side = "SELL", .currency_pair = "btcusdt", .quantity = 0.001, .order_type = "Market"});
  ASSERT_TRUE(market);
  EXPECT_EQ(market->dump(),
            R"({"instId":"BTC-USDT","ordType":"market","side":"sell","sz":"0.001","tdMode":"cash","tgtCcy":"base_ccy"})");
  auto limit = okx_order_body({.side = "buy", .currency_pair = "ETH/USDC", .quantity = 2, .order_type = "limit", .price = 2500.5});
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->dump(), R"({"instId":"ETH-USDC","ordType":"limit","px":"2500.5","side":"buy","sz":"2","tdMode":"cash"})");
  auto priced_market = okx_order_body({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1, .price = 0.0000001});
  ASSERT_TRUE(priced_market);
  EXPECT_EQ((*priced_market)["px"], "0.0000001");

  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "hold", .currency_pair = "x", .quantity = 1, .order_type = "bogus"}, "invalid side: hold"},
      {{.side = "Buy", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "unsupported order type: Stop"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "LIMIT"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "x", .quantity = std::nan(""), .order_type = "market"},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& b : bad) EXPECT_EQ(okx_order_body(b.params).error(), b.error);
}

TEST(OkxRecords, Ticker) {
  std::string body = R"({"code":"0","data":[{"askPx":"","bidPx":"99.5","last":100,"high24h":"","low24h":"90","vol24h":"x"}]})";
  auto t = okx_read_ticker(body, "BTC-USDT");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pair, "BTC-USDT");
  EXPECT_EQ(t->ask, 0);
  EXPECT_EQ(t->bid, 99.5);
  EXPECT_EQ(t->last, 100);
  EXPECT_FALSE(t->high);
  EXPECT_EQ(t->low, 90);
  EXPECT_FALSE(t->volume);
  std::string empty = R"({"code":"0","data":[]})";
  EXPECT_EQ(okx_read_ticker(empty, "X-Y").error(), "OKX ticker: empty data for X-Y");
}

TEST(OkxRecords, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
    std::optional<std::string> updated;
    std::size_t bids, asks;
  };
  const Case cases[] = {
      {R"({"code":"0","data":[{"bids":[["100","0.1"],["99","0.2"],["98","0.3"]],"asks":[["101","1.5"]],"ts":"1700000000000"}]})",
       100, 101, 1, 1, "0.60000000", "1.50000000", std::string(kNowText), 3, 1},
      {R"({"code":"0","data":[{"asks":[["1","2"]],"ts":1700000000000}]})", std::nullopt, 1, std::nullopt, std::nullopt,
       "0.00000000", "2.00000000", std::nullopt, 0, 1},
      {R"({"code":"0","data":[{"bids":[["0","1"]],"asks":[["1","2",0,"4"],["x"],{"p":1}]}]})", 0, 1, 1, std::nullopt,
       "1.00000000", "2.00000000", std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = okx_read_book(body, "BTC-USDT");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "BTC-USDT");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_EQ(book->last_updated, c.updated) << c.body;
    EXPECT_EQ(book->bids.size(), c.bids);
    EXPECT_EQ(book->asks.size(), c.asks);
  }
  for (std::string body : {R"({"code":"0","data":[]})", R"({"code":"0"})", R"({"code":"0","data":{}})"}) {
    EXPECT_EQ(okx_read_book(body, "BTC-USDT").error(), "OKX books: empty data for BTC-USDT") << body;
  }
  std::string venue_error = R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})";
  EXPECT_EQ(okx_read_book(venue_error, "X").error(), "OKX error 51001: Instrument ID does not exist");
}

TEST(OkxRecords, Balances) {
  std::string body = R"({"code":"0","data":[{"details":[
      {"ccy":"BTC","eq":"1.5","availBal":"1.25"},
      {"ccy":"","eq":"3"},
      {"eq":"4"},
      {"ccy":"USDT","eq":"0","availBal":""},
      {"ccy":7,"eq":"1"}]},{"details":[{"ccy":"ETH","eq":"9"}]}]})";
  auto balances = okx_read_balances(body);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 2u);
  EXPECT_EQ((*balances)[0].currency, "BTC");
  EXPECT_EQ((*balances)[0].balance, 1.5);
  EXPECT_EQ((*balances)[0].available, 1.25);
  EXPECT_EQ((*balances)[1].currency, "USDT");
  EXPECT_EQ((*balances)[1].balance, 0);
  EXPECT_EQ((*balances)[1].available, 0);
  for (std::string empty : {R"({"code":"0","data":[]})", R"({"code":"0","data":[{"details":{}}]})", R"({"code":"0"})"}) {
    auto r = okx_read_balances(empty);
    ASSERT_TRUE(r) << empty;
    EXPECT_TRUE(r->empty()) << empty;
  }
}

TEST(OkxRecords, Orders) {
  std::string body = R"({"code":"0","data":[
      {"ordId":"1","clOrdId":"c1","state":"partially_filled","side":"buy","instId":"BTC-USDT",
       "accFillSz":"0.5","avgPx":"100","sz":"1","px":"90","fee":"-0.05","cTime":"1700000000000"},
      {"ordId":"2","clOrdId":"","state":"live","side":"sell","instId":"ETH-USDT",
       "accFillSz":"0","avgPx":"","sz":"1","px":"90","fee":"0"},
      7]})";
  auto orders = okx_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 3u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "1");
  EXPECT_EQ(a.order_id, "c1");
  EXPECT_EQ(a.status, "partially_filled");
  EXPECT_EQ(a.currency_pair, "BTC-USDT");
  EXPECT_DOUBLE_EQ(a.amount, 50);
  EXPECT_DOUBLE_EQ(a.fees, 0.05);
  EXPECT_DOUBLE_EQ(a.net_amount, 49.95);
  EXPECT_EQ(a.filled, 0.5);
  EXPECT_EQ(a.created_at, kNowText);
  const Order& b = (*orders)[1];
  EXPECT_FALSE(b.order_id);
  EXPECT_DOUBLE_EQ(b.amount, 90);
  EXPECT_FALSE(b.filled);
  EXPECT_EQ(b.created_at, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ((*orders)[2].id, "");  // no element is skipped, whatever its shape
}

TEST(OkxRecords, CandlesOldestFirstStable) {
  std::string body = R"({"code":"0","data":[
      ["1700000120000","3","3","3","3"],["1700000060000","2","2","2","2"],[1700000000000,"9","9","9","9"],
      ["1700000060000","2.5","2","2","2"],["1700000000000","1","1","1","1"]]})";
  auto read = okx_read_candles(body);
  ASSERT_TRUE(read) << read.error();
  const auto& candles = *read;
  ASSERT_EQ(candles.size(), 4u);
  EXPECT_EQ(candles[0][0], 1700000000);
  EXPECT_EQ(candles[1][1], 2);
  EXPECT_EQ(candles[2][1], 2.5);
  EXPECT_EQ(candles[3][0], 1700000120);
  std::string not_list = R"({"code":"0","data":{}})";
  EXPECT_TRUE(okx_read_candles(not_list)->empty());
}

TEST(OkxRecords, FundingPositionsInstruments) {
  std::string body = R"({"code":"0","data":[{"fundingRate":"0.0001","nextFundingTime":"1700000000000"}]})";
  auto rate = *okx_read_funding_rate(body, "BTC-USDT-SWAP");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->rate, 0.0001);
  EXPECT_EQ(rate->next_funding_time, kNowMs);
  body = R"({"code":"0","data":[{"fundingRate":1,"nextFundingTime":1700000000000}]})";
  auto numeric = *okx_read_funding_rate(body, "X");
  ASSERT_TRUE(numeric);
  EXPECT_FALSE(numeric->next_funding_time);
  body = R"({"code":"0","data":[]})";
  EXPECT_FALSE(*okx_read_funding_rate(body, "X"));

  body = R"({"code":"0","data":[
      {"instId":"BTC-USDT-SWAP","pos":"-2","posSide":"net","lever":"5","notionalUsd":"1000","margin":"","imr":"",
       "avgPx":"50000","markPx":"49000","upl":"-12.5"},
      {"instId":"ETH-USDT-SWAP","pos":"3","posSide":"short","lever":"","notionalUsd":"1000","margin":"","imr":""},
      {"instId":"A","pos":""},{"instId":"B","pos":"0"},{"instId":"C","pos":2,"imr":"7"}]})";
  auto positions = *okx_read_positions(body);
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[0].side, "short");
  EXPECT_EQ(positions[0].size, 2);
  EXPECT_EQ(positions[0].margin_usd, 200);
  EXPECT_EQ(positions[0].entry, 50000);
  EXPECT_EQ(positions[0].pnl_usd, -12.5);
  EXPECT_EQ(positions[1].side, "short");  // posSide wins over the sign
  EXPECT_FALSE(positions[1].margin_usd);
  EXPECT_EQ(positions[2].side, "long");
  EXPECT_EQ(positions[2].margin_usd, 7);

  body = R"({"code":"0","data":[
      {"instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT"},
      {"instId":"ETH-USDT","baseCcy":"ETH","quoteCcy":"USDT","state":"suspend"},
      {"instId":"SOL-USDT","baseCcy":"SOL","quoteCcy":"USDT","state":"live"},
      {"instId":"X-Y","baseCcy":"","quoteCcy":"Y"}]})";
  auto instruments = *okx_read_instruments(body);
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "BTC-USDT");
  EXPECT_EQ(instruments[0].kind, "spot");
  EXPECT_EQ(instruments[1].base, "SOL");
}

TEST(OkxClose, MatchesTheVenuePositionAndBuildsTheBody) {
  Json reply = Json::parse(R"({"data":[
      {"instId":"BTC-USDT-SWAP","pos":"1","posSide":"short","mgnMode":"isolated"},
      {"instId":"BTC-USDT-SWAP","pos":"0","posSide":"net"},
      {"instId":"BTC-USDT-SWAP","pos":"2","posSide":"net"}]})");
  Position longp{.pair = "btc-usdt-swap", .side = "long", .size = 2};
  auto body = okx_close_body(reply, longp, "BTC-USDT-SWAP");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->dump(), R"({"autoCxl":true,"instId":"BTC-USDT-SWAP","mgnMode":"cross"})");
  Position shortp{.pair = "BTC-USDT-SWAP", .side = "short"};
  EXPECT_EQ(okx_close_body(reply, shortp, "BTC-USDT-SWAP")->dump(),
            R"({"autoCxl":true,"instId":"BTC-USDT-SWAP","mgnMode":"isolated","posSide":"short"})");
  EXPECT_EQ(okx_close_body(reply, longp, "ETH-USDT-SWAP").error(), "OKX close: no open long position for ETH-USDT-SWAP");
  EXPECT_EQ(okx_close_body(Json::parse(R"({"data":[{"instId":"X","pos":"1","posSide":"short"}]})"), longp, "X").error(),
            "OKX close: no open long position for X");
}

// ---------------- against the loopback venue ----------------

class OkxVenue : public test::VenueFixture {
 protected:
  OkxVenue() : VenueFixture("okx", kNowMs) {}

  BrokerPtr broker(std::string environment = "live") {
    auto b = construct_adapter(Platform::Okx, {"key-1", "okx-secret", "pass-1", environment}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Checks the request's signature by recomputing it from what arrived.
  static void expect_signed(const Request& r) {
    ASSERT_TRUE(r.header("OK-ACCESS-SIGN"));
    ASSERT_TRUE(r.header("OK-ACCESS-TIMESTAMP"));
    EXPECT_EQ(*r.header("OK-ACCESS-TIMESTAMP"), kNowText);
    std::string prehash = *r.header("OK-ACCESS-TIMESTAMP") + r.method + r.target + r.body;
    EXPECT_EQ(*r.header("OK-ACCESS-SIGN"), crypto::base64_encode(crypto::hmac_sha256("okx-secret", prehash)));
    EXPECT_EQ(*r.header("OK-ACCESS-KEY"), "key-1");
    EXPECT_EQ(*r.header("OK-ACCESS-PASSPHRASE"), "pass-1");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
  }
};

constexpr const char* kTicker = R"({"code":"0","data":[{"askPx":"101","bidPx":"100","last":"100.5"}]})";

TEST_F(OkxVenue, DemoHeaderOnlyInDemoMode) {
  server_.on("GET", "/api/v5/market/ticker", Reply::json(200, kTicker));
  auto t = test::run(broker("Demo")->fetch_ticker("btc/usdt"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->pair, "BTC-USDT");
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v5/market/ticker?instId=BTC-USDT");
  ASSERT_TRUE(r.header("x-simulated-trading"));
  EXPECT_EQ(*r.header("x-simulated-trading"), "1");
  EXPECT_FALSE(r.header("OK-ACCESS-KEY"));

  ASSERT_TRUE(test::run(broker("production")->fetch_ticker("BTC-USDT")));
  EXPECT_FALSE(server_.last_request().header("x-simulated-trading"));
}

TEST_F(OkxVenue, PublicRequestsEncodeTheirQueries) {
  server_.fallback([](const Request&) { return Reply::json(200, R"({"code":"0","data":[]})"); });
  auto b = broker();
  ASSERT_TRUE(test::run(b->fetch_candles("btcusdt", "1D")));
  EXPECT_EQ(server_.last_request().target, "/api/v5/market/candles?instId=BTC-USDT&bar=15m&limit=300");
  ASSERT_TRUE(test::run(b->fetch_candles("btcusdt", "1d")));
  EXPECT_EQ(server_.last_request().query_param("bar"), "1H");
  (void)test::run(b->fetch_order_book("a&b=c"));
  EXPECT_EQ(server_.last_request().target, "/api/v5/market/books?instId=A%26B%3DC&sz=20");
  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/api/v5/public/instruments?instType=SPOT");

  std::size_t before = server_.request_count();
  auto none = test::run(b->fetch_funding_rate("BTC-USDT"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(server_.request_count(), before);  // only swaps have a funding rate
  ASSERT_TRUE(test::run(b->fetch_funding_rate("btc-usdt-swap")));
  EXPECT_EQ(server_.last_request().target, "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP");
}

TEST_F(OkxVenue, SignedGetAndPostCarryVerifiableSignatures) {
  server_.on("GET", "/api/v5/account/balance",
             Reply::json(200, R"({"code":"0","data":[{"details":[{"ccy":"BTC","eq":"1","availBal":"1"}]}]})"));
  server_.on("POST", "/api/v5/trade/order",
             Reply::json(200, R"({"code":"0","msg":"","data":[{"ordId":"42","sCode":"0","sMsg":""}]})"));
  auto b = broker("demo");
  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  Request get = server_.last_request();
  expect_signed(get);
  EXPECT_EQ(get.body, "");
  std::vector<std::string> names;
  for (const auto& [name, value] : get.headers) {
    if (name.starts_with("OK-") || name == "Content-Type" || name == "x-simulated-trading") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"OK-ACCESS-KEY", "OK-ACCESS-SIGN", "OK-ACCESS-TIMESTAMP",
                                             "OK-ACCESS-PASSPHRASE", "Content-Type", "x-simulated-trading"}));

  auto placed = test::run(b->submit_order({.side = "BUY", .currency_pair = "btcusdt", .quantity = 0.5}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "BUY", .currency_pair = "btcusdt", .quantity = 0.5}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)["ordId"], "42");
  Request post = server_.last_request();
  expect_signed(post);
  EXPECT_EQ(post.body, R"({"instId":"BTC-USDT","ordType":"market","side":"buy","sz":"0.5","tdMode":"cash","tgtCcy":"base_ccy"})");
}

TEST_F(OkxVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Bad Gateway</body></html>";
  struct Case {
    Reply reply;
    std::string error_prefix;
  };
  const Case cases[] = {
      {Reply::text(502, html), "OKX HTTP 502 Bad Gateway: " + html},
      {Reply::json(429, R"({"code":"50011","msg":"Too Many Requests"})"),
       R"(OKX HTTP 429 Too Many Requests: {"code":"50011","msg":"Too Many Requests"})"},
      {Reply::text(520, "oops"), "OKX HTTP 520 <unknown status code>: oops"},
      {Reply::text(200, html), "OKX response parse error: "},
      {Reply::json(200, ""), "OKX response parse error: "},
      {Reply::json(200, R"({"code":"0","data":[{"askPx":"1")"), "OKX response parse error: "},
      {Reply::json(200, R"({"code":"51000","msg":"Parameter error"})"), "OKX error 51000: Parameter error"},
  };
  auto b = broker();
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto t = test::run(b->fetch_ticker("BTC-USDT"));
    ASSERT_FALSE(t) << c.error_prefix;
    EXPECT_TRUE(t.error().starts_with(c.error_prefix)) << t.error();
    if (c.error_prefix.ends_with("parse error: ")) {
      EXPECT_TRUE(t.error().ends_with(" — body: " + c.reply.body)) << t.error();
    }
    // The book goes through the simdjson reader; its texts are the same.
    server_.push(c.reply);
    auto book = test::run(b->fetch_order_book("BTC-USDT"));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().substr(0, c.error_prefix.size()), c.error_prefix) << book.error();
    if (c.error_prefix.ends_with("parse error: ")) {
      EXPECT_EQ(book.error(), t.error());
    }
  }
}

TEST_F(OkxVenue, TransportFailuresGiveTheClientText) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  OkxBroker slow({"k", "s", "p"}, false, std::move(*timed_http));
  server_.push(Reply::json(200, kTicker).after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("BTC-USDT"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/api/v5/market/ticker?instId=BTC-USDT)");

  Reply cut = Reply::json(200, kTicker);
  cut.partial_body = 10;
  server_.push(cut);
  auto truncated = test::run(broker()->fetch_ticker("BTC-USDT"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "error decoding response body");

  server_.push(Reply::close());
  auto closed = test::run(broker()->fetch_ticker("BTC-USDT"));
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("error sending request for url (")) << closed.error();
}

// The venue reads the order on the connection kept from the call before, then drops it unanswered: the
// order is never sent a second time, and the caller is told the send failed.
TEST_F(OkxVenue, AnOrderDroppedUnansweredIsNeverSentAgain) {
  server_.on("GET", "/api/v5/account/balance", Reply::json(200, R"({"code":"0","data":[{"details":[]}]})"));
  server_.on("POST", "/api/v5/trade/order", Reply::close());
  auto b = broker("demo");
  Result<std::vector<Balance>> warm = fail("not run");
  Result<Json> placed = fail("not run");
  test::run([&]() -> boost::asio::awaitable<void> {
    warm = co_await b->fetch_balances();
    OrderParams order{.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1};
    LastLook none;
    placed = co_await b->submit_order(std::move(order), std::move(none));
  }());
  ASSERT_TRUE(warm) << warm.error();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "error sending request for url (" + server_.base_url() + "/api/v5/trade/order)");
  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/api/v5/trade/order");
  EXPECT_EQ(reqs[1].connection, reqs[0].connection);
}

TEST_F(OkxVenue, OrderActionsCheckItemCodes) {
  auto b = broker();
  server_.push(Reply::json(200, R"({"code":"0","data":[{"ordId":"","sCode":"51008","sMsg":"Insufficient balance"}]})"));
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1}, {})).error(),
            "OKX place_order rejected 51008: Insufficient balance");
  server_.push(Reply::json(200, R"({"code":"0","data":[{"ordId":""}]})"));
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1}, {})).error(),
            "OKX place_order rejected : unknown");
  server_.push(Reply::json(200, R"({"code":"0","data":[]})"));
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1}, {})).error(),
            "OKX place_order: empty data");
  server_.push(Reply::json(200, R"({"code":"1","msg":"","data":[{"sCode":"51008","sMsg":"Insufficient balance"}]})"));
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1}, {})).error(),
            "OKX error 1:  — sCode 51008: Insufficient balance");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->submit_order({.side = "buy", .currency_pair = "BTC-USDT", .quantity = 1, .order_type = "limit"}, {})).error(),
            "limit order requires price");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(OkxVenue, CancelLooksUpTheInstrumentFirst) {
  const char* pending = R"({"code":"0","data":[{"ordId":"7","instId":"ETH-USDT"},{"ordId":"8","instId":"BTC-USDT"}]})";
  server_.on("GET", "/api/v5/trade/orders-pending", Reply::json(200, pending));
  auto b = broker();

  server_.on("POST", "/api/v5/trade/cancel-order", Reply::json(200, R"({"code":"0","data":[{"ordId":"8","sCode":"0"}]})"));
  auto ok = test::run(b->request_cancel("8"));
  ASSERT_TRUE(ok) << ok.error();
  Request cancel = server_.last_request();
  expect_signed(cancel);
  EXPECT_EQ(cancel.body, R"({"instId":"BTC-USDT","ordId":"8"})");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->request_cancel("9")).error(), "OKX cancel_order: ordId 9 not found in open orders");
  EXPECT_EQ(server_.request_count(), before + 1);  // the lookup only

  server_.on("POST", "/api/v5/trade/cancel-order",
             Reply::json(200, R"({"code":"0","data":[{"ordId":"8","sCode":"51400","sMsg":"Cancellation failed"}]})"));
  EXPECT_EQ(test::run(b->request_cancel("8")).error(), "OKX cancel_order rejected 51400: Cancellation failed");
  server_.on("POST", "/api/v5/trade/cancel-order", Reply::json(200, R"({"code":"0","data":[]})"));
  EXPECT_EQ(test::run(b->request_cancel("8")).error(), "OKX cancel_order: empty data");
}

TEST_F(OkxVenue, ClosePositionFailsWhenTheVenueRefusesAnItem) {
  server_.on("GET", "/api/v5/account/positions",
             Reply::json(200, R"({"code":"0","data":[{"instId":"BTC-USDT-SWAP","pos":"1","posSide":"net","mgnMode":"cross"}]})"));
  auto b = broker();
  Position p{.pair = "BTC-USDT-SWAP", .side = "long", .size = 1};

  const char* done = R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT-SWAP","posSide":"net"}]})";
  server_.on("POST", "/api/v5/trade/close-position", Reply::json(200, done));
  auto ok = test::run(b->close_position(p, {}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(done));
  Request post = server_.last_request();
  expect_signed(post);
  EXPECT_EQ(post.body, R"({"autoCxl":true,"instId":"BTC-USDT-SWAP","mgnMode":"cross"})");

  server_.on("POST", "/api/v5/trade/close-position",
             Reply::json(200, R"({"code":"0","data":[{"instId":"BTC-USDT-SWAP","sCode":"51023","sMsg":"Position does not exist"}]})"));
  EXPECT_EQ(test::run(b->close_position(p, {})).error(), "OKX close_position rejected 51023: Position does not exist");
  // Its last look refuses after the positions read: the close is not written.
  expect_held_back([&](LastLook look) { return b->close_position(p, std::move(look)); }, 1);
  EXPECT_EQ(server_.last_request().method, "GET");
}

TEST_F(OkxVenue, OrderListingsAndPositions) {
  server_.on("GET", "/api/v5/trade/orders-history",
             Reply::json(200, R"({"code":"0","data":[{"ordId":"5","state":"filled","sz":"1","px":"2"}]})"));
  server_.on("GET", "/api/v5/account/positions", Reply::json(200, R"({"code":"0","data":[{"instId":"X","pos":"-1"}]})"));
  auto b = broker();
  auto orders = test::run(b->fetch_orders("filled"));
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].amount, 2);
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v5/trade/orders-history?instType=SPOT&state=filled");
  expect_signed(r);
  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->fetch_orders("all")).error(), "unsupported orders status: all");
  EXPECT_EQ(server_.request_count(), before);

  auto positions = test::run(b->fetch_positions());
  ASSERT_TRUE(positions);
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].side, "short");
  expect_signed(server_.last_request());
}

TEST_F(OkxVenue, FactoryBuildsFromStoredEntriesDemoWhenNoEnvironment) {
  test::ScopedFakeCredentials store;
  ASSERT_TRUE(store->write("okx_api_key", "key-1"));
  ASSERT_TRUE(store->write("okx_secret_key", "okx-secret"));
  ASSERT_TRUE(store->write("okx_passphrase", "pass-1"));
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  server_.on("GET", "/api/v5/account/positions", Reply::json(200, R"({"code":"0","data":[]})"));

  auto demo = build_adapter(host, Platform::Okx);
  ASSERT_TRUE(demo) << demo.error();
  ASSERT_TRUE(test::run((*demo)->fetch_positions()));
  expect_signed(server_.last_request());
  EXPECT_TRUE(server_.last_request().header("x-simulated-trading"));

  ASSERT_TRUE(store->write("okx_environment", "live"));
  auto live = build_adapter(host, Platform::Okx);
  ASSERT_TRUE(live) << live.error();
  ASSERT_TRUE(test::run((*live)->fetch_positions()));
  EXPECT_FALSE(server_.last_request().header("x-simulated-trading"));
}

}  // namespace
}  // namespace crest::broker
