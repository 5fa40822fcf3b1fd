#include "portfolio/retry.h"

#include <algorithm>
#include <cmath>

#include "app/pause.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "broker/text_case.h"
#include "portfolio/executor.h"
#include "portfolio/runner.h"
#include "portfolio/session_store.h"
#include "portfolio/time_text.h"
#include "trading/frame.h"
#include "trading/order_gate.h"
#include "trading/order_text.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::portfolio {

namespace {

// Statuses after which the venue will fill nothing more of the order.
bool is_dead(std::string_view status) {
  const std::string s = broker::ascii_lower(status);
  return s.find("cancel") != std::string::npos || s == "rejected" || s == "expired" || s == "failed";
}

}  // namespace

boost::asio::awaitable<Result<RebalanceSession>> retry_rebalance_order(app::AppHandle app, RetryRequest req) {
  auto session = get_rebalance_session_by_id(app, req.session_id);
  if (!session) co_return fail("Session not found.");
  // The running task rewrites the whole session; a retry now would be lost or undo its progress.
  if (is_session_running(session->id)) co_return fail("This session is still running. Retry once it has ended.");
  auto venue = broker::parse_platform(req.platform);
  if (!venue) co_return fail("Unknown platform.");
  auto acct = std::find_if(session->accounts.begin(), session->accounts.end(),
                           [&](const AccountResult& a) { return a.platform == req.platform; });
  if (acct == session->accounts.end()) co_return fail("Account not found.");
  auto leg = std::find_if(acct->orders.begin(), acct->orders.end(), [&](const OrderRecord& o) {
    return o.symbol == req.symbol && o.action == req.action;
  });
  if (leg == acct->orders.end()) co_return fail("Order not found.");
  auto remaining_of = [&] { return std::max(leg->qty_ordered - leg->qty_filled.value_or(0), 0.0); };
  if (!(remaining_of() > 0)) co_return fail("Nothing left to fill on this order.");

  // Dry run as the retry starts decides whether the venue is asked about the earlier order; the gate reads
  // it again at the send, and a retry begun in dry run never goes out live.
  const bool sized_dry = app::load_settings(app).dry_run;
  bool placed = true;
  broker::BrokerPtr adapter;
  std::optional<broker::Order> known;
  if (!sized_dry) {
    if (app::pause_flag()) co_return fail(std::string(trading::kTradingPaused));
    auto built = trading::adapter_for_platform(app, *venue);
    if (!built) co_return fail(built.error());
    adapter = std::move(*built);
    if (leg->exchange_order_id && *leg->exchange_order_id != "DRYRUN") {
      auto found = co_await adapter->find_order(*leg->exchange_order_id);
      if (!found)
        co_return fail(util::format("Could not check order {} at the venue: {}", *leg->exchange_order_id, found.error()));
      known = *found;
    }
  }
  auto simulate = [&] {
    leg->qty_filled = leg->qty_ordered;
    if (!leg->fill_price) leg->fill_price = leg->limit_price;
    leg->status = "filled";
    leg->error.reset();
    leg->filled_at = now_rfc3339();
  };
  if (known && order_counts_filled(*known, leg->qty_ordered)) {
    // Filled after all: record it and place nothing.
    leg->qty_filled = known->filled.value_or(leg->qty_ordered);
    if (known->price > 0) leg->fill_price = known->price;
    if (!leg->fill_price) leg->fill_price = leg->limit_price;
    leg->status = *leg->qty_filled >= 0.999 * leg->qty_ordered ? "filled" : "partial";
    if (leg->status == "filled") leg->error.reset();
    leg->filled_at = now_rfc3339();
    placed = false;
  } else if (known && !is_dead(known->status)) {
    co_return fail(util::format("Order {} is still open at the venue. Cancel it there or wait for it to fill.",
                                *leg->exchange_order_id));
  } else {
    if (known && known->filled && *known->filled > leg->qty_filled.value_or(0)) leg->qty_filled = known->filled;
    const double qty = remaining_of();
    if (!(qty > 0)) co_return fail("Nothing left to fill on this order.");
    broker::OrderParams params{broker::ascii_lower(req.action), usd_pair(req.symbol), qty,
                               req.as_market ? "market" : "limit",
                               req.as_market ? std::nullopt : std::optional<double>(leg->limit_price)};
    trading::GateOptions options;
    options.stop = [&app, sized_dry]() -> std::optional<std::string> {
      if (sized_dry && !app::load_settings(app).dry_run)
        return std::string("Dry run was switched off during the retry; nothing was placed. Retry again.");
      return std::nullopt;
    };
    trading::GateOrder order{std::move(params)};
    auto a = co_await trading::send_order(app, {*venue, adapter.get()}, std::move(order), std::move(options));
    if (a.dry_run()) {
      simulate();
    } else if (a.outcome == trading::GateOutcome::OverMaximum) {
      co_return fail(util::format("notional ${:.2} exceeds max order size ${:.2}", *a.value_usd, a.max_order_usd));
    } else if (!a.sent()) {
      co_return fail(std::move(a.text));
    } else {
      leg->exchange_order_id = broker::extract_order_id(*venue, a.reply);
      leg->error.reset();
      leg->status = "submitted";
      leg->submitted_at = now_rfc3339();
      if (req.as_market) {
        leg->qty_filled = leg->qty_ordered;
        if (!leg->fill_price) leg->fill_price = leg->limit_price;
        leg->filled_at = now_rfc3339();
        leg->status = "filled";
      }
    }
  }
  if (placed) {
    leg->retries += 1;
    acct->retry_count += 1;
  }
  acct->status = account_status_after_retry(*acct);
  if (auto st = save_rebalance_session(app, *session); !st) co_return fail(st.error());
  emit_rebalance_event(app, {session->id, "order_update", req.platform, *leg, std::nullopt, std::nullopt,
                             std::nullopt, util::now_ms()});
  co_return std::move(*session);
}

}  // namespace crest::portfolio
