#include "watcher/schedule.h"

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "trading/frame.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/cron.h"
#include "watcher/executor.h"
#include "watcher/store.h"
#include "watcher/tasks.h"
#include "watcher/venue_choice.h"

namespace crest::watcher {

namespace {

constexpr std::size_t kBalancesShown = 8;

std::string balances_text(const std::vector<broker::Balance>& balances) {
  if (balances.empty()) return "No balances.";
  std::string out;
  for (std::size_t i = 0; i < balances.size() && i < kBalancesShown; ++i) {
    if (i) out += " · ";
    out += util::format("{}: {:.4}", balances[i].currency, balances[i].balance);
  }
  return out;
}

void mark_fired(const app::AppHandle& app, const Rule& rule, bool deactivate_one_shot) {
  (void)patch_rule(app, rule.id, Json{{"triggeredAt", util::now_ms()}});
  if (deactivate_one_shot && rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", false}});
}

}  // namespace

boost::asio::awaitable<void> ScheduleWatcher::tick(app::AppHandle app, std::chrono::system_clock::time_point now) {
  const auto previous = last_tick_;
  last_tick_ = now;
  auto loaded = rules_snapshot();
  if (!loaded) co_return;
  const RuleList all = std::move(*loaded);  // held for the whole pass
  auto rules = filter_rules_by_type(*all, "schedule_trigger");
  for (const Rule& rule : rules) {
    if (app::pause_flag()) break;  // paused mid-tick: the rest of the window is dropped, as while paused
    if (!rule.schedule) continue;
    auto cron = parse_cron(rule.schedule->cron);
    if (!cron) {
      app::watcher_notify(app, "Schedule rule invalid",
                          util::format("{}: bad cron expression — {}", rule.name, cron.error()), "error");
      continue;
    }
    auto next = cron->next_after(previous);
    if (!next || *next > now) continue;
    co_await fire(app, rule);
  }
}

boost::asio::awaitable<void> ScheduleWatcher::fire(const app::AppHandle& app, const Rule& rule) {
  const auto settings = app::load_settings(app);
  FallbackVenue fallback(settings);
  auto venue = rule_venue(rule, fallback);
  if (!venue) {
    app::watcher_notify(app, "Schedule skipped", util::format("{}: no enabled exchange to route through.", rule.name),
                        "error");
    co_return;
  }
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) {
    app::watcher_notify(app, "Schedule skipped", util::format("{}: {}", rule.name, adapter.error()), "error");
    co_return;
  }
  if (!rule.action) co_return;
  const Action& action = *rule.action;

  if (action.type == "place_order") {
    auto outcome = co_await execute_rule_action(std::nullopt, app, **adapter, *venue, action, rule.name, 0);
    if (!outcome)
      app::watcher_notify(app, "Schedule Order Failed", util::format("{}: {}", rule.name, outcome.error()), "error");
    else if (*outcome)
      mark_fired(app, rule, true);
    co_return;
  }
  if (action.type == "log_balances") {
    auto balances = co_await (*adapter)->fetch_balances();
    if (!balances) {
      app::watcher_notify(app, "Balance Snapshot Failed", util::format("{}: {}", rule.name, balances.error()), "error");
      co_return;
    }
    app::watcher_notify(app, util::format("Balance Snapshot: {}", rule.name), balances_text(*balances), "info");
    mark_fired(app, rule, true);
    co_return;
  }
  if (action.type == "cancel_all_open") {
    // Nothing is read or cancelled at any venue; the notice says so.
    app::watcher_notify(app, util::format("Cancel All: {}", rule.name),
                        util::format("Cancelling open orders is not supported yet at {} — no orders cancelled.",
                                     broker::platform_name(*venue)),
                        "info");
    mark_fired(app, rule, false);
    co_return;
  }
  app::watcher_notify(app, "Unknown schedule action", util::format("{}: {}", rule.name, action.type), "error");
}

boost::asio::awaitable<void> run_schedule_watcher(std::weak_ptr<app::Host> weak, Timing timing) {
  ScheduleWatcher watcher(util::clock().now());
  while (true) {
    co_await sleep_for(timing, kScheduleTick);
    if (app::pause_flag()) {
      watcher.skip(util::clock().now());
      continue;
    }
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    co_await guarded_pass("[schedule] ", watcher.tick(app, util::clock().now()));
    release_host(app);
  }
}

}  // namespace crest::watcher
