#include "portfolio/planner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace crest::portfolio {
namespace {

AllocationTemplate tpl(std::vector<std::pair<std::string, double>> assets) {
  AllocationTemplate t{.id = "tpl_1", .name = "t"};
  for (auto& [s, w] : assets) t.assets.push_back({s, w, ""});
  return t;
}

HoldingsSnapshot snap(std::string venue, std::vector<std::pair<std::string, double>> holdings,
                      std::map<std::string, double, std::less<>> prices) {
  return {std::move(venue), "2025-01-01T00:00:00+00:00", std::move(holdings), std::move(prices)};
}

TEST(Planner, KrakenExampleSellsTheOverweightAndLeavesCashAlone) {
  auto plan = plan_rebalance(tpl({{"BTC", 50}, {"USD", 50}}), snap("kraken", {{"BTC", 1.0}, {"USD", 10000}}, {{"BTC", 40000}}),
                             estimated_fee_rate("kraken"));
  EXPECT_DOUBLE_EQ(plan.portfolio_value_usd, 50000);
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].symbol, "BTC");
  EXPECT_DOUBLE_EQ(plan.rows[0].current_weight, 80);
  EXPECT_DOUBLE_EQ(plan.rows[0].target_usd, 25000);
  EXPECT_DOUBLE_EQ(plan.rows[0].delta_usd, -15000);
  EXPECT_DOUBLE_EQ(plan.rows[0].drift, 30);
  EXPECT_EQ(plan.rows[1].symbol, "USD");
  EXPECT_DOUBLE_EQ(plan.rows[1].drift, -30);
  ASSERT_EQ(plan.orders.size(), 1u);
  const auto& o = plan.orders[0];
  EXPECT_EQ(o.action, "SELL");
  EXPECT_DOUBLE_EQ(o.qty, 0.375);
  EXPECT_DOUBLE_EQ(o.notional_usd, 15000);
  EXPECT_NEAR(o.est_fee_usd, 39, 1e-9);
  EXPECT_DOUBLE_EQ(o.drift_before, 30);
  EXPECT_NEAR(o.drift_after, 0, 1e-9);
  EXPECT_DOUBLE_EQ(plan.max_abs_drift, 30);
  EXPECT_NEAR(plan.est_total_fees_usd, 39, 1e-9);
  EXPECT_TRUE(plan.skipped.empty());
  EXPECT_FALSE(plan.error);
}

// A template of ETH at 100% over a cash holding, so the buy gap is exactly `cash` dollars.
TEST(Planner, GapThresholds) {
  struct Case {
    double cash;
    int orders;
    const char* skipped_reason;  // nullptr: nothing skipped
  } cases[] = {
      {10.0, 1, nullptr},
      {9.99, 0, "below $10.00 min trade"},
      {5.0, 0, "below $10.00 min trade"},
      {4.99, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto plan = plan_rebalance(tpl({{"ETH", 100}}), snap("kraken", {{"USD", c.cash}}, {{"ETH", 2}}), 0.0026);
    EXPECT_EQ(plan.orders.size(), static_cast<std::size_t>(c.orders)) << c.cash;
    if (c.skipped_reason) {
      ASSERT_EQ(plan.skipped.size(), 1u) << c.cash;
      EXPECT_EQ(plan.skipped[0].reason, c.skipped_reason);
      EXPECT_DOUBLE_EQ(plan.skipped[0].notional_usd, c.cash);
    } else {
      EXPECT_TRUE(plan.skipped.empty()) << c.cash;
    }
    EXPECT_EQ(plan.rows.size(), 2u);
  }
}

TEST(Planner, LotRules) {
  // 12 dollars of BTC at 200000 is below the 0.0001 minimum.
  auto small = plan_rebalance(tpl({{"BTC", 100}}), snap("kraken", {{"USD", 12}}, {{"BTC", 200000}}), 0.0026);
  ASSERT_EQ(small.skipped.size(), 1u);
  EXPECT_EQ(small.skipped[0].reason, "below kraken minimum lot size");
  EXPECT_DOUBLE_EQ(small.skipped[0].notional_usd, 12);

  // A sell never exceeds the held quantity floored to the step...
  auto sell = plan_rebalance(tpl({{"USD", 100}}), snap("kraken", {{"ETH", 1.2345678}}, {{"ETH", 100}}), 0.0026);
  ASSERT_EQ(sell.orders.size(), 1u);
  EXPECT_DOUBLE_EQ(sell.orders[0].qty, 1.234567);
  // ... and without a step it is the held quantity itself, unrounded.
  auto other = plan_rebalance(tpl({{"USD", 100}}), snap("kraken", {{"PEPE", 123.456789}}, {{"PEPE", 1}}), 0.0026);
  ASSERT_EQ(other.orders.size(), 1u);
  EXPECT_DOUBLE_EQ(other.orders[0].qty, 123.456789);
  EXPECT_TRUE(other.has_unlisted);
  EXPECT_DOUBLE_EQ(other.max_abs_drift, 100);  // the USD row; the unlisted PEPE row does not count
}

TEST(Planner, CashSymbolsDependOnTheVenue) {
  // USDT is cash on okx (no order), an ordinary stablecoin at 1.0 on kraken.
  auto okx = plan_rebalance(tpl({{"BTC", 100}}), snap("okx", {{"USDT", 1000}}, {{"BTC", 50000}}), 0.003);
  ASSERT_EQ(okx.orders.size(), 1u);
  EXPECT_EQ(okx.orders[0].symbol, "BTC");
  auto kraken = plan_rebalance(tpl({{"BTC", 100}}), snap("kraken", {{"USDT", 1000}}, {{"BTC", 50000}}), 0.0026);
  ASSERT_EQ(kraken.orders.size(), 2u);
  EXPECT_EQ(kraken.orders[0].action, "SELL");
  EXPECT_EQ(kraken.orders[0].symbol, "USDT");
  EXPECT_DOUBLE_EQ(kraken.orders[0].price, 1.0);
  EXPECT_TRUE(kraken.has_unlisted);
}

TEST(Planner, UnlistedThresholdAndMissingPrice) {
  auto eleven = plan_rebalance(tpl({{"USD", 100}}), snap("kraken", {{"USD", 100}, {"XYZ", 11}}, {{"XYZ", 1}}), 0);
  EXPECT_TRUE(eleven.has_unlisted);
  auto ten = plan_rebalance(tpl({{"USD", 100}}), snap("kraken", {{"USD", 100}, {"XYZ", 10}}, {{"XYZ", 1}}), 0);
  EXPECT_FALSE(ten.has_unlisted);
  auto unpriced = plan_rebalance(tpl({{"BTC", 50}, {"USD", 50}}), snap("kraken", {{"USD", 100}}, {}), 0);
  ASSERT_EQ(unpriced.skipped.size(), 1u);
  EXPECT_EQ(unpriced.skipped[0].reason, "no live price available");
}

TEST(Planner, SellsLargestFirstThenBuys) {
  auto plan = plan_rebalance(tpl({{"BTC", 60}, {"USD", 40}}),
                             snap("kraken", {{"ETH", 5}, {"SOL", 20}, {"USD", 500}}, {{"ETH", 400}, {"SOL", 25}, {"BTC", 30000}}),
                             0);
  ASSERT_EQ(plan.orders.size(), 3u);
  EXPECT_EQ(plan.orders[0].symbol, "ETH");  // 2000
  EXPECT_EQ(plan.orders[1].symbol, "SOL");  // 500
  EXPECT_EQ(plan.orders[2].action, "BUY");
  EXPECT_EQ(plan.orders[2].symbol, "BTC");
}

TEST(Planner, SymbolsMatchIgnoringCaseAndZeroValueGivesNoOrders) {
  auto plan = plan_rebalance(tpl({{"btc", 100}}), snap("kraken", {{"BTC", 1}}, {{"BTC", 100}}), 0);
  ASSERT_EQ(plan.rows.size(), 1u);
  EXPECT_EQ(plan.rows[0].symbol, "BTC");
  EXPECT_DOUBLE_EQ(plan.rows[0].target_weight, 100);
  EXPECT_TRUE(plan.orders.empty());

  auto zero = plan_rebalance(tpl({{"BTC", 100}}), snap("kraken", {{"ETH", 1}}, {}), 0);
  EXPECT_EQ(zero.rows.size(), 2u);
  EXPECT_DOUBLE_EQ(zero.portfolio_value_usd, 0);
  EXPECT_TRUE(zero.orders.empty());
  EXPECT_TRUE(zero.skipped.empty());
}

TEST(Planner, StrategyAndOrderType) {
  EXPECT_TRUE(is_limit_strategy(std::string("Limit")));
  EXPECT_TRUE(is_limit_strategy(std::string("LIMIT")));
  EXPECT_FALSE(is_limit_strategy(std::string(" limit")));
  EXPECT_FALSE(is_limit_strategy(std::nullopt));
  auto sell = rebalance_order_type(RebalanceStrategy::Limit, "SELL", 100, 0.005);
  EXPECT_EQ(sell.type, "limit");
  EXPECT_DOUBLE_EQ(*sell.limit_price, 99.5);
  auto buy = rebalance_order_type(RebalanceStrategy::Limit, "BUY", 100, 0.005);
  EXPECT_DOUBLE_EQ(*buy.limit_price, 100.5);
  auto market = rebalance_order_type(RebalanceStrategy::Market, "SELL", 100, 0.005);
  EXPECT_EQ(market.type, "market");
  EXPECT_FALSE(market.limit_price);
}

}  // namespace
}  // namespace crest::portfolio
