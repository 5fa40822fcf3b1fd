#include <gtest/gtest.h>

#include <cmath>

#include "watcher/budget.h"
#include "watcher/executor.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

using test::WatcherTest;

constexpr double kNoTicker = -1;  // the ticker read fails with "ticker down"

struct Case {
  const char* what;
  Action action;
  double ref = 0;
  bool dry = false;
  double cap = 0;
  double ask = 50;
  std::vector<broker::Balance> balances = {};
  Json reply = Json{{"id", 12345}};
  std::string outcome;  // "fired", "blocked" or the error text
  std::string note = "";  // "title|body|type", empty for none
  std::optional<double> sent_qty = std::nullopt;
  std::optional<double> sent_price = std::nullopt;
  int ticker_reads = -1;  // -1: not checked
  broker::Platform venue = broker::Platform::Kraken;
};

Action order(double qty, const char* side = "buy", const char* pair = "btcusd") {
  return Action{.type = "place_order", .side = side, .currency_pair = pair, .quantity = qty};
}
Action budget(const char* mode, std::optional<double> value, const char* pair = "btcusd") {
  return Action{.type = "place_order", .side = "buy", .currency_pair = pair, .quantity_mode = mode, .budget_value = value};
}
broker::Balance bal(const char* currency, double available) {
  return broker::Balance{.currency = currency, .balance = available, .available = available};
}

class Executor : public WatcherTest {};

TEST_F(Executor, EdgeCases) {
  Action limit = order(2);
  limit.price = 60;
  limit.order_type = "limit";
  Action asset_named = budget("balance_pct_asset", 50, "ETH-USD");
  Action asset_cased = budget("balance_pct_asset", 50, "ethusd");
  asset_cased.budget_asset = std::nullopt;
  Action fine = order(0.123456789, "sell");
  Action btc_quoted = order(100, "buy", "ETH-BTC");
  btc_quoted.price = 0.05;
  btc_quoted.order_type = "limit";
  Action log_balances = order(1);
  log_balances.type = "log_balances";
  Action cancel_all = order(1);
  cancel_all.type = "cancel_all_open";
  Action priced_market = order(0.12);
  priced_market.price = 0.0014;
  Action sol_quoted = order(1, "buy", "ETH-SOL");
  sol_quoted.price = 2;
  sol_quoted.order_type = "limit";
  Action cheap_sell = order(10, "sell");
  cheap_sell.price = 1;
  cheap_sell.order_type = "limit";
  const std::vector<Case> cases = {
      {"notify without a price", {.type = "notify"}, 0, false, 0, 50, {}, {}, "fired", "Alert: R|Triggered.|alert"},
      {"notify in dry run", {.type = "notify"}, 123.456789, true, 0, 50, {}, {}, "fired",
       "Alert: R|Triggered at $123.4568|alert"},
      {"other types are orders", {.type = "buy"}, 0, false, 0, 50, {}, {}, "place_order action missing currency_pair"},
      {"a schedule's balance log is never an order", log_balances, 0, false, 0, 50, {}, {},
       "a log_balances action places no order"},
      {"nor is its cancel-all", cancel_all, 0, false, 0, 50, {}, {}, "a cancel_all_open action places no order"},
      {"pair checked before side", {.type = "place_order"}, 0, false, 0, 50, {}, {},
       "place_order action missing currency_pair"},
      {"no side", {.type = "place_order", .currency_pair = "btcusd"}, 0, false, 0, 50, {}, {},
       "place_order action missing side"},
      {"fixed without quantity", {.type = "place_order", .side = "buy", .currency_pair = "btcusd", .quantity_mode = "fixed"},
       0, false, 0, 50, {}, {}, "rule has no quantity"},
      {"mode case matters", budget("Fixed", 10), 0, false, 0, 50, {}, {}, "unknown quantity_mode: Fixed"},
      {"fixed_usd without budget", budget("fixed_usd", std::nullopt), 0, false, 0, 50, {}, {},
       "fixed_usd needs budget_value"},
      {"balance_pct_usd without budget", budget("balance_pct_usd", std::nullopt), 0, false, 0, 50, {}, {},
       "balance_pct_usd needs budget_value"},
      {"balance_pct_asset without budget", budget("balance_pct_asset", std::nullopt), 0, false, 0, 50, {}, {},
       "balance_pct_asset needs budget_value"},
      {"only USD counts", budget("balance_pct_usd", 10), 0, false, 0, 50, {bal("USDC", 5), bal("ZUSD", 5)}, {},
       "no USD balance"},
      {"USD not available", budget("balance_pct_usd", 10), 0, false, 0, 50, {bal("USD", 0)}, {},
       "no USD balance available"},
      {"asset from the pair", asset_cased, 0, true, 0, 50, {bal("ETH", 2)}, {}, "fired",
       "DRY RUN: R|Would BUY 1.000000 ETHUSD|dry_run", std::nullopt, std::nullopt, 1},
      {"no usd to strip", asset_named, 0, true, 0, 50, {bal("ETH", 2)}, {}, "no ETH-USD balance"},
      {"asset not available", budget("balance_pct_asset", 10), 0, true, 0, 50, {bal("BTC", -1)}, {},
       "no BTC balance available"},
      {"negative budget", budget("fixed_usd", -10), 0, true, 0, 50, {}, {}, "resolved quantity is zero"},
      {"zero ask", budget("fixed_usd", 10), 0, true, 0, 0, {}, {}, "resolved quantity is not a finite number"},
      {"dry run still reads the ticker", budget("fixed_usd", 100), 0, true, 0, kNoTicker, {}, {}, "ticker down"},
      {"balance share sized in dry run", budget("balance_pct_usd", 50), 0, true, 0, 25, {bal("USD", 100)}, {}, "fired",
       "DRY RUN: R|Would BUY 2.000000 BTCUSD|dry_run"},
      {"value at the cap goes", order(2), 50, false, 100, 50, {}, {{"id", 12345}}, "fired",
       "Order Placed: R|BUY 2.000000 BTCUSD — ID: 12345|order", 2.0, 50.0},
      {"value above the cap", order(2.1), 50, false, 100, 50, {}, {}, "blocked",
       "Safety Block|$105.00 exceeds MAX $100.00|error"},
      {"no cap", order(1e6), 50, false, 0, 50, {}, {{"id", "abc"}}, "fired",
       "Order Placed: R|BUY 1000000.000000 BTCUSD — ID: abc|order"},
      {"dry run shows six decimals unrounded", fine, 0, true, 0, 50, {}, {}, "fired",
       "DRY RUN: R|Would SELL 0.123457 BTCUSD|dry_run"},
      {"live rounds to eight decimals", fine, 0, false, 0, 50, {}, {{"id", 7}}, "fired",
       "Order Placed: R|SELL 0.123457 BTCUSD — ID: 7|order", 0.12345679, 50.0},
      {"market order without a ticker goes unpriced", order(1), 0, false, 0, kNoTicker, {}, {{"order_id", "x"}}, "fired",
       "Order Placed: R|BUY 1.000000 BTCUSD — ID: ?|order", 1.0, std::nullopt},
      {"fractional id", order(1), 0, false, 0, 50, {}, {{"id", 1.5}}, "fired",
       "Order Placed: R|BUY 1.000000 BTCUSD — ID: ?|order"},
      {"id beyond 64 bits", order(1), 0, false, 0, 50, {}, {{"id", 18446744073709551615ull}}, "fired",
       "Order Placed: R|BUY 1.000000 BTCUSD — ID: ?|order"},
      {"reply not an object", order(1), 0, false, 0, 50, {}, Json::array({1}), "fired",
       "Order Placed: R|BUY 1.000000 BTCUSD — ID: ?|order"},
      // Orders without a firing price are held against the cap at their own price, else the ask.
      {"automated limit order above the cap", limit, 0, false, 100, 50, {}, {}, "blocked",
       "Safety Block|$120.00 exceeds MAX $100.00|error", std::nullopt, std::nullopt, 0},
      {"automated market order valued at the ask", order(2), 0, false, 100, 40, {}, {{"id", 1}}, "fired",
       "Order Placed: R|BUY 2.000000 BTCUSD — ID: 1|order", 2.0, 40.0, 1},
      {"budget's ask values the order", budget("fixed_usd", 150), 0, false, 100, 50, {}, {}, "blocked",
       "Safety Block|$150.00 exceeds MAX $100.00|error", std::nullopt, std::nullopt, 1},
      {"automated order of unknown value", order(2), 0, false, 100, kNoTicker, {}, {}, "blocked",
       "Safety Block|order value unknown (ticker down); Max order size cannot be checked|error"},
      // A market order is valued at its own pair's ask: not at the price that fired the rule, nor at a
      // price it carries.
      {"fired by another pair's price", order(0.11), 150, false, 50, 65000, {}, {}, "blocked",
       "Safety Block|$7150.00 exceeds MAX $50.00|error", std::nullopt, std::nullopt, 1},
      {"a market order carrying a price", priced_market, 0, false, 50, 65000, {}, {}, "blocked",
       "Safety Block|$7800.00 exceeds MAX $50.00|error", std::nullopt, std::nullopt, 1},
      // The cap is in dollars: a BTC quote is worth BTC's dollar price, a sell at least the bid.
      {"BTC-quoted order in dollars", btc_quoted, 0, false, 50, 0.05, {}, {}, "blocked",
       "Safety Block|$300000.00 exceeds MAX $50.00|error", std::nullopt, std::nullopt, 1},
      {"BTC-quoted order in dry run", btc_quoted, 0, true, 50, 0.05, {}, {}, "blocked",
       "Safety Block|$300000.00 exceeds MAX $50.00|error"},
      {"limit sell below the market at the bid", cheap_sell, 0, false, 100, 60000, {}, {}, "blocked",
       "Safety Block|$599990.00 exceeds MAX $100.00|error", std::nullopt, std::nullopt, 1},
      {"a sell fired at its price still meets the bid", order(1, "sell"), 50, false, 100, 200, {}, {}, "blocked",
       "Safety Block|$199.00 exceeds MAX $100.00|error"},
      {"quote without a dollar price", sol_quoted, 2, false, 100, kNoTicker, {}, {}, "blocked",
       "Safety Block|order value unknown (no dollar price for SOL: ticker down); Max order size cannot be checked|error"},
      {"no cap, no valuation reads", btc_quoted, 0, false, 0, 0.05, {}, {{"id", 3}}, "fired",
       "Order Placed: R|BUY 100.000000 ETH-BTC — ID: 3|order", 100.0, 0.05, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeBroker venue;
    venue.ticker = [&](const std::string& pair) -> Result<broker::Ticker> {
      if (pair == "XBTUSD") return test::ticker_at(60000);  // the dollar price of a BTC quote
      if (c.ask == kNoTicker) return fail("ticker down");
      auto t = test::ticker_at(c.ask);
      t.pair = pair;
      return t;
    };
    venue.balances = [&]() -> Result<std::vector<broker::Balance>> { return c.balances; };
    std::optional<broker::OrderParams> sent;
    venue.submit = [&](const broker::OrderParams& p) -> Result<Json> {
      sent = p;
      return c.reply;
    };
    settings([&](app::AppSettings& s) {
      s.dry_run = c.dry;
      s.max_order_usd = c.cap;
    });
    auto out = test::run(execute_rule_action(std::nullopt, app_, venue, c.venue, c.action, "R", c.ref));
    std::string got = !out ? out.error() : *out ? "fired" : "blocked";
    EXPECT_EQ(got, c.outcome);
    auto notes = told();
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << notes.front();
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{c.note});
    }
    if (c.sent_qty) {
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->quantity, *c.sent_qty);
      EXPECT_EQ(sent->price, c.sent_price);
      EXPECT_EQ(sent->side, c.action.side.value_or(""));
      EXPECT_EQ(sent->order_type, c.action.order_type.value_or("market"));
    }
    if (c.outcome != "fired" || c.dry) EXPECT_FALSE(sent) << "nothing leaves the machine";
    if (c.ticker_reads >= 0) {
      int reads = 0;
      for (const auto& call : venue.calls()) reads += call.rfind("fetch_ticker", 0) == 0;
      EXPECT_EQ(reads, c.ticker_reads);
    }
  }
}

TEST_F(Executor, NotifyKeepsTheCallersHighlights) {
  test::FakeBroker venue;
  std::vector<app::NotificationHighlight> hl{{"coinbase", "ask", 64000.5, false}};
  Action notify{.type = "notify"};
  auto out = test::run(execute_rule_action(hl, app_, venue, broker::Platform::Coinbase, notify, "R", 64000.5));
  ASSERT_TRUE(out && *out);
  auto j = told_json();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["highlights"].dump(), R"([{"is_perp":false,"platform":"coinbase","price":64000.5,"side":"ask"}])");
  EXPECT_TRUE(venue.calls().empty());
}

TEST_F(Executor, SubmitErrorComesBackUntold) {
  test::FakeBroker venue;
  venue.ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(10); };
  venue.submit = [](const broker::OrderParams&) -> Result<Json> { return fail("Kraken HTTP 500: boom"); };
  settings([](app::AppSettings& s) { s.dry_run = false; });
  Action a = order(1);
  auto out = test::run(execute_rule_action(std::nullopt, app_, venue, broker::Platform::Kraken, a, "R", 0));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Kraken HTTP 500: boom");
  EXPECT_TRUE(told().empty());
}

TEST_F(Executor, DryRunAndTheMaximumAreReadAsTheOrderIsPlaced) {
  for (const auto& c : test::kSafetyChanges) {
    SCOPED_TRACE(c.what);
    safety(c.dry_before, c.max_before);
    test::FakeBroker venue;
    venue.ticker = [](const std::string&) -> Result<broker::Ticker> { return test::ticker_at(50); };
    venue.balances = [&]() -> Result<std::vector<broker::Balance>> {
      safety(c.dry_after, c.max_after);  // saved while the order is sized
      return std::vector<broker::Balance>{bal("USD", 200)};
    };
    bool sent = false;
    venue.submit = [&](const broker::OrderParams&) -> Result<Json> {
      sent = true;
      return Json{{"id", 1}};
    };
    // Half of $200 at an ask of 50: two BTC, worth $100.
    auto out = test::run(execute_rule_action(std::nullopt, app_, venue, broker::Platform::Kraken,
                                             budget("balance_pct_usd", 50), "R", 0));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(sent, c.sent);
    told();
  }
}

TEST(StripUsd, RemovesOnlyLowerCaseUsd) {
  EXPECT_EQ(strip_usd("btcusd"), "btc");
  EXPECT_EQ(strip_usd("BTC-USD"), "BTC-USD");
  EXPECT_EQ(strip_usd("usdusdc"), "c");
  EXPECT_EQ(strip_usd(""), "");
}

}  // namespace
}  // namespace crest::watcher
