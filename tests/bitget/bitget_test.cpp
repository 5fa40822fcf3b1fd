#include "broker/bitget.h"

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
constexpr std::string_view kSecret = "bitget-secret";

// ---------------- pure pieces ----------------

TEST(BitgetSymbol, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"btc-usd", "BTCUSDT"}, {"BTC/USDT", "BTCUSDT"}, {"eth_usdc", "ETHUSDC"},
      {"usd", "USDT"},        {"SOLEUR", "SOLEUR"},    {"", ""},
  };
  for (auto [pair, symbol] : cases) EXPECT_EQ(bitget_symbol(pair), symbol) << pair;
}

TEST(BitgetSign, GoldenValuesAndPrehash) {
  // Golden values from `openssl dgst -sha256 -hmac ... -binary | base64`.
  EXPECT_EQ(bitget_sign(kSecret, "1700000000000", "GET", "/api/v2/spot/account/assets", ""),
            "DO71IuLoetAIyQWZISaZWEUsaOdpfsUPlTigRHUrMQQ=");
  std::string long_secret(100, 'k');  // longer than the HMAC block: hashed first
  EXPECT_EQ(bitget_sign(long_secret, "1700000000000", "POST", "/api/v2/spot/trade/place-order", R"({"a":1})"),
            "5M5AyA++m5eoPJz3OyjnBS8vGZqDMvnRnuagO+YSY7o=");
  EXPECT_EQ(bitget_sign("k", "1", "GET", "/p?symbol=X", ""),
            crypto::base64_encode(crypto::hmac_sha256("k", "1GET/p?symbol=X")));
}

TEST(BitgetRequest, HeaderOrderAndPublicRequests) {
  BitgetCredentials creds{"key", "secret", "pass"};
  auto req = bitget_request("https://h", "GET", "/api/v2/spot/account/assets", "", &creds, "1700000000000");
  EXPECT_EQ(req.url, "https://h/api/v2/spot/account/assets");
  std::vector<std::string> names;
  for (const auto& h : req.headers) {
    names.push_back(h.name);
    bool secret = h.name == "ACCESS-KEY" || h.name == "ACCESS-SIGN" || h.name == "ACCESS-PASSPHRASE";
    EXPECT_EQ(h.sensitive, secret) << h.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE",
                                             "Content-Type", "locale"}));
  EXPECT_TRUE(bitget_request("https://h", "GET", "/x", "", nullptr, "").headers.empty());
}

TEST(BitgetEnvelope, DataOrErrorTexts) {
  struct Case {
    const char* reply;
    std::string_view result;  // the data as JSON text, or the error
    bool ok;
  };
  const Case cases[] = {
      {R"({"code":"00000","msg":"success","data":[1,2]})", "[1,2]", true},
      {R"({"code":"00000","msg":7})", "null", true},
      {R"({"code":"40034","msg":"Parameter does not exist"})", "Bitget error 40034: Parameter does not exist", false},
      {R"({"code":40034})", "Bitget error : unknown error", false},
      {R"({"code":"0","msg":""})", "Bitget error 0: ", false},
      {R"({"code":"00000 ","data":1})", "Bitget error 00000 : unknown error", false},
      {R"([1])", "Bitget error : unknown error", false},
  };
  for (const auto& c : cases) {
    auto r = bitget_envelope(c.reply);
    ASSERT_EQ(r.has_value(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? r->dump() : r.error(), c.result) << c.reply;
    // The simdjson path (books, balances, orders) checks the envelope the same way.
    std::string body = c.reply;
    auto fast = bitget_read_balances(body);
    EXPECT_EQ(fast.has_value(), c.ok) << c.reply;
    if (!c.ok) {
      EXPECT_EQ(fast.error(), c.result);
    }
  }
  EXPECT_TRUE(bitget_envelope("<html></html>").error().starts_with("Bitget response parse: "));
}

TEST(BitgetOrders, StatusPathsAndBodies) {
  const std::pair<std::string_view, std::string_view> paths[] = {
      {"OPEN", "/api/v2/spot/trade/unfilled-orders"},   {"", "/api/v2/spot/trade/unfilled-orders"},
      {"Live", "/api/v2/spot/trade/unfilled-orders"},   {"pending", "/api/v2/spot/trade/unfilled-orders"},
      {"Filled", "/api/v2/spot/trade/history-orders"},  {"closed", "/api/v2/spot/trade/history-orders"},
  };
  for (auto [status, path] : paths) EXPECT_EQ(bitget_orders_path(status).value_or("?"), path) << status;
  EXPECT_EQ(bitget_orders_path("cancelled").error(), "unsupported orders status: cancelled");

  auto limit = bitget_order_body({.side = "BUY", .currency_pair = "btc/usd", .quantity = 0.5, .order_type = "limit", .price = 60000});
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->dump(), R"({"force":"gtc","orderType":"limit","price":"60000","side":"buy","size":"0.5","symbol":"BTCUSDT"})");
  auto market = bitget_order_body({.side = "sell", .currency_pair = "btc/usd", .quantity = 2.0, .order_type = "MARKET", .price = 0.0001});
  ASSERT_TRUE(market);
  EXPECT_EQ(market->dump(), R"({"force":"gtc","orderType":"market","price":"0.0001","side":"sell","size":"2","symbol":"BTCUSDT"})");
  auto bare = bitget_order_body({.side = "buy", .currency_pair = "ETHUSDT", .quantity = 1});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->contains("price"));

  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "long", .currency_pair = "x", .quantity = 1, .order_type = "stop"}, "invalid side: long"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "unsupported order type: Stop"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Limit"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "market", .price = NAN},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& b : bad) EXPECT_EQ(bitget_order_body(b.params).error(), b.error);

  EXPECT_EQ(bitget_cancel_body("ETHUSDT:123:4")->dump(), R"({"orderId":"123:4","symbol":"ETHUSDT"})");
  EXPECT_EQ(bitget_cancel_body("12345").error(), "invalid order id (expected symbol:orderId): 12345");
}

TEST(BitgetRecords, Balances) {
  std::string body = R"({"code":"00000","data":[
      {"coin":"BTC","available":"0","frozen":"0","locked":"0"},
      {"coin":"eth","available":"0","frozen":"1.5","locked":"0"},
      {"coin":"USDT","available":"10","frozen":"x","locked":2},
      {"coin":5,"available":"1"}]})";
  auto balances = bitget_read_balances(body);
  ASSERT_TRUE(balances) << balances.error();
  ASSERT_EQ(balances->size(), 3u);
  EXPECT_EQ((*balances)[0].currency, "eth");
  EXPECT_EQ((*balances)[0].balance, 1.5);
  EXPECT_EQ((*balances)[0].available, 0);
  EXPECT_EQ((*balances)[1].balance, 12);
  EXPECT_EQ((*balances)[1].available, 10);
  EXPECT_EQ((*balances)[2].currency, "");
  std::string not_list = R"({"code":"00000","data":{}})";
  EXPECT_TRUE(bitget_read_balances(not_list)->empty());
}

TEST(BitgetRecords, Orders) {
  std::string body = R"({"code":"00000","data":[
      {"symbol":"BTCUSDT","orderId":"1","status":"live","side":"BUY","size":"2","price":"100","priceAvg":"0",
       "baseVolume":"0","cTime":"1714564800000"},
      {"symbol":"BTCUSDT","orderId":"2","status":"filled","side":"sell","size":"2","price":"100","priceAvg":"101.5",
       "baseVolume":"2","cTime":1714564800000},
      {"symbol":"X","orderId":3,"price":"5","priceAvg":"n/a","cTime":"abc"},
      {"cTime":"99999999999999999"}]})";
  auto orders = bitget_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 4u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "BTCUSDT:1");
  EXPECT_EQ(a.order_id, "1");
  EXPECT_EQ(a.status, "live");
  EXPECT_EQ(a.side, "buy");
  EXPECT_EQ(a.currency_pair, "BTCUSDT");
  EXPECT_EQ(a.price, 100);
  EXPECT_EQ(a.amount, 200);
  EXPECT_EQ(a.net_amount, 200);
  EXPECT_FALSE(a.filled);
  EXPECT_EQ(a.created_at, "2024-05-01T12:00:00.000Z");
  const Order& b = (*orders)[1];
  EXPECT_EQ(b.price, 101.5);
  EXPECT_EQ(b.filled, 2);
  EXPECT_EQ(b.created_at, "");  // a JSON number is not a time here
  EXPECT_EQ((*orders)[2].id, "X:");
  EXPECT_EQ((*orders)[2].order_id, "");
  EXPECT_EQ((*orders)[2].price, 5);
  EXPECT_EQ((*orders)[2].created_at, "");
  EXPECT_EQ((*orders)[3].created_at, "");  // beyond the year 9999
}

TEST(BitgetRecords, OrderBooks) {
  struct Case {
    const char* data;
    test::BookSummary summary;
  };
  const Case cases[] = {
      {R"({"bids":[["100","0.1"],["99","0.2"]],"asks":[["101","1"]],"ts":"1"})", 100, 101, 1, 1, "0.30000000", "1.00000000"},
      {R"({"bids":[["100","1"]]})", 100, std::nullopt, std::nullopt, std::nullopt, "1.00000000", "0.00000000"},
      {R"({"bids":[["0","1"]],"asks":[["2","1"],["x"],{}]})", 0, 2, 2, std::nullopt, "1.00000000", "1.00000000"},
      {R"(null)", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0.00000000", "0.00000000"},
  };
  for (const auto& c : cases) {
    std::string body = std::string(R"({"code":"00000","data":)") + c.data + "}";
    auto book = bitget_read_book(body, "BTCUSDT");
    ASSERT_TRUE(book) << c.data << book.error();
    EXPECT_EQ(book->pair, "BTCUSDT");
    test::expect_book_summary(*book, c.summary, c.data);
    EXPECT_FALSE(book->last_updated);
  }
}

TEST(BitgetRecords, TickerAndInstruments) {
  auto reply = [](std::string_view data) { return R"({"code":"00000","data":)" + std::string(data) + "}"; };
  std::string body = reply(R"([{"askPr":"","bidPr":"99.5","lastPr":100,"high24h":"","low24h":"90","baseVolume":"12"},{"askPr":"7"}])");
  auto t = bitget_read_ticker(body, "BTCUSDT");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pair, "BTCUSDT");
  EXPECT_EQ(t->ask, 0);
  EXPECT_EQ(t->bid, 99.5);
  EXPECT_EQ(t->last, 100);
  EXPECT_FALSE(t->high);
  EXPECT_EQ(t->low, 90);
  EXPECT_EQ(t->volume, 12);
  for (const char* empty : {"[]", "null", "{}"}) {
    body = reply(empty);
    EXPECT_EQ(bitget_read_ticker(body, "BTCUSDT").error(), "Bitget ticker: empty result for BTCUSDT");
  }

  body = reply(R"([
      {"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","status":"online"},
      {"symbol":"ETHUSDT","baseCoin":"ETH","quoteCoin":"USDT","status":"offline"},
      {"symbol":"SOLUSDT","baseCoin":"SOL","quoteCoin":"","status":"online"},
      {"symbol":"XRPUSDT","baseCoin":"XRP","quoteCoin":"USDT","status":"Online"}])");
  auto instruments = *bitget_read_instruments(body);
  ASSERT_EQ(instruments.size(), 1u);
  EXPECT_EQ(instruments[0].symbol, "BTCUSDT");
  EXPECT_EQ(instruments[0].base, "BTC");
  EXPECT_EQ(instruments[0].quote, "USDT");
  EXPECT_EQ(instruments[0].kind, "spot");
  body = reply("{}");
  EXPECT_TRUE(bitget_read_instruments(body)->empty());
}

// ---------------- against the loopback venue ----------------

class BitgetVenue : public test::VenueFixture {
 protected:
  BitgetVenue() : VenueFixture("bitget", kNowMs) {}

  BrokerPtr broker() {
    auto b = construct_adapter(Platform::Bitget, {"key-1", std::string(kSecret), "pass-1"}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Recomputes the signature from what arrived.
  static void expect_signed(const Request& r) {
    ASSERT_TRUE(r.header("ACCESS-SIGN"));
    ASSERT_TRUE(r.header("ACCESS-TIMESTAMP"));
    EXPECT_EQ(*r.header("ACCESS-TIMESTAMP"), "1700000000000");
    std::string prehash = *r.header("ACCESS-TIMESTAMP") + r.method + r.target + r.body;
    EXPECT_EQ(*r.header("ACCESS-SIGN"), crypto::base64_encode(crypto::hmac_sha256(kSecret, prehash)));
    EXPECT_EQ(*r.header("ACCESS-KEY"), "key-1");
    EXPECT_EQ(*r.header("ACCESS-PASSPHRASE"), "pass-1");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(*r.header("locale"), "en-US");
  }

  static void expect_public(const Request& r) {
    for (const char* name : {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE", "locale"}) {
      EXPECT_FALSE(r.header(name)) << name;
    }
  }
};

TEST_F(BitgetVenue, PublicRequests) {
  server_.on("GET", "/api/v2/spot/market/tickers",
             Reply::json(200, R"({"code":"00000","data":[{"askPr":"101","bidPr":"100","lastPr":"100.5"}]})"));
  server_.on("GET", "/api/v2/spot/market/orderbook",
             Reply::json(200, R"({"code":"00000","data":{"bids":[["100","1"]],"asks":[["101","2"]]}})"));
  server_.on("GET", "/api/v2/spot/public/symbols", Reply::json(200, R"({"code":"00000","data":[]})"));
  auto b = broker();

  auto t = test::run(b->fetch_ticker("btc-usd"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->last, 100.5);
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/market/tickers?symbol=BTCUSDT");
  expect_public(server_.last_request());

  auto book = test::run(b->fetch_order_book("btc-usd"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->total_ask_qty, "2.00000000");
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/market/orderbook?symbol=BTCUSDT&type=step0&limit=20");
  expect_public(server_.last_request());

  (void)test::run(b->fetch_order_book("btc&limit=5"));
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/market/orderbook?symbol=BTC%26LIMIT%3D5&type=step0&limit=20");

  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/public/symbols");
  expect_public(server_.last_request());

  server_.on("GET", "/api/v2/spot/market/tickers", Reply::json(200, R"({"code":"00000","data":[]})"));
  EXPECT_EQ(test::run(b->fetch_ticker("btc-usd")).error(), "Bitget ticker: empty result for BTCUSDT");
}

TEST_F(BitgetVenue, SignedRequestsCarryVerifiableSignatures) {
  server_.on("GET", "/api/v2/spot/account/assets",
             Reply::json(200, R"({"code":"00000","data":[{"coin":"BTC","available":"1"}]})"));
  server_.on("GET", "/api/v2/spot/trade/unfilled-orders", Reply::json(200, R"({"code":"00000","data":[{"orderId":"9"}]})"));
  server_.on("GET", "/api/v2/spot/trade/history-orders", Reply::json(200, R"({"code":"00000","data":[]})"));
  server_.on("POST", "/api/v2/spot/trade/place-order",
             Reply::json(200, R"({"code":"00000","msg":"success","data":{"orderId":"121211212122","clientOid":null}})"));
  server_.on("POST", "/api/v2/spot/trade/cancel-order", Reply::json(200, R"({"code":"00000","data":{"orderId":"123:4"}})"));
  auto b = broker();

  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  expect_signed(server_.last_request());
  EXPECT_EQ(server_.last_request().body, "");

  auto open = test::run(b->fetch_orders("OPEN"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->size(), 1u);
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/trade/unfilled-orders");
  expect_signed(server_.last_request());
  ASSERT_TRUE(test::run(b->fetch_orders("filled")));
  EXPECT_EQ(server_.last_request().target, "/api/v2/spot/trade/history-orders");

  auto placed = test::run(b->submit_order({.side = "buy", .currency_pair = "btc/usd", .quantity = 0.5, .order_type = "limit", .price = 60000}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "buy", .currency_pair = "btc/usd", .quantity = 0.5, .order_type = "limit", .price = 60000}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ(*placed, Json::parse(R"({"orderId":"121211212122","clientOid":null})"));  // `data` only
  Request post = server_.last_request();
  expect_signed(post);
  EXPECT_EQ(post.body, R"({"force":"gtc","orderType":"limit","price":"60000","side":"buy","size":"0.5","symbol":"BTCUSDT"})");

  ASSERT_TRUE(test::run(b->request_cancel("ETHUSDT:123:4")));
  expect_signed(server_.last_request());
  EXPECT_EQ(server_.last_request().body, R"({"orderId":"123:4","symbol":"ETHUSDT"})");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->request_cancel("12345")).error(), "invalid order id (expected symbol:orderId): 12345");
  EXPECT_EQ(test::run(b->fetch_orders("cancelled")).error(), "unsupported orders status: cancelled");
  EXPECT_EQ(test::run(b->submit_order({.side = "long", .currency_pair = "x", .quantity = 1}, {})).error(), "invalid side: long");
  EXPECT_EQ(server_.request_count(), before);

  // A refused action is an envelope error, never a success.
  server_.on("POST", "/api/v2/spot/trade/cancel-order",
             Reply::json(200, R"({"code":"43001","msg":"The order does not exist","data":null})"));
  EXPECT_EQ(test::run(b->request_cancel("ETHUSDT:1")).error(), "Bitget error 43001: The order does not exist");
}

TEST_F(BitgetVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Bad Gateway</body></html>";
  std::string envelope = R"({"code":"429","msg":"Too Many Requests"})";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in "parse: "
  };
  const Case cases[] = {
      {Reply::json(429, envelope), "Bitget HTTP 429 Too Many Requests: " + envelope},
      {Reply::text(502, html), "Bitget HTTP 502 Bad Gateway: " + html},
      {Reply::text(520, "oops"), "Bitget HTTP 520 <unknown status code>: oops"},
      {Reply::text(200, html), "Bitget response parse: "},
      {Reply::json(200, ""), "Bitget response parse: "},
      {Reply::json(200, R"({"code":"00000","data":[)"), "Bitget response parse: "},
      {Reply::json(200, R"({"code":"40034","msg":"Parameter does not exist"})"), "Bitget error 40034: Parameter does not exist"},
  };
  auto b = broker();
  for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "BTCUSDT"));

  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  BitgetBroker slow({"k", "s", "p"}, std::move(*timed_http));
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(3)));
  EXPECT_EQ(test::run(slow.fetch_balances()).error(),
            "error sending request for url (" + server_.base_url() + "/api/v2/spot/account/assets)");
}

TEST_F(BitgetVenue, FactoryBuildsFromStoredEntriesInOrder) {
  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("bitget_api_key", "key-1"));
  ASSERT_TRUE(store->write("bitget_passphrase", "pass-1"));
  EXPECT_EQ(build_adapter(host, Platform::Bitget).error(), "missing credentials for bitget_secret_key");
  ASSERT_TRUE(store->write("bitget_secret_key", std::string(kSecret)));
  auto built = build_adapter(host, Platform::Bitget);
  ASSERT_TRUE(built) << built.error();
  server_.on("GET", "/api/v2/spot/account/assets", Reply::json(200, R"({"code":"00000","data":[]})"));
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  expect_signed(server_.last_request());
  EXPECT_EQ(test::run((*built)->close_position(Position{}, {})).error(), "closing perp positions is not supported for this venue");
}

}  // namespace
}  // namespace crest::broker
