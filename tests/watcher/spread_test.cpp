#include <gtest/gtest.h>

#include "watcher/spread.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using broker::Platform;
using namespace std::chrono_literals;

broker::OrderBook book(std::optional<double> bid, std::optional<double> ask) {
  broker::OrderBook b;
  b.best_bid = bid;
  b.best_ask = ask;
  if (bid && ask) {
    b.spread = *ask - *bid;
    b.spread_pct = *b.spread / *bid * 100;
  }
  return b;
}

SpreadTrigger trigger(std::string condition, std::optional<double> value = std::nullopt) {
  SpreadTrigger t;
  t.pair = "btcusd";
  t.condition = std::move(condition);
  t.condition_value = value;
  return t;
}

Rule spread_rule(std::string id, SpreadTrigger t, std::optional<std::vector<Action>> legs = std::nullopt) {
  Rule r = test::active_rule(id, "A " + id, "spread_trigger");
  r.spread = std::move(t);
  r.orders = std::move(legs);
  return r;
}

Action leg(const char* side, const char* pair, std::optional<std::string> platform = std::nullopt) {
  return Action{.type = "place_order", .side = side, .currency_pair = pair, .quantity = 1, .platform = platform};
}

TEST(SpreadEvaluation, ConditionsAndDetails) {
  struct Case {
    const char* what;
    SpreadTrigger t;
    broker::OrderBook a, b;
    std::string result;  // "holds|detail", "no|detail" or "error: ..."
  };
  SpreadTrigger cross = trigger("cross_pair_arb", 1);
  cross.pair_b = "ethbtc";
  SpreadTrigger cross_any = cross;
  cross_any.condition_value = std::nullopt;
  SpreadTrigger no_b = trigger("cross_pair_arb");
  const Case cases[] = {
      {"any positive spread", trigger("spread_pct_above"), book(100, 100.5), {}, "holds|spread_pct=Some(0.5)% threshold>0%"},
      {"equal to the threshold", trigger("spread_pct_above", 0.5), book(100, 100.5), {}, "no|spread_pct=Some(0.5)% threshold>0.5%"},
      {"below", trigger("spread_pct_below", 2), book(100, 101), {}, "holds|spread_pct=Some(1.0)% threshold<2%"},
      {"no spread without a side", trigger("spread_pct_below", 2), book(100, std::nullopt), {}, "no|spread_pct=None% threshold<2%"},
      {"crossed book", trigger("ask_lt_bid", 5), book(100, 99), {}, "holds|ask=Some(99.0) bid=Some(100.0) spread=Some(-1.0)"},
      {"touching book", trigger("ask_lt_bid"), book(100, 100), {}, "no|ask=Some(100.0) bid=Some(100.0) spread=Some(0.0)"},
      {"one side", trigger("ask_lt_bid"), book(std::nullopt, 99), {}, "no|ask=Some(99.0) bid=None spread=None"},
      {"margin at the threshold", cross, book(101, 102), book(99, 100), "holds|btcusd bid=Some(101.0) vs ethbtc ask=Some(100.0) → arb margin 1.0000% (≥1%)"},
      {"any margin", cross_any, book(100, 102), book(99, 100), "holds|btcusd bid=Some(100.0) vs ethbtc ask=Some(100.0) → arb margin 0.0000% (≥0%)"},
      {"zero ask on B", cross, book(101, 102), book(std::nullopt, 0), "no|btcusd bid=Some(101.0) vs ethbtc ask=Some(0.0) → arb margin n/a (≥1%)"},
      {"no pair_b", no_b, book(1, 2), {}, "error: cross_pair_arb needs pair_b"},
      {"case matters", trigger("Spread_pct_above"), book(1, 2), {}, "error: unknown spread condition: Spread_pct_above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeBroker venue;
    venue.order_book = [&](const std::string& pair) -> Result<broker::OrderBook> { return pair == "btcusd" ? c.a : c.b; };
    auto r = test::run(evaluate_spread(c.t, venue, nullptr));
    EXPECT_EQ(r ? (r->holds ? "holds|" : "no|") + r->detail : "error: " + r.error(), c.result);
  }
  test::FakeBroker down;
  down.order_book = [](const std::string&) -> Result<broker::OrderBook> { return fail("Kraken HTTP 503: busy"); };
  auto t = trigger("spread_pct_above");
  EXPECT_EQ(test::run(evaluate_spread(t, down, nullptr)).error(), "Kraken HTTP 503: busy");
}

class SpreadWatcherTest : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    okx_ = &connect(Platform::Okx);
    okx_->order_book = [this](const std::string&) -> Result<broker::OrderBook> { return book_; };
    okx_->ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(10); };
    okx_->submit = [](const broker::OrderParams&) -> Result<Json> { return Json{{"id", "o1"}}; };
    settings([](app::AppSettings& s) { s.dry_run = false; });
  }
  bool pass() { return test::run(watcher_.pass(app_)); }
  int book_reads() {
    int n = 0;
    for (const auto& c : okx_->calls()) n += c.rfind("fetch_order_book", 0) == 0;
    return n;
  }

  test::FakeBroker* okx_ = nullptr;
  broker::OrderBook book_ = book(100, 101);
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  SpreadWatcher watcher_{Timing{{}, [this] { return now_; }}};
};

TEST_F(SpreadWatcherTest, PollGateAndCooldown) {
  SpreadTrigger t = trigger("spread_pct_above", 5);  // does not hold
  store({spread_rule("a", t)});
  pass();
  now_ += 9900ms;
  pass();  // 9.9 s is not 10 whole seconds
  EXPECT_EQ(book_reads(), 1);
  now_ += 100ms;
  pass();
  EXPECT_EQ(book_reads(), 2);

  // Firing starts the cooldown (60 s); the poll gate keeps renewing meanwhile.
  t.condition_value = 0.5;
  t.alert_only = true;
  store({spread_rule("a", t)});
  now_ += 10s;
  pass();
  EXPECT_EQ(told().size(), 1u);
  for (int i = 0; i < 5; ++i) {
    now_ += 10s;
    pass();
  }
  EXPECT_EQ(book_reads(), 3);
  now_ += 10s;  // 60 s after the firing
  pass();
  EXPECT_EQ(book_reads(), 4);
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(SpreadWatcherTest, CooldownZeroFiresAtMostOncePerPollPeriod) {
  SpreadTrigger t = trigger("spread_pct_above");
  t.poll_seconds = 0;
  t.cooldown_seconds = 0;
  t.alert_only = true;
  store({spread_rule("a", t)});
  pass();
  pass();  // same instant
  EXPECT_EQ(told().size(), 1u);
  now_ += 1s;
  pass();
  EXPECT_EQ(told().size(), 1u);
}

TEST_F(SpreadWatcherTest, AlertOnlyAndEmptyLegsStillRecordTheFiring) {
  test::ScopedFakeClock clock(1'950'000'000'000);
  SpreadTrigger alert = trigger("spread_pct_above");
  alert.alert_only = true;
  Rule a = spread_rule("alert", alert, std::vector<Action>{leg("buy", "btcusd")});
  a.one_shot = true;
  Rule quiet = spread_rule("quiet", trigger("spread_pct_above"));
  store({a, quiet});
  pass();
  auto notes = told_json();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "Arb Alert: A alert");
  EXPECT_EQ(notes[0]["type"], "alert");
  EXPECT_EQ(notes[0]["highlights"].dump(),
            R"([{"is_perp":false,"platform":"okx","price":101.0,"side":"ask"},{"is_perp":false,"platform":"okx","price":100.0,"side":"bid"}])");
  EXPECT_EQ(okx_->calls().size(), 2u) << "no leg placed";
  for (const char* id : {"alert", "quiet"}) {
    EXPECT_EQ(stored(id).triggeredAt, 1'950'000'000'000);
    EXPECT_EQ(stored(id).lastSpreadLog, "spread_pct=Some(1.0)% threshold>0%");
  }
  EXPECT_FALSE(stored("alert").active);
}

TEST_F(SpreadWatcherTest, LegsAreCountedAndReported) {
  settings([](app::AppSettings& s) { s.max_order_usd = 5; });  // the third leg, a sell valued at its bid, is above it
  Rule r = spread_rule("legs", trigger("spread_pct_above"),
                       std::vector<Action>{leg("buy", "btcusd"), leg("sell", "ethusd", "kraken"), leg("sell", "solusd"),
                                           Action{.type = "place_order", .quantity = 0.1}});
  r.one_shot = true;
  okx_->ticker = [](const std::string& pair) -> Result<broker::Ticker> { return test::ticker_at(pair == "btcusd" ? 4 : 10); };
  store({r});
  testing::internal::CaptureStderr();
  pass();
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "Order Placed: A legs|BUY 1.000000 BTCUSD — ID: o1|order",
                        "Spread leg error|A legs: missing credentials for kraken_api_key|error",
                        "Safety Block|$9.00 exceeds MAX $5.00|error",
                        "Spread leg failed: A legs|? ? on okx — place_order action missing currency_pair|error",
                        "Spread Rule Executed: A legs|spread_pct=Some(1.0)% threshold>0% → 1 order(s) placed, 3 failed|error",
                    }));
  EXPECT_EQ(err, "[spread] leg failed (A legs): ? ? on okx — place_order action missing currency_pair\n");
  EXPECT_FALSE(stored("legs").active) << "a one-shot rule stays inactive whatever its legs did";
}

TEST_F(SpreadWatcherTest, DryRunSummaryAndPausedLegs) {
  settings([](app::AppSettings& s) { s.dry_run = true; });
  store({spread_rule("d", trigger("spread_pct_above"), std::vector<Action>{leg("buy", "btcusd")})});
  pass();
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "DRY RUN: A d|Would BUY 1.000000 BTCUSD|dry_run",
                        "DRY RUN: A d|spread_pct=Some(1.0)% threshold>0% → 1 order(s) placed|order",
                    }));

  // Paused while the legs run: the rest are not placed.
  settings([](app::AppSettings& s) { s.dry_run = false; });
  okx_->submit = [](const broker::OrderParams&) -> Result<Json> {
    app::set_pause_flag(true);
    return Json{{"id", 1}};
  };
  store({spread_rule("p", trigger("spread_pct_above"), std::vector<Action>{leg("buy", "btcusd"), leg("sell", "btcusd")})});
  pass();
  auto notes = told();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1], "Spread leg failed: A p|SELL btcusd on okx — trading is paused; the leg was not placed|error");
  EXPECT_EQ(notes[2], "Spread Rule Executed: A p|spread_pct=Some(1.0)% threshold>0% → 1 order(s) placed, 1 failed|error");
}

TEST_F(SpreadWatcherTest, CrossPairSecondBook) {
  auto& binance = connect(Platform::Binance);
  binance.order_book = [](const std::string&) -> Result<broker::OrderBook> { return book(1, 50); };
  SpreadTrigger t = trigger("cross_pair_arb");
  t.pair_b = "BTC-PERP";
  t.alert_only = true;
  t.platform_b = "binance";
  SpreadTrigger unknown_b = t;
  unknown_b.platform_b = "Binance";  // names no venue: book B from the rule venue, the text kept
  unknown_b.condition_value = -5;
  store({spread_rule("b", t), spread_rule("u", unknown_b)});
  pass();
  auto notes = told_json();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["body"], "btcusd bid=Some(100.0) vs BTC-PERP ask=Some(50.0) → arb margin 100.0000% (≥0%)");
  EXPECT_EQ(notes[0]["highlights"][1].dump(), R"({"is_perp":true,"platform":"binance","price":50.0,"side":"ask"})");
  EXPECT_EQ(notes[1]["body"], "btcusd bid=Some(100.0) vs BTC-PERP ask=Some(101.0) → arb margin -0.9901% (≥-5%)");
  EXPECT_EQ(notes[1]["highlights"][1]["platform"], "Binance");
}

TEST_F(SpreadWatcherTest, ErrorsAreReportedEachPollAndIdleClearsTheGates) {
  okx_->order_book = [](const std::string&) -> Result<broker::OrderBook> { return fail("OKX HTTP 500: x"); };
  SpreadTrigger t = trigger("spread_pct_above");
  t.poll_seconds = 0;
  store({spread_rule("e", t)});
  EXPECT_TRUE(pass());
  EXPECT_TRUE(pass());
  EXPECT_EQ(told(), (std::vector<std::string>{"Spread rule error|A e: OKX HTTP 500: x|error",
                                              "Spread rule error|A e: OKX HTTP 500: x|error"}));
  store({});
  EXPECT_FALSE(pass());
}

}  // namespace
}  // namespace crest::watcher
