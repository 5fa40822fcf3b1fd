#include "portfolio/planner.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

#include "broker/text_case.h"
#include "util/format.h"

namespace crest::portfolio {

namespace {

std::string upper(std::string_view s) { return broker::unicode_upper(s); }

// NaN on one side yields the other.
double min_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

double estimated_fee_rate(std::string_view platform) {
  if (platform == "kraken") return 0.0026;
  if (platform == "binance") return 0.001;
  if (platform == "coinbase") return 0.006;
  if (platform == "cryptocom") return 0.00075;
  if (platform == "sfox_prod" || platform == "sfox_staging") return 0.005;
  return 0.003;
}

std::pair<double, double> asset_lot_defaults(std::string_view, std::string_view symbol) {
  const std::string s = upper(symbol);
  if (s == "BTC") return {0.0001, 0.00000001};
  if (s == "ETH") return {0.001, 0.000001};
  if (s == "SOL" || s == "LTC") return {0.01, 0.0001};
  if (s == "XRP" || s == "ADA") return {1, 0.01};
  if (s == "DOGE") return {10, 0.1};
  if (s == "DAI" || s == "USD" || s == "USDC" || s == "USDT" || s == "BUSD" || s == "TUSD" || s == "USDP")
    return {1, 0.01};
  return {0, 0};
}

bool is_cash_symbol(std::string_view platform, std::string_view symbol) {
  if (symbol == "USD") return true;
  return symbol == "USDT" &&
         (platform == "okx" || platform == "bitget" || platform == "binance" || platform == "cryptocom");
}

double valuation_price(const HoldingsSnapshot& snap, std::string_view symbol) {
  if (is_cash_like(symbol)) return 1.0;
  auto it = snap.prices.find(upper(symbol));
  return it == snap.prices.end() ? 0.0 : it->second;
}

double trade_price(const HoldingsSnapshot& snap, std::string_view symbol) {
  auto it = snap.prices.find(upper(symbol));
  if (it != snap.prices.end() && it->second > 0) return it->second;
  return is_cash_like(symbol) ? 1.0 : 0.0;
}

OrderType rebalance_order_type(RebalanceStrategy strategy, std::string_view action, double price, double offset) {
  if (strategy == RebalanceStrategy::Market) return {"market", std::nullopt};
  if (broker::ascii_iequal(action, "sell")) return {"limit", price * (1 - offset)};
  return {"limit", price * (1 + offset)};
}

bool is_limit_strategy(const std::optional<std::string>& strategy) {
  return strategy && broker::ascii_lower(*strategy) == "limit";
}

AccountPlan plan_rebalance(const AllocationTemplate& tpl, const HoldingsSnapshot& snap, double fee_rate) {
  // Upper-cased once; every later step looks these up instead of comparing ignoring case again.
  std::vector<std::pair<std::string, double>> targets;
  targets.reserve(tpl.assets.size());
  for (const auto& a : tpl.assets) targets.emplace_back(upper(a.symbol), a.target_weight);
  std::vector<std::pair<std::string, double>> held;
  held.reserve(snap.holdings.size());
  for (const auto& [sym, qty] : snap.holdings) held.emplace_back(upper(sym), qty);

  struct Entry {
    double qty = 0;
    double weight = 0;
    bool listed = false;
    bool has_qty = false;
  };
  std::map<std::string, Entry, std::less<>> symbols;  // byte order
  for (const auto& [sym, w] : targets) {
    auto& e = symbols[sym];
    if (!e.listed) {
      e.listed = true;
      e.weight = w;
    }
  }
  for (const auto& [sym, qty] : held) {
    if (qty > 0) symbols[sym];
  }
  for (const auto& [sym, qty] : held) {
    auto it = symbols.find(sym);
    if (it != symbols.end() && !it->second.has_qty) {
      it->second.has_qty = true;
      it->second.qty = qty;
    }
  }

  double value = 0;
  for (const auto& [sym, e] : symbols) value += e.qty * valuation_price(snap, sym);

  AccountPlan plan;
  plan.platform = snap.platform;
  plan.snapshot_at = snap.snapshot_at;
  plan.portfolio_value_usd = value;
  plan.rows.reserve(symbols.size());
  std::vector<PlannedOrder> sells, buys;
  double max_drift = 0;
  for (const auto& [sym, e] : symbols) {
    const bool cash = is_cash_symbol(snap.platform, sym);
    const double w = e.weight, q = e.qty;
    const double current = valuation_price(snap, sym) * q;
    const double cur_weight = value > 0 ? current / value * 100 : 0;
    const double drift = cur_weight - w;
    const double target = w / 100 * value;
    const double delta = target - current;
    const bool unlisted = !cash && !e.listed;
    if (!unlisted && std::abs(drift) > max_drift) max_drift = std::abs(drift);
    const std::string type(asset_class(sym));
    const double p = trade_price(snap, sym);
    plan.rows.push_back({sym, type, w, cur_weight, q, p, current, target, delta, drift, unlisted});
    const double gap = std::abs(delta);
    if (cash || gap < 1e-9) continue;
    const std::string action = delta < 0 ? "SELL" : "BUY";
    if (p <= 0) {
      plan.skipped.push_back({action, sym, gap, "no live price available"});
      continue;
    }
    if (gap >= kMinTradeUsd) {
      const auto [minimum, step] = asset_lot_defaults(snap.platform, sym);
      double qty = gap / p;
      double cap = q;
      if (step > 0) {
        qty = std::floor(qty / step) * step;
        cap = std::floor(q / step) * step;
      }
      if (action == "SELL") qty = min_nan(qty, cap);
      if (qty > 0 && (minimum <= 0 || qty >= minimum)) {
        const double notional = p * qty;
        const double after_usd = action == "BUY" ? current + notional : current - notional;
        PlannedOrder o{action, sym,  type, qty, notional, p, fee_rate * notional, drift,
                       (value > 0 ? after_usd / value * 100 : 0) - w, unlisted};
        (action == "SELL" ? sells : buys).push_back(std::move(o));
      } else {
        plan.skipped.push_back({action, sym, gap, util::format("below {} minimum lot size", snap.platform)});
      }
    } else if (gap >= 5.0) {
      plan.skipped.push_back({action, sym, gap, util::format("below ${:.2} min trade", kMinTradeUsd)});
    }
  }
  auto by_notional = [](const PlannedOrder& a, const PlannedOrder& b) {
    return std::strong_order(a.notional_usd, b.notional_usd) > 0;
  };
  std::stable_sort(sells.begin(), sells.end(), by_notional);
  std::stable_sort(buys.begin(), buys.end(), by_notional);
  plan.orders = std::move(sells);
  plan.orders.insert(plan.orders.end(), std::make_move_iterator(buys.begin()), std::make_move_iterator(buys.end()));
  for (const auto& r : plan.rows)
    if (r.unlisted && r.current_usd > 10.0) plan.has_unlisted = true;
  for (const auto& o : plan.orders) plan.est_total_fees_usd += o.est_fee_usd;
  plan.max_abs_drift = max_drift;
  return plan;
}

}  // namespace crest::portfolio
