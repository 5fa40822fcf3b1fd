#pragma once
// The planner: one account's holdings and prices against a template give its plan. Pure functions.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portfolio/plan.h"
#include "portfolio/session.h"
#include "portfolio/templates.h"

namespace crest::portfolio {

struct HoldingsSnapshot {
  std::string platform;
  std::string snapshot_at;
  std::vector<std::pair<std::string, double>> holdings;  // upper-case symbol, quantity above 0
  std::map<std::string, double, std::less<>> prices;    // upper-case symbol, price above 0
};

inline constexpr double kMinTradeUsd = 10.0;

double estimated_fee_rate(std::string_view platform);
// (minimum quantity, lot step); zeros when the asset has no entry.
std::pair<double, double> asset_lot_defaults(std::string_view platform, std::string_view symbol);
bool is_cash_symbol(std::string_view platform, std::string_view symbol);
double valuation_price(const HoldingsSnapshot& snap, std::string_view symbol);
double trade_price(const HoldingsSnapshot& snap, std::string_view symbol);

struct OrderType {
  std::string type;  // "market" or "limit"
  std::optional<double> limit_price;
};
OrderType rebalance_order_type(RebalanceStrategy strategy, std::string_view action, double price, double offset);
bool is_limit_strategy(const std::optional<std::string>& strategy);

AccountPlan plan_rebalance(const AllocationTemplate& tpl, const HoldingsSnapshot& snap, double fee_rate);

}  // namespace crest::portfolio
