#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/retry.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;
using namespace std::chrono_literals;

class ReadsTest : public test::TradingFixture {
 protected:
  broker::ScopedRetryTimings timings_{{.balance_timeout = 200ms, .price_timeout = 100ms, .pause_unit = 5ms}};
};

broker::Ticker make_ticker(std::string pair, double last) {
  broker::Ticker t;
  t.pair = std::move(pair);
  t.ask = t.bid = t.last = last;
  return t;
}

TEST_F(ReadsTest, BalancesCarryTheResolvedVenue) {
  connect(Platform::SfoxStaging);
  auto& kraken = connect(Platform::Kraken);
  kraken.balances = [] {
    return std::vector<broker::Balance>{{"BTC", 1.5, 1, "somewhere"}, {"ETH", 0, 0, std::nullopt}};
  };
  auto r = call("get_balances");  // the default venue: kraken before sfox_staging
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"([{"currency":"BTC","balance":1.5,"available":1.0,"platform":"kraken"},)"
                R"({"currency":"ETH","balance":0.0,"available":0.0,"platform":"kraken"}])");
}

TEST_F(ReadsTest, BalancesRetryATransientFailureOnce) {
  auto& okx = connect(Platform::Okx);
  int calls = 0;
  okx.balances = [&]() -> Result<std::vector<broker::Balance>> {
    if (++calls == 1) return fail("OKX request timeout");
    return std::vector<broker::Balance>{};
  };
  EXPECT_EQ(call("get_balances", R"({"platform":"okx"})"), Result<std::string>("[]"));
  EXPECT_EQ(calls, 2);
  okx.balances = [&]() -> Result<std::vector<broker::Balance>> { return fail("OKX error 50113: invalid sign"); };
  EXPECT_EQ(call("get_balances", R"({"platform":"okx"})"), Result<std::string>(fail("OKX error 50113: invalid sign")));
  EXPECT_EQ(okx.calls().size(), 3u);  // no second attempt for a venue's refusal
}

TEST_F(ReadsTest, FrameFailuresEndTheCommand) {
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"get_prices", R"({"pairs":[]})", "No enabled exchange. Connect one in Settings → Exchanges."},
      {"get_balances", R"({"platform":"Kraken"})", "Unknown platform: Kraken"},
      {"get_orders", R"({"environment":"production","status":"open"})", "missing credentials for sfox_prod"},
      // Arguments are refused by the command layer before any venue is resolved.
      {"get_price", R"({})", "invalid args `pair` for command `get_price`: command get_price missing required key pair"},
      {"get_orderbook", R"({"platform":7,"pair":"x"})", "invalid args `platform` for command `get_orderbook`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), Result<std::string>(fail(c.error))) << c.name;
}

// A venue whose tickers take a while, counting how many are in flight at once.
struct SlowTickers : test::FakeBroker {
  std::atomic<int> in_flight = 0, peak = 0, started = 0;
  std::chrono::milliseconds delay{20};
  std::string hang;  // this pair never answers
  broker::Task<broker::Ticker> fetch_ticker(std::string pair) override {
    ++started;
    int now = ++in_flight;
    for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {}
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, pair == hang ? 10s : delay);
    boost::system::error_code ec;
    co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    --in_flight;
    if (pair == "bad") co_return fail("unknown pair bad");
    co_return make_ticker(pair, 1);
  }
};

TEST_F(ReadsTest, PricesFanOutThreeAtATime) {
  auto slow = std::make_shared<SlowTickers>();
  test::fake_venues()[Platform::Kraken] = slow;
  connect(Platform::Kraken);
  slow->hang = "hang";
  auto r = call("get_prices", R"({"pairs":["solusd","ethusd","btcusd","bad","hang","ethusd","a","b","c","d"]})");
  ASSERT_TRUE(r) << r.error();
  // Keys in byte order, one per distinct text; failures and the hanging pair are left out.
  EXPECT_EQ(*r, R"({"a":{"pair":"a","ask":1.0,"bid":1.0,"last":1.0},"b":{"pair":"b","ask":1.0,"bid":1.0,"last":1.0},)"
                R"("btcusd":{"pair":"btcusd","ask":1.0,"bid":1.0,"last":1.0},"c":{"pair":"c","ask":1.0,"bid":1.0,"last":1.0},)"
                R"("d":{"pair":"d","ask":1.0,"bid":1.0,"last":1.0},"ethusd":{"pair":"ethusd","ask":1.0,"bid":1.0,"last":1.0},)"
                R"("solusd":{"pair":"solusd","ask":1.0,"bid":1.0,"last":1.0}})");
  EXPECT_EQ(slow->peak, 3);
  EXPECT_EQ(slow->started, 11);  // ten tasks, the hanging pair tried twice; "bad" is not transient
  EXPECT_EQ(call("get_prices", R"({"pairs":[]})"), Result<std::string>("{}"));
}

TEST_F(ReadsTest, SingleReadsPassTheirArgumentUnchanged) {
  auto& okx = connect(Platform::Okx);
  okx.ticker = [](const std::string& p) { return make_ticker(p, 2); };
  okx.order_book = [](const std::string& p) { return broker::make_order_book(p, {{1, 2, {}}}, {{3, 4, {}}}, {}); };
  okx.orders = [](const std::string&) {
    broker::Order o;
    o.id = "1";
    o.platform = "elsewhere";
    return std::vector<broker::Order>{o};
  };
  EXPECT_EQ(call("get_price", R"({"platform":"okx","pair":" BTC-usdt"})"),
            Result<std::string>(R"({"pair":" BTC-usdt","ask":2.0,"bid":2.0,"last":2.0})"));
  auto book = call("get_orderbook", R"({"pair":"ETH-USDT"})");
  ASSERT_TRUE(book) << book.error();
  EXPECT_TRUE(book->starts_with(R"({"pair":"ETH-USDT","best_bid":1.0,"best_ask":3.0,"spread":2.0)")) << *book;
  auto orders = call("get_orders", R"({"status":"filled"})");
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_NE(orders->find(R"("platform":"okx")"), std::string::npos) << *orders;
  EXPECT_EQ(okx.calls(), (std::vector<std::string>{"fetch_ticker  BTC-usdt", "fetch_order_book ETH-USDT", "fetch_orders filled"}));
}

}  // namespace
}  // namespace crest
