#include "watcher/pnl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "trading/frame.h"
#include "trading/order_gate.h"
#include "trading/perp_roi.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/store.h"
#include "watcher/tasks.h"
#include "watcher/venue_choice.h"

namespace crest::watcher {

namespace {

// Two decimals with the sign always shown.
std::string signed2(double v) { return (std::signbit(v) ? "" : "+") + util::format("{:.2}", v); }

std::string joined(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += sep;
    out += texts[i];
  }
  return out;
}

bool pnl_condition_holds(const PnLTrigger& t, double roi_pct) {
  if (t.condition == "roi_above") return roi_pct >= t.value;
  if (t.condition == "roi_below") return roi_pct <= t.value;
  return false;
}

struct CloseResult {
  int closed = 0;
  int simulated = 0;  // answered dry run
  bool halted = false;  // paused before every position was closed
  std::vector<std::string> failures;
};

// Each close passes the order gate, which reads the pause and dry run as that position is closed.
boost::asio::awaitable<CloseResult> close_all(const app::AppHandle& app, const std::vector<broker::Position>& positions) {
  CloseResult out;
  std::array<std::vector<const broker::Position*>, broker::kAllPlatforms.size()> groups;
  for (const auto& p : positions)
    if (auto venue = broker::parse_platform(p.platform.value_or("")))
      groups[static_cast<std::size_t>(*venue)].push_back(&p);
  for (auto venue : broker::kAllPlatforms) {
    const auto& group = groups[static_cast<std::size_t>(venue)];
    if (group.empty()) continue;
    const auto name = broker::platform_name(venue);
    auto adapter = trading::adapter_for_platform(app, venue);
    if (!adapter) {
      for (const auto* p : group) out.failures.push_back(util::format("{}:{} adapter: {}", name, p->pair, adapter.error()));
      continue;
    }
    for (const auto* p : group) {
      broker::Position position = *p;
      trading::GateOptions options;
      auto a = co_await trading::close_position(app, {venue, adapter->get()}, std::move(position), std::move(options));
      if (a.sent()) {
        ++out.closed;
      } else if (a.dry_run()) {
        ++out.simulated;
      } else if (a.outcome == trading::GateOutcome::Paused) {
        out.halted = true;
        co_return out;
      } else {
        out.failures.push_back(util::format("{}:{} {}", name, p->pair, a.text));
      }
    }
  }
  co_return out;
}

}  // namespace

boost::asio::awaitable<void> PnlWatcher::pass(app::AppHandle app) {
  const auto settings = app::load_settings(app);
  auto loaded = rules_snapshot();
  if (!loaded) co_return;
  const RuleList all = std::move(*loaded);  // held for the whole pass
  auto rules = filter_rules_by_type(*all, "pnl_trigger");
  if (rules.empty()) {
    fired_.clear();
    incomplete_notice_sent_ = false;
    interval_ = kPnlIdleInterval;
    co_return;
  }
  std::optional<std::uint64_t> smallest;
  for (const Rule& r : rules)
    if (r.pnl_trigger)
      smallest = std::min(smallest.value_or(UINT64_MAX),
                          std::clamp<std::uint64_t>(r.pnl_trigger->poll_seconds, 1, kLongestWait.count()));
  interval_ = smallest ? std::chrono::seconds(*smallest) : kPnlIdleInterval;

  std::vector<broker::Position> positions;
  for (auto venue : broker::enabled_platforms(settings)) {
    auto adapter = trading::adapter_for_platform(app, venue);
    if (!adapter) continue;
    auto fetched = co_await (*adapter)->fetch_positions();
    if (!fetched) continue;
    for (auto& p : *fetched) {
      p.platform = std::string(broker::platform_name(venue));
      positions.push_back(std::move(p));
    }
  }

  auto roi = trading::compute_perp_roi(positions);
  if (!roi) {
    using Reason = trading::PerpRoiFailure::Reason;
    switch (roi.error().reason) {
      case Reason::NoPositions:
        fired_.clear();
        break;
      case Reason::ZeroMargin:
        break;
      case Reason::IncompleteData:
        if (!incomplete_notice_sent_) {
          app::watcher_notify(app, "Perp PnL rules paused",
                              util::format("Incomplete margin/PnL data ({}); not evaluating ROI rules until resolved.",
                                           joined(roi.error().positions, ", ")),
                              "error");
          incomplete_notice_sent_ = true;
        }
        break;
    }
    co_return;
  }
  incomplete_notice_sent_ = false;
  const auto& snap = *roi;

  for (const Rule& rule : rules) {
    if (app::pause_flag()) break;  // paused mid-pass: nothing is closed
    if (!rule.pnl_trigger) continue;
    if (!pnl_condition_holds(*rule.pnl_trigger, snap.roi_pct)) {
      fired_.erase(rule.id);
      continue;
    }
    if (!fired_.insert(rule.id).second) continue;
    if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", false}});

    auto result = co_await close_all(app, positions);
    if (result.halted && result.closed == 0) {
      // Paused before anything was closed: the rule fires again once trading resumes.
      fired_.erase(rule.id);
      if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", true}});
      break;
    }
    if (result.closed == 0 && result.simulated > 0 && result.failures.empty()) {
      app::watcher_notify(app, util::format("DRY RUN: {}", rule.name),
                          util::format("Would close {} perp position(s) at ROI {}% (PnL ${} / margin ${:.2})",
                                       result.simulated, signed2(snap.roi_pct), signed2(snap.total_pnl_usd),
                                       snap.total_margin_usd),
                          "dry_run");
      (void)patch_rule(app, rule.id, Json{{"triggeredAt", util::now_ms()}});
      continue;
    }
    if (result.closed > 0) {
      std::string body = util::format("Closed {} perp position(s) at ROI {}%.", result.closed, signed2(snap.roi_pct));
      if (result.simulated > 0) body += util::format(" {} not sent (dry run).", result.simulated);
      if (result.halted) body += " Trading was paused before the rest were closed.";
      if (!result.failures.empty())
        body += util::format(" {} failed: {}", result.failures.size(), joined(result.failures, "; "));
      app::watcher_notify(app, util::format("Perps Closed: {}", rule.name), std::move(body),
                          result.failures.empty() ? "order" : "error");
      (void)patch_rule(app, rule.id, Json{{"triggeredAt", util::now_ms()}});
      co_return;  // the next pass sees what is left open
    }
    app::watcher_notify(app, "Close Failed", util::format("{}: {}", rule.name, joined(result.failures, "; ")), "error");
    fired_.erase(rule.id);
    if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", true}});
  }
}

boost::asio::awaitable<void> run_pnl_watcher(std::weak_ptr<app::Host> weak, Timing timing) {
  PnlWatcher watcher;
  while (true) {
    co_await sleep_for(timing, watcher.interval());
    if (app::pause_flag()) continue;
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    co_await guarded_pass("[pnl] ", watcher.pass(app));
    release_host(app);
  }
}

}  // namespace crest::watcher
