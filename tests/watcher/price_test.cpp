#include <gtest/gtest.h>

#include "watcher/price.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using broker::Platform;

Rule price_rule(std::string id, std::string condition, double value, std::optional<Action> action = Action{.type = "notify"}) {
  Rule r = test::active_rule(id, "R " + id, "price_trigger");
  r.trigger = PriceTrigger{"btcusd", std::move(condition), value, std::nullopt, std::nullopt};
  r.action = std::move(action);
  return r;
}

class PriceWatcherTest : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    okx_ = &connect(Platform::Okx);
    okx_->ticker = [this](const std::string& pair) -> Result<broker::Ticker> {
      if (ask_ < 0) return fail("okx down");
      auto t = test::ticker_at(ask_);
      t.pair = pair;
      return t;
    };
    settings([](app::AppSettings& s) { s.dry_run = false; });
  }
  void pass() { test::run(watcher_.pass(app_, app::load_settings(app_))); }
  int ticker_calls(test::FakeBroker& b) {
    int n = 0;
    for (const auto& c : b.calls()) n += c.rfind("fetch_ticker", 0) == 0;
    return n;
  }

  test::FakeBroker* okx_ = nullptr;
  double ask_ = 100;
  PriceWatcher watcher_;
};

TEST(PriceConditions, Table) {
  struct Case {
    const char* condition;
    double value;
    std::optional<double> baseline;
    double ask;
    bool holds;
  };
  const Case cases[] = {
      {"price_above", 100, {}, 100, true},      {"price_above", 100, {}, 99.99, false},
      {"price_below", 100, {}, 100, true},      {"price_below", 100, {}, 100.01, false},
      {"change_pct_down", 5, 200, 190, true},   {"change_pct_down", 5, 200, 190.01, false},
      {"change_pct_down", 5, {}, 1, false},     {"change_pct_up", 5, 0, 1000, false},
      {"change_pct_up", 5, -10, 1000, false},   {"change_pct_up", 10, 100, 110, true},
      {"change_pct_any", 10, 100, 90, true},    {"change_pct_any", 10, 100, 109, false},
      {"Price_above", 100, {}, 1000, false},    {"", 0, {}, 1, false},
  };
  for (const auto& c : cases) {
    PriceTrigger t{"btcusd", c.condition, c.value, c.baseline, std::nullopt};
    EXPECT_EQ(price_condition_holds(t, c.ask), c.holds) << c.condition << " " << c.ask;
  }
}

TEST(PriceWait, AtLeastOneSecond) {
  using Case = std::pair<std::uint64_t, long>;
  for (auto [poll, wait] : {Case{30000, 30000}, Case{200, 1000}, Case{1000, 1000}, Case{1001, 1001}, Case{0, 1000},
                            Case{UINT64_MAX, 30L * 24 * 3600 * 1000}}) {
    app::AppSettings s;
    s.poll_ms = poll;
    EXPECT_EQ(price_wait(s).count(), wait) << poll;
  }
}

TEST_F(PriceWatcherTest, FiresOnceWhileTrueAndAgainAfterFalse) {
  test::ScopedFakeClock clock(1'800'000'000'000);
  store({price_rule("a", "price_above", 100)});
  pass();
  EXPECT_EQ(told(), std::vector<std::string>{"Alert: R a|Triggered at $100.0000|alert"});
  EXPECT_EQ(stored("a").triggeredAt, 1'800'000'000'000);
  EXPECT_EQ(stored("a").lastTriggerPrice, 100);
  EXPECT_TRUE(watcher_.latched("a"));

  pass();  // still true: latched
  EXPECT_TRUE(told().empty());
  ask_ = 99.99;
  pass();
  EXPECT_TRUE(told().empty());
  EXPECT_FALSE(watcher_.latched("a"));
  ask_ = 100;
  pass();
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(PriceWatcherTest, AFailedTickerKeepsTheLatch) {
  store({price_rule("a", "price_above", 100)});
  pass();
  told();
  for (double ask : {-1.0, 0.0}) {  // a read error, and a zero ask that is no price
    ask_ = ask;
    pass();
    EXPECT_TRUE(watcher_.latched("a")) << ask;
  }
  ask_ = 150;
  pass();
  EXPECT_TRUE(told().empty());
}

TEST_F(PriceWatcherTest, NotifyHighlightsAndOneTickerPerAsset) {
  Rule above = price_rule("a", "price_above", 64000);
  Rule below = price_rule("b", "price_below", 65000);
  below.trigger->asset = "btcusd";
  Rule perp = price_rule("c", "change_pct_up", 1);
  perp.trigger->asset = "BTC-USDT-SWAP";
  perp.trigger->baseline_price = 60000;
  ask_ = 64000.5;
  store({above, below, perp});
  pass();
  EXPECT_EQ(ticker_calls(*okx_), 2);  // btcusd once for two rules, the swap once
  auto notes = told_json();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["body"], "Triggered at $64000.5000");
  EXPECT_EQ(notes[0]["highlights"].dump(), R"([{"is_perp":false,"platform":"okx","price":64000.5,"side":"ask"}])");
  EXPECT_EQ(notes[1]["highlights"][0]["side"], "bid");
  EXPECT_EQ(notes[2]["highlights"][0]["is_perp"], true);
  EXPECT_EQ(notes[2]["highlights"][0]["side"], "ask");
  EXPECT_EQ(stored("a").lastTriggerPrice, 64000.5);
}

TEST_F(PriceWatcherTest, OneShotIsStoredInactiveAndBackOnlyWhenTheActionDidNotHappen) {
  settings([](app::AppSettings& s) { s.max_order_usd = 100; });
  Rule blocked = price_rule("blocked", "price_below", 60, Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd", .quantity = 2.1});
  Rule failing = price_rule("failing", "price_below", 60, Action{.type = "place_order", .side = "buy", .quantity = 1});
  Rule done = price_rule("done", "price_below", 60);
  Rule bare = price_rule("bare", "price_below", 60, std::nullopt);
  for (Rule* r : {&blocked, &failing, &done, &bare}) r->one_shot = true;
  ask_ = 50;
  store({blocked, failing, done, bare});
  pass();
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "Safety Block|$105.00 exceeds MAX $100.00|error",
                        "Order Failed|R failing: place_order action missing currency_pair|error",
                        "Alert: R done|Triggered at $50.0000|alert",
                    }));
  EXPECT_TRUE(stored("blocked").active);
  EXPECT_TRUE(stored("failing").active);
  EXPECT_FALSE(stored("done").active);
  EXPECT_FALSE(stored("bare").active);
  EXPECT_FALSE(stored("blocked").triggeredAt);
  EXPECT_FALSE(stored("bare").triggeredAt);

  pass();  // the refused and failed ones stay latched: not tried again while the price holds
  EXPECT_TRUE(told().empty());
  EXPECT_TRUE(watcher_.latched("blocked"));
}

TEST_F(PriceWatcherTest, VenueChoice) {
  // sfox_prod has credentials but is switched off; a rule naming it still trades there.
  auto& sfox = connect(Platform::SfoxProd);
  settings([](app::AppSettings& s) { s.exchanges_enabled["sfox_prod"] = false; });
  sfox.ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(500); };
  Rule named = price_rule("named", "price_above", 400);
  named.platform = "sfox_prod";
  Rule unknown = price_rule("unknown", "price_above", 50);
  unknown.platform = "Okx";  // names no venue: the fallback
  store({named, unknown});
  pass();
  auto notes = told_json();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["highlights"][0]["platform"], "sfox_prod");
  EXPECT_EQ(notes[1]["highlights"][0]["platform"], "okx");
  told();

  // With no venue enabled a rule without a platform is left out, latch untouched.
  ASSERT_TRUE(creds_->remove("okx_api_key"));
  store({price_rule("orphan", "price_above", 1)});
  pass();
  EXPECT_TRUE(told().empty());
  EXPECT_FALSE(watcher_.latched("orphan"));
}

TEST_F(PriceWatcherTest, NoActiveRuleEmptiesTheLatch) {
  Rule a = price_rule("a", "price_above", 100);
  store({a});
  pass();
  told();
  Rule paused = a;
  paused.active = false;
  store({paused});
  pass();
  EXPECT_FALSE(watcher_.latched("a"));
  store({a});
  pass();
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(PriceWatcherTest, TheLoopWaitsAndHonoursThePause) {
  settings([](app::AppSettings& s) { s.poll_ms = 200; });
  store({price_rule("a", "price_above", 100)});
  struct Stop {};
  std::vector<long> waits;
  Timing timing;
  timing.sleep = [&](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    waits.push_back(static_cast<long>(d.count()));
    if (waits.size() == 2) {  // paused while the price goes false and back: the latch must not move
      app::set_pause_flag(true);
      ask_ = 50;
    }
    if (waits.size() == 3) {
      app::set_pause_flag(false);
      ask_ = 100;
    }
    if (waits.size() == 4) throw Stop{};
    co_return;
  };
  EXPECT_THROW(test::run(run_price_watcher(app_, timing)), Stop);
  EXPECT_EQ(waits, (std::vector<long>{1000, 1000, 1000, 1000}));
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(PriceWatcherTest, SettingsSavedDuringTheWaitHoldForThePass) {
  // One BTC at the ask of 100: an order worth $100.
  store({price_rule("a", "price_above", 100, Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd",
                                                    .quantity = 1})});
  for (const auto& c : test::kSafetyChanges) {
    SCOPED_TRACE(c.what);
    safety(c.dry_before, c.max_before);
    int sent = 0;
    okx_->submit = [&](const broker::OrderParams&) -> Result<Json> {
      ++sent;
      return Json{{"id", 1}};
    };
    struct Stop {};
    int waits = 0;
    Timing timing;
    timing.sleep = [&](std::chrono::milliseconds) -> boost::asio::awaitable<void> {
      if (++waits == 2) throw Stop{};
      safety(c.dry_after, c.max_after);
      co_return;
    };
    EXPECT_THROW(test::run(run_price_watcher(app_, timing)), Stop);
    EXPECT_EQ(sent, c.sent ? 1 : 0);
    told();
  }
}

}  // namespace
}  // namespace crest::watcher
