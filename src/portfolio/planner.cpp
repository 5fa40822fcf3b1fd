#include "portfolio/planner.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

#include "broker/text_case.h"
#include "trading/asset_class.h"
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

namespace {

std::pair<double, double> lot_of_upper(std::string_view s) {
  if (s == "BTC") return {0.0001, 0.00000001};
  if (s == "ETH") return {0.001, 0.000001};
  if (s == "SOL" || s == "LTC") return {0.01, 0.0001};
  if (s == "XRP" || s == "ADA") return {1, 0.01};
  if (s == "DOGE") return {10, 0.1};
  if (s == "DAI" || s == "USD" || s == "USDC" || s == "USDT" || s == "BUSD" || s == "TUSD" || s == "USDP")
    return {1, 0.01};
  return {0, 0};
}

}  // namespace

std::pair<double, double> asset_lot_defaults(std::string_view, std::string_view symbol) {
  return lot_of_upper(upper(symbol));
}

bool is_cash_symbol(std::string_view platform, std::string_view symbol) {
  if (symbol == "USD") return true;
  return symbol == "USDT" &&
         (platform == "okx" || platform == "bitget" || platform == "binance" || platform == "cryptocom");
}

double valuation_price(const HoldingsSnapshot& snap, std::string_view symbol) {
  if (trading::is_cash_like(symbol)) return 1.0;
  auto it = snap.prices.find(upper(symbol));
  return it == snap.prices.end() ? 0.0 : it->second;
}

double trade_price(const HoldingsSnapshot& snap, std::string_view symbol) {
  auto it = snap.prices.find(upper(symbol));
  if (it != snap.prices.end() && it->second > 0) return it->second;
  return trading::is_cash_like(symbol) ? 1.0 : 0.0;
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
  // Every symbol is upper-cased once; the symbol set is sorted by bytes and each entry keeps the first
  // matching template weight and holding.
  struct Entry {
    std::string symbol;
    double qty = 0;
    double weight = 0;
    bool listed = false;
    bool has_qty = false;
    int order = 0;  // template assets first, then holdings: the first match wins
  };
  std::vector<Entry> all;
  all.reserve(tpl.assets.size() + snap.holdings.size());
  int n = 0;
  for (const auto& a : tpl.assets) all.push_back({upper(a.symbol), 0, a.target_weight, true, false, n++});
  for (const auto& [sym, qty] : snap.holdings) all.push_back({upper(sym), qty, 0, false, true, n++});
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.symbol < b.symbol; });
  std::vector<Entry> symbols;
  symbols.reserve(all.size());
  bool any_held = false;  // whether the current symbol has a holding above 0
  for (auto& e : all) {
    if (symbols.empty() || symbols.back().symbol != e.symbol) {
      if (!symbols.empty() && !symbols.back().listed && !any_held) symbols.pop_back();
      any_held = false;
      symbols.push_back({std::move(e.symbol)});
    }
    auto& s = symbols.back();
    if (e.listed && !s.listed) {
      s.listed = true;
      s.weight = e.weight;
    }
    if (e.has_qty) {
      if (!s.has_qty) {
        s.has_qty = true;
        s.qty = e.qty;
      }
      if (e.qty > 0) any_held = true;
    }
  }
  if (!symbols.empty() && !symbols.back().listed && !any_held) symbols.pop_back();

  struct Priced {
    std::string_view type;
    double valuation;
    double trade;
  };
  std::vector<Priced> priced;
  priced.reserve(symbols.size());
  double value = 0;
  for (const auto& e : symbols) {
    const std::string_view type = trading::asset_class_of_upper(e.symbol);
    const bool cash_like = type != "crypto";
    auto it = snap.prices.find(e.symbol);
    const double live = it == snap.prices.end() ? 0.0 : it->second;
    const double valuation = cash_like ? 1.0 : live;
    const double trade = live > 0 ? live : (cash_like ? 1.0 : 0.0);
    priced.push_back({type, valuation, trade});
    value += e.qty * valuation;
  }

  AccountPlan plan;
  plan.platform = snap.platform;
  plan.snapshot_at = snap.snapshot_at;
  plan.portfolio_value_usd = value;
  plan.rows.reserve(symbols.size());
  std::vector<PlannedOrder> sells, buys;
  double max_drift = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& e = symbols[i];
    const auto& pr = priced[i];
    const std::string& sym = e.symbol;
    const bool cash = is_cash_symbol(snap.platform, sym);
    const double w = e.weight, q = e.qty;
    const double current = pr.valuation * q;
    const double cur_weight = value > 0 ? current / value * 100 : 0;
    const double drift = cur_weight - w;
    const double target = w / 100 * value;
    const double delta = target - current;
    const bool unlisted = !cash && !e.listed;
    if (!unlisted && std::abs(drift) > max_drift) max_drift = std::abs(drift);
    const double p = pr.trade;
    plan.rows.push_back({sym, std::string(pr.type), w, cur_weight, q, p, current, target, delta, drift, unlisted});
    const double gap = std::abs(delta);
    if (cash || gap < 1e-9) continue;
    const bool sell = delta < 0;
    const char* action = sell ? "SELL" : "BUY";
    if (p <= 0) {
      plan.skipped.push_back({action, sym, gap, "no live price available"});
      continue;
    }
    if (gap >= kMinTradeUsd) {
      const auto [minimum, step] = lot_of_upper(sym);
      double qty = gap / p;
      double cap = q;
      if (step > 0) {
        qty = std::floor(qty / step) * step;
        cap = std::floor(q / step) * step;
      }
      if (sell) qty = min_nan(qty, cap);
      if (qty > 0 && (minimum <= 0 || qty >= minimum)) {
        const double notional = p * qty;
        const double after_usd = sell ? current - notional : current + notional;
        (sell ? sells : buys)
            .push_back({action, sym, std::string(pr.type), qty, notional, p, fee_rate * notional, drift,
                        (value > 0 ? after_usd / value * 100 : 0) - w, unlisted});
      } else {
        plan.skipped.push_back({action, sym, gap, util::format("below {} minimum lot size", snap.platform)});
      }
    } else if (gap >= 5.0) {
      plan.skipped.push_back({action, sym, gap, util::format("below ${:.2} min trade", kMinTradeUsd)});
    }
  }
  // Largest notional first, equal ones in symbol order; indices are sorted so the orders move once.
  auto sorted_into = [&](std::vector<PlannedOrder>& list) {
    std::vector<std::size_t> idx(list.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return std::strong_order(list[a].notional_usd, list[b].notional_usd) > 0;
    });
    for (auto i : idx) plan.orders.push_back(std::move(list[i]));
  };
  plan.orders.reserve(sells.size() + buys.size());
  sorted_into(sells);
  sorted_into(buys);
  for (const auto& r : plan.rows)
    if (r.unlisted && r.current_usd > 10.0) plan.has_unlisted = true;
  for (const auto& o : plan.orders) plan.est_total_fees_usd += o.est_fee_usd;
  plan.max_abs_drift = max_drift;
  return plan;
}

}  // namespace crest::portfolio
