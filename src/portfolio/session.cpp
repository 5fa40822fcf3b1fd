#include "portfolio/session.h"

#include <cmath>

#include "portfolio/session_codec.h"

namespace crest::portfolio {

std::string_view strategy_text(RebalanceStrategy s) { return s == RebalanceStrategy::Limit ? "limit" : "market"; }
std::string_view strategy_display(RebalanceStrategy s) { return s == RebalanceStrategy::Limit ? "Limit" : "Market"; }

std::string session_to_compact(const RebalanceSession& s) { return json::to_compact(s); }
std::string sessions_to_compact(const std::vector<RebalanceSession>& list) { return json::to_compact(list); }
std::string order_to_compact(const OrderRecord& o) { return json::to_compact(o); }
OJson order_to_ojson(const OrderRecord& o) { return json::to_ojson(o); }
Result<RebalanceSession> session_from_text(std::string_view text) { return json::from_text<RebalanceSession>(text); }

namespace {
void finite(double& v) {
  if (!std::isfinite(v)) v = 0;
}
void finite(std::vector<AllocationActual>& list) {
  for (auto& a : list) {
    finite(a.target_weight);
    finite(a.actual_weight);
    finite(a.residual_drift);
  }
}
}  // namespace

void make_finite(RebalanceSession& s) {
  for (auto& a : s.accounts) {
    finite(a.portfolio_value_usd);
    finite(a.total_fees_usd);
    finite(a.max_residual_drift);
    finite(a.initial_allocations);
    finite(a.final_allocations);
    for (auto& o : a.orders) {
      finite(o.qty_ordered);
      finite(o.notional_usd);
      finite(o.limit_price);
    }
  }
}

}  // namespace crest::portfolio
