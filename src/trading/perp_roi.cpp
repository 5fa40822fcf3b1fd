#include "trading/perp_roi.h"

#include "json/codec.h"

namespace crest::json {
template <>
struct Record<trading::PerpRoiSnapshot> {
  using T = trading::PerpRoiSnapshot;
  static constexpr std::string_view name = "PerpRoiSnapshot";
  static inline const auto fields = std::tuple{
      required("total_pnl_usd", &T::total_pnl_usd),
      required("total_margin_usd", &T::total_margin_usd),
      required("roi_pct", &T::roi_pct),
      required("position_count", &T::position_count),
  };
};
}  // namespace crest::json

namespace crest::trading {

std::expected<PerpRoiSnapshot, PerpRoiFailure> compute_perp_roi(const std::vector<broker::Position>& positions) {
  if (positions.empty()) return std::unexpected(PerpRoiFailure{PerpRoiFailure::Reason::NoPositions, {}});
  double pnl = 0, margin = 0;
  std::vector<std::string> incomplete;
  for (const auto& p : positions) {
    if (p.pnl_usd && p.margin_usd) {
      pnl += *p.pnl_usd;
      margin += *p.margin_usd;
      continue;
    }
    std::string name = p.platform.value_or("?");
    name += ':';
    name += p.pair;
    incomplete.push_back(std::move(name));
  }
  if (!incomplete.empty())
    return std::unexpected(PerpRoiFailure{PerpRoiFailure::Reason::IncompleteData, std::move(incomplete)});
  if (margin <= 0) return std::unexpected(PerpRoiFailure{PerpRoiFailure::Reason::ZeroMargin, {}});
  return PerpRoiSnapshot{pnl, margin, (pnl / margin) * 100, positions.size()};
}

OJson perp_roi_to_json(const PerpRoiSnapshot& s) { return json::to_ojson(s); }

Json perp_roi_failure_to_json(const PerpRoiFailure& f) {
  Json j = Json::object();
  switch (f.reason) {
    case PerpRoiFailure::Reason::NoPositions: j["reason"] = "no_positions"; break;
    case PerpRoiFailure::Reason::IncompleteData:
      j["reason"] = "incomplete_data";
      j["positions"] = f.positions;
      break;
    case PerpRoiFailure::Reason::ZeroMargin: j["reason"] = "zero_margin"; break;
  }
  return j;
}

}  // namespace crest::trading
