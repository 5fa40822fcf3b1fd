#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "app/settings.h"
#include "broker/factory.h"
#include "support/command_call.h"
#include "support/fake_broker.h"
#include "support/fake_credentials.h"
#include "support/host_fixture.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace crest::broker {
namespace {

// The adapter every venue's constructor hands out, and the entries it was built from.
std::shared_ptr<test::FakeBroker> g_fake;
std::vector<std::string> g_entries;

Result<BrokerPtr> fake_ctor(const std::vector<std::string>& e, const VenueContext&) {
  g_entries = e;
  return g_fake;
}

// A venue that answers every call.
std::shared_ptr<test::FakeBroker> healthy() {
  auto b = std::make_shared<test::FakeBroker>();
  b->balances = [] { return Result<std::vector<Balance>>(std::vector<Balance>(3)); };
  b->ticker = [](const std::string& pair) {
    return Result<Ticker>(Ticker{.pair = pair, .ask = 65001.5, .bid = 65000, .last = 0.1 + 0.2});
  };
  b->order_book = [](const std::string&) {
    OrderBook book;
    book.bids.resize(2);
    book.asks.resize(1);
    book.spread = 1.005;
    return Result<OrderBook>(book);
  };
  b->orders = [](const std::string&) { return Result<std::vector<Order>>(std::vector<Order>(4)); };
  b->submit = [](const OrderParams&) { return Result<Json>(Json{{"ordId", "123"}, {"sCode", "0"}}); };
  b->cancel = [](const std::string&) { return Result<std::monostate>(std::monostate{}); };
  b->funding_rate = [](const std::string& pair) {
    return Result<std::optional<FundingRate>>(FundingRate{.pair = pair, .rate = 0.000125});
  };
  b->markets = [](const MarketFilter&) { return Result<std::vector<PredictionMarket>>(std::vector<PredictionMarket>(5)); };
  return b;
}

class ExchangeConnectionTest : public test::HostFixture {
 protected:
  void SetUp() override {
    g_fake = healthy();
    g_entries.clear();
    for (auto p : kAllPlatforms) override_venue_constructors(p, fake_ctor, fake_ctor);
  }
  void TearDown() override {
    for (auto p : kAllPlatforms) override_venue_constructors(p, nullptr);
    g_fake.reset();
  }
  void store(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (auto [k, v] : entries) ASSERT_TRUE(app::keychain_set(k, v));
  }
  app::Reply test(std::string_view platform) {
    return test::call_command(app_, "test_exchange_connection", Json{{"platform", platform}}.dump());
  }
  // The report of a successful test, as text.
  std::string report(std::string_view platform) {
    auto r = test(platform);
    if (!r) return "error: " + r.error();
    return Json::parse(*r).get<std::string>();
  }
  void store_okx() { store({{"okx_api_key", "k"}, {"okx_secret_key", "s"}, {"okx_passphrase", "p"}}); }
};

TEST_F(ExchangeConnectionTest, FailsBeforeAnyRequest) {
  struct Case {
    const char* platform;
    std::vector<std::pair<const char*, const char*>> stored;
    const char* error;
  } cases[] = {
      {"kraken", {{"kraken_api_key", "k"}, {"kraken_private_key", "s"}}, "test not implemented for: kraken"},
      {"sfox_prod", {{"sfox_prod", "t"}}, "test not implemented for: sfox_prod"},
      {"OKX", {}, "test not implemented for: OKX"},
      {"", {}, "test not implemented for: "},
      {"okx", {{"okx_api_key", "k"}, {"okx_secret_key", "s"}}, "OKX passphrase not set"},
      {"coinbase", {{"coinbase_oauth", R"({"access_token":"at"})"}}, "Coinbase API key name not set"},
      {"coinbase", {{"coinbase_api_key", "n"}}, "Coinbase private key (PEM) not set"},
      {"kalshi", {{"kalshi_private_key_pem", "pem"}}, "Kalshi API key ID not set"},
      {"cryptocom", {{"cryptocom_api_key", "k"}}, "Crypto.com secret key not set"},
  };
  for (const auto& c : cases) {
    creds_->clear();
    for (auto [k, v] : c.stored) ASSERT_TRUE(app::keychain_set(k, v));
    auto r = test(c.platform);
    ASSERT_FALSE(r) << c.platform;
    EXPECT_EQ(r.error(), c.error) << c.platform;
  }
  EXPECT_TRUE(g_fake->calls().empty());

  creds_->clear();
  store({{"bitstamp_api_key", "k"}});
  creds_->fail_on("bitstamp_secret_key", "locked");
  auto locked = test("bitstamp");
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().find("locked"), std::string::npos) << locked.error();

  // A constructor's own error is the answer.
  creds_->clear();
  override_venue_constructors(Platform::Bitfinex, [](const std::vector<std::string>&, const VenueContext&) {
    return Result<BrokerPtr>(fail("Bitfinex client: bad settings"));
  });
  store({{"bitfinex_api_key", "k"}, {"bitfinex_secret_key", "s"}});
  EXPECT_EQ(test("bitfinex").error(), "Bitfinex client: bad settings");
}

TEST_F(ExchangeConnectionTest, OkxSeriesByEnvironment) {
  store_okx();
  // No environment stored: demo, with the write probe; a switched-off venue is tested all the same.
  ASSERT_TRUE(app::update_settings(app_, [](app::AppSettings& s) { s.exchanges_enabled["okx"] = false; }));
  EXPECT_EQ(report("okx"),
            "env: demo\n"
            "✓ balances: 3 entries\n"
            "✓ ticker BTC-USDT: last=0.30000000000000004 bid=65000 ask=65001.5\n"
            "✓ orderbook BTC-USDT: 2 bids, 1 asks, spread=1.00\n"
            "✓ open orders: 4\n"
            "✓ place limit BTC-USDT @ $1: ordId=123\n"
            "✓ cancel: ok");
  EXPECT_EQ(g_entries, (std::vector<std::string>{"k", "s", "p", "demo"}));
  EXPECT_EQ(g_fake->calls(), (std::vector<std::string>{"fetch_balances", "fetch_ticker BTC-USDT",
                                                      "fetch_order_book BTC-USDT", "fetch_orders open",
                                                      "submit_order", "request_cancel 123"}));

  // Only the exact lower-case "demo" writes.
  for (const char* env : {"production", "Demo"}) {
    g_fake = healthy();
    ASSERT_TRUE(app::keychain_set("okx_environment", env));
    auto text = report("okx");
    EXPECT_TRUE(text.starts_with(std::string("env: ") + env + "\n")) << text;
    EXPECT_TRUE(text.ends_with("✓ open orders: 4\n(write path skipped — production)")) << text;
    EXPECT_EQ(g_fake->calls().size(), 4u) << env;
  }
}

TEST_F(ExchangeConnectionTest, OkxWriteProbeOutcomes) {
  store_okx();
  struct Case {
    std::function<Result<Json>(const OrderParams&)> submit;
    std::function<Result<std::monostate>(const std::string&)> cancel;
    const char* tail;
  } cases[] = {
      {[](const OrderParams&) { return Result<Json>(fail("OKX error 51008: insufficient balance")); }, nullptr,
       "✓ open orders: 4\n✗ place: OKX error 51008: insufficient balance"},
      {[](const OrderParams&) { return Result<Json>(Json{{"ordId", 5}}); }, nullptr,
       "✓ open orders: 4\n✓ place limit BTC-USDT @ $1: ordId="},
      {nullptr, [](const std::string&) { return Result<std::monostate>(fail("OKX HTTP 500: down")); },
       "ordId=123\n✗ cancel: OKX HTTP 500: down"},
  };
  for (const auto& c : cases) {
    g_fake = healthy();
    if (c.submit) g_fake->submit = c.submit;
    if (c.cancel) g_fake->cancel = c.cancel;
    auto text = report("okx");
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
  }
  // The order sent is a one-dollar limit buy of 0.001.
  OrderParams sent;
  g_fake = healthy();
  g_fake->submit = [&](const OrderParams& p) {
    sent = p;
    return Result<Json>(Json::object());
  };
  report("okx");
  EXPECT_EQ(sent.side, "buy");
  EXPECT_EQ(sent.currency_pair, "BTC-USDT");
  EXPECT_EQ(sent.quantity, 0.001);
  EXPECT_EQ(sent.order_type, "limit");
  EXPECT_EQ(sent.price, 1.0);
}

TEST_F(ExchangeConnectionTest, OtherSeries) {
  store({{"coinbase_api_key", "n"}, {"coinbase_private_key", "pem"}, {"coinbase_oauth", R"({"access_token":"at"})"},
         {"cryptocom_api_key", "k"}, {"cryptocom_secret_key", "s"},
         {"kalshi_api_key_id", "id"}, {"kalshi_private_key_pem", "pem"}});
  // Coinbase is built from its keys even when a sign-in is stored.
  EXPECT_EQ(report("coinbase"),
            "✓ balances: 3 entries\n"
            "✓ ticker BTC-USD: last=0.30000000000000004 bid=65000 ask=65001.5\n"
            "✓ orderbook BTC-USD: 2 bids, 1 asks\n"
            "✓ open orders: 4");
  EXPECT_EQ(g_entries, (std::vector<std::string>{"n", "pem"}));

  EXPECT_TRUE(report("cryptocom").ends_with("✓ open orders: 4\n✓ funding BTCUSD-PERP: 0.0125%"));
  g_fake->funding_rate = [](const std::string&) { return Result<std::optional<FundingRate>>(std::nullopt); };
  EXPECT_TRUE(report("cryptocom").ends_with("✓ funding BTCUSD-PERP: (none)"));
  g_fake->funding_rate = [](const std::string&) { return Result<std::optional<FundingRate>>(fail("down")); };
  EXPECT_TRUE(report("cryptocom").ends_with("✗ funding: down"));

  MarketFilter filter;
  g_fake->markets = [&](const MarketFilter& f) {
    filter = f;
    return Result<std::vector<PredictionMarket>>(std::vector<PredictionMarket>(5));
  };
  EXPECT_EQ(report("kalshi"), "env: demo\n✓ balance: 3 entries\n✓ markets: 5 fetched\n✓ open orders: 4");
  EXPECT_EQ(g_entries, (std::vector<std::string>{"id", "pem", "demo"}));
  EXPECT_EQ(filter.status, "open");
  EXPECT_EQ(filter.limit, 5u);
  EXPECT_FALSE(filter.search || filter.category || filter.event_ticker);
}

// The real adapter, built from the stored entries, against a venue that fails every call: the test still
// succeeds, one failure line per call, also when the venue's body is not UTF-8.
TEST(ExchangeConnection, UnreachableVenueGivesOnlyFailureLines) {
  struct Case {
    std::string body;
    std::string shown;
  } cases[] = {{"down", "down"}, {"\xFF\xFE" "down", "\uFFFD\uFFFD" "down"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    test::ScopedFakeCredentials creds;
    test::HttpServer server{{.tls = true}};
    server.fallback([&](const test::Request&) { return test::Reply::text(503, c.body); });
    net::Endpoints endpoints;
    endpoints.urls["binance"] = server.base_url();
    endpoints.extra_ca_pem = test::TestCa::get().ca_pem();
    app::AppHandle app = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints);
    ASSERT_TRUE(app::keychain_set("binance_api_key", "k"));
    ASSERT_TRUE(app::keychain_set("binance_secret_key", "s"));

    auto r = test::call_command(app, "test_exchange_connection", R"({"platform":"binance"})");
    ASSERT_TRUE(r) << r.error();
    const std::string fault = "Binance HTTP 503 Service Unavailable: " + c.shown;
    EXPECT_EQ(Json::parse(*r).get<std::string>(), "✗ balances: " + fault + "\n✗ ticker: " + fault +
                                                      "\n✗ orderbook: " + fault + "\n✗ open orders: " + fault);
    EXPECT_EQ(server.request_count(), 4u);
  }
}

// The Crypto.com series on the real adapter against a loopback venue.
TEST(ExchangeConnection, CryptocomSeriesOnTheRealAdapter) {
  test::TempDir dir;
  test::ScopedFakeCredentials creds;
  test::HttpServer server{{.tls = true}};
  auto ok = [](std::string data) { return test::Reply::json(200, R"({"id":1,"code":0,"result":{"data":)" + data + "}}"); };
  server.on("POST", "/exchange/v1/private/user-balance",
            ok(R"([{"position_balances":[{"instrument_name":"BTC","quantity":"1"},{"instrument_name":"USDT","quantity":"5"}]}])"));
  server.on("GET", "/exchange/v1/public/get-tickers", ok(R"([{"a":"65000.5","b":"65000","k":"65001"}])"));
  server.on("GET", "/exchange/v1/public/get-book", ok(R"([{"bids":[["65000","1"],["64999","2"]],"asks":[["65001","1"]]}])"));
  server.on("POST", "/exchange/v1/private/get-open-orders", ok(R"([{"order_id":"1","status":"ACTIVE"}])"));
  server.on("GET", "/exchange/v1/public/get-valuations", ok(R"([{"v":"0.000125","t":1700000000000}])"));
  net::Endpoints endpoints;
  endpoints.urls["cryptocom"] = server.base_url();
  endpoints.extra_ca_pem = test::TestCa::get().ca_pem();
  app::AppHandle app = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints);
  ASSERT_TRUE(app::keychain_set("cryptocom_api_key", "k"));
  ASSERT_TRUE(app::keychain_set("cryptocom_secret_key", "s"));

  auto report = [&] {
    auto r = test::call_command(app, "test_exchange_connection", R"({"platform":"cryptocom"})");
    return r ? Json::parse(*r).get<std::string>() : "error: " + r.error();
  };
  EXPECT_EQ(report(),
            "✓ balances: 2 entries\n"
            "✓ ticker BTC_USDT: last=65000.5 bid=65000 ask=65001\n"
            "✓ orderbook BTC_USDT: 2 bids, 1 asks\n"
            "✓ open orders: 1\n"
            "✓ funding BTCUSD-PERP: 0.0125%");
  EXPECT_EQ(server.last_request().target,
            "/exchange/v1/public/get-valuations?instrument_name=BTCUSD-PERP&valuation_type=funding_rate&count=1");

  server.on("GET", "/exchange/v1/public/get-valuations", ok("[]"));
  server.on("POST", "/exchange/v1/private/get-open-orders", test::Reply::json(200, R"({"code":10002,"message":"UNAUTHORIZED"})"));
  std::string text = report();
  EXPECT_TRUE(text.ends_with("✗ open orders: Crypto.com error 10002: UNAUTHORIZED\n✓ funding BTCUSD-PERP: (none)")) << text;
}

}  // namespace
}  // namespace crest::broker
