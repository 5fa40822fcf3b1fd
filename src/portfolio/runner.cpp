#include "portfolio/runner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <compare>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "json/codec.h"
#include "portfolio/executor.h"
#include "portfolio/planner.h"
#include "portfolio/session_log.h"
#include "portfolio/session_store.h"
#include "portfolio/tasks.h"
#include "portfolio/templates.h"
#include "portfolio/time_text.h"
#include "trading/asset_class.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::portfolio {

namespace {

using namespace std::chrono_literals;

std::mutex g_aborted_mu;
std::set<std::string, std::less<>> g_aborted;
// Sessions whose task runs in this process, with the copy their workers keep current.
std::map<std::string, LivePtr, std::less<>> g_running;
// The accounts a session has claimed, from its start until its task ends: one session per account.
std::map<std::string, std::string, std::less<>> g_claimed;  // platform → session id

void session_ended(std::string_view id) {
  std::lock_guard lock(g_aborted_mu);
  if (auto it = g_aborted.find(id); it != g_aborted.end()) g_aborted.erase(it);
  if (auto it = g_running.find(id); it != g_running.end()) g_running.erase(it);
  std::erase_if(g_claimed, [&](const auto& kv) { return kv.second == id; });
}

// Claims every plan's account for the session, or none of them when one is taken already.
Status claim_accounts(const std::string& id, const std::vector<AccountPlan>& plans) {
  std::lock_guard lock(g_aborted_mu);
  for (const auto& p : plans)
    if (auto it = g_claimed.find(p.platform); it != g_claimed.end())
      return fail(util::format("A rebalance of {} is already running (session {}). Wait for it to end or abort it first.",
                               p.platform, it->second));
  for (const auto& p : plans) g_claimed.emplace(p.platform, id);
  return {};
}

RebalanceSession copy_of(LiveSession& live) {
  std::lock_guard lock(live.mu);
  return live.session;
}

OrderRecord queued_order_record(const PlannedOrder& o) {
  OrderRecord r;
  r.action = o.action;
  r.symbol = o.symbol;
  r.asset_type = o.asset_type;
  r.qty_ordered = o.qty;
  r.notional_usd = o.notional_usd;
  r.limit_price = o.price;
  r.status = "queued";
  return r;
}

OrderRecord* find_leg(AccountResult& a, const std::string& symbol, const std::string& action, bool queued_first) {
  if (queued_first)
    for (auto& r : a.orders)
      if (r.symbol == symbol && r.action == action && r.status == "queued") return &r;
  for (auto& r : a.orders)
    if (r.symbol == symbol && r.action == action) return &r;
  return nullptr;
}

void record_order_result(LiveSession& live, std::size_t i, const OrderRecord& rec) {
  std::lock_guard lock(live.mu);
  if (auto* r = find_leg(live.session.accounts[i], rec.symbol, rec.action, true)) *r = rec;
}

void mark_order_aborted(LiveSession& live, std::size_t i, const PlannedOrder& o, std::string_view status) {
  std::lock_guard lock(live.mu);
  if (auto* r = find_leg(live.session.accounts[i], o.symbol, o.action, false)) {
    r->status = std::string(status);
    r->error = "aborted";
  }
}

void emit_order_update(const app::AppHandle& app, const std::string& id, const std::string& platform,
                       OrderRecord rec) {
  emit_rebalance_event(app, {id, "order_update", platform, std::move(rec), std::nullopt, std::nullopt, std::nullopt,
                             util::now_ms()});
}

void emit_recorded_order(const app::AppHandle& app, const std::string& id, const std::string& platform,
                         LiveSession& live, std::size_t i, const PlannedOrder& o) {
  std::optional<OrderRecord> rec;
  {
    std::lock_guard lock(live.mu);
    if (auto* r = find_leg(live.session.accounts[i], o.symbol, o.action, false)) rec = *r;
  }
  if (rec) emit_order_update(app, id, platform, std::move(*rec));
}

void finish_account(const app::AppHandle& app, const std::string& id, LiveSession& live, std::size_t i,
                    const std::string& status, const std::filesystem::path& log_path, const std::string& platform) {
  RebalanceSession copy;
  {
    std::lock_guard lock(live.mu);
    live.session.accounts[i].status = status;
    copy = live.session;
  }
  (void)save_rebalance_session(app, std::move(copy));
  append_rebalance_log(log_path, platform, util::format("account {}", status));
  app::watcher_notify(app, "Rebalance: account done", util::format("{} — {}", platform, status),
                      status == "complete" ? "order" : "info");
  emit_rebalance_event(app, {id, "account_update", platform, std::nullopt, status, std::nullopt,
                             std::nullopt, util::now_ms()});
}

struct WorkerArgs {
  app::AppHandle app;
  std::string id;
  LivePtr live;
  std::size_t index;
  AccountPlan plan;
  RebalanceStrategy strategy;
  std::filesystem::path log_path;
};

// Abort and pause both stop the remaining legs; a pause also aborts the whole session.
bool should_stop(const WorkerArgs& w, bool& pause_logged) {
  if (is_session_aborted(w.id)) return true;
  if (!app::pause_flag()) return false;
  abort_rebalance(w.id);
  if (!pause_logged) {
    append_rebalance_log(w.log_path, w.plan.platform, "trading paused — remaining orders not placed, session aborted");
    pause_logged = true;
  }
  return true;
}

boost::asio::awaitable<bool> run_account_rebalance(WorkerArgs w) {
  const std::string platform = w.plan.platform;
  const double fee_rate = estimated_fee_rate(platform);
  const auto venue = broker::parse_platform(platform);
  std::vector<PlannedOrder> sells, buys;
  for (const auto& o : w.plan.orders) {
    if (o.action == "SELL") sells.push_back(o);
    else if (o.action == "BUY") buys.push_back(o);
  }
  double planned = 0, realised = 0;
  for (const auto& o : sells) planned += o.notional_usd;
  bool pause_logged = false;

  auto run_leg = [&](const PlannedOrder& o, double scale) -> boost::asio::awaitable<std::optional<OrderRecord>> {
    if (should_stop(w, pause_logged)) {
      mark_order_aborted(*w.live, w.index, o, "failed");
      emit_recorded_order(w.app, w.id, platform, *w.live, w.index, o);
      co_return std::nullopt;
    }
    // Read at each leg for its sizing; the gate reads dry run, the pause and the maximum again at the send.
    const auto settings = app::load_settings(w.app);
    LegRequest leg{platform, fee_rate, scale, o, w.log_path, venue, settings.dry_run, w.strategy,
                   [id = w.id]() -> std::optional<std::string> {
                     if (is_session_aborted(id)) return std::string("aborted");
                     return std::nullopt;
                   }};
    OrderRecord rec = co_await execute_rebalance_order(w.app, leg);
    record_order_result(*w.live, w.index, rec);
    emit_order_update(w.app, w.id, platform, rec);
    co_await pause_for(100ms);
    co_return rec;
  };

  for (const auto& o : sells) {
    auto rec = co_await run_leg(o, 1.0);
    if (rec && rec->qty_filled) {
      const double p = rec->fill_price.value_or(o.price);
      realised += *rec->qty_filled * p - rec->fee_usd.value_or(0);
    }
  }
  double scale = 1.0;
  if (planned > 0) scale = std::clamp(realised / planned, 0.0, 1.0);
  if (std::isnan(scale)) scale = 0;
  for (const auto& o : buys) (void)co_await run_leg(o, scale);

  std::string status;
  {
    std::lock_guard lock(w.live->mu);
    auto& acct = w.live->session.accounts[w.index];
    auto fin = compute_final_allocations(w.plan, acct);
    acct.final_allocations = std::move(fin.list);
    acct.total_fees_usd = fin.fees;
    acct.max_residual_drift = fin.max_drift;
    const bool all_done = std::all_of(acct.orders.begin(), acct.orders.end(), [](const OrderRecord& r) {
      return r.status == "filled" || r.status == "skipped";
    });
    status = all_done ? "complete" : "partial";
  }
  finish_account(w.app, w.id, *w.live, w.index, status, w.log_path, platform);
  co_return true;
}

}  // namespace

std::string next_session_id() { return next_clock_id("rb_"); }

bool is_session_running(std::string_view session_id) {
  std::lock_guard lock(g_aborted_mu);
  return g_running.find(session_id) != g_running.end();
}

std::optional<RebalanceSession> running_session_copy(std::string_view session_id) {
  LivePtr live;
  {
    std::lock_guard lock(g_aborted_mu);
    auto it = g_running.find(session_id);
    if (it == g_running.end()) return std::nullopt;
    live = it->second;
  }
  return copy_of(*live);
}

void abort_rebalance(std::string_view session_id) {
  std::lock_guard lock(g_aborted_mu);
  g_aborted.emplace(session_id);
}

bool is_session_aborted(std::string_view session_id) {
  std::lock_guard lock(g_aborted_mu);
  return g_aborted.contains(session_id);
}

AccountResult account_result_from_plan(const AccountPlan& plan) {
  AccountResult a;
  a.platform = plan.platform;
  a.portfolio_value_usd = plan.portfolio_value_usd;
  a.snapshot_at = plan.snapshot_at;
  for (const auto& o : plan.orders) a.orders.push_back(queued_order_record(o));
  for (const auto& r : plan.rows)
    if (r.current_weight > 0.01 || r.target_weight > 0)
      a.initial_allocations.push_back({r.symbol, r.target_weight, r.current_weight, r.current_weight - r.target_weight});
  a.status = "running";
  return a;
}

FinalAllocations compute_final_allocations(const AccountPlan& plan, const AccountResult& account) {
  std::map<std::string, double> qty, target;
  std::map<std::string, double> price;
  for (const auto& r : plan.rows) {
    qty[r.symbol] = r.current_qty;
    price[r.symbol] = trading::is_cash_like(r.symbol) ? 1.0 : r.price;
    target[r.symbol] = r.target_weight;
  }
  FinalAllocations out;
  // Every fill moves the account's cash the other way: a buy spends its cost and its fee, a sell brings in
  // its proceeds less its fee.
  const std::string cash(cash_code(plan.platform));
  for (const auto& o : account.orders) {
    const double filled = o.qty_filled.value_or(0);
    const bool buy = o.action == "BUY";
    qty[o.symbol] += buy ? filled : -filled;
    if (o.fee_usd) out.fees += *o.fee_usd;
    if (!price.contains(o.symbol))
      price[o.symbol] = trading::is_cash_like(o.symbol) ? 1.0 : o.fill_price.value_or(o.limit_price);
    if (filled > 0 && o.symbol != cash) {
      const double cost = filled * o.fill_price.value_or(o.limit_price);
      const double fee = o.fee_usd.value_or(0);
      qty[cash] += buy ? -(cost + fee) : cost - fee;
    }
  }
  if (qty.contains(cash) && !price.contains(cash)) price[cash] = 1.0;
  auto price_of = [&](const std::string& s) {
    auto it = price.find(s);
    return it == price.end() ? 0.0 : it->second;
  };
  double total = 0;
  for (const auto& [s, q] : qty) total += q * price_of(s);
  for (const auto& [s, q] : qty) {
    auto t_it = target.find(s);
    const double t = t_it == target.end() ? 0.0 : t_it->second;
    const double v = price_of(s) * q;
    if (t <= 0 && std::abs(v) < 0.01) continue;
    const double a = total > 0 ? v / total * 100 : 0;
    out.list.push_back({s, t, a, a - t});
    if (t > 0 && std::abs(a - t) > out.max_drift) out.max_drift = std::abs(a - t);
  }
  std::stable_sort(out.list.begin(), out.list.end(), [](const AllocationActual& x, const AllocationActual& y) {
    return std::strong_order(x.actual_weight, y.actual_weight) > 0;
  });
  return out;
}

std::string account_status_after_retry(const AccountResult& account) {
  for (const auto& o : account.orders)
    if (o.status == "submitted" || o.status == "partial" || o.status == "failed" || o.status == "queued")
      return "partial";
  return "complete";
}

std::string write_rebalance_event(const RebalanceEvent& e) {
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? OJson(*s) : OJson(nullptr); };
  OJson j = OJson::object();
  j["session_id"] = e.session_id;
  j["kind"] = e.kind;
  j["platform"] = text_or_null(e.platform);
  j["order"] = e.order ? order_to_ojson(*e.order) : OJson(nullptr);
  j["account_status"] = text_or_null(e.account_status);
  j["session_status"] = text_or_null(e.session_status);
  j["message"] = text_or_null(e.message);
  j["ts"] = e.ts;
  return json::dump_compact(j);
}

void emit_rebalance_event(const app::AppHandle& app, RebalanceEvent e) {
  (void)app->emit(kRebalanceEvent, write_rebalance_event(e));
}

Result<std::string> start_rebalance(const app::AppHandle& app, const std::string& template_id,
                                    std::vector<AccountPlan> plans, const std::optional<std::string>& strategy) {
  if (plans.empty()) return fail("Nothing to rebalance.");
  if (app::pause_flag()) return fail("Trading is paused. Resume to place orders.");
  std::set<std::string> seen;
  for (const auto& p : plans)
    if (!seen.insert(p.platform).second)
      return fail(util::format("Two plans for {} in one request. Keep one plan per account.", p.platform));
  std::string name = "Template";
  for (const auto& t : load_templates(app))
    if (t.id == template_id) {
      name = t.name;
      break;
    }
  RebalanceSession s;
  s.id = next_session_id();
  if (auto claimed = claim_accounts(s.id, plans); !claimed) return fail(std::move(claimed.error()));
  s.template_id = template_id;
  s.template_name = std::move(name);
  s.started_at = now_rfc3339();
  s.status = "running";
  s.dry_run = app::load_settings(app).dry_run;
  s.strategy = is_limit_strategy(strategy) ? RebalanceStrategy::Limit : RebalanceStrategy::Market;
  std::string id = s.id;
  launch_rebalance_session(app, std::move(s), std::move(plans));
  return id;
}

void launch_rebalance_session(const app::AppHandle& app, RebalanceSession session, std::vector<AccountPlan> plans) {
  const auto log_path = rebalance_log_path(session.id);
  session.log_path = log_path_text(log_path);
  session.status = "running";
  session.accounts.clear();
  for (const auto& p : plans) session.accounts.push_back(account_result_from_plan(p));
  (void)save_rebalance_session(app, session);
  auto live = std::make_shared<LiveSession>();
  const std::string id = session.id;
  live->session = std::move(session);
  {
    std::lock_guard lock(g_aborted_mu);
    g_running.insert_or_assign(id, live);
  }
  boost::asio::co_spawn(app->executor(), run_rebalance_session(app, live, std::move(plans), log_path),
                        boost::asio::detached);
}

boost::asio::awaitable<void> run_rebalance_session(app::AppHandle app, LivePtr live, std::vector<AccountPlan> plans,
                                                   std::filesystem::path log_path) {
  const auto settings = app::load_settings(app);
  std::string id;
  RebalanceStrategy strategy;
  {
    std::lock_guard lock(live->mu);
    id = live->session.id;
    strategy = live->session.strategy;
  }
  append_rebalance_log(log_path, "system",
                       util::format("session {} started (dry_run={}, strategy={})", id, settings.dry_run,
                                    strategy_display(strategy)));
  std::vector<Joinable<bool>> workers;
  workers.reserve(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    WorkerArgs w{app, id, live, i, plans[i], strategy, log_path};
    workers.emplace_back(app->executor(), run_account_rebalance(std::move(w)));
  }
  for (auto& w : workers) (void)co_await w.join();

  RebalanceSession copy = copy_of(*live);
  copy.completed_at = now_rfc3339();
  if (is_session_aborted(id)) {
    copy.status = "aborted";
  } else {
    const bool all = std::all_of(copy.accounts.begin(), copy.accounts.end(),
                                 [](const AccountResult& a) { return a.status == "complete"; });
    copy.status = all ? "complete" : "partial";
  }
  (void)save_rebalance_session(app, copy);
  const std::string status = copy.status;
  {
    std::lock_guard lock(live->mu);
    live->session = std::move(copy);
  }
  session_ended(id);
  append_rebalance_log(log_path, "system", util::format("session {} {}", id, status));
  emit_rebalance_event(app, {id, "session_update", std::nullopt, std::nullopt, std::nullopt, status, std::nullopt,
                             util::now_ms()});
}

}  // namespace crest::portfolio
