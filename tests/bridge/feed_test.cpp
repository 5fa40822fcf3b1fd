// The bridge market feed: nothing without a live client, polled venues publish their six tickers while one
// is open, and a venue's failures are summed up in one line.
#include <gtest/gtest.h>

#include "bridge/counters.h"
#include "bridge/feed.h"
#include "market/state.h"
#include "support/run.h"
#include "trading/trading_fixture.h"

using namespace crest;

namespace {

class BridgeFeedPass : public test::TradingFixture {
 protected:
  void SetUp() override { market::reset_ticker_cache(); }
  void TearDown() override {
    while (bridge::live_client_count() > 0) bridge::live_client_lower();
    market::reset_ticker_cache();
  }
};

TEST_F(BridgeFeedPass, PollsOnlyWhileWanted) {
  EXPECT_EQ(bridge::feed_pairs(broker::Platform::Bitfinex),
            (std::vector<std::string>{"tBTCUSD", "tETHUSD", "tSOLUSD", "tXRPUSD", "tDOGEUSD", "tADAUSD"}));
  auto& binance = connect(broker::Platform::Binance);
  binance.ticker = [](const std::string& pair) -> Result<broker::Ticker> {
    if (pair == "ETHUSDT" || pair == "DOGEUSDT") return fail("rate limited");
    return broker::Ticker{pair, 2, 1, 1.5};
  };
  connect(broker::Platform::Kalshi);
  settings([](app::AppSettings& s) { s.mobile_enabled = true; });
  bridge::BridgeFeed feed(app_);

  test::run(feed.pass());
  EXPECT_TRUE(binance.calls().empty());  // nobody is listening

  bridge::live_client_raise();
  testing::internal::CaptureStderr();
  test::run(feed.pass());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[feed] binance: 4 tickers published, some failed, e.g. rate limited\n");
  EXPECT_EQ(binance.calls().size(), 6u);
  EXPECT_EQ(market::cached_mid_price("binance", "BTCUSDT"), 1.5);
  EXPECT_FALSE(market::cached_mid_price("binance", "ETHUSDT"));

  settings([](app::AppSettings& s) { s.mobile_enabled = false; });
  test::run(feed.pass());
  EXPECT_EQ(binance.calls().size(), 6u);
}

}  // namespace
