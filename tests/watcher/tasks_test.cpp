#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "boot/startup.h"
#include "watcher/pnl.h"
#include "watcher/spread.h"
#include "watcher/tasks.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

struct Stop {};

// Records each wait and ends the loop at the n-th.
Timing counting(std::vector<long>& waits, std::size_t stop_at) {
  Timing t;
  t.sleep = [&waits, stop_at](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    waits.push_back(static_cast<long>(d.count()));
    if (waits.size() == stop_at) throw Stop{};
    co_return;
  };
  return t;
}

class WatcherTasks : public test::WatcherTest {};

TEST_F(WatcherTasks, SpreadWaitsFiveSecondsWhileIdle) {
  std::vector<long> waits;
  EXPECT_THROW(test::run(run_spread_watcher(app_, counting(waits, 5))), Stop);
  EXPECT_EQ(waits, (std::vector<long>{1000, 4000, 1000, 4000, 1000}));

  Rule r = test::active_rule("s", "s", "spread_trigger");
  r.spread = SpreadTrigger{.pair = "btcusd", .condition = "spread_pct_above"};
  store({r});
  waits.clear();
  EXPECT_THROW(test::run(run_spread_watcher(app_, counting(waits, 3))), Stop);
  EXPECT_EQ(waits, (std::vector<long>{1000, 1000, 1000}));
}

TEST_F(WatcherTasks, PnlSleepsItsRulesSmallestPoll) {
  Rule r = test::active_rule("p", "p", "pnl_trigger");
  r.pnl_trigger = PnLTrigger{"roi_above", 10, "all_perps", 2};
  store({r});
  std::vector<long> waits;
  EXPECT_THROW(test::run(run_pnl_watcher(app_, counting(waits, 3))), Stop);
  EXPECT_EQ(waits, (std::vector<long>{5000, 2000, 2000}));

  app::set_pause_flag(true);  // no pass while paused, so the interval stays
  waits.clear();
  EXPECT_THROW(test::run(run_pnl_watcher(app_, counting(waits, 3))), Stop);
  EXPECT_EQ(waits, (std::vector<long>{5000, 5000, 5000}));
}

TEST_F(WatcherTasks, SetupStartsTheWatchers) {
  auto& okx = connect(broker::Platform::Okx);
  okx.order_book = [](const std::string&) -> Result<broker::OrderBook> { return broker::OrderBook{}; };
  Rule r = test::active_rule("s", "odd", "spread_trigger");
  r.spread = SpreadTrigger{.pair = "btcusd", .condition = "wider"};
  store({r});
  ASSERT_TRUE(boot::setup(app_));
  ASSERT_TRUE(host().wait_events(1, std::chrono::seconds(10)));  // the spread watcher's first pass, after 1 s
  EXPECT_EQ(told().front(), "Spread rule error|odd: unknown spread condition: wider|error");
}

// The watchers on the host's own runtime: a rule fires, then the host goes away with them still running.
TEST(WatcherStart, RunOnTheRuntimeAndEndWithTheHost) {
  test::TempDir dir;
  test::ScopedFakeCredentials creds;
  app::reset_stores_for_tests();
  app::set_pause_flag(false);
  auto venue = std::make_shared<test::FakeBroker>();
  venue->ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(70000); };
  static std::shared_ptr<test::FakeBroker> g_venue;
  g_venue = venue;
  broker::override_venue_constructors(
      broker::Platform::Okx,
      [](const std::vector<std::string>&, const broker::VenueContext&) -> Result<broker::BrokerPtr> { return g_venue; });
  for (const auto& entry : broker::required_credentials(broker::Platform::Okx)) ASSERT_TRUE(creds->write(entry, "x"));

  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 2);
  ASSERT_TRUE(init_rules_store(host->data_dir().value()));
  Rule r = test::active_rule("p", "BTC high", "price_trigger");
  r.trigger = PriceTrigger{"btcusd", "price_above", 65000, std::nullopt, std::nullopt};
  r.action = Action{.type = "notify"};
  ASSERT_TRUE(save_rules({r}));

  Timing fast;
  fast.sleep = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(5));
    co_await t.async_wait(boost::asio::use_awaitable);
  };
  start_watchers(host, fast);
  ASSERT_TRUE(host->wait_events(1, std::chrono::seconds(10)));
  EXPECT_EQ(Json::parse(host->events()[0].payload_json)["title"], "Alert: BTC high");
  std::weak_ptr<app::Host> gone = host;
  host.reset();  // the watchers hold it only during a pass
  for (int i = 0; i < 200 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gone.expired());

  broker::override_venue_constructors(broker::Platform::Okx, nullptr, nullptr);
  g_venue.reset();
  reset_rules_store_for_tests();
  app::reset_stores_for_tests();
}

}  // namespace
}  // namespace crest::watcher
