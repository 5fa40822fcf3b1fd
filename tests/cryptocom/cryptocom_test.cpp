#include "broker/cryptocom.h"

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
constexpr std::string_view kSecret = "cdc-secret";

// ---------------- pure pieces ----------------

TEST(CryptocomInstrumentName, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"btcusdt", "BTC_USDT"},      {" eth-usdt-swap ", "ETHUSD-PERP"}, {"BTC_USDT", "BTC_USDT"},
      {"BTCUSD-PERP", "BTCUSD-PERP"}, {"btcusd", "BTC_USDT"},         {"ETHBTC", "ETH_BTC"},
      {"SOLUSDC", "SOL_USDC"},      {"USDT", "USDT"},                 {"BTC", "BTC"},
      {"eth/usd", "ETH/_USDT"},     {"cro-eth", "CRO-_ETH"},          {"ADAEUR", "ADAEUR"},
      {"", ""},
  };
  for (auto [pair, name] : cases) EXPECT_EQ(cryptocom_instrument_name(pair), name) << pair;
}

TEST(CryptocomSign, ParameterStringAndGoldenValue) {
  EXPECT_EQ(cryptocom_param_string(Json{{"order_id", "123"}, {"instrument_name", "BTC_USDT"}}),
            "instrument_nameBTC_USDTorder_id123");
  EXPECT_EQ(cryptocom_param_string(Json{{"b", nullptr}, {"a", 5}, {"c", true}, {"d", Json::array({1, "x"})},
                                        {"e", Json{{"z", 1}, {"y", "q\""}}}}),
            R"(a5ctrued[1,"x"]e{"y":"q\"","z":1})");
  EXPECT_EQ(cryptocom_param_string(Json::object()), "");
  EXPECT_EQ(cryptocom_param_string(Json::array({1})), "");

  auto close = cryptocom_close_params({.pair = "BTCUSD-PERP", .side = "long", .size = 0.5});
  ASSERT_TRUE(close) << close.error();
  EXPECT_EQ(cryptocom_param_string(*close), "instrument_nameBTCUSD-PERPquantity0.5reduce_onlytruesideSELLtypeMARKET");

  // Golden value from `openssl dgst -sha256 -hmac secret` over
  // "private/get-order-detail11tokenorder_id532874213241587846358253".
  EXPECT_EQ(cryptocom_sign("token", "secret", "private/get-order-detail", 11, 1587846358253,
                           Json{{"order_id", "53287421324"}}),
            "d44c76f81bbbb34aad2eb40895439e6130a5bf4701f8712c7fada9e9a881b0b9");
  // Empty parameters: method, id, key and nonce run together.
  EXPECT_EQ(cryptocom_sign("k", "s", "private/user-balance", 7, 9, Json::object()),
            crypto::hex_lower(crypto::hmac_sha256("s", "private/user-balance7k9")));
}

TEST(CryptocomSign, RequestShape) {
  auto req = cryptocom_private_request("https://h/exchange/v1", "key-1", "s", "private/user-balance", Json::object(),
                                       3, 1700000000000);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://h/exchange/v1/private/user-balance");
  std::string sig = crypto::hex_lower(crypto::hmac_sha256("s", "private/user-balance3key-11700000000000"));
  EXPECT_EQ(req.body, R"({"api_key":"key-1","id":3,"method":"private/user-balance","nonce":1700000000000,"params":{},"sig":")" +
                          sig + "\"}");
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0].name, "Content-Type");
  EXPECT_EQ(req.headers[0].value, "application/json");
}

TEST(CryptocomCounters, IdsAndNoncesNeverRepeatOrFall) {
  test::ScopedFakeClock clock(kNowMs);
  std::int64_t first = cryptocom_next_nonce();
  EXPECT_GE(first, kNowMs);
  EXPECT_EQ(cryptocom_next_nonce(), first + 1);  // the clock stands still
  clock->advance_ms(-60'000);
  EXPECT_EQ(cryptocom_next_nonce(), first + 2);  // the clock steps back

  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::vector<std::int64_t>> nonces(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ids[t].push_back(cryptocom_next_request_id());
        nonces[t].push_back(cryptocom_next_nonce());
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all_ids;
  std::set<std::int64_t> all_nonces;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(std::is_sorted(ids[t].begin(), ids[t].end()));
    EXPECT_TRUE(std::is_sorted(nonces[t].begin(), nonces[t].end()));
    all_ids.insert(ids[t].begin(), ids[t].end());
    all_nonces.insert(nonces[t].begin(), nonces[t].end());
  }
  EXPECT_EQ(all_ids.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(all_nonces.size(), std::size_t(kThreads * kEach));
}

TEST(CryptocomEnvelope, CodeMustBeTheIntegerZero) {
  const std::pair<std::string_view, std::string_view> failing[] = {
      {R"({"code":"0","result":{}})", "Crypto.com error -1: unknown"},
      {R"({"code":10002,"message":"UNAUTHORIZED"})", "Crypto.com error 10002: UNAUTHORIZED"},
      {R"({"code":40101,"message":7})", "Crypto.com error 40101: unknown"},
      {R"({"result":{},"message":"no code"})", "Crypto.com error -1: no code"},
      {R"({"code":0.0})", "Crypto.com error -1: unknown"},
      {R"({"code":9223372036854775808})", "Crypto.com error -1: unknown"},
      {R"({"code":-5,"message":"neg"})", "Crypto.com error -5: neg"},
      {"[0]", "Crypto.com error -1: unknown"},
  };
  for (auto [body, error] : failing) {
    auto tree = venue::parse_reply(kCryptocom, body);
    ASSERT_FALSE(tree) << body;
    EXPECT_EQ(tree.error(), error) << body;
    std::string fast = std::string(body);  // the simdjson reader words it the same
    auto read = cryptocom_read_orders(fast, std::nullopt);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error(), error) << body;
  }
  auto ok = venue::parse_reply(kCryptocom, R"({"id":1,"code":0,"result":{"data":[]}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["id"], 1);  // the whole document
}

// ---------------- replies into records ----------------

TEST(CryptocomRecords, Balances) {
  std::string body = R"({"code":0,"result":{"data":[{"total_initial_margin":"1","position_balances":[
      {"instrument_name":"BTC","quantity":"2","reserved_qty":"3"},
      {"instrument_name":"USDT","quantity":10.5,"reserved_qty":"0.5"},
      {"instrument_name":"","quantity":"1"},
      {"instrument_name":"ETH","quantity":"0"},
      {"quantity":"4"}]}, {"position_balances":[{"instrument_name":"XRP","quantity":"1"}]}]}})";
  auto balances = cryptocom_read_balances(body);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].currency, "BTC");
  EXPECT_EQ((*balances)[0].balance, 2);
  EXPECT_EQ((*balances)[0].available, 0);
  EXPECT_EQ((*balances)[1].available, 10);
  EXPECT_EQ((*balances)[2].currency, "ETH");  // a zero quantity stays
  for (std::string other : {R"({"code":0,"result":{"data":[]}})", R"({"code":0})",
                            R"({"code":0,"result":{"data":[{"position_balances":{}}]}})"}) {
    auto r = cryptocom_read_balances(other);
    ASSERT_TRUE(r) << other;
    EXPECT_TRUE(r->empty()) << other;
  }
}

TEST(CryptocomRecords, OrdersAndStatusFilter) {
  std::string listing = R"({"code":0,"result":{"data":[
      {"order_id":"4611","client_oid":"c-1","status":"FILLED","side":"BUY","instrument_name":"BTC_USDT",
       "quantity":"2","price":"10","cumulative_value":"0","cumulative_fee":"-0.5","cumulative_quantity":"2",
       "create_time":1700000000123},
      {"order_id":123,"client_oid":"","status":"canceled","side":"SELL","quantity":1,"price":3,
       "cumulative_value":"2.5","create_time":"1700000000123"},
      {"order_id":1.5,"status":7,"side":null,"create_time":1.7e12}]}})";
  std::string body = listing;
  auto all = cryptocom_read_orders(body, std::nullopt);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  const Order& a = (*all)[0];
  EXPECT_EQ(a.id, "4611");
  EXPECT_EQ(a.order_id, "c-1");
  EXPECT_EQ(a.status, "FILLED");
  EXPECT_EQ(a.side, "buy");
  EXPECT_EQ(a.currency_pair, "BTC_USDT");
  EXPECT_EQ(a.amount, 20);
  EXPECT_EQ(a.fees, 0.5);
  EXPECT_EQ(a.net_amount, 19.5);
  EXPECT_EQ(a.filled, 2);
  EXPECT_EQ(a.created_at, "2023-11-14T22:13:20.123Z");
  const Order& b = (*all)[1];
  EXPECT_EQ(b.id, "123");
  EXPECT_FALSE(b.order_id);
  EXPECT_EQ(b.amount, 2.5);
  EXPECT_FALSE(b.filled);
  EXPECT_EQ(b.created_at, "");
  const Order& c = (*all)[2];
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.status, "");
  EXPECT_EQ(c.side, "");
  EXPECT_EQ(c.created_at, "");

  body = listing;
  auto cancelled = cryptocom_read_orders(body, "CANCELED");
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(cancelled->size(), 1u);
  EXPECT_EQ((*cancelled)[0].id, "123");

  struct Word {
    std::string_view status, method;
    std::optional<std::string_view> keep;
  };
  const Word words[] = {
      {"", "private/get-open-orders", std::nullopt},       {"Open", "private/get-open-orders", std::nullopt},
      {"LIVE", "private/get-open-orders", std::nullopt},   {"pending", "private/get-open-orders", std::nullopt},
      {"Filled", "private/get-order-history", "FILLED"},   {"Cancelled", "private/get-order-history", "CANCELED"},
      {"canceled", "private/get-order-history", "CANCELED"},
  };
  for (const auto& w : words) {
    auto q = cryptocom_orders_query(w.status);
    ASSERT_TRUE(q) << w.status;
    EXPECT_EQ(q->method, w.method) << w.status;
    EXPECT_EQ(q->status, w.keep) << w.status;
  }
  EXPECT_EQ(cryptocom_orders_query("Closed").error(), "unsupported orders status: closed");
}

TEST(CryptocomRecords, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
    std::optional<std::string> updated;
  };
  const Case cases[] = {
      {R"({"code":0,"result":{"data":[{"bids":[["100","1.5",1],["99",2]],"asks":[["101","0.25"]],"t":1700000000000}]}})",
       {100, 101, 1, 1, "3.50000000", "0.25000000"}, "2023-11-14T22:13:20.000Z"},
      {R"({"code":0,"result":{"data":[{"bids":[["100","1"]],"t":"1"}]}})",
       {100, std::nullopt, std::nullopt, std::nullopt, "1.00000000", "0.00000000"}, std::nullopt},
      {R"({"code":0,"result":{"data":[{"bids":[["0","1"]],"asks":[["1","2"],["x"],7]}]}})",
       {0, 1, 1, std::nullopt, "1.00000000", "2.00000000"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = cryptocom_read_book(body, "BTC_USDT");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "BTC_USDT");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_EQ(book->last_updated, c.updated) << c.body;
  }
  std::string empty = R"({"code":0,"result":{"data":[]}})";
  EXPECT_EQ(cryptocom_read_book(empty, "X_Y").error(), "Crypto.com book: empty data for X_Y");
}

TEST(CryptocomRecords, TickerCandlesFunding) {
  auto t = cryptocom_read_ticker(
      Json::parse(R"({"code":0,"result":{"data":[{"b":"99.5","a":100,"h":"abc","l":"90","v":"12"}]}})"), "BTC_USDT");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pair, "BTC_USDT");
  EXPECT_EQ(t->ask, 0);
  EXPECT_EQ(t->bid, 99.5);
  EXPECT_EQ(t->last, 100);
  EXPECT_FALSE(t->high);
  EXPECT_EQ(t->low, 90);
  EXPECT_EQ(t->volume, 12);
  EXPECT_EQ(cryptocom_read_ticker(Json::parse(R"({"code":0,"result":{}})"), "X_Y").error(),
            "Crypto.com ticker: empty data for X_Y");

  auto candles = cryptocom_read_candles(Json::parse(R"({"result":{"data":[
      {"t":3000,"o":"1","h":"2","l":"0.5","c":"1.5"},{"t":1500,"o":1,"c":"x"},{"t":"1000","o":1},{"o":1}]}})"));
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0], (Candle{1.5, 1, 0, 0, 0}));
  EXPECT_EQ(candles[1], (Candle{3, 1, 2, 0.5, 1.5}));

  const std::pair<std::string_view, std::string_view> ranges[] = {
      {"1m", "1m"}, {"1D", "15m"}, {"1W", "1h"}, {"1M", "6h"}, {"3M", "1D"}, {"1d", "1h"}, {"5m", "1h"}};
  for (auto [range, tf] : ranges) EXPECT_EQ(cryptocom_timeframe(range), tf) << range;

  auto rate = cryptocom_read_funding(Json::parse(R"({"result":{"data":[{"v":"0.000125","t":1700000000000}]}})"),
                                     "BTCUSD-PERP");
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->pair, "BTCUSD-PERP");
  EXPECT_EQ(rate->rate, 0.000125);
  EXPECT_EQ(rate->next_funding_time, 1700000000000);
  EXPECT_FALSE(cryptocom_read_funding(Json::parse(R"({"result":{"data":[]}})"), "X"));
  EXPECT_FALSE(cryptocom_read_funding(Json::parse(R"({"result":{"data":[{"v":1,"t":"5"}]}})"), "X")->next_funding_time);
}

TEST(CryptocomRecords, PositionsShareTheMargin) {
  auto positions = cryptocom_read_positions(Json::parse(R"({"result":{"data":[
      {"instrument_name":"BTCUSD-PERP","quantity":"2","cost":"100","mark_price":"51","open_position_pnl":"2"},
      {"instrument_name":"ETHUSD-PERP","quantity":"-1","cost":"50"},
      {"instrument_name":"SOLUSD-PERP","quantity":"0","cost":"5"},
      {"instrument_name":"XRPUSD-PERP","quantity":"3"},
      {"instrument_name":"ADAUSD-PERP"}]}})"));
  ASSERT_EQ(positions.size(), 3u);
  auto shared = positions;
  cryptocom_share_margin(shared, Json::parse(R"({"result":{"data":[{"total_initial_margin":"30"}]}})"));
  EXPECT_EQ(shared[0].side, "long");
  EXPECT_EQ(shared[0].size, 2);
  EXPECT_EQ(shared[0].entry, 50);
  EXPECT_EQ(shared[0].mark, 51);
  EXPECT_EQ(shared[0].pnl_usd, 2);
  EXPECT_EQ(shared[0].notional_usd, 100);
  EXPECT_EQ(shared[0].margin_usd, 20);
  EXPECT_EQ(shared[0].leverage, 5);
  EXPECT_EQ(shared[1].side, "short");
  EXPECT_EQ(shared[1].size, 1);
  EXPECT_EQ(shared[1].entry, 50);
  EXPECT_EQ(shared[1].margin_usd, 10);
  EXPECT_EQ(shared[1].leverage, 5);
  EXPECT_FALSE(shared[2].entry || shared[2].notional_usd || shared[2].margin_usd || shared[2].leverage);

  for (const char* balance : {R"({"result":{"data":[{"total_initial_margin":"0"}]}})", R"({"result":{"data":[]}})",
                              R"({"result":{"data":[{"total_initial_margin":""}]}})"}) {
    auto unchanged = positions;
    cryptocom_share_margin(unchanged, Json::parse(balance));
    EXPECT_FALSE(unchanged[0].margin_usd || unchanged[0].leverage) << balance;
  }
}

TEST(CryptocomRecords, Instruments) {
  auto list = cryptocom_read_instruments(Json::parse(R"({"result":{"data":[
      {"symbol":"BTC_USDT","inst_type":"CCY_PAIR","base_ccy":"BTC","quote_ccy":"USDT","tradable":true},
      {"symbol":"ETH_USDT","inst_type":"CCY_PAIR","base_ccy":"ETH","quote_ccy":"USDT"},
      {"symbol":"CRO_USDT","inst_type":"CCY_PAIR","base_ccy":"CRO","quote_ccy":"USDT","tradable":false},
      {"symbol":"SOL_USDT","inst_type":"CCY_PAIR","base_ccy":"SOL","quote_ccy":"USDT","tradable":"false"},
      {"symbol":"BTCUSD-PERP","inst_type":"PERPETUAL_SWAP","base_ccy":"BTC","quote_ccy":"USD"},
      {"symbol":"X_Y","inst_type":"CCY_PAIR","base_ccy":"","quote_ccy":"Y"}]}})"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].symbol, "BTC_USDT");
  EXPECT_EQ(list[0].base, "BTC");
  EXPECT_EQ(list[0].quote, "USDT");
  EXPECT_EQ(list[0].kind, "spot");
  EXPECT_EQ(list[1].symbol, "ETH_USDT");
  EXPECT_EQ(list[2].symbol, "SOL_USDT");
}

TEST(CryptocomOrders, ParametersAndChecks) {
  auto market = cryptocom_order_params({.side = "sell", .currency_pair = "btcusdt", .quantity = 0.001,
                                        .order_type = "Market", .price = 65000.5});
  ASSERT_TRUE(market) << market.error();
  EXPECT_EQ(*market, (Json{{"instrument_name", "BTC_USDT"}, {"side", "SELL"}, {"type", "MARKET"},
                           {"quantity", "0.001"}, {"price", "65000.5"}}));
  auto limit = cryptocom_order_params({.side = "BUY", .currency_pair = "ETH_USDT", .quantity = 2,
                                       .order_type = "limit", .price = 1e-7});
  ASSERT_TRUE(limit);
  EXPECT_EQ((*limit)["quantity"], "2");
  EXPECT_EQ((*limit)["price"], "0.0000001");

  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "long", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "invalid side: long"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "unsupported order type: stop"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Limit"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "x", .quantity = NAN}, "order quantity and price must be finite numbers"},
  };
  for (const auto& b : bad) EXPECT_EQ(cryptocom_order_params(b.params).error(), b.error);

  const std::pair<Position, std::string_view> bad_close[] = {
      {{.pair = "btc-usdt-swap", .side = "long", .size = 0}, "Crypto.com close: zero size for BTCUSD-PERP"},
      {{.pair = "BTCUSD-PERP", .side = "Long", .size = 1}, "Crypto.com close: unknown side Long"},
  };
  for (const auto& [p, error] : bad_close) EXPECT_EQ(cryptocom_close_params(p).error(), error);
  auto short_close = cryptocom_close_params({.pair = "BTCUSD-PERP", .side = "short", .size = 2});
  ASSERT_TRUE(short_close);
  EXPECT_EQ((*short_close)["side"], "BUY");
  EXPECT_EQ((*short_close)["reduce_only"], true);

  Json open = Json::parse(R"({"result":{"data":[{"order_id":"77","instrument_name":"ETH_USDT"},
      {"order_id":123,"instrument_name":"BTC_USDT"},{"order_id":"9","instrument_name":5}]}})");
  EXPECT_EQ(cryptocom_cancel_instrument(open, "123").value_or(""), "BTC_USDT");
  EXPECT_EQ(cryptocom_cancel_instrument(open, "77").value_or(""), "ETH_USDT");
  for (std::string_view id : {"9", "7", ""})
    EXPECT_EQ(cryptocom_cancel_instrument(open, id).error(),
              util::format("Crypto.com cancel_order: order_id {} not found in open orders", id));
}

// ---------------- against the loopback venue ----------------

// The parameter string rebuilt here for the flat parameters the adapter sends.
std::string flat_params(const Json& params) {
  std::string out;
  for (auto& [k, v] : params.items()) out += k + (v.is_string() ? v.get<std::string>() : v.dump());
  return out;
}

class CryptocomVenue : public test::VenueFixture {
 protected:
  CryptocomVenue() : VenueFixture("cryptocom", kNowMs) {}

  BrokerPtr broker() {
    auto b = construct_adapter(Platform::Cryptocom, {"key-1", std::string(kSecret)}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  static std::string ok(std::string_view result) { return util::format(R"({{"id":1,"code":0,"result":{}}})", result); }

  // Recomputes the signature from the body that arrived; gives the body.
  static Json expect_signed(const Request& r, std::string_view method) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/exchange/v1/" + std::string(method));
    EXPECT_EQ(r.header("Content-Type") ? *r.header("Content-Type") : "", "application/json");
    Json body = Json::parse(r.body);
    EXPECT_EQ(body["method"], method);
    EXPECT_EQ(body["api_key"], "key-1");
    EXPECT_EQ(body["nonce"].get<std::int64_t>() >= kNowMs, true);
    std::string text = std::string(method) + std::to_string(body["id"].get<std::uint64_t>()) + "key-1" +
                       flat_params(body["params"]) + std::to_string(body["nonce"].get<std::int64_t>());
    EXPECT_EQ(body["sig"], crypto::hex_lower(crypto::hmac_sha256(kSecret, text)));
    return body;
  }
};

TEST_F(CryptocomVenue, PublicRequests) {
  server_.on("GET", "/exchange/v1/public/get-tickers", Reply::json(200, ok(R"({"data":[{"a":"1","b":"2","k":"3"}]})")));
  server_.on("GET", "/exchange/v1/public/get-book",
             Reply::json(200, ok(R"({"data":[{"bids":[["1","2"]],"asks":[["3","4"]]}]})")));
  server_.on("GET", "/exchange/v1/public/get-candlestick", Reply::json(200, ok(R"({"data":[]})")));
  server_.on("GET", "/exchange/v1/public/get-valuations", Reply::json(200, ok(R"({"data":[{"v":"0.0001"}]})")));
  server_.on("GET", "/exchange/v1/public/get-instruments", Reply::json(200, ok(R"({"data":[]})")));
  auto b = broker();

  auto t = test::run(b->fetch_ticker("btcusdt"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->last, 1);
  EXPECT_EQ(server_.last_request().target, "/exchange/v1/public/get-tickers?instrument_name=BTC_USDT");
  EXPECT_EQ(server_.last_request().body, "");

  ASSERT_TRUE(test::run(b->fetch_order_book("BTC_USDT")));
  EXPECT_EQ(server_.last_request().target, "/exchange/v1/public/get-book?instrument_name=BTC_USDT&depth=10");

  // A pair cannot add parameters of its own.
  (void)test::run(b->fetch_ticker("btc&depth=1_x"));
  EXPECT_EQ(server_.last_request().target, "/exchange/v1/public/get-tickers?instrument_name=BTC%26DEPTH%3D1_X");

  ASSERT_TRUE(test::run(b->fetch_candles("ethbtc", "1D")));
  EXPECT_EQ(server_.last_request().target,
            "/exchange/v1/public/get-candlestick?instrument_name=ETH_BTC&timeframe=15m&count=300");

  std::size_t before = server_.request_count();
  auto spot = test::run(b->fetch_funding_rate("BTCUSDT"));
  ASSERT_TRUE(spot);
  EXPECT_FALSE(*spot);
  EXPECT_EQ(server_.request_count(), before);  // a spot pair has no funding rate: nothing is asked
  auto perp = test::run(b->fetch_funding_rate("BTC-USDT-SWAP"));
  ASSERT_TRUE(perp && *perp);
  EXPECT_EQ(server_.last_request().target,
            "/exchange/v1/public/get-valuations?instrument_name=BTCUSD-PERP&valuation_type=funding_rate&count=1");

  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/exchange/v1/public/get-instruments");
}

TEST_F(CryptocomVenue, SignedRequestsCarryVerifiableSignaturesAndRisingIds) {
  server_.on("POST", "/exchange/v1/private/user-balance",
             Reply::json(200, ok(R"({"data":[{"position_balances":[{"instrument_name":"BTC","quantity":"1"}]}]})")));
  server_.on("POST", "/exchange/v1/private/create-order", Reply::json(200, ok(R"({"order_id":"4611","client_oid":"x"})")));
  server_.on("POST", "/exchange/v1/private/get-order-history", Reply::json(200, ok(R"({"data":[]})")));

  auto balances = test::run(broker()->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  Json first = expect_signed(server_.last_request(), "private/user-balance");
  EXPECT_EQ(first["params"], Json::object());

  // Another adapter continues the same id sequence.
  auto placed = test::run(broker()->submit_order(
      {.side = "buy", .currency_pair = "btcusd", .quantity = 0.5, .order_type = "limit", .price = 60000}, {}));
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (Json{{"order_id", "4611"}, {"client_oid", "x"}}));  // the `result` member
  Json order = expect_signed(server_.last_request(), "private/create-order");
  EXPECT_EQ(order["id"].get<std::uint64_t>(), first["id"].get<std::uint64_t>() + 1);
  EXPECT_EQ(order["params"], (Json{{"instrument_name", "BTC_USDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                                   {"quantity", "0.5"}, {"price", "60000"}}));

  ASSERT_TRUE(test::run(broker()->fetch_orders("filled")));
  expect_signed(server_.last_request(), "private/get-order-history");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(broker()->fetch_orders("closed")).error(), "unsupported orders status: closed");
  EXPECT_EQ(test::run(broker()->submit_order({.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "limit"}, {}))
                .error(),
            "limit order requires price");
  EXPECT_EQ(server_.request_count(), before);
  auto held = broker();  // its last look refuses: nothing written
  expect_held_back([&](LastLook look) { return held->submit_order({.side = "buy", .currency_pair = "btcusd", .quantity = 0.5, .order_type = "limit", .price = 60000}, std::move(look)); });
}

TEST_F(CryptocomVenue, CancelLooksTheOrderUpFirst) {
  server_.on("POST", "/exchange/v1/private/get-open-orders",
             Reply::json(200, ok(R"({"data":[{"order_id":123,"instrument_name":"BTC_USDT","status":"ACTIVE"}]})")));
  server_.on("POST", "/exchange/v1/private/cancel-order", Reply::json(200, R"({"id":2,"code":0})"));
  auto b = broker();
  ASSERT_TRUE(test::run(b->request_cancel("123")));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  expect_signed(requests[0], "private/get-open-orders");
  Json cancel = expect_signed(requests[1], "private/cancel-order");
  EXPECT_EQ(cancel["params"], (Json{{"instrument_name", "BTC_USDT"}, {"order_id", "123"}}));

  EXPECT_EQ(test::run(b->request_cancel("124")).error(),
            "Crypto.com cancel_order: order_id 124 not found in open orders");
  EXPECT_EQ(server_.request_count(), 3u);  // no cancel was sent

  // The default find_order looks through the open orders.
  auto found = test::run(b->find_order("123"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->currency_pair, "BTC_USDT");

  server_.on("POST", "/exchange/v1/private/cancel-order", Reply::json(200, R"({"code":316,"message":"FAR_AWAY"})"));
  EXPECT_EQ(test::run(b->request_cancel("123")).error(), "Crypto.com error 316: FAR_AWAY");
}

TEST_F(CryptocomVenue, PositionsAndClose) {
  server_.on("POST", "/exchange/v1/private/get-positions",
             Reply::json(200, ok(R"({"data":[{"instrument_name":"BTCUSD-PERP","quantity":"2","cost":"100"},
                                             {"instrument_name":"ETHUSD-PERP","quantity":"-1","cost":"50"}]})")));
  server_.on("POST", "/exchange/v1/private/user-balance",
             Reply::json(200, ok(R"({"data":[{"total_initial_margin":30}]})")));
  server_.on("POST", "/exchange/v1/private/create-order", Reply::json(200, R"({"code":0})"));
  auto b = broker();

  auto positions = test::run(b->fetch_positions());
  ASSERT_TRUE(positions) << positions.error();
  ASSERT_EQ(positions->size(), 2u);
  EXPECT_EQ((*positions)[0].margin_usd, 20);
  EXPECT_EQ((*positions)[1].leverage, 5);
  EXPECT_EQ(server_.request_count(), 2u);

  // A failing margin request leaves the positions without margin, and is no error.
  server_.on("POST", "/exchange/v1/private/user-balance", Reply::json(500, "{}"));
  positions = test::run(b->fetch_positions());
  ASSERT_TRUE(positions) << positions.error();
  EXPECT_FALSE((*positions)[0].margin_usd || (*positions)[0].leverage);

  // No positions: no margin request.
  server_.on("POST", "/exchange/v1/private/get-positions", Reply::json(200, ok(R"({"data":[]})")));
  std::size_t before = server_.request_count();
  ASSERT_TRUE(test::run(b->fetch_positions()));
  EXPECT_EQ(server_.request_count(), before + 1);

  auto closed = test::run(b->close_position({.pair = "BTCUSD-PERP", .side = "long", .size = 0.5}, {}));
  ASSERT_TRUE(closed) << closed.error();
  expect_held_back([&](LastLook look) { return b->close_position({.pair = "BTCUSD-PERP", .side = "long", .size = 0.5}, std::move(look)); });
  EXPECT_TRUE(closed->is_null());  // no `result` in the reply
  Json sent = expect_signed(server_.last_request(), "private/create-order");
  EXPECT_EQ(sent["params"], (Json{{"instrument_name", "BTCUSD-PERP"}, {"side", "SELL"}, {"type", "MARKET"},
                                  {"quantity", "0.5"}, {"reduce_only", true}}));
}

TEST_F(CryptocomVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Bad Gateway</body></html>";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in "parse: "
  };
  const Case cases[] = {
      {Reply::json(500, R"({"code":0})"), R"(Crypto.com HTTP 500 Internal Server Error: {"code":0})"},
      {Reply::json(429, "{}"), "Crypto.com HTTP 429 Too Many Requests: {}"},
      {Reply::text(502, html), "Crypto.com HTTP 502 Bad Gateway: " + html},
      {Reply::text(520, "x"), "Crypto.com HTTP 520 <unknown status code>: x"},
      {Reply::json(200, ""), "Crypto.com response parse: "},
      {Reply::text(200, html), "Crypto.com response parse: "},
      {Reply::json(200, R"({"code":0,"result":{"data":[)"), "Crypto.com response parse: "},
      {Reply::json(200, R"({"code":"0"})"), "Crypto.com error -1: unknown"},
      {Reply::json(200, R"({"code":10003,"message":"IP_ILLEGAL"})"), "Crypto.com error 10003: IP_ILLEGAL"},
  };
  auto b = broker();
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "BTC_USDT"));
    server_.push(c.reply);
    auto orders = test::run(b->fetch_orders("open"));
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error().substr(0, c.error.size()), c.error) << orders.error();
    EXPECT_EQ(orders.error().find(kSecret), std::string::npos);
  }
}

TEST_F(CryptocomVenue, TransportFailuresGiveTheClientText) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  CryptocomBroker slow("k", "s", std::move(*timed_http));
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("BTC_USDT"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() +
                           "/public/get-tickers?instrument_name=BTC_USDT)");

  server_.push(Reply::close());
  auto dropped = test::run(broker()->fetch_balances());
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("error sending request for url (")) << dropped.error();
}

TEST_F(CryptocomVenue, FactoryBuildsFromStoredEntries) {
  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("cryptocom_api_key", "key-1"));
  EXPECT_EQ(build_adapter(host, Platform::Cryptocom).error(), "missing credentials for cryptocom_secret_key");
  ASSERT_TRUE(store->write("cryptocom_secret_key", std::string(kSecret)));
  auto built = build_adapter(host, Platform::Cryptocom);
  ASSERT_TRUE(built) << built.error();
  server_.on("POST", "/exchange/v1/private/user-balance", Reply::json(200, ok(R"({"data":[]})")));
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  expect_signed(server_.last_request(), "private/user-balance");
  auto markets = test::run((*built)->fetch_prediction_markets(MarketFilter{}));
  ASSERT_TRUE(markets);
  EXPECT_TRUE(markets->empty());
}

}  // namespace
}  // namespace crest::broker
