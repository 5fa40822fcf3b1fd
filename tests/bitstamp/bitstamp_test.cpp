#include "broker/bitstamp.h"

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

namespace crest::broker {
namespace {

using test::Reply;
using test::Request;

constexpr std::int64_t kNowMs = 1'700'000'000'000;
constexpr std::string_view kSecret = "bs-secret";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Nonces compare as the numbers they spell.
bool numerically_less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// ---------------- pure pieces ----------------

TEST(BitstampPair, MapsPairs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"BTC-USD", "btcusd"}, {"ETH/USDT", "ethusd"}, {"sol_usdc", "solusd"}, {"USDT", "usd"},
      {"usd", "usd"},        {"XRPEUR", "xrpeur"},   {"USDTEUR", "usdteur"}, {"", ""},
  };
  for (auto [pair, symbol] : cases) EXPECT_EQ(bitstamp_pair(pair), symbol) << pair;
}

TEST(BitstampSign, GoldenValueAndMessage) {
  std::string nonce = "1700000000000000000" "5";
  std::string message = bitstamp_message("key-1", "www.bitstamp.net", "/api/v2/cancel_order/", nonce, "1700000000000", "id=42");
  EXPECT_EQ(message, "BITSTAMP key-1POSTwww.bitstamp.net/api/v2/cancel_order/application/x-www-form-urlencoded" + nonce +
                         "1700000000000v2id=42");
  // Golden value from `openssl dgst -sha256 -hmac bs-secret` over that message, in upper case.
  EXPECT_EQ(bitstamp_sign(kSecret, message), "BCDB293D6D0CCD11EEA4C5EF3F1CD56B79978737831A224F74D274D9780F0EED");
  // Without a body, the nonce follows the path directly.
  EXPECT_EQ(bitstamp_message("k", "h", "/api/v2/account_balances/", "N", "T", ""),
            "BITSTAMP kPOSTh/api/v2/account_balances/NTv2");

  auto empty = bitstamp_private_request("https://h", "h", "k", "s", "/api/v2/account_balances/", "", "N", "T");
  EXPECT_EQ(empty.url, "https://h/api/v2/account_balances/");
  std::vector<std::string> names;
  for (const auto& h : empty.headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Auth", "X-Auth-Signature", "X-Auth-Nonce", "X-Auth-Timestamp",
                                             "X-Auth-Version"}));
  EXPECT_EQ(empty.headers[0].value, "BITSTAMP k");
  EXPECT_EQ(empty.body, "");
  auto with_body = bitstamp_private_request("https://h", "h", "k", "s", "/api/v2/cancel_order/", "id=42", "N", "T");
  ASSERT_EQ(with_body.headers.size(), 6u);
  EXPECT_EQ(with_body.headers[5].name, "Content-Type");
  EXPECT_EQ(with_body.headers[5].value, kForm);
  EXPECT_EQ(with_body.body, "id=42");
}

TEST(BitstampNonce, UniqueAndRisingWhenTheClockStandsStillOrStepsBack) {
  test::ScopedFakeClock clock(kNowMs);
  std::string a = bitstamp_nonce(), b = bitstamp_nonce();
  ASSERT_GE(a.size(), 20u);
  EXPECT_GE(a.substr(0, 19), "1700000000000000000");
  EXPECT_EQ(b.substr(0, 19), a.substr(0, 19));  // the same nanosecond
  EXPECT_EQ(std::stoull(b.substr(19)), std::stoull(a.substr(19)) + 1);
  clock->advance_ms(-60'000);
  std::string c = bitstamp_nonce();
  EXPECT_TRUE(numerically_less(b, c)) << b << " " << c;

  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(bitstamp_nonce());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& s : seen) {
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_TRUE(numerically_less(s[i - 1], s[i])) << s[i - 1] << " " << s[i];
    all.insert(s.begin(), s.end());
  }
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

TEST(BitstampEnvelope, SignedRepliesOnly) {
  const std::pair<std::string_view, std::string_view> failing[] = {
      {R"({"status":"error","reason":"Invalid nonce"})", R"(Bitstamp error: "Invalid nonce")"},
      {R"({"status":"error","reason":{"__all__":["Minimum order size is 10.0 USD."]}})",
       R"(Bitstamp error: {"__all__":["Minimum order size is 10.0 USD."]})"},
      {R"({"status": "error", "code": "API0005"})", R"(Bitstamp error: {"status": "error", "code": "API0005"})"},
  };
  for (auto [body, error] : failing) {
    EXPECT_EQ(bitstamp_signed_reply(body).error(), error) << body;
    std::string fast(body);
    EXPECT_EQ(bitstamp_read_open_orders(fast).error(), error) << body;
  }
  for (std::string_view body : {R"({"status":"Error"})", R"({"status":1})", R"({"id":1})", "[1]"}) {
    auto ok = bitstamp_signed_reply(body);
    ASSERT_TRUE(ok) << body;
    EXPECT_EQ(*ok, Json::parse(body));
  }
  // Public replies are never looked into.
  EXPECT_TRUE(venue::parse_reply(kBitstamp, R"({"status":"error"})"));
}

// ---------------- replies into records ----------------

TEST(BitstampRecords, BalancesTickerPairs) {
  auto balances = bitstamp_read_balances(Json::parse(R"([
      {"currency":"btc","total":"0.00000000","available":"0.00000000"},
      {"currency":"usd","total":"0.5"},
      {"currency":"eth","total":"0","available":"1"},
      {"total":"x","available":"2"},"x"])"));
  ASSERT_EQ(balances.size(), 3u);
  EXPECT_EQ(balances[0].currency, "USD");
  EXPECT_EQ(balances[0].balance, 0.5);
  EXPECT_EQ(balances[0].available, 0);
  EXPECT_EQ(balances[1].currency, "ETH");
  EXPECT_EQ(balances[2].currency, "");
  EXPECT_TRUE(bitstamp_read_balances(Json::parse(R"({"btc_balance":"1"})")).empty());

  Ticker t = bitstamp_read_ticker(Json::parse(R"({"ask":"word","bid":"99.5","last":100,"high":"","low":"x","volume":"12"})"),
                                  "btcusd");
  EXPECT_EQ(t.pair, "btcusd");
  EXPECT_EQ(t.ask, 0);
  EXPECT_EQ(t.bid, 99.5);
  EXPECT_EQ(t.last, 100);
  EXPECT_FALSE(t.high);
  EXPECT_FALSE(t.low);
  EXPECT_EQ(t.volume, 12);

  auto pairs = bitstamp_read_pairs(Json::parse(R"([
      {"name":"BTC/USD","url_symbol":"btcusd","trading":"Enabled"},
      {"name":"A/B/C","url_symbol":"abc","trading":"Enabled"},
      {"name":"ETH/USD","url_symbol":"ethusd","trading":"enabled"},
      {"name":"XRP/USD","url_symbol":"","trading":"Enabled"},
      {"name":"XRPUSD","url_symbol":"xrpusd","trading":"Enabled"},
      {"name":"/USD","url_symbol":"x","trading":"Enabled"},
      {"name":"LTC/","url_symbol":"y","trading":"Enabled"}])"));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].symbol, "btcusd");
  EXPECT_EQ(pairs[0].base, "BTC");
  EXPECT_EQ(pairs[0].quote, "USD");
  EXPECT_EQ(pairs[0].kind, "spot");
  EXPECT_EQ(pairs[1].base, "A");
  EXPECT_EQ(pairs[1].quote, "B/C");
}

TEST(BitstampRecords, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
  };
  const Case cases[] = {
      {R"({"timestamp":"1","bids":[["100","1.5"],["99","2"]],"asks":[["101","0.25"],["102","1"]]})",
       {100, 101, 1, 1, "3.50000000", "1.25000000"}},
      {R"({"bids":[["100","1"]]})", {100, std::nullopt, std::nullopt, std::nullopt, "1.00000000", "0.00000000"}},
      {R"({"bids":[["0","1"],["x"]],"asks":[["1","2"],5]})", {0, 1, 1, std::nullopt, "1.00000000", "2.00000000"}},
      {R"({"bids":[["99","1"],["100","1"]],"asks":{}})", {99, std::nullopt, std::nullopt, std::nullopt, "2.00000000", "0.00000000"}},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = bitstamp_read_book(body, "btcusd");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "btcusd");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_FALSE(book->last_updated);
  }
}

TEST(BitstampRecords, OpenOrders) {
  std::string body = R"([
      {"id":"1","datetime":"2024-01-01 00:00:00","type":"1","price":"20000.00","amount":"0.5","currency_pair":"BTC/USD"},
      {"id":1234567890123,"type":1,"price":2,"amount":3},
      {"id":1.5,"type":"0"},
      7])";
  auto orders = bitstamp_read_open_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 4u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "1");
  EXPECT_FALSE(a.order_id);
  EXPECT_EQ(a.status, "open");
  EXPECT_EQ(a.side, "sell");
  EXPECT_EQ(a.currency_pair, "BTC/USD");
  EXPECT_EQ(a.quantity, 0.5);
  EXPECT_EQ(a.price, 20000);
  EXPECT_EQ(a.amount, 10000);
  EXPECT_EQ(a.net_amount, 10000);
  EXPECT_EQ(a.fees, 0);
  EXPECT_EQ(a.created_at, "2024-01-01 00:00:00");
  EXPECT_FALSE(a.filled);
  EXPECT_EQ((*orders)[1].id, "1234567890123");
  EXPECT_EQ((*orders)[1].side, "");
  EXPECT_EQ((*orders)[2].id, "");
  EXPECT_EQ((*orders)[2].side, "buy");
  EXPECT_EQ((*orders)[3].status, "open");  // an element of any shape gives an order
  std::string object = R"({"x":1})";
  auto none = bitstamp_read_open_orders(object);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(BitstampOrders, PathsBodiesAndChecks) {
  auto limit = bitstamp_order({.side = "BUY", .currency_pair = "BTC-USDT", .quantity = 0.01, .order_type = "Limit",
                               .price = 25000});
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->path, "/api/v2/buy/btcusd/");
  EXPECT_EQ(limit->body, "amount=0.01&price=25000");
  auto market = bitstamp_order({.side = "sell", .currency_pair = "BTC-USDT", .quantity = 0.0000001,
                                .order_type = "market", .price = 25000});
  ASSERT_TRUE(market);
  EXPECT_EQ(market->path, "/api/v2/sell/market/btcusd/");
  EXPECT_EQ(market->body, "amount=0.0000001");
  auto whole = bitstamp_order({.side = "buy", .currency_pair = "x", .quantity = 2});
  EXPECT_EQ(whole->body, "amount=2");
  // A pair cannot reach another path.
  EXPECT_EQ(bitstamp_order({.side = "buy", .currency_pair = "btc/../x?y", .quantity = 1})->path,
            "/api/v2/buy/market/btc..x%3Fy/");

  struct Bad {
    OrderParams params;
    std::string_view error;
  };
  const Bad bad[] = {
      {{.side = "hold", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "invalid side: hold"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "limit"}, "limit order requires price"},
      {{.side = "buy", .currency_pair = "x", .quantity = 1, .order_type = "Stop"}, "unsupported order type: Stop"},
  };
  for (const auto& b : bad) EXPECT_EQ(bitstamp_order(b.params).error(), b.error);

  for (std::string_view w : {"", "open", "all", "Live"}) EXPECT_TRUE(bitstamp_lists_open_orders(w)) << w;
  for (std::string_view w : {"FILLED", "closed", "Cancelled", "canceled"}) EXPECT_FALSE(bitstamp_lists_open_orders(w)) << w;
}

// ---------------- against the loopback venue ----------------

class BitstampVenue : public test::VenueFixture {
 protected:
  BitstampVenue() : VenueFixture("bitstamp", kNowMs) {}

  BrokerPtr broker() {
    auto b = construct_adapter(Platform::Bitstamp, {"key-1", std::string(kSecret)}, endpoints_);
    EXPECT_TRUE(b) << b.error();
    return *b;
  }

  // Recomputes the signature from what arrived; the loopback host name is what is signed.
  static void expect_signed(const Request& r, std::string_view path, std::string_view body) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, path);
    EXPECT_EQ(r.body, body);
    for (const char* h : {"X-Auth", "X-Auth-Signature", "X-Auth-Nonce", "X-Auth-Timestamp", "X-Auth-Version"})
      ASSERT_TRUE(r.header(h)) << h;
    EXPECT_EQ(*r.header("X-Auth"), "BITSTAMP key-1");
    EXPECT_EQ(*r.header("X-Auth-Version"), "v2");
    EXPECT_EQ(*r.header("X-Auth-Timestamp"), "1700000000000");
    std::string type = body.empty() ? "" : std::string(kForm);
    EXPECT_EQ(r.header("Content-Type") ? *r.header("Content-Type") : "", type);
    std::string message = "BITSTAMP key-1POST127.0.0.1" + std::string(path) + type + *r.header("X-Auth-Nonce") +
                          *r.header("X-Auth-Timestamp") + "v2" + std::string(body);
    EXPECT_EQ(*r.header("X-Auth-Signature"), crypto::hex_upper(crypto::hmac_sha256(kSecret, message)));
  }
};

TEST_F(BitstampVenue, PublicRequests) {
  server_.on("GET", "/api/v2/ticker/btcusd/", Reply::json(200, R"({"last":"1","bid":"2","ask":"3","status":"error"})"));
  server_.on("GET", "/api/v2/order_book/btcusd/", Reply::json(200, R"({"bids":[["1","2"]],"asks":[["3","4"]]})"));
  server_.on("GET", "/api/v2/trading-pairs-info/", Reply::json(200, "[]"));
  auto b = broker();

  auto t = test::run(b->fetch_ticker("BTC-USDT"));
  ASSERT_TRUE(t) << t.error();  // `status` of a public reply is not looked at
  EXPECT_EQ(t->ask, 3);
  Request r = server_.last_request();
  EXPECT_EQ(r.target, "/api/v2/ticker/btcusd/");
  EXPECT_FALSE(r.header("X-Auth") || r.header("X-Auth-Signature"));

  auto book = test::run(b->fetch_order_book("btcusd"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->spread, 2);
  EXPECT_EQ(server_.last_request().target, "/api/v2/order_book/btcusd/");

  ASSERT_TRUE(test::run(b->fetch_instruments()));
  EXPECT_EQ(server_.last_request().target, "/api/v2/trading-pairs-info/");
}

TEST_F(BitstampVenue, SignedRequestsCarryVerifiableSignatures) {
  server_.on("POST", "/api/v2/account_balances/", Reply::json(200, R"([{"currency":"btc","total":"1","available":"1"}])"));
  server_.on("POST", "/api/v2/open_orders/all/", Reply::json(200, R"([{"id":"5","type":"0","amount":"1","price":"2"}])"));
  server_.on("POST", "/api/v2/buy/btcusd/", Reply::json(200, R"({"id":"9","type":"0"})"));
  server_.on("POST", "/api/v2/cancel_order/", Reply::json(200, R"({"id":42})"));
  auto b = broker();

  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ((*balances)[0].currency, "BTC");
  expect_signed(server_.last_request(), "/api/v2/account_balances/", "");

  auto orders = test::run(b->fetch_orders("all"));
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_EQ(orders->size(), 1u);
  expect_signed(server_.last_request(), "/api/v2/open_orders/all/", "");

  auto placed = test::run(b->submit_order(
      {.side = "BUY", .currency_pair = "BTC-USDT", .quantity = 0.01, .order_type = "Limit", .price = 25000}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "BUY", .currency_pair = "BTC-USDT", .quantity = 0.01, .order_type = "Limit", .price = 25000}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ((*placed)["id"], "9");  // the whole reply
  expect_signed(server_.last_request(), "/api/v2/buy/btcusd/", "amount=0.01&price=25000");

  ASSERT_TRUE(test::run(b->request_cancel("42")));
  expect_signed(server_.last_request(), "/api/v2/cancel_order/", "id=42");
  // An id cannot add fields of its own to the form.
  (void)test::run(b->request_cancel("42&amount=1"));
  expect_signed(server_.last_request(), "/api/v2/cancel_order/", "id=42%26amount%3D1");

  // Nonces of successive requests differ even with the clock standing still.
  auto requests = server_.requests();
  std::set<std::string> nonces;
  for (const auto& req : requests) nonces.insert(*req.header("X-Auth-Nonce"));
  EXPECT_EQ(nonces.size(), requests.size());

  server_.on("POST", "/api/v2/cancel_order/", Reply::json(200, R"({"status":"error","reason":"Order not found"})"));
  EXPECT_EQ(test::run(b->request_cancel("43")).error(), R"(Bitstamp error: "Order not found")");
}

TEST_F(BitstampVenue, FilledAndCancelledListingsSendNothing) {
  server_.on("POST", "/api/v2/open_orders/all/", Reply::json(200, R"([{"id":"5","type":"0"}])"));
  auto b = broker();
  for (std::string_view word : {"FILLED", "closed", "cancelled", "Canceled"}) {
    auto orders = test::run(b->fetch_orders(std::string(word)));
    ASSERT_TRUE(orders) << word;
    EXPECT_TRUE(orders->empty()) << word;
  }
  EXPECT_EQ(server_.request_count(), 0u);

  // find_order: open orders, by id.
  auto found = test::run(b->find_order("5"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->side, "buy");
  auto missing = test::run(b->find_order("6"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(server_.request_count(), 2u);

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->submit_order({.side = "hold", .currency_pair = "x", .quantity = 1, .order_type = "stop"}, {})).error(),
            "invalid side: hold");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(BitstampVenue, ReplyFailuresGiveTheirTexts) {
  std::string html = "<html><body>Forbidden</body></html>";
  struct Case {
    Reply reply;
    std::string error;  // a prefix when it ends in "parse: "
  };
  const Case cases[] = {
      {Reply::json(404, R"({"status":"error","reason":"x"})"), R"(Bitstamp HTTP 404 Not Found: {"status":"error","reason":"x"})"},
      {Reply::text(403, html), "Bitstamp HTTP 403 Forbidden: " + html},
      {Reply::json(429, "{}"), "Bitstamp HTTP 429 Too Many Requests: {}"},
      {Reply::json(200, ""), "Bitstamp response parse: "},
      {Reply::text(200, html), "Bitstamp response parse: "},
      {Reply::json(200, R"({"bids":[["1","2"])"), "Bitstamp response parse: "},
  };
  auto b = broker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "btcusd"));
    for (int signed_call = 0; signed_call < 2; ++signed_call) {
      server_.push(c.reply);
      std::string error;
      if (signed_call) {
        auto orders = test::run(b->fetch_orders("open"));
        ASSERT_FALSE(orders);
        error = orders.error();
      } else {
        auto balances = test::run(b->fetch_balances());
        ASSERT_FALSE(balances);
        error = balances.error();
      }
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
      EXPECT_EQ(error.find(kSecret), std::string::npos);
    }
  }
}

TEST_F(BitstampVenue, TransportFailuresAndFactory) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  BitstampBroker slow("k", "s", std::move(*timed_http));
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(3)));
  auto t = test::run(slow.fetch_ticker("btcusd"));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "error sending request for url (" + server_.base_url() + "/api/v2/ticker/btcusd/)");

  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("bitstamp_api_key", "key-1"));
  EXPECT_EQ(build_adapter(host, Platform::Bitstamp).error(), "missing credentials for bitstamp_secret_key");
  ASSERT_TRUE(store->write("bitstamp_secret_key", std::string(kSecret)));
  auto built = build_adapter(host, Platform::Bitstamp);
  ASSERT_TRUE(built) << built.error();
  server_.on("POST", "/api/v2/account_balances/", Reply::json(200, "[]"));
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  expect_signed(server_.last_request(), "/api/v2/account_balances/", "");
}

}  // namespace
}  // namespace crest::broker
