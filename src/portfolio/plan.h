#pragma once
// A rebalance plan for one account: drift rows, planned orders (sells first) and skipped differences.
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace crest::portfolio {

struct DriftRow {
  std::string symbol;
  std::string asset_type;
  double target_weight = 0;
  double current_weight = 0;
  double current_qty = 0;
  double price = 0;
  double current_usd = 0;
  double target_usd = 0;
  double delta_usd = 0;
  double drift = 0;
  bool unlisted = false;
};

struct PlannedOrder {
  std::string action;  // "BUY" or "SELL"
  std::string symbol;
  std::string asset_type;
  double qty = 0;
  double notional_usd = 0;
  double price = 0;
  double est_fee_usd = 0;
  double drift_before = 0;
  double drift_after = 0;
  bool unlisted = false;
};

struct SkippedOrder {
  std::string action;
  std::string symbol;
  double notional_usd = 0;
  std::string reason;
};

struct AccountPlan {
  std::string platform;
  double portfolio_value_usd = 0;
  std::string snapshot_at;
  std::vector<DriftRow> rows;
  std::vector<PlannedOrder> orders;
  std::vector<SkippedOrder> skipped;
  bool has_unlisted = false;
  double est_total_fees_usd = 0;
  double max_abs_drift = 0;
  std::optional<std::string> error;
};

// Compact JSON text of a plan list (the plan command's answer) and a plan's value (the assistant's tools).
std::string plans_to_compact(const std::vector<AccountPlan>& plans);
OJson plan_to_ojson(const AccountPlan& plan);
// The plans a session can carry out (no error, at least one order), in their order, and their order count.
std::vector<AccountPlan> runnable_plans(std::vector<AccountPlan> plans);
std::size_t order_count(const std::vector<AccountPlan>& plans);
// The `plans` argument of a session start: a JSON array of plans, objects or positional arrays.
Result<std::vector<AccountPlan>> read_account_plans(const Json& v);

}  // namespace crest::portfolio
