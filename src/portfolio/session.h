#pragma once
// The record of one rebalance run: accounts, their legs and allocations before and after.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace crest::portfolio {

enum class RebalanceStrategy : std::uint8_t { Market, Limit };

std::string_view strategy_text(RebalanceStrategy s);     // "market", "limit"
std::string_view strategy_display(RebalanceStrategy s);  // "Market", "Limit"

struct OrderRecord {
  std::string action;
  std::string symbol;
  std::string asset_type;
  double qty_ordered = 0;
  double notional_usd = 0;
  double limit_price = 0;
  std::optional<double> fill_price;
  std::optional<double> qty_filled;
  std::optional<double> fee_usd;
  std::optional<std::string> exchange_order_id;
  std::optional<std::string> submitted_at;
  std::optional<std::string> filled_at;
  std::string status;  // queued, submitted, filled, partial, failed, skipped
  std::uint32_t retries = 0;
  bool scaled = false;
  std::optional<std::string> error;
};

struct AllocationActual {
  std::string symbol;
  double target_weight = 0;
  double actual_weight = 0;
  double residual_drift = 0;
};

struct AccountResult {
  std::string platform;
  double portfolio_value_usd = 0;
  std::string snapshot_at;
  std::vector<OrderRecord> orders;
  std::vector<AllocationActual> initial_allocations;
  std::vector<AllocationActual> final_allocations;
  double total_fees_usd = 0;
  std::string status;  // running, complete, partial
  std::uint32_t retry_count = 0;
  double max_residual_drift = 0;
};

struct RebalanceSession {
  std::string id;
  std::string template_id;
  std::string template_name;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string status;  // running, complete, partial, aborted
  bool dry_run = false;
  RebalanceStrategy strategy = RebalanceStrategy::Market;
  std::optional<std::string> log_path;
  std::vector<AccountResult> accounts;
};

std::string session_to_compact(const RebalanceSession& s);
std::string sessions_to_compact(const std::vector<RebalanceSession>& list);
std::string order_to_compact(const OrderRecord& o);
OJson order_to_ojson(const OrderRecord& o);
Result<RebalanceSession> session_from_text(std::string_view text);

// Replaces numbers that are not finite in the required fields by 0, so the stored file stays readable.
void make_finite(RebalanceSession& s);

}  // namespace crest::portfolio
