#include "broker/kalshi.h"

#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "app/headless_host.h"
#include "broker/factory.h"
#include "crypto/crypto.h"
#include "support/command_call.h"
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

// One RSA key for the whole suite: generating one is slow under the sanitizers.
const crypto::PrivateKey& test_key() {
  static const crypto::PrivateKey key = *crypto::PrivateKey::generate(crypto::KeyKind::rsa, 2048);
  return key;
}
std::string pkcs8_pem() { return *test_key().to_pkcs8_pem(); }
std::string pkcs1_pem() {
  BIO* bio = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio_PrivateKey_traditional(bio, test_key().get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// ---------------- request layer ----------------

TEST(KalshiRequestLayer, EnvironmentsAndMessages) {
  for (auto [env, demo] : {std::pair{"demo", true}, {"DEMO", true}, {"Demo", true}, {"production", false},
                           {"", false}, {"demo ", false}, {" demo", false}, {"sandbox", false}})
    EXPECT_EQ(kalshi_is_demo(env), demo) << "'" << env << "'";

  EXPECT_EQ(kalshi_message(kNowMs, "GET", "/portfolio/orders?status=resting"),
            "1700000000000GET/trade-api/v2/portfolio/orders");
  EXPECT_EQ(kalshi_message(kNowMs, "DELETE", "/portfolio/orders/abc-1"), "1700000000000DELETE/trade-api/v2/portfolio/orders/abc-1");
  EXPECT_EQ(kalshi_signed_path("/markets?status=open&limit=5?x"), "/trade-api/v2/markets");
}

TEST(KalshiRequestLayer, SignaturesVerifyWithThePublicKeyAndDiffer) {
  auto a = kalshi_sign(test_key(), kNowMs, "POST", "/portfolio/orders");
  auto b = kalshi_sign(test_key(), kNowMs, "POST", "/portfolio/orders");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // a fresh salt each time
  EXPECT_EQ(a->size(), 344u);  // 256 bytes in padded standard base64
  const std::string message = "1700000000000POST/trade-api/v2/portfolio/orders";
  for (const auto* sig : {&*a, &*b})
    EXPECT_TRUE(crypto::rsa_pss_sha256_verify(test_key().public_key(), message, *crypto::base64_decode(*sig)));
  EXPECT_FALSE(crypto::rsa_pss_sha256_verify(test_key().public_key(), message + "x", *crypto::base64_decode(*a)));

  // A modulus too short for the encoding fails the request before anything is sent.
  auto small = crypto::PrivateKey::generate(crypto::KeyKind::rsa, 512);
  ASSERT_TRUE(small);
  auto refused = kalshi_sign(*small, kNowMs, "GET", "/x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Kalshi request signing failed: ")) << refused.error();

  KalshiSigner signer{"key-id", test_key()};
  auto req = kalshi_http_request("https://h/trade-api/v2", "GET", "/portfolio/balance", "", &signer, kNowMs);
  ASSERT_TRUE(req);
  std::vector<std::string> names;
  for (const auto& h : req->headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"KALSHI-ACCESS-KEY", "KALSHI-ACCESS-SIGNATURE", "KALSHI-ACCESS-TIMESTAMP",
                                             "Content-Type", "Accept"}));
  EXPECT_TRUE(req->headers[0].sensitive && req->headers[1].sensitive);
  EXPECT_EQ(req->headers[2].value, "1700000000000");
  EXPECT_TRUE(kalshi_http_request("https://h/trade-api/v2", "GET", "/markets", "", nullptr, 0)->headers.empty());
}

TEST(KalshiRequestLayer, KeysFromPem) {
  EXPECT_TRUE(kalshi_load_key(pkcs8_pem()));
  std::string pkcs1 = pkcs1_pem();
  ASSERT_TRUE(pkcs1.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_TRUE(kalshi_load_key(pkcs1));

  auto ec = crypto::PrivateKey::generate(crypto::KeyKind::ec_p256);
  // The block cut short after its first two lines.
  std::string whole = pkcs8_pem();
  std::size_t cut = whole.find('\n', whole.find('\n', whole.find('\n') + 1) + 1);
  std::string damaged = whole.substr(0, cut + 1) + "-----END PRIVATE KEY-----\n";
  const std::pair<std::string, std::string> bad[] = {
      {"", "Kalshi PEM parse error: no \"RSA PRIVATE KEY\" PEM block found"},
      {"not a key", "Kalshi PEM parse error: no \"RSA PRIVATE KEY\" PEM block found"},
      {*ec->to_pkcs8_pem(), "Kalshi PEM parse error: the key is not an RSA key"},
  };
  for (const auto& [pem, error] : bad) EXPECT_EQ(kalshi_load_key(pem).error(), error) << pem;
  // A damaged block is named by its own reader, and no part of the key shows in the text.
  auto broken = kalshi_load_key(damaged);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Kalshi PEM parse error: the \"PRIVATE KEY\" PEM block")) << broken.error();
  EXPECT_EQ(broken.error().find(damaged.substr(30, 16)), std::string::npos);
}

// ---------------- readers ----------------

TEST(KalshiReaders, PriceAndNumberFields) {
  struct Case {
    const char* object;
    std::optional<double> price;
  };
  for (auto c : {Case{R"({"yes_bid_dollars":"0.4200"})", 0.42}, {R"({"yes_bid_dollars":"n/a","yes_bid":42})", 0.42},
                 {R"({"yes_bid":"42"})", std::nullopt}, {R"({"yes_bid_dollars":0.5,"yes_bid":1})", 0.5},
                 {R"({"yes_bid_dollars":"0.5 "})", std::nullopt}, {"[]", std::nullopt}})
    EXPECT_EQ(kalshi_price_field(Json::parse(c.object), "yes_bid_dollars", "yes_bid"), c.price) << c.object;

  EXPECT_EQ(kalshi_number_field(Json::parse(R"({"volume_fp":"1250.00"})"), "volume", "volume_fp"), 1250);
  EXPECT_EQ(kalshi_number_field(Json::parse(R"({"volume":"x","volume_fp":3})"), "volume", "volume_fp"), 3);
  EXPECT_EQ(kalshi_number_field(Json::parse(R"({"volume":7,"volume_fp":3})"), "volume", "volume_fp"), 7);
  EXPECT_FALSE(kalshi_number_field(Json::parse(R"({"volume":null})"), "volume", "volume_fp"));
}

TEST(KalshiReaders, MarketObjects) {
  PredictionMarket m = parse_kalshi_market(Json::parse(R"({"ticker":"KX-1","event_ticker":"KX","title":"Fed cut?",
      "sub_title":"by June","yes_sub_title":"yes","category":"Economics","status":"active",
      "last_price_dollars":"0.6300","yes_bid":61,"yes_ask_dollars":"0.64","no_bid":36,"no_ask":39,
      "volume":1000,"volume_24h_fp":"12.5","open_interest":"40","close_time":"2025-06-01T00:00:00Z",
      "rules_primary":"If the Fed cuts..."})"));
  EXPECT_EQ(m.id, "KX-1");
  EXPECT_EQ(m.event_ticker, "KX");
  EXPECT_EQ(m.subtitle, "by June");
  EXPECT_EQ(m.yes_price, 0.63);
  EXPECT_EQ(m.no_price, 1 - 0.63);
  EXPECT_EQ(m.yes_bid, 0.61);
  EXPECT_EQ(m.yes_ask, 0.64);
  EXPECT_EQ(m.no_bid, 0.36);
  EXPECT_EQ(m.no_ask, 0.39);
  EXPECT_EQ(m.volume, 1000);
  EXPECT_EQ(m.volume_24h, 12.5);
  EXPECT_EQ(m.open_interest, 40);
  EXPECT_EQ(m.close_time, "2025-06-01T00:00:00Z");
  EXPECT_EQ(m.resolution_criteria, "If the Fed cuts...");
  EXPECT_FALSE(m.platform);

  PredictionMarket bare = parse_kalshi_market(Json::parse(R"({"ticker":5,"yes_sub_title":"y","last_price":"40"})"));
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.subtitle, "y");
  EXPECT_FALSE(bare.yes_price || bare.no_price || bare.volume || bare.category);
  PredictionMarket none = parse_kalshi_market(Json(3));
  EXPECT_EQ(none.title, "");
  EXPECT_FALSE(none.subtitle);
}

TEST(KalshiReaders, BalancesAndTicker) {
  struct Case {
    const char* reply;
    std::size_t count;
    double balance, available;
  };
  for (auto c : {Case{R"({"balance":12345,"payout":0})", 1, 123.45, 123.45}, {R"({"balance":0,"payout":500})", 1, 5, 0},
                 {R"({"balance":0,"payout":0})", 0, 0, 0}, {"{}", 0, 0, 0}, {R"({"balance":"12345"})", 0, 0, 0}}) {
    auto balances = kalshi_read_balances(Json::parse(c.reply));
    ASSERT_EQ(balances.size(), c.count) << c.reply;
    if (!c.count) continue;
    EXPECT_EQ(balances[0].currency, "USD");
    EXPECT_EQ(balances[0].balance, c.balance) << c.reply;
    EXPECT_EQ(balances[0].available, c.available) << c.reply;
  }
  Ticker t = kalshi_read_ticker(Json::parse(R"({"market":{"yes_ask":45,"yes_bid_dollars":"0.43","last_price":44,
      "volume_fp":"10"}})"), "KX-1");
  EXPECT_EQ(t.pair, "KX-1");
  EXPECT_EQ(t.ask, 0.45);
  EXPECT_EQ(t.bid, 0.43);
  EXPECT_EQ(t.last, 0.44);
  EXPECT_EQ(t.volume, 10);
  EXPECT_FALSE(t.high || t.low);
  Ticker empty = kalshi_read_ticker(Json::parse(R"({"error":1})"), "KX-1");
  EXPECT_EQ(empty.ask, 0);
  EXPECT_FALSE(empty.volume);
}

TEST(KalshiReaders, OrderBooks) {
  struct Case {
    const char* body;
    test::BookSummary summary;
  };
  const Case cases[] = {
      {R"({"orderbook":{"yes":[[40,10],[42,5]],"no":[[55,7],[57,3]]}})", {0.42, 0.43, 0.43 - 0.42, (0.43 - 0.42) / 0.42 * 100, "15", "10"}},
      {R"({"orderbook":{"yes":[[40],["41",2],[30,2.5]],"no":null}})", {0.30, std::nullopt, std::nullopt, std::nullopt, "2", "0"}},
      {R"({"orderbook":{"yes":[[0,1.5],[1,2]],"no":[[100,1]]}})", {0.01, 0, -0.01, -100, "4", "1"}},
      {R"({"error":"x"})", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0", "0"}},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto book = kalshi_read_book(body, "KX-1");
    ASSERT_TRUE(book) << c.body << book.error();
    EXPECT_EQ(book->pair, "KX-1");
    test::expect_book_summary(*book, c.summary, c.body);
    EXPECT_FALSE(book->last_updated);
  }
  std::string body = cases[0].body;
  auto book = kalshi_read_book(body, "KX-1");
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[1].price, 0.40);
  EXPECT_EQ(book->bids[1].quantity, 10);
  EXPECT_EQ(book->asks[1].price, 0.45);
  EXPECT_EQ(book->asks[1].quantity, 7);
}

TEST(KalshiReaders, Orders) {
  std::string body = R"({"orders":[
      {"order_id":"o1","client_order_id":"zorve-1","status":"resting","action":"buy","side":"yes","ticker":"KX-1",
       "count":3,"yes_price":45,"created_time":"2024-01-01T00:00:00Z","taker_fill_count":1,"maker_fill_count":1},
      {"order_id":"o2","client_order_id":"","action":"Sell","side":"NO","count":"2","yes_price":"45"},
      {"action":"buy"},
      7],"cursor":"next"})";
  auto orders = kalshi_read_orders(body);
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 4u);
  const Order& a = (*orders)[0];
  EXPECT_EQ(a.id, "o1");
  EXPECT_EQ(a.order_id, "zorve-1");
  EXPECT_EQ(a.side, "buy_yes");
  EXPECT_EQ(a.currency_pair, "KX-1");
  EXPECT_EQ(a.quantity, 3);
  EXPECT_EQ(a.price, 0.45);
  EXPECT_EQ(a.amount, 3 * 0.45);
  EXPECT_EQ(a.net_amount, a.amount);
  EXPECT_EQ(a.fees, 0);
  EXPECT_EQ(a.filled, 2);
  EXPECT_EQ(a.created_at, "2024-01-01T00:00:00Z");
  const Order& b = (*orders)[1];
  EXPECT_FALSE(b.order_id);
  EXPECT_EQ(b.side, "sell_no");
  EXPECT_EQ(b.quantity, 0);  // a count sent as a string
  EXPECT_EQ(b.price, 0);
  EXPECT_FALSE(b.filled);
  EXPECT_EQ((*orders)[2].side, "buy_yes");
  EXPECT_EQ((*orders)[3].side, "_yes");
  for (std::string other : {R"({"orders":{}})", "{}", "[]", ""}) {
    auto r = kalshi_read_orders(other);
    ASSERT_TRUE(r) << other;
    EXPECT_TRUE(r->empty());
  }
}

// ---------------- operations' pure steps ----------------

TEST(KalshiOperations, OrderStatusPaths) {
  for (auto [status, path] : {std::pair{"", "/portfolio/orders?status=resting"}, {"Open", "/portfolio/orders?status=resting"},
                              {"LIVE", "/portfolio/orders?status=resting"}, {"pending", "/portfolio/orders?status=resting"},
                              {"resting", "/portfolio/orders?status=resting"}, {"Filled", "/portfolio/orders?status=executed"},
                              {"cancelled", "/portfolio/orders?status=canceled"}, {"canceled", "/portfolio/orders?status=canceled"}})
    EXPECT_EQ(kalshi_orders_path(status).value_or(""), path) << status;
  EXPECT_EQ(kalshi_orders_path("Closed").error(), "unsupported orders status: closed");
}

TEST(KalshiOperations, OrderBodies) {
  auto limit = kalshi_order_body({.side = "Buy_Yes", .currency_pair = "KX-1", .quantity = 2.5, .order_type = "Limit",
                                  .price = 0.455},
                                 "cid");
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->dump(),
            R"({"action":"buy","client_order_id":"cid","count":3,"side":"YES","ticker":"KX-1","type":"limit","yes_price":46})");
  auto no = kalshi_order_body({.side = "sell_no", .currency_pair = "KX-1", .quantity = 1, .order_type = "market",
                               .price = 0.3},
                              "cid");
  EXPECT_EQ((*no)["no_price"], 30);
  EXPECT_FALSE(no->contains("yes_price"));
  auto bare = kalshi_order_body({.side = "buy", .currency_pair = "KX-1", .quantity = 1, .order_type = "limit"}, "cid");
  EXPECT_EQ((*bare)["side"], "YES");
  EXPECT_FALSE(bare->contains("yes_price") || bare->contains("no_price"));  // a limit without a price goes as it is
  auto huge = kalshi_order_body({.side = "buy", .currency_pair = "KX-1", .quantity = 1e300, .order_type = "market"}, "c");
  EXPECT_EQ((*huge)["count"], std::numeric_limits<std::int64_t>::max());

  struct Bad {
    OrderParams params;
    const char* error;
  };
  const Bad bad[] = {
      {{.side = "hold_yes", .quantity = 1, .order_type = "limit"}, "invalid action: hold"},
      {{.side = "buy_maybe", .quantity = 1, .order_type = "limit"}, "invalid side: MAYBE"},
      {{.side = "buy_", .quantity = 1, .order_type = "limit"}, "invalid side: "},
      {{.side = "buy_yes", .quantity = 1, .order_type = "stop"}, "unsupported order type: stop"},
      {{.side = "buy_yes", .quantity = 0.4, .order_type = "limit"}, "Kalshi count must be a positive integer"},
      {{.side = "buy_yes", .quantity = NAN, .order_type = "limit"}, "Kalshi count must be a positive integer"},
      {{.side = "buy_yes", .quantity = -3, .order_type = "limit"}, "Kalshi count must be a positive integer"},
      {{.side = "buy_yes", .quantity = 1, .order_type = "limit", .price = INFINITY},
       "order quantity and price must be finite numbers"},
  };
  for (const auto& b : bad) EXPECT_EQ(kalshi_order_body(b.params, "c").error(), b.error) << b.params.side;
}

TEST(KalshiOperations, ClientOrderIdsAreUniqueWithinOneMillisecond) {
  std::set<std::string> ids;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::string id = kalshi_client_order_id(kNowMs);
        std::lock_guard lock(mu);
        ids.insert(id);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(ids.begin()->starts_with("zorve-1700000000000-")) << *ids.begin();
}

TEST(KalshiCatalogue, EventMarketsAndSearch) {
  std::vector<PredictionMarket> out;
  kalshi_append_event_markets(Json::parse(R"({"events":[
      {"category":"Economics","title":"Fed in June","markets":[
          {"ticker":"FED-A","title":"Cut 25"},
          {"ticker":"FED-B","title":"Hold","category":"Rates","subtitle":"own"},
          "x"]},
      "not an event",
      {"markets":{"ticker":"NOT-A-LIST"}}]})"),
                              out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].category, "Economics");
  EXPECT_EQ(out[0].subtitle, "Fed in June");
  EXPECT_EQ(out[1].category, "Rates");
  EXPECT_EQ(out[1].subtitle, "own");
  EXPECT_EQ(out[2].id, "");  // an item that is no object still gives a record
  EXPECT_EQ(out[2].category, "Economics");

  std::vector<PredictionMarket> markets(4);
  markets[0].title = "Will the Fed cut?";
  markets[1].id = "KXFEDDECISION";
  markets[2].title = "Rain";
  markets[2].resolution_criteria = "FED";
  markets[3].title = "Snow";
  markets[3].subtitle = "fed day";
  auto kept = markets;
  kalshi_filter_search(kept, "FED");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].title, "Will the Fed cut?");
  EXPECT_EQ(kept[1].id, "KXFEDDECISION");
  EXPECT_EQ(kept[2].title, "Snow");
  kept = markets;
  kalshi_filter_search(kept, "");
  EXPECT_EQ(kept.size(), 4u);
}

// ---------------- against the loopback venue ----------------

class KalshiVenue : public test::VenueFixture {
 protected:
  KalshiVenue() : VenueFixture("kalshi.demo", kNowMs) { endpoints_.urls["kalshi"] = server_.base_url() + "/prod"; }

  std::shared_ptr<KalshiBroker> broker(std::string environment = "demo") {
    auto b = new_kalshi_broker({"key-id", pkcs8_pem(), std::move(environment)}, VenueContext{endpoints_, Platform::Kalshi});
    EXPECT_TRUE(b) << b.error();
    auto k = std::dynamic_pointer_cast<KalshiBroker>(*b);
    k->set_sleeper([this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      waits_.push_back(d.count());
      clock_->advance_ms(d.count());
      co_return;
    });
    return k;
  }

  // What the venue itself checks: the key id, a timestamp, and a signature over timestamp, method and path.
  static void expect_signed(const Request& r) {
    const std::string* key = r.header("KALSHI-ACCESS-KEY");
    const std::string* sig = r.header("KALSHI-ACCESS-SIGNATURE");
    const std::string* ts = r.header("KALSHI-ACCESS-TIMESTAMP");
    ASSERT_TRUE(key && sig && ts) << r.target;
    EXPECT_EQ(*key, "key-id");
    auto raw = crypto::base64_decode(*sig);
    ASSERT_TRUE(raw) << *sig;
    EXPECT_TRUE(crypto::rsa_pss_sha256_verify(test_key().public_key(), *ts + r.method + r.path, *raw)) << r.target;
    std::vector<std::string> names;
    for (auto& name : r.header_names())
      if (name != "Host" && name != "Content-Length") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"KALSHI-ACCESS-KEY", "KALSHI-ACCESS-SIGNATURE", "KALSHI-ACCESS-TIMESTAMP",
                                               "Content-Type", "Accept"}))
        << r.target;
  }

  std::vector<std::int64_t> waits_;
};

TEST_F(KalshiVenue, SignedRequestsVerify) {
  server_.on("GET", "/trade-api/v2/portfolio/balance", Reply::json(200, R"({"balance":12345,"payout":0})"));
  server_.on("GET", "/trade-api/v2/portfolio/orders", Reply::json(200, R"({"orders":[{"order_id":"o1"}]})"));
  server_.on("POST", "/trade-api/v2/portfolio/orders", Reply::json(201, R"({"order":{"order_id":"new-1"}})"));
  server_.on("DELETE", "/trade-api/v2/portfolio/orders/a%2Fb%3Fc", Reply::json(204, ""));
  auto b = broker();

  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ((*balances)[0].balance, 123.45);
  expect_signed(server_.last_request());
  EXPECT_EQ(*server_.last_request().header("KALSHI-ACCESS-TIMESTAMP"), "1700000000000");

  auto orders = test::run(b->fetch_orders("open"));
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_EQ(orders->size(), 1u);
  EXPECT_EQ(server_.last_request().target, "/trade-api/v2/portfolio/orders?status=resting");
  expect_signed(server_.last_request());  // the query is sent but not signed

  auto placed = test::run(b->submit_order({.side = "buy_no", .currency_pair = "KX-1", .quantity = 2, .order_type = "limit",
                                           .price = 0.3}, {}));
  ASSERT_TRUE(placed) << placed.error();
  expect_held_back([&](LastLook look) { return b->submit_order({.side = "buy_no", .currency_pair = "KX-1", .quantity = 2, .order_type = "limit", .price = 0.3}, std::move(look)); });  // its last look refuses: nothing written
  EXPECT_EQ(*placed, Json::parse(R"({"order_id":"new-1"})"));
  Request post = server_.last_request();
  expect_signed(post);
  Json sent = Json::parse(post.body);
  EXPECT_TRUE(sent["client_order_id"].get<std::string>().starts_with("zorve-1700000000000-"));
  sent.erase("client_order_id");
  EXPECT_EQ(sent.dump(), R"({"action":"buy","count":2,"no_price":30,"side":"NO","ticker":"KX-1","type":"limit"})");

  server_.on("POST", "/trade-api/v2/portfolio/orders", Reply::json(200, R"({"error":{"code":"x"}})"));
  auto no_order = test::run(b->submit_order({.side = "buy", .currency_pair = "KX-1", .quantity = 1, .order_type = "market"}, {}));
  ASSERT_TRUE(no_order);
  EXPECT_TRUE(no_order->is_null());

  // An id cannot reach another path; an empty 204 is success.
  ASSERT_TRUE(test::run(b->request_cancel("a/b?c")));
  expect_signed(server_.last_request());
  EXPECT_EQ(server_.last_request().method, "DELETE");

  std::size_t before = server_.request_count();
  EXPECT_EQ(test::run(b->fetch_orders("closed")).error(), "unsupported orders status: closed");
  EXPECT_EQ(test::run(b->submit_order({.side = "hold_yes", .currency_pair = "KX-1", .quantity = 1}, {})).error(),
            "invalid action: hold");
  EXPECT_TRUE(test::run(b->fetch_candles("KX-1", "1D"))->empty());
  EXPECT_FALSE(*test::run(b->fetch_funding_rate("KX-1")));
  EXPECT_TRUE(test::run(b->fetch_instruments())->empty());
  EXPECT_EQ(test::run(b->close_position(Position{}, {})).error(), "closing perp positions is not supported for this venue");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(KalshiVenue, RetriesOn429WithFreshSignatures) {
  auto b = broker();
  for (int i = 0; i < 3; ++i) server_.push(Reply::json(429, "slow down"));
  server_.push(Reply::json(200, R"({"balance":100})"));
  auto balances = test::run(b->fetch_balances());
  ASSERT_TRUE(balances) << balances.error();
  EXPECT_EQ(balances->size(), 1u);
  EXPECT_EQ(waits_, (std::vector<std::int64_t>{400, 800, 1600}));
  auto attempts = server_.requests();
  ASSERT_EQ(attempts.size(), 4u);
  std::set<std::string> stamps;
  for (const auto& r : attempts) {
    expect_signed(r);
    stamps.insert(*r.header("KALSHI-ACCESS-TIMESTAMP"));
  }
  EXPECT_EQ(stamps.size(), 4u);

  waits_.clear();
  for (int i = 1; i <= 4; ++i) server_.push(Reply::json(429, "busy " + std::to_string(i)));
  EXPECT_EQ(test::run(b->fetch_ticker("KX-1")).error(), "Kalshi HTTP 429 Too Many Requests: busy 4");
  EXPECT_EQ(waits_.size(), 3u);
}

TEST_F(KalshiVenue, PublicRequestsAndReplyFailures) {
  server_.on("GET", "/trade-api/v2/markets/KX%20A%2F1", Reply::json(200, R"({"market":{"last_price":50}})"));
  server_.on("GET", "/trade-api/v2/markets/KX-1/orderbook", Reply::json(200, R"({"orderbook":{"yes":[[40,1]],"no":[[55,2]]}})"));
  auto b = broker();
  auto t = test::run(b->fetch_ticker("KX A/1"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->last, 0.5);
  EXPECT_FALSE(server_.last_request().header("KALSHI-ACCESS-SIGNATURE"));
  auto book = test::run(b->fetch_order_book("KX-1"));
  ASSERT_TRUE(book) << book.error();
  EXPECT_EQ(book->best_ask, 0.45);

  std::string html = "<html>Bad Gateway</html>";
  struct Case {
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {Reply::json(401, R"({"code":"unauthorized"})"), R"(Kalshi HTTP 401 Unauthorized: {"code":"unauthorized"})"},
      {Reply::text(502, html), "Kalshi HTTP 502 Bad Gateway: " + html},
      {Reply::text(599, "x"), "Kalshi HTTP 599 <unknown status code>: x"},
      {Reply::json(200, ""), "Kalshi response parse: "},
      {Reply::text(200, html), "Kalshi response parse: "},
      {Reply::json(200, R"({"market":)"), "Kalshi response parse: "},
  };
  for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(expect_reply_failure(*b, c.reply, c.error, "KX-1"));

  // Signed: an empty 2xx body is null, not a parse failure; a body that is no JSON still is one.
  server_.push(Reply::json(200, ""));
  EXPECT_TRUE(test::run(b->fetch_balances())->empty());
  server_.push(Reply::text(200, html));
  EXPECT_EQ(test::run(b->fetch_balances()).error(), "Kalshi response parse: " + venue::json_reader_error(html) + " — body: " + html);
}

TEST_F(KalshiVenue, TransportFailuresGiveTheClientText) {
  auto timed_http = short_timeout_http();
  ASSERT_TRUE(timed_http);
  KalshiBroker slow({"key-id", test_key()}, true, std::move(*timed_http));
  const std::string url = server_.base_url() + "/portfolio/balance";
  server_.push(Reply::json(200, "{}").after(std::chrono::seconds(2)));
  EXPECT_EQ(test::run(slow.fetch_balances()).error(), "error sending request for url (" + url + ")");
  server_.push(Reply::close());
  EXPECT_EQ(test::run(slow.fetch_balances()).error(), "error sending request for url (" + url + ")");
  Reply cut = Reply::json(200, R"({"balance":100,"payout":0})");
  cut.partial_body = 8;
  server_.push(cut);
  EXPECT_EQ(test::run(slow.fetch_balances()).error(), "error decoding response body");
}

TEST_F(KalshiVenue, Catalogue) {
  auto b = broker();
  server_.on("GET", "/trade-api/v2/markets", Reply::json(200, R"({"markets":[{"ticker":"M1","title":"Fed"},{"ticker":"M2"}]})"));
  struct Direct {
    MarketFilter filter;
    const char* query;
    std::size_t count;
  };
  const Direct direct[] = {
      {{}, "status=open&limit=100", 2},
      {{.limit = 500}, "status=open&limit=200", 2},
      {{.limit = 0}, "status=open&limit=0", 2},
      {{.search = "fed", .status = "settled"}, "status=settled&limit=100", 1},
      {{.status = "open&x=1"}, "status=open%26x%3D1&limit=100", 2},
  };
  for (const auto& d : direct) {
    std::size_t before = server_.request_count();
    auto markets = test::run(b->fetch_prediction_markets(d.filter));
    ASSERT_TRUE(markets) << markets.error();
    EXPECT_EQ(markets->size(), d.count) << d.query;
    EXPECT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(server_.last_request().query, d.query);
    EXPECT_FALSE(server_.last_request().header("KALSHI-ACCESS-SIGNATURE"));
  }

  server_.on("GET", "/trade-api/v2/events", [](const Request& r) {
    std::string series = r.query_param("series_ticker").value_or("");
    if (series == "BAD") return Reply::text(500, "down");
    std::string ticker = series.empty() ? r.query_param("event_ticker").value_or("") : series;
    return Reply::json(200, util::format(R"({{"events":[{{"category":"Climate","title":"T","markets":[{{"ticker":"{}-1"}},{{"ticker":"{}-2"}}]}}]}})",
                                         ticker, ticker));
  });
  server_.on("GET", "/trade-api/v2/series",
             Reply::json(200, R"({"series":[{"ticker":"BAD"},{"ticker":7},{"ticker":"KX-A B"},{"ticker":"KX2"}]})"));

  auto one_event = test::run(b->fetch_prediction_markets({.status = "settled", .event_ticker = "EV 1"}));
  ASSERT_TRUE(one_event) << one_event.error();
  EXPECT_EQ(one_event->size(), 2u);
  EXPECT_EQ(server_.last_request().query, "event_ticker=EV%201&status=settled&with_nested_markets=true");

  auto all = test::run(b->fetch_prediction_markets({.category = "Climate and Weather", .event_ticker = "ignored"}));
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 4u);  // the failing series is left out
  EXPECT_EQ((*all)[0].id, "KX-A B-1");
  EXPECT_EQ((*all)[0].category, "Climate");
  EXPECT_EQ((*all)[0].subtitle, "T");
  auto requests = server_.requests();
  auto at = requests.size() - 4;
  EXPECT_EQ(requests[at].query, "category=Climate%20and%20Weather");
  EXPECT_EQ(requests[at + 2].query, "series_ticker=KX-A%20B&status=open&with_nested_markets=true&limit=200");

  // The cap is looked at after each series that was read; the last one is kept whole.
  for (std::uint32_t limit : {0u, 1u, 2u}) {
    std::size_t before = server_.request_count();
    auto capped = test::run(b->fetch_prediction_markets({.category = "Climate", .limit = limit}));
    ASSERT_TRUE(capped) << capped.error();
    EXPECT_EQ(capped->size(), 2u) << limit;
    EXPECT_EQ(server_.request_count(), before + 3) << limit;  // series, BAD, KX-A B
  }

  server_.on("GET", "/trade-api/v2/series", Reply::text(503, "gone"));
  EXPECT_EQ(test::run(b->fetch_prediction_markets({.category = "Climate"})).error(),
            "Kalshi HTTP 503 Service Unavailable: gone");
}

// An events reply cut short adds none of the markets read before the cut; an event's own members may
// follow its markets.
TEST_F(KalshiVenue, CatalogueEventsCutShortOrOutOfOrder) {
  auto b = broker();
  server_.on("GET", "/trade-api/v2/series", Reply::json(200, R"({"series":[{"ticker":"CUT"},{"ticker":"OK"}]})"));
  server_.on("GET", "/trade-api/v2/events", [](const Request& r) {
    if (r.query_param("series_ticker").value_or(r.query_param("event_ticker").value_or("")) == "CUT")
      return Reply::json(200, R"({"events":[{"category":"C","markets":[{"ticker":"CUT-1"},{"ticker":"CUT-2"})");
    return Reply::json(200, R"({"events":[{"markets":[{"ticker":"OK-1"},{"ticker":"OK-2","subtitle":"own"}],"title":"T","category":"C"}]})");
  });
  auto markets = test::run(b->fetch_prediction_markets({.category = "Climate"}));
  ASSERT_TRUE(markets) << markets.error();
  ASSERT_EQ(markets->size(), 2u);
  EXPECT_EQ((*markets)[0].id, "OK-1");
  EXPECT_EQ((*markets)[0].subtitle, "T");
  EXPECT_EQ((*markets)[0].category, "C");
  EXPECT_EQ((*markets)[1].subtitle, "own");
  auto cut = test::run(b->fetch_prediction_markets({.event_ticker = "CUT"}));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Kalshi response parse: ")) << cut.error();
}

TEST_F(KalshiVenue, FactoryAndConnectionTest) {
  test::ScopedFakeCredentials store;
  test::TempDir dir;
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints_);
  ASSERT_TRUE(store->write("kalshi_api_key_id", "key-id"));
  ASSERT_TRUE(store->write("kalshi_private_key_pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  auto bad = build_adapter(host, Platform::Kalshi);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("adapter build failed: Kalshi PEM parse error: ")) << bad.error();
  EXPECT_EQ(bad.error().find("AAAA"), std::string::npos);

  ASSERT_TRUE(store->write("kalshi_private_key_pem", pkcs1_pem()));
  server_.on("GET", "/trade-api/v2/portfolio/balance", Reply::json(200, R"({"balance":100,"payout":5})"));
  server_.on("GET", "/prod/trade-api/v2/portfolio/balance", Reply::json(200, R"({"balance":0})"));
  server_.on("GET", "/trade-api/v2/markets", Reply::json(200, R"({"markets":[{"ticker":"M1"},{"ticker":"M2"}]})"));
  server_.on("GET", "/trade-api/v2/portfolio/orders", Reply::text(401, "no"));

  // No environment stored: demo.
  auto built = build_adapter(host, Platform::Kalshi);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(test::run((*built)->fetch_balances()));
  EXPECT_EQ(server_.last_request().path, "/trade-api/v2/portfolio/balance");
  expect_signed(server_.last_request());

  auto report = test::call_command(host, "test_exchange_connection", R"({"platform":"kalshi"})");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(Json::parse(*report).get<std::string>(),
            "env: demo\n"
            "✓ balance: 1 entries\n"
            "✓ markets: 2 fetched\n"
            "✗ open orders: Kalshi HTTP 401 Unauthorized: no");
  EXPECT_EQ(server_.last_request().target, "/trade-api/v2/portfolio/orders?status=resting");
  auto requests = server_.requests();
  EXPECT_EQ(requests[requests.size() - 2].query, "status=open&limit=5");

  ASSERT_TRUE(store->write("kalshi_environment", "production"));
  auto prod = test::call_command(host, "test_exchange_connection", R"({"platform":"kalshi"})");
  ASSERT_TRUE(prod) << prod.error();
  EXPECT_TRUE(Json::parse(*prod).get<std::string>().starts_with("env: production\n✓ balance: 0 entries\n✗ markets: "));
}

}  // namespace
}  // namespace crest::broker
