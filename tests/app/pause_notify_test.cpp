#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "core_fixture.h"
#include "support/fake_clock.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

TEST_F(CoreTest, LoadPauseStateOnlyFromABoolean) {
  struct Case {
    const char* stored;  // nullptr: no file
    bool paused;
  } cases[] = {{nullptr, false}, {R"({"paused":true})", true}, {R"({"paused":"true"})", false},
               {R"({"paused":1})", false}, {"{damaged", false}, {R"({"dry_run":false})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    std::filesystem::remove(dir_ / "settings.json");
    reset_stores_for_tests();
    if (c.stored) write("settings.json", c.stored);
    set_pause_flag(false);
    load_pause_state(app_);
    EXPECT_EQ(pause_flag(), c.paused);
  }
}

TEST_F(CoreTest, SetPauseStateStoresAndEmits) {
  EXPECT_EQ(ok("set_pause_state", R"({"paused":true})"), nullptr);
  EXPECT_EQ(ok("get_pause_state"), true);
  EXPECT_EQ(ok("get_settings")["paused"], true);
  // Setting the same value again stores and emits once more.
  EXPECT_EQ(ok("set_pause_state", R"({"paused":true})"), nullptr);
  auto events = host_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "pause-state-changed");
  EXPECT_EQ(events[0].payload_json, "true");

  // save_settings never touches the pause.
  ok("save_settings", R"({"settings":{"paused":false}})");
  EXPECT_TRUE(pause_flag());
  EXPECT_EQ(Json::parse(read("settings.json"))["paused"], true);

  auto r = call("set_pause_state", R"({"paused":"false"})");
  EXPECT_FALSE(r);
  EXPECT_TRUE(pause_flag());
}

TEST(PauseStore, FailedStoreStillPausesAndTellsTheInterface) {
  crest::test::TempDir dir;
  ASSERT_TRUE(util::write_file_atomic(dir / "blocker", "x"));
  reset_stores_for_tests();
  set_pause_flag(false);
  auto host = std::make_shared<HeadlessHost>(dir / "blocker" / "data");  // a folder that cannot exist
  auto st = set_pause_state(host, true);
  EXPECT_FALSE(st);
  EXPECT_TRUE(pause_flag());
  auto events = host->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "true");
  set_pause_flag(false);
}

TEST_F(CoreTest, FailedEmitReportsHostErrorButStores) {
  host_->fail_emit("window is gone");
  auto r = call("set_pause_state", R"({"paused":true})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "window is gone");
  EXPECT_TRUE(pause_flag());
  EXPECT_EQ(Json::parse(read("settings.json"))["paused"], true);
}

TEST(Notification, JsonForms) {
  WatcherNotification plain{"Rule saved", "BTC above 70k", "rule", 42, std::nullopt};
  EXPECT_EQ(notification_to_json(plain).dump(), R"({"title":"Rule saved","body":"BTC above 70k","type":"rule","ts":42})");

  WatcherNotification empty = plain;
  empty.highlights.emplace();
  EXPECT_EQ(notification_to_json(empty).dump(),
            R"({"title":"Rule saved","body":"BTC above 70k","type":"rule","ts":42,"highlights":[]})");

  WatcherNotification one = plain;
  one.highlights = std::vector<NotificationHighlight>{{"kraken", "ask", 65000.5, true}};
  EXPECT_EQ(notification_to_json(one).dump(),
            R"({"title":"Rule saved","body":"BTC above 70k","type":"rule","ts":42,)"
            R"("highlights":[{"platform":"kraken","side":"ask","price":65000.5,"is_perp":true}]})");
}

TEST(Notification, CloudEventTypes) {
  struct Case {
    const char* type;
    const char* event;  // nullptr: no push
  } cases[] = {{"alert", "rule_triggered"}, {"order", "trade_executed"}, {"error", "rule_error"}, {"info", nullptr},
               {"rule", nullptr},           {"dry_run", nullptr},         {"Alert", nullptr},      {"", nullptr}};
  for (const auto& c : cases) {
    auto e = cloud_event_type(c.type);
    if (c.event)
      EXPECT_EQ(e.value_or("-"), c.event) << c.type;
    else
      EXPECT_FALSE(e) << c.type;
  }
}

TEST_F(CoreTest, NotifyEmitsWithClockAndPushesEvenWhenEmitFails) {
  crest::test::ScopedFakeClock clock(1'700'000'000'123);
  std::promise<std::string> pushed;
  std::atomic<int> pushes{0};
  set_cloud_push_hook([&](const AppHandle&, std::string ev) {
    if (pushes++ == 0) pushed.set_value(ev);
  });

  watcher_notify(app_, "Info", "skipped", "info");
  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "watcher-notification");
  EXPECT_EQ(Json::parse(events[0].payload_json)["ts"], 1'700'000'000'123);
  EXPECT_FALSE(Json::parse(events[0].payload_json).contains("highlights"));

  host_->fail_emit("no window");
  watcher_notify(app_, "Order placed", "BUY 1 BTC", "order");
  auto f = pushed.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "trade_executed");
  host_->runtime().stop();  // no push may still be running when the hook goes
  set_cloud_push_hook(nullptr);
  EXPECT_EQ(pushes.load(), 1);  // "info" started none

  clock->set_ms(-5000);  // before 1970
  EXPECT_EQ(util::now_ms(), 0);
}
