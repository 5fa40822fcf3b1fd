#pragma once
#include "json/codec.h"
#include "json/fast_text.h"
#include "portfolio/session.h"

namespace crest::json {

// "market" or "limit"; also the one-key object {"limit": null}.
template <>
struct Codec<portfolio::RebalanceStrategy> {
  using S = portfolio::RebalanceStrategy;
  static std::string expected() { return "enum RebalanceStrategy"; }
  static Result<S> from_name(std::string_view n) {
    if (n == "market") return S::Market;
    if (n == "limit") return S::Limit;
    return fail(util::format("unknown variant `{}`, expected `market` or `limit`", n));
  }
  template <JsonValue J>
  static Status read(const J& v, S& out) {
    Result<S> r = fail(invalid_type(describe(v), expected()));
    if (v.is_string()) {
      r = from_name(v.template get_ref<const std::string&>());
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
      r = from_name(v.begin().key());
    }
    if (!r) return fail(r.error());
    out = *r;
    return {};
  }
  static Status read(TextReader& r, S& out) {
    OJson v;
    if (auto st = r.value(v); !st) return st;
    if (auto st = read(v, out); !st) return fail(r.error(st.error()));
    return {};
  }
  static void write(Writer& w, S v) { w.string(portfolio::strategy_text(v)); }
  template <JsonValue J>
  static J to_value(S v) { return J(std::string(portfolio::strategy_text(v))); }
};

// The name form only; the object form is the strict reader's.
template <>
struct FastCodec<portfolio::RebalanceStrategy> {
  static bool read(od::value& v, portfolio::RebalanceStrategy& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    auto r = Codec<portfolio::RebalanceStrategy>::from_name(s);
    if (!r) return false;
    out = *r;
    return true;
  }
};

template <>
struct Record<portfolio::OrderRecord> {
  using T = portfolio::OrderRecord;
  static constexpr std::string_view name = "OrderRecord";
  static inline const auto fields = std::tuple{
      required("action", &T::action),
      required("symbol", &T::symbol),
      required("asset_type", &T::asset_type),
      required("qty_ordered", &T::qty_ordered),
      required("notional_usd", &T::notional_usd),
      required("limit_price", &T::limit_price),
      optional("fill_price", &T::fill_price).write_null().needed_in_array(),
      optional("qty_filled", &T::qty_filled).write_null().needed_in_array(),
      optional("fee_usd", &T::fee_usd).write_null().needed_in_array(),
      optional("exchange_order_id", &T::exchange_order_id).write_null().needed_in_array(),
      optional("submitted_at", &T::submitted_at).write_null().needed_in_array(),
      optional("filled_at", &T::filled_at).write_null().needed_in_array(),
      required("status", &T::status),
      required("retries", &T::retries),
      defaulted("scaled", &T::scaled, false),
      optional("error", &T::error),
  };
};

template <>
struct Record<portfolio::AllocationActual> {
  using T = portfolio::AllocationActual;
  static constexpr std::string_view name = "AllocationActual";
  static inline const auto fields = std::tuple{
      required("symbol", &T::symbol),
      required("target_weight", &T::target_weight),
      required("actual_weight", &T::actual_weight),
      required("residual_drift", &T::residual_drift),
  };
};

template <>
struct Record<portfolio::AccountResult> {
  using T = portfolio::AccountResult;
  static constexpr std::string_view name = "AccountResult";
  static inline const auto fields = std::tuple{
      required("platform", &T::platform),
      required("portfolio_value_usd", &T::portfolio_value_usd),
      required("snapshot_at", &T::snapshot_at),
      required("orders", &T::orders),
      defaulted("initial_allocations", &T::initial_allocations).needed_in_array(),
      required("final_allocations", &T::final_allocations),
      required("total_fees_usd", &T::total_fees_usd),
      required("status", &T::status),
      required("retry_count", &T::retry_count),
      required("max_residual_drift", &T::max_residual_drift),
  };
};

template <>
struct Record<portfolio::RebalanceSession> {
  using T = portfolio::RebalanceSession;
  static constexpr std::string_view name = "RebalanceSession";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("template_id", &T::template_id),
      required("template_name", &T::template_name),
      required("started_at", &T::started_at),
      optional("completed_at", &T::completed_at).write_null().needed_in_array(),
      required("status", &T::status),
      required("dry_run", &T::dry_run),
      defaulted("strategy", &T::strategy, portfolio::RebalanceStrategy::Market).needed_in_array(),
      optional("log_path", &T::log_path).write_null().needed_in_array(),
      required("accounts", &T::accounts),
  };
};

}  // namespace crest::json
