#pragma once
#include "json/codec.h"
#include "portfolio/plan.h"

namespace crest::json {

template <>
struct Record<portfolio::DriftRow> {
  using T = portfolio::DriftRow;
  static constexpr std::string_view name = "DriftRow";
  static inline const auto fields = std::tuple{
      required("symbol", &T::symbol),           required("asset_type", &T::asset_type),
      required("target_weight", &T::target_weight), required("current_weight", &T::current_weight),
      required("current_qty", &T::current_qty), required("price", &T::price),
      required("current_usd", &T::current_usd), required("target_usd", &T::target_usd),
      required("delta_usd", &T::delta_usd),     required("drift", &T::drift),
      required("unlisted", &T::unlisted),
  };
};

template <>
struct Record<portfolio::PlannedOrder> {
  using T = portfolio::PlannedOrder;
  static constexpr std::string_view name = "PlannedOrder";
  static inline const auto fields = std::tuple{
      required("action", &T::action),         required("symbol", &T::symbol),
      required("asset_type", &T::asset_type), required("qty", &T::qty),
      required("notional_usd", &T::notional_usd), required("price", &T::price),
      required("est_fee_usd", &T::est_fee_usd),   required("drift_before", &T::drift_before),
      required("drift_after", &T::drift_after),   required("unlisted", &T::unlisted),
  };
};

template <>
struct Record<portfolio::SkippedOrder> {
  using T = portfolio::SkippedOrder;
  static constexpr std::string_view name = "SkippedOrder";
  static inline const auto fields = std::tuple{
      required("action", &T::action),
      required("symbol", &T::symbol),
      required("notional_usd", &T::notional_usd),
      required("reason", &T::reason),
  };
};

template <>
struct Record<portfolio::AccountPlan> {
  using T = portfolio::AccountPlan;
  static constexpr std::string_view name = "AccountPlan";
  static inline const auto fields = std::tuple{
      required("platform", &T::platform),
      required("portfolio_value_usd", &T::portfolio_value_usd),
      required("snapshot_at", &T::snapshot_at),
      required("rows", &T::rows),
      required("orders", &T::orders),
      required("skipped", &T::skipped),
      required("has_unlisted", &T::has_unlisted),
      required("est_total_fees_usd", &T::est_total_fees_usd),
      required("max_abs_drift", &T::max_abs_drift),
      optional("error", &T::error),
  };
};

}  // namespace crest::json
