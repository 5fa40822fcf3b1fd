#include <gtest/gtest.h>

#include "json/number_text.h"
#include "watcher/schedule.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using broker::Platform;
using std::chrono::system_clock;

system_clock::time_point at(std::string_view rfc3339) {
  return system_clock::time_point(std::chrono::milliseconds(json::parse_rfc3339_ms(rfc3339).value()));
}

Rule schedule_rule(std::string id, std::string cron, std::optional<Action> action = Action{.type = "log_balances"}) {
  Rule r = test::active_rule(id, "S " + id, "schedule_trigger");
  r.schedule = Schedule{std::move(cron), ""};
  r.action = std::move(action);
  return r;
}

class ScheduleWatcherTest : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    okx_ = &connect(Platform::Okx);
    okx_->balances = [this]() -> Result<std::vector<broker::Balance>> { return balances_; };
    okx_->ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(10); };
  }
  // One tick at `now`, the previous tick having been at `since`.
  void tick(std::string_view since, std::string_view now) {
    ScheduleWatcher w(at(since));
    test::run(w.tick(app_, at(now)));
  }

  test::FakeBroker* okx_ = nullptr;
  Result<std::vector<broker::Balance>> balances_ = std::vector<broker::Balance>{{"BTC", 0.5, 0.5}};
};

TEST_F(ScheduleWatcherTest, FiresOncePerTickHoweverManyOccurrences) {
  test::ScopedFakeClock clock(1'900'000'000'000);
  store({schedule_rule("minute", "0 * * * * *"), schedule_rule("ten", "*/10 * * * * *"),
         schedule_rule("later", "0 0 0 1 1 * 2099")});
  tick("2026-12-28T12:00:00.500Z", "2026-12-28T12:01:00.500Z");
  EXPECT_EQ(told(), (std::vector<std::string>{"Balance Snapshot: S minute|BTC: 0.5000|info",
                                              "Balance Snapshot: S ten|BTC: 0.5000|info"}));
  EXPECT_EQ(stored("minute").triggeredAt, 1'900'000'000'000);
  EXPECT_FALSE(stored("later").triggeredAt);
}

TEST_F(ScheduleWatcherTest, WeekdayMorningsInUtc) {
  store({schedule_rule("am", "0 0 9 * * Mon-Fri")});
  ScheduleWatcher w(at("2026-12-28T08:59:30Z"));  // a Monday
  for (auto now : {"2026-12-28T09:00:30Z", "2026-12-28T09:01:30Z", "2026-12-28T09:02:30Z"})
    test::run(w.tick(app_, at(now)));
  EXPECT_EQ(told().size(), 1u);
  tick("2027-01-02T08:59:30Z", "2027-01-02T09:00:30Z");  // a Saturday
  EXPECT_TRUE(told().empty());
}

TEST_F(ScheduleWatcherTest, APausedStretchIsDropped) {
  store({schedule_rule("m", "0 * * * * *")});
  ScheduleWatcher w(at("2026-12-28T12:00:30Z"));
  w.skip(at("2026-12-28T12:01:30Z"));  // paused over 12:01:00
  test::run(w.tick(app_, at("2026-12-28T12:01:50Z")));
  EXPECT_TRUE(told().empty());
}

TEST_F(ScheduleWatcherTest, BalanceList) {
  std::vector<broker::Balance> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"C" + std::to_string(i), i + 0.123456, 0});
  balances_ = ten;
  store({schedule_rule("b", "* * * * * *")});
  tick("2026-12-28T12:00:00Z", "2026-12-28T12:01:00Z");
  balances_ = std::vector<broker::Balance>{};
  tick("2026-12-28T12:00:00Z", "2026-12-28T12:01:00Z");
  balances_ = fail("okx down");
  tick("2026-12-28T12:00:00Z", "2026-12-28T12:01:00Z");
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "Balance Snapshot: S b|C0: 0.1235 · C1: 1.1235 · C2: 2.1235 · C3: 3.1235 · C4: 4.1235 · "
                        "C5: 5.1235 · C6: 6.1235 · C7: 7.1235|info",
                        "Balance Snapshot: S b|No balances.|info",
                        "Balance Snapshot Failed|S b: okx down|error",
                    }));
}

TEST_F(ScheduleWatcherTest, ActionsAndTheirNotices) {
  settings([](app::AppSettings& s) { s.dry_run = true; });
  Action buy{.type = "place_order", .side = "buy", .currency_pair = "btcusd", .quantity = 1};
  Action broken{.type = "place_order", .side = "buy", .currency_pair = "btcusd"};
  Rule dry = schedule_rule("dry", "* * * * * *", buy);
  Rule failing = schedule_rule("failing", "* * * * * *", broken);
  Rule cancel = schedule_rule("cancel", "* * * * * *", Action{.type = "cancel_all_open"});
  Rule notify = schedule_rule("notify", "* * * * * *", Action{.type = "notify"});
  Rule bad = schedule_rule("bad", "0 0 9 * * Mon-Fry");
  Rule unpriced = schedule_rule("kraken", "* * * * * *", std::nullopt);
  unpriced.platform = "kraken";  // named but without credentials
  for (Rule* r : {&dry, &failing, &cancel}) r->one_shot = true;
  store({dry, failing, cancel, notify, bad, unpriced});
  tick("2026-12-28T12:00:00Z", "2026-12-28T12:01:00Z");
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "DRY RUN: S dry|Would BUY 1.000000 BTCUSD|dry_run",
                        "Schedule Order Failed|S failing: rule has no quantity|error",
                        "Cancel All: S cancel|Cancelling open orders is not supported yet at okx — no orders "
                        "cancelled.|info",
                        "Unknown schedule action|S notify: notify|error",
                        "Schedule rule invalid|S bad: bad cron expression — Invalid expression: Invalid cron "
                        "expression.|error",
                        "Schedule skipped|S kraken: missing credentials for kraken_api_key|error",
                    }));
  EXPECT_FALSE(stored("dry").active);
  EXPECT_TRUE(stored("dry").triggeredAt);
  EXPECT_TRUE(stored("failing").active);
  EXPECT_FALSE(stored("failing").triggeredAt);
  EXPECT_TRUE(stored("cancel").active);
  EXPECT_TRUE(stored("cancel").triggeredAt);
  EXPECT_FALSE(stored("notify").triggeredAt);
  for (const auto& call : okx_->calls()) EXPECT_EQ(call.rfind("submit_order", 0), std::string::npos);

  // The invalid rule is reported again at every tick.
  store({bad});
  tick("2026-12-28T12:01:00Z", "2026-12-28T12:02:00Z");
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(ScheduleWatcherTest, NoVenueIsReportedEvenWithoutAnAction) {
  ASSERT_TRUE(creds_->remove("okx_api_key"));
  store({schedule_rule("none", "* * * * * *", std::nullopt)});
  tick("2026-12-28T12:00:00Z", "2026-12-28T12:01:00Z");
  EXPECT_EQ(told(), std::vector<std::string>{"Schedule skipped|S none: no enabled exchange to route through.|error"});
}

TEST_F(ScheduleWatcherTest, TheLoopTicksEveryMinuteAndSkipsWhilePaused) {
  test::ScopedFakeClock clock(json::parse_rfc3339_ms("2026-12-28T12:00:30Z").value());
  store({schedule_rule("m", "0 * * * * *")});
  struct Stop {};
  std::vector<long> waits;
  Timing timing;
  timing.sleep = [&](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    waits.push_back(static_cast<long>(d.count()));
    clock->advance_ms(d.count());
    app::set_pause_flag(waits.size() == 2);  // the second tick (over 12:02:00) is paused
    if (waits.size() == 4) throw Stop{};
    co_return;
  };
  EXPECT_THROW(test::run(run_schedule_watcher(app_, timing)), Stop);
  EXPECT_EQ(waits, (std::vector<long>{60000, 60000, 60000, 60000}));
  EXPECT_EQ(told().size(), 2u);  // 12:01:00 and 12:03:00, not 12:02:00
}

}  // namespace
}  // namespace crest::watcher
