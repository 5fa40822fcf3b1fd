#include <gtest/gtest.h>

#include "watcher/pnl.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using broker::Platform;

Rule pnl_rule(std::string id, std::string condition, double value, std::uint64_t poll = 5) {
  Rule r = test::active_rule(id, "P " + id, "pnl_trigger");
  r.pnl_trigger = PnLTrigger{std::move(condition), value, "all_perps", poll};
  return r;
}

broker::Position position(std::string pair, std::optional<double> pnl, std::optional<double> margin) {
  broker::Position p;
  p.pair = std::move(pair);
  p.side = "long";
  p.size = 1;
  p.pnl_usd = pnl;
  p.margin_usd = margin;
  p.platform = "whatever the adapter says";
  return p;
}

class PnlWatcherTest : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    okx_ = &connect(Platform::Okx);
    okx_->positions = [this]() -> Result<std::vector<broker::Position>> { return okx_positions_; };
    okx_->close = [this](const broker::Position& p) -> Result<Json> {
      closed_.push_back(p.platform.value_or("") + ":" + p.pair);
      if (close_error_) return fail(*close_error_);
      return Json::object();
    };
    settings([](app::AppSettings& s) { s.dry_run = false; });
  }
  void pass() { test::run(watcher_.pass(app_)); }

  test::FakeBroker* okx_ = nullptr;
  std::vector<broker::Position> okx_positions_ = {position("BTC-USDT-SWAP", 10, 100)};  // ROI 10 %
  std::optional<std::string> close_error_;
  std::vector<std::string> closed_;
  PnlWatcher watcher_;
};

TEST_F(PnlWatcherTest, FiresAtTheThresholdOnceUntilItStopsHolding) {
  store({pnl_rule("up", "roi_above", 10), pnl_rule("odd", "roi_sideways", 0)});
  pass();
  EXPECT_EQ(told(), std::vector<std::string>{"Perps Closed: P up|Closed 1 perp position(s) at ROI +10.00%.|order"});
  EXPECT_EQ(closed_, std::vector<std::string>{"okx:BTC-USDT-SWAP"});
  EXPECT_TRUE(stored("up").triggeredAt);
  pass();
  EXPECT_TRUE(told().empty());
  okx_positions_ = {position("BTC-USDT-SWAP", 9, 100)};
  pass();
  okx_positions_ = {position("BTC-USDT-SWAP", 10, 100)};
  pass();
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(PnlWatcherTest, DryRunTellsEveryHoldingRule) {
  settings([](app::AppSettings& s) { s.dry_run = true; });
  okx_positions_ = {position("A-SWAP", -15.5, 100), position("B-SWAP", 0.5, 50)};
  Rule once = pnl_rule("b", "roi_below", 0);
  once.one_shot = true;
  store({pnl_rule("a", "roi_below", -5), once});
  pass();
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "DRY RUN: P a|Would close 2 perp position(s) at ROI -10.00% (PnL $-15.00 / margin $150.00)|dry_run",
                        "DRY RUN: P b|Would close 2 perp position(s) at ROI -10.00% (PnL $-15.00 / margin $150.00)|dry_run",
                    }));
  EXPECT_TRUE(closed_.empty());
  EXPECT_FALSE(stored("b").active);
  EXPECT_TRUE(stored("a").triggeredAt);
}

TEST_F(PnlWatcherTest, ALiveCloseEndsThePass) {
  store({pnl_rule("a", "roi_above", 1), pnl_rule("b", "roi_above", 1)});
  pass();
  EXPECT_EQ(told().size(), 1u);
  EXPECT_FALSE(watcher_.latched("b")) << "the second rule waits for the next pass";
}

TEST_F(PnlWatcherTest, CloseFailures) {
  auto& kraken = connect(Platform::Kraken);
  kraken.positions = [] () -> Result<std::vector<broker::Position>> { return std::vector<broker::Position>{position("XBT-PERP", 10, 100)}; };
  close_error_ = "closing perp positions is not supported for this venue";
  Rule r = pnl_rule("a", "roi_above", 1);
  r.one_shot = true;
  store({r});
  pass();
  EXPECT_EQ(told(), std::vector<std::string>{
                        "Close Failed|P a: kraken:XBT-PERP closing perp positions is not supported for this venue; "
                        "okx:BTC-USDT-SWAP closing perp positions is not supported for this venue|error"});
  EXPECT_TRUE(stored("a").active);
  EXPECT_FALSE(stored("a").triggeredAt);
  pass();  // re-armed: tried again while the condition holds
  EXPECT_EQ(told().size(), 1u);

  // Some closed, some not: reported together.
  close_error_.reset();
  kraken.close = [](const broker::Position&) -> Result<Json> { return fail("Kraken error: EGeneral"); };
  pass();
  EXPECT_EQ(told(), std::vector<std::string>{
                        "Perps Closed: P a|Closed 1 perp position(s) at ROI +10.00%. 1 failed: kraken:XBT-PERP Kraken "
                        "error: EGeneral|error"});
}

TEST_F(PnlWatcherTest, IncompleteDataIsToldOncePerStretch) {
  okx_positions_ = {position("BTC-USDT-SWAP", 10, 100), position("ETH-USDT-SWAP", 1, std::nullopt)};
  store({pnl_rule("a", "roi_above", 1)});
  pass();
  pass();
  EXPECT_EQ(told(), std::vector<std::string>{
                        "Perp PnL rules paused|Incomplete margin/PnL data (okx:ETH-USDT-SWAP); not evaluating ROI rules "
                        "until resolved.|error"});
  okx_positions_ = {position("BTC-USDT-SWAP", 0, 0)};  // zero margin: no change
  pass();
  EXPECT_TRUE(told().empty());
  okx_positions_ = {position("BTC-USDT-SWAP", -10, 100)};  // a full snapshot clears the notice
  pass();
  okx_positions_ = {position("ETH-USDT-SWAP", std::nullopt, 1)};
  pass();
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(PnlWatcherTest, IntervalAndPositionsGone) {
  store({pnl_rule("a", "roi_above", 1, 30), pnl_rule("b", "roi_above", 50, 0)});
  pass();
  EXPECT_EQ(watcher_.interval().count(), 1);
  EXPECT_TRUE(watcher_.latched("a"));
  okx_positions_.clear();
  pass();
  EXPECT_FALSE(watcher_.latched("a"));
  store({pnl_rule("slow", "roi_above", 1, UINT64_MAX)});
  pass();
  EXPECT_EQ(watcher_.interval().count(), 30L * 24 * 3600);
  store({});
  pass();
  EXPECT_EQ(watcher_.interval().count(), 5);
}


TEST_F(PnlWatcherTest, DryRunIsReadAsThePositionsAreClosed) {
  struct Case {
    const char* what;
    bool dry_before, dry_after;
    bool closed;
  };
  const Case cases[] = {
      {"turned off while the positions were read", true, false, true},
      {"turned on while the positions were read", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PnlWatcher watcher;
    closed_.clear();
    store({pnl_rule("up", "roi_above", 10)});
    settings([&](app::AppSettings& s) { s.dry_run = c.dry_before; });
    okx_->positions = [&]() -> Result<std::vector<broker::Position>> {
      settings([&](app::AppSettings& s) { s.dry_run = c.dry_after; });
      return okx_positions_;
    };
    test::run(watcher.pass(app_));
    EXPECT_EQ(closed_.size(), c.closed ? 1u : 0u);
    told();
  }
}

}  // namespace
}  // namespace crest::watcher
