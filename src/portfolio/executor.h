#pragma once
// One leg of a session: sized (buy scale, cash cap, lot step, maximum value), filled at once in dry run,
// or placed, split when very large on OKX, polled to its fill and cancelled when a market order is late.
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/platform.h"
#include "broker/records.h"
#include "portfolio/plan.h"
#include "portfolio/session.h"

namespace crest::portfolio {

struct LegRequest {
  std::string platform;
  double max_order_usd = 0;  // 0 or less: no limit
  double fee_rate = 0;
  double buy_scale = 1.0;
  PlannedOrder order;
  std::filesystem::path log_path;
  std::optional<broker::Platform> venue;
  bool dry_run = true;
  RebalanceStrategy strategy = RebalanceStrategy::Market;
};

inline constexpr double kLimitOffset = 0.005;

// Never fails: every problem ends in the record.
boost::asio::awaitable<OrderRecord> execute_rebalance_order(app::AppHandle app, LegRequest leg);

// The venue reports the order done: status "closed" or "filled" (ASCII case ignored), or 0.999 of the
// ordered quantity filled.
bool order_counts_filled(const broker::Order& o, double ordered);

// "USDT" on okx, bitget, binance and cryptocom; "USD" elsewhere.
std::string_view cash_code(std::string_view platform);
// "btcusd" for BTC.
std::string usd_pair(std::string_view symbol);

}  // namespace crest::portfolio
