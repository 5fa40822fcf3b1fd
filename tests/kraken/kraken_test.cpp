#include "broker/kraken.h"

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <cmath>

#include "broker/factory.h"
#include "crypto/crypto.h"
#include "support/fake_clock.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/venue_fixture.h"

namespace crest::broker {
namespace {

using test::Reply;
using test::Request;

constexpr std::int64_t kNowMs = 1'700'000'000'000;
// The venue's published signing example.
constexpr std::string_view kDocSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// ---------------- request layer, no network ----------------

TEST(KrakenNonce, StrictlyIncreasingWhenTheClockStandsStillOrStepsBack) {
  // Far ahead of any clock another test used, so the process-wide counter follows this one.
  constexpr std::int64_t kAhead = 4'000'000'000'000;
  test::ScopedFakeClock clock(kAhead);
  std::uint64_t first = kraken_next_nonce();
  EXPECT_EQ(first, static_cast<std::uint64_t>(kAhead));
  EXPECT_EQ(kraken_next_nonce(), first + 1);  // same millisecond
  clock->set_ms(kAhead - 60'000);             // clock stepped back a minute
  EXPECT_EQ(kraken_next_nonce(), first + 2);
  clock->set_ms(kAhead + 1000);
  EXPECT_EQ(kraken_next_nonce(), first + 1000);
  clock->set_ms(-5);  // before the epoch still gives a fresh nonce
  EXPECT_EQ(kraken_next_nonce(), first + 1001);
}

TEST(KrakenNonce, ManyThreadsNeverShareANonce) {
  test::ScopedFakeClock clock(4'100'000'000'000);
  constexpr int kThreads = 16, kEach = 2000;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        got[t].push_back(kraken_next_nonce());
        if (i % 500 == 0) clock->advance_ms(t % 2 ? 3 : -7);  // a clock that jitters both ways
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (const auto& seq : got) {
    EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end()));
    EXPECT_EQ(std::adjacent_find(seq.begin(), seq.end()), seq.end());
    all.insert(seq.begin(), seq.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(KrakenForm, ParametersInKeyOrderAfterTheNonce) {
  struct Case {
    const char* params;
    std::string_view form;
  };
  const Case cases[] = {
      {R"({"volume":"1.25","pair":"XBTUSD","price":null})", "nonce=7&pair=XBTUSD&volume=1.25"},
      {R"(["pair","XBTUSD"])", "nonce=7"},
      {"null", "nonce=7"},
      {R"({"a b":"x/y+z","k":"-._~","n":12.5,"t":true,"u":"é"})", "nonce=7&a%20b=x%2Fy%2Bz&k=-._~&n=12.5&t=true&u=%C3%A9"},
      {R"({"o":{"z":1,"a":"&="}})", "nonce=7&o=%7B%22a%22%3A%22%26%3D%22%2C%22z%22%3A1%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(kraken_form_body(kraken_params(7, Json::parse(c.params))), c.form) << c.params;
}

TEST(KrakenSign, PublishedExampleAndSecretHandling) {
  const std::string form = "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25";
  const std::string golden = "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==";
  EXPECT_EQ(kraken_sign(kDocSecret, "/0/private/AddOrder", 1616492376594, form), golden);
  // White space around a pasted secret is trimmed.
  EXPECT_EQ(kraken_sign(" \n" + std::string(kDocSecret) + "\t", "/0/private/AddOrder", 1616492376594, form), golden);

  for (std::string bad : {"c2VjcmV0LXNlY3JldA", "secret*with*stars", "c2VjcmV0=="}) {
    auto sig = kraken_sign(bad, "/0/private/Balance", 1, "nonce=1");
    ASSERT_FALSE(sig) << bad;
    EXPECT_TRUE(sig.error().starts_with("Kraken secret is not valid base64: ")) << sig.error();
    EXPECT_EQ(sig.error().find(bad), std::string::npos) << sig.error();
    EXPECT_EQ(sig.error().find("stars"), std::string::npos) << sig.error();
  }
}

TEST(KrakenEnvelope, ErrorAndResult) {
  struct Case {
    const char* body;
    std::string_view error;  // empty: passes with `result`
    const char* result;
  };
  const Case cases[] = {
      {R"({"error":["EOrder:Insufficient funds","EGeneral:Invalid arguments"]})", "Kraken error: EOrder:Insufficient funds; EGeneral:Invalid arguments", ""},
      {R"({"error":[1,{"a":2}],"result":{}})", "Kraken error: ", ""},
      {R"({"error":[3,"EAPI:Invalid nonce"]})", "Kraken error: EAPI:Invalid nonce", ""},
      {R"({"error":[]})", "", "null"},
      {R"({"error":[],"result":{"count":1}})", "", R"({"count":1})"},
      {R"({"result":[1,2]})", "", "[1,2]"},
      {R"({"error":"EGeneral:Internal error","result":5})", "", "5"},
      {R"([1,2,3])", "", "null"},
  };
  for (const auto& c : cases) {
    auto r = kraken_result(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body << " " << r.error();
      EXPECT_EQ(*r, Json::parse(c.result)) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  for (std::string_view body : {"<html>502</html>", "", R"({"error":[],"result":{"a")"}) {
    auto r = kraken_result(body);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with("Kraken response parse: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" — body: " + std::string(body))) << r.error();
  }
}

// ---------------- operations' pure pieces ----------------

TEST(KrakenOperations, AssetNamesAndIntervals) {
  const std::pair<std::string_view, std::string_view> assets[] = {
      {"XBT", "BTC"},  {"XXBT", "BTC"},   {"ZUSD", "USD"},     {"XETH", "ETH"},   {"ZXBT", "BTC"},
      {"USDT", "USDT"}, {"XTZ", "XTZ"},   {"XTZ.S", "XTZ.S"},  {"ETH2.S", "ETH2.S"}, {"DOT", "DOT"},
      {"Xé", "Xé"},     {"Xéab", "éab"},
  };
  for (auto [name, currency] : assets) EXPECT_EQ(kraken_currency(name), currency) << name;

  const std::pair<std::string_view, int> ranges[] = {
      {"1m", 1}, {"1D", 15}, {"1W", 60}, {"1M", 240}, {"3M", 1440}, {"1d", 60}, {"4h", 60}, {"", 60},
  };
  for (auto [range, minutes] : ranges) EXPECT_EQ(kraken_interval(range), minutes) << range;
}

TEST(KrakenOperations, OrderParameters) {
  auto limit = kraken_order_params({.side = "BUY", .currency_pair = "xbtusd", .quantity = 0.00001, .order_type = "Limit", .price = 100});
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(*limit, Json::parse(R"({"ordertype":"limit","pair":"XBTUSD","price":"100","type":"buy","volume":"0.00001"})"));
  // A market order carries its price when one is given.
  auto market = kraken_order_params({.side = "sell", .currency_pair = "XBTUSD", .quantity = 0.5, .price = 27500.5});
  ASSERT_TRUE(market);
  EXPECT_EQ(*market, Json::parse(R"({"ordertype":"market","pair":"XBTUSD","price":"27500.5","type":"sell","volume":"0.5"})"));

  const std::pair<OrderParams, std::string_view> bad[] = {
      {{.side = "long", .currency_pair = "XBTUSD", .quantity = 1}, "invalid side: long"},
      {{.side = "Short", .currency_pair = "XBTUSD", .quantity = 1, .order_type = "Stop"}, "invalid side: Short"},
      {{.side = "buy", .currency_pair = "XBTUSD", .quantity = 1, .order_type = "stop-loss"}, "unsupported order type: stop-loss"},
      {{.side = "buy", .currency_pair = "XBTUSD", .quantity = 1, .order_type = "LIMIT"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "XBTUSD", .quantity = std::nan("")}, "order quantity and price must be finite numbers"},
      {{.side = "buy", .currency_pair = "XBTUSD", .quantity = 1, .order_type = "limit", .price = HUGE_VAL},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& [params, error] : bad) EXPECT_EQ(kraken_order_params(params).error(), error);
}

TEST(KrakenOperations, CancelMustCancelSomething) {
  EXPECT_TRUE(kraken_check_cancel(Json::parse(R"({"count":1})"), "O1"));
  EXPECT_TRUE(kraken_check_cancel(Json::parse(R"({"count":0,"pending":true})"), "O1"));
  for (const char* result : {R"({"count":0})", "null", R"({"count":"0"})", "[]"}) {
    auto st = kraken_check_cancel(Json::parse(result), "OABC-1");
    ASSERT_FALSE(st) << result;
    EXPECT_EQ(st.error(), "Kraken cancel_order failed: no order was cancelled for OABC-1");
  }
}

TEST(KrakenRecords, BalancesInAssetKeyOrder) {
  std::string body = R"({"error":[],"result":{
      "ZUSD":{"balance":"0","hold_trade":"0"},
      "XXBT":{"balance":"0.5","hold_trade":"0.1"},
      "USDT":{"balance":"10","hold_trade":"12"},
      "DOT":"weird",
      "XETH":{"balance":"0","hold_trade":"2"}}})";
  auto balances = kraken_read_balances(body);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].currency, "USDT");
  EXPECT_EQ((*balances)[0].balance, 10);
  EXPECT_EQ((*balances)[0].available, 0);
  EXPECT_EQ((*balances)[1].currency, "ETH");  // all on hold: listed with nothing available
  EXPECT_EQ((*balances)[1].balance, 0);
  EXPECT_EQ((*balances)[1].available, 0);
  EXPECT_EQ((*balances)[2].currency, "BTC");
  EXPECT_EQ((*balances)[2].balance, 0.5);
  EXPECT_DOUBLE_EQ((*balances)[2].available, 0.4);

  for (std::string empty : {R"({"error":[],"result":[]})", R"({"error":[]})"}) {
    auto none = kraken_read_balances(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty());
  }
  std::string refused = R"({"error":["EAPI:Invalid key"]})";
  EXPECT_EQ(kraken_read_balances(refused).error(), "Kraken error: EAPI:Invalid key");
}

TEST(KrakenRecords, OrdersFromListings) {
  std::string body = R"({"error":[],"result":{"count":4,"closed":{
      "OB2":{"status":"closed","descr":{"pair":"XBTUSD","type":"SELL","price":"0"},"vol":"0.5","vol_exec":"0.5",
             "price":"30000","cost":"15000","fee":"-24","opentm":1700000000.1234},
      "OA1":{"status":"open","descr":{"pair":"XBTUSD","type":"buy","price":"27500.0"},"vol":"0.01",
             "price":"0.00000","cost":"0.00000","fee":"0","vol_exec":"0","opentm":"1700000000"},
      "OC3":{"status":"canceled","descr":{"pair":"ETHUSD","type":"buy"},"vol":"1"},
      "OD4":{"status":"Closed","descr":"?","vol":7}}}})";
  auto all = kraken_read_orders(body, "closed", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 4u);
  const Order& open = (*all)[0];
  EXPECT_EQ(open.id, "OA1");
  EXPECT_EQ(open.price, 27500);  // `price` 0: the description's price
  EXPECT_EQ(open.amount, 275);   // `cost` 0: quantity × price
  EXPECT_EQ(open.created_at, "");  // opentm given as text
  EXPECT_FALSE(open.filled);
  EXPECT_FALSE(open.order_id);
  const Order& closed = (*all)[1];
  EXPECT_EQ(closed.id, "OB2");
  EXPECT_EQ(closed.side, "sell");
  EXPECT_EQ(closed.currency_pair, "XBTUSD");
  EXPECT_EQ(closed.price, 30000);
  EXPECT_EQ(closed.amount, 15000);
  EXPECT_EQ(closed.fees, 24);
  EXPECT_EQ(closed.net_amount, 14976);
  EXPECT_EQ(closed.filled, 0.5);
  EXPECT_EQ(closed.created_at, "2023-11-14T22:13:20.123Z");

  auto filled = kraken_read_orders(body, "closed", "closed");
  ASSERT_TRUE(filled);
  ASSERT_EQ(filled->size(), 2u);  // canceled dropped; "Closed" kept (ASCII case ignored)
  EXPECT_EQ((*filled)[0].id, "OB2");
  EXPECT_EQ((*filled)[1].id, "OD4");
  EXPECT_EQ((*filled)[1].quantity, 7);
  EXPECT_EQ((*filled)[1].side, "");

  auto wrong_member = kraken_read_orders(body, "open", std::nullopt);
  ASSERT_TRUE(wrong_member);
  EXPECT_TRUE(wrong_member->empty());
}

TEST(KrakenRecords, DepthUsesTheLeastPairKey) {
  // The pair entry is the least key other than "last", wherever it stands in the text.
  std::string body = R"({"error":[],"result":{"last":5,"ZZZ":{"bids":[["1","1"]]},"XXBTZUSD":{
      "asks":[["101.5","1.5",1700000000],["102","0.25",1]],
      "bids":[["100","0.1",1],["99","0.2",1],["x"],{"p":1},["98","0.3",1]]}}})";
  auto book = kraken_read_depth(body, "XBTUSD");
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->pair, "XBTUSD");
  EXPECT_EQ(book->bids.size(), 3u);
  EXPECT_EQ(book->asks.size(), 2u);
  EXPECT_EQ(book->best_bid, 100);
  EXPECT_EQ(book->best_ask, 101.5);
  EXPECT_EQ(book->spread, 1.5);
  EXPECT_EQ(book->spread_pct, 1.5);
  EXPECT_EQ(book->total_bid_qty, "0.60000000");
  EXPECT_EQ(book->total_ask_qty, "1.75000000");
  EXPECT_FALSE(book->last_updated);

  std::string one_sided = R"({"error":[],"result":{"XXBTZUSD":{"bids":[["0","2"]],"asks":[["1","1"]]}}})";
  book = kraken_read_depth(one_sided, "XBTUSD");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->spread, 1);
  EXPECT_FALSE(book->spread_pct);  // best bid 0

  std::string no_bids = R"({"error":[],"result":{"XXBTZUSD":{"asks":[["1","1"]]}}})";
  book = kraken_read_depth(no_bids, "XBTUSD");
  ASSERT_TRUE(book);
  EXPECT_FALSE(book->best_bid);
  EXPECT_FALSE(book->spread);
  EXPECT_EQ(book->total_bid_qty, "0.00000000");

  for (std::string empty : {R"({"error":[],"result":{"last":1}})", R"({"error":[],"result":[]})", R"({"error":[]})"}) {
    EXPECT_EQ(kraken_read_depth(empty, "XBTUSD").error(), "Kraken depth: empty result for XBTUSD") << empty;
  }
}

TEST(KrakenRecords, TickerCandlesInstruments) {
  auto reply = [](std::string_view result) { return R"({"error":[],"result":)" + std::string(result) + "}"; };
  std::string body = reply(R"({"XXBTZUSD":{"a":["101","1","1.000"],"b":["100.5"],"h":["110"],
      "l":["90","91"],"v":[1,"2500.5"]}})");
  auto t = kraken_read_ticker(body, "XBTUSD");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->pair, "XBTUSD");
  EXPECT_EQ(t->ask, 101);
  EXPECT_EQ(t->bid, 100.5);
  EXPECT_EQ(t->last, 0);       // no `c`
  EXPECT_FALSE(t->high);       // `h` with a single element
  EXPECT_EQ(t->low, 91);
  EXPECT_EQ(t->volume, 2500.5);
  for (const char* empty : {R"({"last":1})", "[]", "null"}) {
    body = reply(empty);
    EXPECT_EQ(kraken_read_ticker(body, "XBTUSD").error(), "Kraken ticker: empty result for XBTUSD");
  }

  body = reply(R"({"last":1,"XXBTZUSD":[
      [1700000120,"3","4","2","3.5","3.2","10",5],[1700000060,"1","2","0.5","1.5"],[1700000060,"x","2","0.5","1.6"],
      [1700000000,"1","2","3"]]})");
  auto candles = *kraken_read_candles(body);
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0], (Candle{1700000060, 1, 2, 0.5, 1.5}));
  EXPECT_EQ(candles[1], (Candle{1700000060, 0, 2, 0.5, 1.6}));  // equal times keep the reply order
  EXPECT_EQ(candles[2][0], 1700000120);
  body = reply(R"({"last":1})");
  EXPECT_TRUE(kraken_read_candles(body)->empty());
  body = reply(R"({"XXBTZUSD":{"a":1}})");
  EXPECT_TRUE(kraken_read_candles(body)->empty());

  body = reply(R"({
      "XXBTZUSD":{"altname":"XBTUSD","wsname":"XBT/USD"},
      "AAA":{"altname":"ABC","wsname":"A/B/C"},
      "B1":{"altname":"X1","wsname":"XBT/"}, "B2":{"altname":"X2"}, "B3":{"altname":"X3","wsname":"XBTUSD"},
      "B4":{"altname":"","wsname":"A/B"}, "B5":{"altname":"X5","wsname":"/USD"}})");
  auto instruments = *kraken_read_instruments(body);
  ASSERT_EQ(instruments.size(), 2u);
  EXPECT_EQ(instruments[0].symbol, "ABC");
  EXPECT_EQ(instruments[0].base, "A");
  EXPECT_EQ(instruments[0].quote, "B/C");
  EXPECT_EQ(instruments[1].symbol, "XBTUSD");
  EXPECT_EQ(instruments[1].base, "XBT");
  EXPECT_EQ(instruments[1].quote, "USD");
  EXPECT_EQ(instruments[1].kind, "spot");
}

// ---------------- against the loopback venue ----------------

class KrakenVenue : public test::VenueFixture {
 protected:
  KrakenVenue() : VenueFixture("kraken", kNowMs) {}

  BrokerPtr broker(std::string secret = std::string(kDocSecret)) {
    auto b = kraken::new_key_secret_broker({"key-1", std::move(secret)}, VenueContext{endpoints_, Platform::Kraken});
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Recomputes the signature from what arrived: HMAC-SHA512 over path + SHA-256(nonce + body).
  static void expect_signed(const Request& r) {
    EXPECT_EQ(r.method, "POST");
    std::vector<std::string> names = r.header_names();
    auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("API-Key"), at("API-Sign"));
    EXPECT_LT(at("API-Sign"), at("Content-Type"));
    ASSERT_TRUE(r.header("API-Sign"));
    EXPECT_EQ(*r.header("API-Key"), "key-1");
    EXPECT_EQ(*r.header("Content-Type"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(r.body.starts_with("nonce="));
    std::string nonce = r.body.substr(6, r.body.find('&') - 6);
    auto key = crypto::base64_decode(kDocSecret);
    ASSERT_TRUE(key);
    std::string expected = crypto::base64_encode(crypto::hmac_sha512(*key, r.path + crypto::sha256(nonce + r.body)));
    EXPECT_EQ(*r.header("API-Sign"), expected);
  }
};

constexpr const char* kTicker = R"({"error":[],"result":{"XXBTZUSD":{"a":["101"],"b":["100"],"c":["100.5"]}}})";

TEST_F(KrakenVenue, PublicRequestShapes) {
  server_.fallback([](const Request&) { return Reply::json(200, R"({"error":[],"result":{"P":[]}})"); });
  auto built = construct_adapter(Platform::Kraken, {"key-1", std::string(kDocSecret)}, endpoints_);  // the factory's row
  ASSERT_TRUE(built) << built.error();
  auto b = *built;
  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/0/public/AssetPairs?");
  EXPECT_FALSE(server_.last_request().header("API-Key"));
  ASSERT_TRUE(test::run(b->fetch_candles("xbtusd", "1D")));
  EXPECT_EQ(server_.last_request().target, "/0/public/OHLC?pair=XBTUSD&interval=15");
  ASSERT_TRUE(test::run(b->fetch_order_book("xbt/usd")));
  EXPECT_EQ(server_.last_request().target, "/0/public/Depth?pair=XBT%2FUSD&count=20");
  (void)test::run(b->fetch_ticker("a&b=c d"));
  EXPECT_EQ(server_.last_request().target, "/0/public/Ticker?pair=A%26B%3DC%20D");
  EXPECT_EQ(server_.last_request().method, "GET");
}

TEST_F(KrakenVenue, PrivateRequestsAreSignedWithStrictlyIncreasingNonces) {
  server_.on("POST", "/0/private/BalanceEx",
             Reply::json(200, R"({"error":[],"result":{"XXBT":{"balance":"1","hold_trade":"0"}}})"));
  server_.on("POST", "/0/private/AddOrder",
             Reply::json(200, R"({"error":[],"result":{"descr":{"order":"buy 1.25 XBTUSD @ limit 37500"},"txid":["OX-1"]}})"));
  auto b = broker();
  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->at(0).currency, "BTC");
  Request first = server_.last_request();
  expect_signed(first);

  auto placed = test::run(b->submit_order({.side = "Buy", .currency_pair = "xbtusd", .quantity = 1.25, .order_type = "limit", .price = 37500}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "Buy", .currency_pair = "xbtusd", .quantity = 1.25, .order_type = "limit", .price = 37500}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)["txid"][0], "OX-1");  // the venue's `result`, unchanged
  Request second = server_.last_request();
  expect_signed(second);
  EXPECT_EQ(second.path, "/0/private/AddOrder");
  std::string tail = second.body.substr(second.body.find('&'));
  EXPECT_EQ(tail, "&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25");
  auto nonce_of = [](const Request& r) { return std::stoull(r.body.substr(6, r.body.find('&') - 6)); };
  EXPECT_GT(nonce_of(second), nonce_of(first));  // same fake millisecond, still increasing
}

TEST_F(KrakenVenue, OrderListingsChooseTheirMethod) {
  server_.on("POST", "/0/private/OpenOrders",
             Reply::json(200, R"({"error":[],"result":{"open":{"O1":{"status":"open","vol":"1","descr":{"type":"buy"}}}}})"));
  server_.on("POST", "/0/private/ClosedOrders",
             Reply::json(200, R"({"error":[],"result":{"closed":{"O2":{"status":"closed"},"O3":{"status":"expired"}}}})"));
  auto b = broker();
  auto open = test::run(b->fetch_orders("OPEN"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->size(), 1u);
  auto filled = test::run(b->fetch_orders("Filled"));
  ASSERT_TRUE(filled);
  ASSERT_EQ(filled->size(), 1u);
  EXPECT_EQ(filled->at(0).id, "O2");
  auto found = test::run(b->find_order("O2"));  // the default: open, then filled
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->status, "closed");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->fetch_orders("All")).error(), "unsupported orders status: all");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(KrakenVenue, CancelReadsTheResult) {
  auto b = broker();
  server_.push(Reply::json(200, R"({"error":[],"result":{"count":1}})"));
  EXPECT_TRUE(test::run(b->request_cancel("OQCLML-BW3P3-BUCMWZ")));
  EXPECT_EQ(server_.last_request().body.substr(server_.last_request().body.find('&')), "&txid=OQCLML-BW3P3-BUCMWZ");
  server_.push(Reply::json(200, R"({"error":[],"result":{"count":0}})"));
  EXPECT_EQ(test::run(b->request_cancel("O1")).error(), "Kraken cancel_order failed: no order was cancelled for O1");
  server_.push(Reply::json(200, R"({"error":["EOrder:Unknown order"]})"));
  EXPECT_EQ(test::run(b->request_cancel("O1")).error(), "Kraken error: EOrder:Unknown order");
}

TEST_F(KrakenVenue, BadSecretSendsNothingButPublicRequestsWork) {
  auto b = broker("not base64 at all!");
  auto balances = test::run(b->fetch_balances());
  ASSERT_FALSE(balances);
  EXPECT_TRUE(balances.error().starts_with("Kraken secret is not valid base64: ")) << balances.error();
  EXPECT_EQ(balances.error().find("at all"), std::string::npos);
  EXPECT_EQ(server_.request_count(), 0u);
  server_.push(Reply::json(200, kTicker));
  auto t = test::run(b->fetch_ticker("xbtusd"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->last, 100.5);
}

TEST_F(KrakenVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Service Unavailable</body></html>";
  struct Case {
    Reply reply;
    std::string error_prefix;
  };
  const Case cases[] = {
      {Reply::text(503, html), "Kraken HTTP 503 Service Unavailable: " + html},
      {Reply::json(503, R"({"error":["EService:Unavailable"]})"), R"(Kraken HTTP 503 Service Unavailable: {"error":["EService:Unavailable"]})"},
      {Reply::text(520, "oops"), "Kraken HTTP 520 <unknown status code>: oops"},
      {Reply::json(429, R"({"error":["EAPI:Rate limit exceeded"]})"), "Kraken HTTP 429 Too Many Requests: "},
      {Reply::text(200, html), "Kraken response parse: "},
      {Reply::json(200, ""), "Kraken response parse: "},
      {Reply::json(200, R"({"error":[],"result":{"XXBTZUSD":{"a":["1")"), "Kraken response parse: "},
      {Reply::json(200, R"({"error":["EQuery:Unknown asset pair"]})"), "Kraken error: EQuery:Unknown asset pair"},
  };
  auto b = broker();
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto t = test::run(b->fetch_ticker("XBTUSD"));
    ASSERT_FALSE(t) << c.error_prefix;
    EXPECT_TRUE(t.error().starts_with(c.error_prefix)) << t.error();
    if (c.error_prefix.ends_with("parse: ")) {
      EXPECT_TRUE(t.error().ends_with(" — body: " + c.reply.body)) << t.error();
    }
    // The book is read by the simdjson walker; its texts are the same.
    server_.push(c.reply);
    auto book = test::run(b->fetch_order_book("XBTUSD"));
    ASSERT_FALSE(book);
    if (c.error_prefix.ends_with("parse: ")) {
      EXPECT_EQ(book.error(), t.error());
    } else {
      EXPECT_TRUE(book.error().starts_with(c.error_prefix)) << book.error();
    }
  }
}

TEST_F(KrakenVenue, TransportFailuresGiveTheClientText) {
  auto http = short_timeout_http();
  ASSERT_TRUE(http);
  KrakenBroker slow("k", std::string(kDocSecret), std::move(*http));
  server_.push(Reply::json(200, kTicker).after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("XBTUSD"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/0/public/Ticker?pair=XBTUSD)");

  server_.push(Reply::close());
  auto closed = test::run(broker()->fetch_balances());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("error sending request for url (")) << closed.error();
}

}  // namespace
}  // namespace crest::broker
