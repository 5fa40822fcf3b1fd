#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "broker/retry.h"
#include "support/run.h"
#include "trading/frame.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;
using namespace std::chrono_literals;

class ResolveTest : public test::TradingFixture {};

TEST_F(ResolveTest, NamedVenueAndEnvironment) {
  struct Case {
    std::optional<std::string> platform, environment;
    Result<Platform> want;
  };
  const Case cases[] = {
      {"sfox_staging", "production", Platform::SfoxStaging},
      {"kalshi", std::nullopt, Platform::Kalshi},  // not enabled: building its adapter says so later
      {"Coinbase", std::nullopt, fail("Unknown platform: Coinbase")},
      {"", "production", fail("Unknown platform: ")},
      {std::nullopt, "production", Platform::SfoxProd},
      {std::nullopt, "Production", Platform::SfoxStaging},
      {std::nullopt, "", Platform::SfoxStaging},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trading::resolve_platform(c.platform, c.environment, app_), c.want)
        << c.platform.value_or("-") << " / " << c.environment.value_or("-");
}

TEST_F(ResolveTest, DefaultVenueFollowsTheEnabledList) {
  struct Case {
    std::vector<Platform> connected;
    Result<Platform> want;
  };
  const Case cases[] = {
      {{Platform::SfoxStaging, Platform::Kraken}, Platform::Kraken},
      {{Platform::SfoxStaging}, Platform::SfoxStaging},
      {{Platform::Coinbase, Platform::SfoxProd}, Platform::SfoxProd},
      {{Platform::SfoxStaging, Platform::Kalshi}, Platform::Kalshi},
      {{}, fail(std::string(trading::kNoEnabledExchange))},
  };
  for (const auto& c : cases) {
    creds_->clear();
    for (auto p : c.connected) connect(p);
    EXPECT_EQ(trading::resolve_platform(std::nullopt, std::nullopt, app_), c.want) << c.connected.size();
  }
  // A venue switched off in the settings is passed over, and the settings are read on every call.
  creds_->clear();
  connect(Platform::SfoxStaging);
  connect(Platform::Okx);
  settings([](app::AppSettings& s) { s.exchanges_enabled["okx"] = false; });
  EXPECT_EQ(trading::resolve_platform(std::nullopt, std::nullopt, app_), Platform::SfoxStaging);
}

TEST_F(ResolveTest, AdapterFailureIsTheFactoryText) {
  auto r = trading::adapter_for_platform(app_, Platform::SfoxProd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing credentials for sfox_prod");
  connect(Platform::SfoxProd);
  EXPECT_TRUE(trading::adapter_for_platform(app_, Platform::SfoxProd));
}

TEST(Transient, MarkersOnTheLowerCasedText) {
  for (const char* t : {"price request timed out", "Gateway Timeout", "error sending request for url (x)",
                        "error decoding response body", "Connection reset", "venue says: CONNECTION limit"})
    EXPECT_TRUE(broker::is_transient_error(t)) << t;
  for (const char* t : {"OKX HTTP 400 Bad Request: {}", "insufficient funds", ""})
    EXPECT_FALSE(broker::is_transient_error(t)) << t;
}

// An operation that answers from a script, one entry per attempt, and counts the attempts.
struct Script {
  std::deque<Result<int>> replies;
  int calls = 0;
  boost::asio::awaitable<Result<int>> next() {
    ++calls;
    auto r = replies.front();
    replies.pop_front();
    co_return r;
  }
};

TEST(WithRetry, RetriesOnlyTransientFailuresOnce) {
  struct Case {
    std::vector<Result<int>> replies;
    Result<int> want;
    int calls;
  };
  const Case cases[] = {
      {{fail("error sending request for url (u)"), 7}, 7, 2},
      {{fail("Connection reset"), 7}, 7, 2},
      {{fail("OKX HTTP 400 Bad Request: no"), 7}, fail("OKX HTTP 400 Bad Request: no"), 1},
      {{fail("price request timed out"), fail("bad symbol")}, fail("bad symbol"), 2},
      {{fail("price request timed out"), fail("price request timed out")}, fail("price request timed out"), 2},
      {{5}, 5, 1},
  };
  for (const auto& c : cases) {
    Script s{{c.replies.begin(), c.replies.end()}};
    auto start = std::chrono::steady_clock::now();
    auto r = test::run(broker::with_retry(2, [&s] { return s.next(); }));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(s.calls, c.calls);
    if (c.calls == 2) EXPECT_GE(took, 250ms);  // one pause of 250 ms between the attempts
    else EXPECT_LT(took, 200ms);
  }
}

TEST(WithTimeout, AbandonedAttemptIsCancelledAtOnce) {
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // An attempt that would take 10 s: the deadline must cancel its wait rather than leave it running.
  auto slow = [aborted, finished]() -> boost::asio::awaitable<Result<int>> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 10s);
    boost::system::error_code ec;
    co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    *aborted = ec == boost::asio::error::operation_aborted;
    *finished = true;
    co_return 1;
  };
  auto start = std::chrono::steady_clock::now();
  auto r = test::run([&]() -> boost::asio::awaitable<Result<int>> {
    std::string text = "price request timed out";
    auto out = co_await broker::with_timeout<int>(50ms, text, slow);
    // Give the cancelled attempt a moment to unwind on the same runtime.
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 50ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return out;
  }());
  EXPECT_EQ(r, Result<int>(fail("price request timed out")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(*aborted);
}

TEST(WithTimeout, FastResultWins) {
  auto fast = []() -> boost::asio::awaitable<Result<int>> { co_return fail("venue said no"); };
  auto start = std::chrono::steady_clock::now();
  auto r = test::run(broker::with_timeout<int>(5s, "balance request timed out", fast));
  EXPECT_EQ(r, Result<int>(fail("venue said no")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

class RetryReadsTest : public test::TradingFixture {};

// Two attempts that each hang: the reads give up with their own texts after two short deadlines.
TEST_F(RetryReadsTest, HangingVenueTimesOutTwice) {
  broker::ScopedRetryTimings timings({.balance_timeout = 60ms, .price_timeout = 40ms, .pause_unit = 10ms});
  std::atomic<int> calls = 0;
  // Attempts that would wait 10 s each.
  struct Hanging : test::FakeBroker {
    std::atomic<int>* n;
    broker::Task<std::vector<broker::Balance>> fetch_balances() override {
      ++*n;
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 10s);
      boost::system::error_code ec;
      co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      co_return std::vector<broker::Balance>{};
    }
    broker::Task<broker::Ticker> fetch_ticker(std::string) override {
      ++*n;
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 10s);
      boost::system::error_code ec;
      co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      co_return broker::Ticker{};
    }
  };
  auto hanging = std::make_shared<Hanging>();
  hanging->n = &calls;
  auto start = std::chrono::steady_clock::now();
  auto b = test::run(broker::balances_with_retry(hanging));
  auto t = test::run(broker::ticker_with_retry(hanging, "btcusd"));
  EXPECT_EQ(b.error(), "balance request timed out");
  EXPECT_EQ(t.error(), "price request timed out");
  EXPECT_EQ(calls, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace crest
