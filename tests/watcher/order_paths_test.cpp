// The watchers' orders through the order gate, against the real OKX adapter and a loopback venue: each
// is valued at its own pair's market price, and a switch flipped while the venue holds a read holds.
#include <gtest/gtest.h>

#include "support/okx_loopback.h"
#include "watcher/pnl.h"
#include "watcher/price.h"
#include "watcher/schedule.h"
#include "watcher/spread.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using broker::Platform;

// What is switched inside the venue's read.
struct Flip {
  const char* what;
  void (*flip)(const app::AppHandle&);
};
void dry_run_on(const app::AppHandle& app) {
  (void)app::update_settings(app, [](app::AppSettings& s) { s.dry_run = true; });
}
void pause_on(const app::AppHandle&) { app::set_pause_flag(true); }
constexpr Flip kFlips[] = {{"dry run switched on", dry_run_on}, {"paused", pause_on}};

Action market_buy(const char* pair, double qty) {
  return Action{.type = "place_order", .side = "buy", .currency_pair = pair, .quantity = qty};
}

class OrderPaths : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
    okx_.ticker("SOL-USDT", 150, 149, 150);
    safety(false, 0);
  }
  // Flips the switch inside the n-th read of `inst_id` (counting from 1).
  void flip_at_read(const Flip& f, std::string inst_id, int n) {
    reads_ = 0;
    okx_.during_read = [this, f, inst_id, n](const test::Request& r) {
      if (r.query_param("instId").value_or("") == inst_id && ++reads_ == n) f.flip(app_);
    };
  }
  Rule okx_rule(std::string id, std::string type) {
    Rule r = test::active_rule(std::move(id), "R", std::move(type));
    r.platform = "okx";
    return r;
  }

  test::OkxLoopback okx_;
  std::atomic<int> reads_{0};
};

TEST_F(OrderPaths, APriceRuleValuesItsOrderAtItsOwnPair) {
  safety(false, 50);
  Rule r = okx_rule("sol", "price_trigger");
  r.trigger = PriceTrigger{"SOL-USDT", "price_above", 100, std::nullopt, std::nullopt};
  r.action = market_buy("BTC-USDT", 0.11);
  store({r});
  PriceWatcher w;
  test::run(w.pass(app_, app::load_settings(app_)));
  EXPECT_TRUE(okx_.orders().empty());
  EXPECT_EQ(told(), std::vector<std::string>{"Safety Block|$7150.00 exceeds MAX $50.00|error"});
}

TEST_F(OrderPaths, APriceRulesOrderHoldsASwitchFlippedDuringTheRead) {
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    safety(false, 0);
    app::set_pause_flag(false);
    Rule r = okx_rule(std::string("p") + f.what, "price_trigger");
    r.trigger = PriceTrigger{"BTC-USDT", "price_above", 1, std::nullopt, std::nullopt};
    r.action = market_buy("BTC-USDT", 0.001);
    store({r});
    flip_at_read(f, "BTC-USDT", 2);  // the first read fires the rule, the second prices the order
    PriceWatcher w;
    test::run(w.pass(app_, app::load_settings(app_)));
    EXPECT_TRUE(okx_.orders().empty());
    told();
  }
}

TEST_F(OrderPaths, AScheduledOrderHoldsASwitchFlippedDuringTheRead) {
  test::ScopedFakeClock clock(1'900'000'000'000);
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    safety(false, 0);
    app::set_pause_flag(false);
    Rule r = okx_rule(std::string("s") + f.what, "schedule_trigger");
    r.schedule = Schedule{"0 * * * * *", ""};
    r.action = market_buy("BTC-USDT", 0.001);
    store({r});
    flip_at_read(f, "BTC-USDT", 1);
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000));
    ScheduleWatcher w(now - std::chrono::minutes(1));
    test::run(w.tick(app_, now));
    EXPECT_TRUE(okx_.orders().empty());
    told();
  }
}

TEST_F(OrderPaths, ASpreadLegIsValuedAtTheMarketNotAtThePriceItCarries) {
  safety(false, 50);
  Rule r = okx_rule("spread", "spread_trigger");
  r.spread = SpreadTrigger{};
  r.spread->pair = "BTC-USDT";
  r.spread->condition = "spread_pct_above";
  r.spread->condition_value = 0;
  Action leg = market_buy("BTC-USDT", 0.12);
  leg.price = 0.0014;
  r.orders = std::vector<Action>{leg};
  store({r});
  SpreadWatcher w;
  test::run(w.pass(app_));
  EXPECT_TRUE(okx_.orders().empty());
  auto notes = told();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), "Safety Block|$7800.00 exceeds MAX $50.00|error");

  // The switches flipped while the venue holds the leg's price read.
  for (const auto& f : kFlips) {
    SCOPED_TRACE(f.what);
    safety(false, 0);
    app::set_pause_flag(false);
    r.id = std::string("spread ") + f.what;
    r.orders = std::vector<Action>{market_buy("BTC-USDT", 0.001)};
    store({r});
    reads_ = 0;
    okx_.during_read = [this, f](const test::Request& q) {
      if (q.path == "/api/v5/market/ticker" && ++reads_ == 1) f.flip(app_);
    };
    SpreadWatcher again;
    test::run(again.pass(app_));
    EXPECT_TRUE(okx_.orders().empty());
    told();
  }
}

TEST_F(OrderPaths, APnlRuleReadsTheSwitchesAtEachClose) {
  okx_.positions(Json::parse(R"([
      {"instId":"BTC-USDT-SWAP","pos":"1","posSide":"net","upl":"10","margin":"100","mgnMode":"cross"},
      {"instId":"ETH-USDT-SWAP","pos":"2","posSide":"net","upl":"10","margin":"100","mgnMode":"cross"}])"));
  const std::string expected[] = {
      "Perps Closed: R|Closed 1 perp position(s) at ROI +10.00%. 1 not sent (dry run).|order",
      "Perps Closed: R|Closed 1 perp position(s) at ROI +10.00%. Trading was paused before the rest were closed.|order",
  };
  for (std::size_t i = 0; i < std::size(kFlips); ++i) {
    const auto& f = kFlips[i];
    SCOPED_TRACE(f.what);
    safety(false, 0);
    app::set_pause_flag(false);
    Rule r = okx_rule(std::string("pnl") + f.what, "pnl_trigger");
    r.pnl_trigger = PnLTrigger{"roi_above", 5, "all_perps", 5};
    store({r});
    // The pass reads the positions once, and each close reads them again before it posts: flip inside the
    // second close's read, which holds that close back.
    const auto closes_before = okx_.closes().size();
    reads_ = 0;
    okx_.during_read = [this, f](const test::Request& r) {
      if (r.path == "/api/v5/account/positions" && ++reads_ == 3) f.flip(app_);
    };
    PnlWatcher w;
    test::run(w.pass(app_));
    EXPECT_EQ(okx_.closes().size(), closes_before + 1) << "only the close before the switch went out";
    EXPECT_EQ(told(), std::vector<std::string>{expected[i]});
  }
}

}  // namespace
}  // namespace crest::watcher
