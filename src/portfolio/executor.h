#pragma once
// One leg of a session: sized (buy scale, cash cap, lot step), then passed through the order gate, which
// values it against the maximum and reads the pause and dry run at the send: filled at once in dry run, or
// placed, split when very large on OKX, polled to its fill and cancelled when a market order is late.
#include <filesystem>
#include <functional>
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
  double fee_rate = 0;
  double buy_scale = 1.0;
  PlannedOrder order;
  std::filesystem::path log_path;
  std::optional<broker::Platform> venue;
  // Dry run as the leg starts: a live leg reads the cash it may spend. A leg sized in dry run is never sent
  // live, even when dry run is switched off before it reaches the gate.
  bool dry_run = true;
  RebalanceStrategy strategy = RebalanceStrategy::Market;
  // The session's own reason to stop (aborted), asked at the send.
  std::function<std::optional<std::string>()> stop;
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
