#include "portfolio/executor.h"

#include <cmath>
#include <iostream>

#include "app/settings.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "portfolio/planner.h"
#include "portfolio/session_log.h"
#include "portfolio/tasks.h"
#include "portfolio/time_text.h"
#include "trading/frame.h"
#include "trading/order_gate.h"
#include "util/format.h"

namespace crest::portfolio {

namespace {

using namespace std::chrono_literals;

constexpr double kMarketBuyAllowance = 1.005;
constexpr double kCashMargin = 0.99;
constexpr double kFillThreshold = 0.999;
constexpr double kOkxChunkThreshold = 1'000'000;
constexpr double kOkxChunkSize = 900'000;

struct ChunkOutcome {
  std::string status;  // filled, partial, submitted, failed
  std::optional<std::string> id;
  std::optional<std::string> error;
  double filled = 0;
  double value = 0;
  double fee = 0;
};


struct Chunk {
  app::AppHandle app;
  const LegRequest& leg;
  broker::Broker* adapter;  // the venue's, built when the leg was sized live
  const std::string& side;
  const std::string& pair;
  const std::string& type;
  std::optional<double> limit_price;
};

// The gate's options for a leg: the session's stop reason, and a leg sized in dry run never goes out live.
trading::GateOptions leg_gate(const app::AppHandle& app, const LegRequest& leg) {
  trading::GateOptions o;
  o.stop = [app, sized_dry = leg.dry_run, stop = leg.stop]() -> std::optional<std::string> {
    if (stop)
      if (auto why = stop()) return why;
    if (sized_dry && !app::load_settings(app).dry_run)
      return std::string("dry run was switched off while the leg was prepared; not placed");
    return std::nullopt;
  };
  return o;
}

boost::asio::awaitable<ChunkOutcome> run_chunk(const Chunk& c, double qty, trading::GateAnswer& gate) {
  const auto& leg = c.leg;
  trading::GateOrder order{{c.side, c.pair, qty, c.type, c.limit_price}};
  auto options = leg_gate(c.app, leg);
  gate = co_await trading::send_order(c.app, {*leg.venue, c.adapter}, std::move(order), std::move(options));
  if (gate.dry_run())
    co_return ChunkOutcome{"failed", std::nullopt, std::string("dry run was switched on; this part was not placed")};
  if (!gate.reached_venue()) co_return ChunkOutcome{"failed", std::nullopt, gate.text};
  if (!gate.sent()) {
    const std::string& e = gate.text;
    append_rebalance_log(leg.log_path, leg.platform, util::format("FAILED submit {} — {}", c.pair, e));
    std::cerr << util::format("[rebalance] {} {} {} submit error: {}\n", leg.platform, c.side, c.pair, e);
    co_return ChunkOutcome{"failed", std::nullopt, e};
  }
  auto id = broker::extract_order_id(*leg.venue, gate.reply);
  if (!id) co_return ChunkOutcome{"submitted", std::nullopt, std::string("order id not returned; poll manually")};
  // A leg sized in dry run has no adapter of its own, and its stop reason keeps it from being sent live.
  if (!c.adapter) co_return ChunkOutcome{"submitted", id, std::string("placed; its fill is not followed")};

  const bool limit = c.type == "limit";
  const auto deadline = limit ? 60s : 12s;
  std::chrono::seconds waited{0}, wait{2};
  for (;;) {
    co_await pause_for(wait);
    waited += wait;
    auto found = co_await c.adapter->find_order(*id);
    if (found && *found && order_counts_filled(**found, qty)) {
      const auto& o = **found;
      const double filled = o.filled.value_or(0);
      const double price = o.price > 0 ? o.price : leg.order.price;
      append_rebalance_log(leg.log_path, leg.platform, util::format("FILLED {} {}", c.pair, json::number_text(filled)));
      co_return ChunkOutcome{"filled", id, std::nullopt, filled, price * filled, o.fees};
    }
    if (waited >= deadline) break;
    wait = std::min<std::chrono::seconds>(wait * 2, 5s);
  }
  double filled = 0, fee = 0, price = leg.order.price;
  auto last = co_await c.adapter->find_order(*id);
  if (last && *last) {
    const auto& o = **last;
    filled = o.filled.value_or(0);
    fee = o.fees;
    if (o.price > 0) price = o.price;
    if (order_counts_filled(o, qty)) {
      append_rebalance_log(leg.log_path, leg.platform,
                           util::format("FILLED {} {} (late)", c.pair, json::number_text(filled)));
      co_return ChunkOutcome{"filled", id, std::nullopt, filled, price * filled, fee};
    }
  }
  if (!limit) {
    auto cancelled = co_await c.adapter->request_cancel(*id);
    if (!cancelled)
      append_rebalance_log(leg.log_path, leg.platform, util::format("cancel {} failed: {}", c.pair, cancelled.error()));
    else
      append_rebalance_log(leg.log_path, leg.platform,
                           util::format("CANCELED open {} after {}s", c.pair, waited.count()));
  }
  append_rebalance_log(leg.log_path, leg.platform, util::format("TIMEOUT {} ({}s)", c.pair, waited.count()));
  ChunkOutcome out;
  out.status = filled > 0 ? "partial" : (limit ? "submitted" : "failed");
  out.id = id;
  out.error = limit ? "limit did not fill within timeout — retry as market?"
                    : "market order didn't fill in time — open remainder canceled";
  out.filled = filled;
  out.value = price * filled;
  out.fee = fee;
  co_return out;
}

}  // namespace

bool order_counts_filled(const broker::Order& o, double ordered) {
  const double filled = o.filled.value_or(0);
  return broker::ascii_iequal(o.status, "closed") || broker::ascii_iequal(o.status, "filled") ||
         filled >= kFillThreshold * ordered;
}

std::string_view cash_code(std::string_view platform) {
  if (platform == "okx" || platform == "bitget" || platform == "binance" || platform == "cryptocom") return "USDT";
  return "USD";
}

std::string usd_pair(std::string_view symbol) { return broker::unicode_lower(symbol) + "usd"; }

boost::asio::awaitable<OrderRecord> execute_rebalance_order(app::AppHandle app, LegRequest leg) {
  const auto& po = leg.order;
  const bool buy = po.action == "BUY";
  double q = buy ? po.qty * leg.buy_scale : po.qty;
  const auto kind = rebalance_order_type(leg.strategy, po.action, po.price, kLimitOffset);
  const double r = kind.limit_price ? *kind.limit_price : (buy ? po.price * kMarketBuyAllowance : po.price);
  bool scaled = buy && leg.buy_scale < 0.999;
  const auto [lot_min, step] = asset_lot_defaults(leg.platform, po.symbol);
  (void)lot_min;

  OrderRecord rec;
  rec.action = po.action;
  rec.symbol = po.symbol;
  rec.asset_type = po.asset_type;
  rec.limit_price = r;
  rec.retries = 0;
  auto finish_early = [&](std::string error) {
    rec.qty_ordered = q;
    rec.notional_usd = po.price * q;
    rec.scaled = scaled;
    rec.status = "failed";
    rec.error = std::move(error);
    return rec;
  };

  broker::BrokerPtr adapter;
  if (!leg.dry_run) {
    if (!leg.venue) co_return finish_early(util::format("unknown platform {}", leg.platform));
    auto built = trading::adapter_for_platform(app, *leg.venue);
    if (!built) co_return finish_early(built.error());
    adapter = *built;
    if (buy && po.price > 0) {
      auto balances = co_await adapter->fetch_balances();
      if (balances) {
        const std::string_view code = cash_code(leg.platform);
        double available = 0;
        for (const auto& b : *balances)
          if (broker::ascii_iequal(b.currency, code)) {
            available = b.available;
            break;
          }
        const double cap = available * kCashMargin / ((1 + leg.fee_rate) * r);
        if (q > cap) {
          append_rebalance_log(leg.log_path, leg.platform,
                               util::format("BUY {} capped {:.8}→{:.8} (available {} {:.2})", po.symbol, q, cap,
                                            code, available));
          q = std::max(cap, 0.0);
          scaled = true;
        }
      }
    }
  }
  if (step > 0) q = std::floor(q / step) * step;
  const double notional = po.price * q;
  rec.qty_ordered = q;
  rec.notional_usd = notional;
  rec.scaled = scaled;
  rec.status = "submitted";
  rec.submitted_at = now_rfc3339();

  auto skip_line = [&](std::string_view why) {
    append_rebalance_log(leg.log_path, leg.platform, util::format("SKIP {} {} — {}", po.action, po.symbol, why));
  };
  if (!(q > 0)) {
    rec.status = "skipped";
    rec.error = "zero quantity (insufficient funds or below lot size)";
    skip_line("zero qty");
    co_return rec;
  }
  if (!leg.venue) co_return finish_early(util::format("unknown platform {}", leg.platform));

  const std::string side = broker::ascii_lower(po.action);
  const std::string pair = usd_pair(po.symbol);
  int n = 1;
  if (leg.platform == "okx" && kind.type == "market" && notional > kOkxChunkThreshold)
    n = static_cast<int>(std::ceil(notional / kOkxChunkSize));
  // What the gate refused, as the leg's record; a refusal after a chunk went out ends the leg there.
  auto refusal = [&](const trading::GateAnswer& a) {
    using trading::GateOutcome;
    if (a.outcome == GateOutcome::OverMaximum) {
      rec.status = "failed";
      rec.error = util::format("notional ${:.2} exceeds max order size ${:.2}", *a.value_usd, a.max_order_usd);
    } else {
      rec.status = a.outcome == GateOutcome::ValueUnknown ? "skipped" : "failed";
      rec.error = a.text;
    }
    skip_line(*rec.error);
  };
  {
    // Held against the maximum whole, before the order line and before any chunk of it goes out: a refused
    // leg logs its SKIP line alone.
    trading::GateOrder whole{{side, pair, q, kind.type, kind.limit_price}};
    auto options = leg_gate(app, leg);
    auto check = co_await trading::check_order(app, {*leg.venue, adapter.get()}, std::move(whole), std::move(options));
    if (!check.sent() && !check.dry_run()) {
      refusal(check);
      co_return rec;
    }
  }
  append_rebalance_log(leg.log_path, leg.platform,
                       util::format("{} {} {:.8} @ {} {:.6} (notional ${:.2}){}", po.action, po.symbol, q, kind.type, r,
                                    notional, scaled ? " (scaled)" : ""));
  if (n > 1)
    append_rebalance_log(leg.log_path, leg.platform,
                         util::format("{} {} split into {} chunks (venue market cap)", side, po.symbol, n));
  double per = q / n;
  if (step > 0) per = std::floor(per / step) * step;
  double filled = 0, value = 0, fees = 0, remaining = q;
  std::optional<std::string> last_id, last_error;
  const Chunk chunk{app, leg, adapter.get(), side, pair, kind.type, kind.limit_price};
  for (int k = 1; k <= n; ++k) {
    const double x = k == n ? remaining : per;
    if (!(x > 0)) break;
    trading::GateAnswer gate;
    ChunkOutcome out = co_await run_chunk(chunk, x, gate);
    if (gate.dry_run() && k == 1) {
      // Dry run at the gate: the whole leg fills at once, nothing sent.
      rec.exchange_order_id = "DRYRUN";
      rec.qty_filled = q;
      rec.fill_price = po.price;
      rec.fee_usd = notional * leg.fee_rate;
      rec.filled_at = now_rfc3339();
      rec.status = "filled";
      append_rebalance_log(leg.log_path, leg.platform, util::format("DRY-RUN fill {} {}", po.symbol, json::number_text(q)));
      co_return rec;
    }
    if (!gate.reached_venue() && k == 1) {
      refusal(gate);
      co_return rec;
    }
    filled += out.filled;
    value += out.value;
    fees += out.fee;
    remaining -= x;
    if (out.id) last_id = out.id;
    if (out.error) last_error = out.error;
    if (out.status != "filled") break;
    if (n > 1) co_await pause_for(100ms);
  }
  rec.exchange_order_id = last_id;
  rec.qty_filled = filled;
  rec.fee_usd = fees;
  if (filled > 0) {
    rec.fill_price = value / filled;
    if (filled >= kFillThreshold * q) {
      rec.status = "filled";
      rec.filled_at = now_rfc3339();
    } else {
      rec.status = "partial";
      rec.error = last_error.value_or("partially filled");
    }
  } else {
    rec.fill_price = po.price;
    rec.status = "failed";
    rec.error = last_error.value_or("order did not fill");
  }
  co_return rec;
}

}  // namespace crest::portfolio
