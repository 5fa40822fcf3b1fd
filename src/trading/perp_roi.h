#pragma once
// Return on margin over open perpetual-futures positions. Pure: no I/O, no state, safe from any task.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "broker/records.h"
#include "util/result.h"

namespace crest::trading {

struct PerpRoiSnapshot {
  double total_pnl_usd = 0;
  double total_margin_usd = 0;
  double roi_pct = 0;  // total_pnl_usd / total_margin_usd × 100, unrounded
  std::uint64_t position_count = 0;
};

struct PerpRoiFailure {
  enum class Reason { NoPositions, IncompleteData, ZeroMargin };
  Reason reason = Reason::NoPositions;
  std::vector<std::string> positions;  // IncompleteData: "platform:pair" ("?" without platform), input order
};

// Empty input: NoPositions; any position lacking pnl_usd or margin_usd: IncompleteData (no totals);
// margin total <= 0: ZeroMargin. Checked in that order.
std::expected<PerpRoiSnapshot, PerpRoiFailure> compute_perp_roi(const std::vector<broker::Position>& positions);

// {"total_pnl_usd", "total_margin_usd", "roi_pct", "position_count"} in that order.
OJson perp_roi_to_json(const PerpRoiSnapshot& s);
// {"positions": [...], "reason": "incomplete_data"} or {"reason": "no_positions" | "zero_margin"}.
Json perp_roi_failure_to_json(const PerpRoiFailure& f);

}  // namespace crest::trading
