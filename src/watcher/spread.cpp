#include "watcher/spread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <unordered_set>

#include "app/pause.h"
#include "broker/text_case.h"
#include "json/number_text.h"
#include "trading/frame.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/executor.h"
#include "watcher/store.h"
#include "watcher/tasks.h"
#include "watcher/venue_choice.h"

namespace crest::watcher {

namespace {

using Clock = std::chrono::steady_clock;

// At most one adapter per venue, built on first use; a failed build is remembered too.
class AdapterCache {
 public:
  explicit AdapterCache(const app::AppHandle& app) : app_(app) {}
  const Result<broker::BrokerPtr>& get(broker::Platform p) {
    auto& slot = slots_[static_cast<std::size_t>(p)];
    if (!slot) slot = trading::adapter_for_platform(app_, p);
    return *slot;
  }

 private:
  const app::AppHandle& app_;
  std::array<std::optional<Result<broker::BrokerPtr>>, broker::kAllPlatforms.size()> slots_;
};

std::uint64_t whole_seconds(Clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::string optional_number_text(const std::optional<double>& v) {
  if (!v) return "None";
  std::string text = json::number_text(*v);
  if (std::isfinite(*v) && text.find('.') == std::string::npos) text += ".0";
  return "Some(" + text + ")";
}

boost::asio::awaitable<Result<SpreadEvaluation>> evaluate_spread(const SpreadTrigger& t, broker::Broker& first,
                                                                 broker::Broker* second) {
  auto book_a = co_await first.fetch_order_book(t.pair);
  if (!book_a) co_return fail(book_a.error());
  const bool perp_a = is_perp_symbol(t.pair);
  const double threshold = t.condition_value.value_or(0);
  const std::string threshold_text = json::number_text(threshold);

  SpreadEvaluation out;
  auto single_book_highlights = [&] {
    if (book_a->best_ask) out.highlights.push_back({"ask", *book_a->best_ask, false, perp_a});
    if (book_a->best_bid) out.highlights.push_back({"bid", *book_a->best_bid, false, perp_a});
  };
  if (t.condition == "spread_pct_above" || t.condition == "spread_pct_below") {
    const bool above = t.condition == "spread_pct_above";
    const auto& pct = book_a->spread_pct;
    out.holds = pct && (above ? *pct > threshold : *pct < threshold);
    out.detail = util::format("spread_pct={}% threshold{}{}%", optional_number_text(pct), above ? ">" : "<",
                              threshold_text);
    single_book_highlights();
    co_return out;
  }
  if (t.condition == "ask_lt_bid") {
    out.holds = book_a->best_bid && book_a->best_ask && *book_a->best_bid > *book_a->best_ask;
    out.detail = util::format("ask={} bid={} spread={}", optional_number_text(book_a->best_ask),
                              optional_number_text(book_a->best_bid), optional_number_text(book_a->spread));
    single_book_highlights();
    co_return out;
  }
  if (t.condition == "cross_pair_arb") {
    if (!t.pair_b) co_return fail("cross_pair_arb needs pair_b");
    broker::Broker& venue_b = second ? *second : first;
    auto book_b = co_await venue_b.fetch_order_book(*t.pair_b);
    if (!book_b) co_return fail(book_b.error());
    const bool usable = book_a->best_bid && book_b->best_ask && *book_b->best_ask > 0;
    std::string margin_text = "n/a";
    if (usable) {
      const double margin = (*book_a->best_bid - *book_b->best_ask) / *book_b->best_ask * 100;
      out.holds = margin >= threshold;
      margin_text = util::format("{:.4}%", margin);
    }
    out.detail = util::format("{} bid={} vs {} ask={} → arb margin {} (≥{}%)", t.pair,
                              optional_number_text(book_a->best_bid), *t.pair_b, optional_number_text(book_b->best_ask),
                              margin_text, threshold_text);
    if (book_a->best_bid) out.highlights.push_back({"bid", *book_a->best_bid, false, perp_a});
    if (book_b->best_ask) out.highlights.push_back({"ask", *book_b->best_ask, true, is_perp_symbol(*t.pair_b)});
    co_return out;
  }
  co_return fail(util::format("unknown spread condition: {}", t.condition));
}

boost::asio::awaitable<bool> SpreadWatcher::pass(app::AppHandle app) {
  auto loaded = rules_snapshot();
  if (!loaded) co_return true;
  const RuleList all = std::move(*loaded);  // held for the whole pass
  auto rules = filter_rules_by_type(*all, "spread_trigger");
  if (rules.empty()) {
    last_eval_.clear();
    last_fire_.clear();
    co_return false;
  }
  std::unordered_set<std::string> ids;
  for (const Rule& r : rules) ids.insert(r.id);
  std::erase_if(last_eval_, [&](const auto& kv) { return !ids.contains(kv.first); });
  std::erase_if(last_fire_, [&](const auto& kv) { return !ids.contains(kv.first); });

  const auto settings = app::load_settings(app);
  FallbackVenue fallback(settings);
  AdapterCache adapters(app);
  for (const Rule& rule : rules) {
    if (app::pause_flag()) break;  // paused mid-pass: nothing more is evaluated or placed
    auto venue = rule_venue(rule, fallback);
    if (!venue) continue;
    const auto& adapter = adapters.get(*venue);
    if (!adapter || !rule.spread) continue;
    const SpreadTrigger& trigger = *rule.spread;

    const auto now = monotonic_now(timing_);
    if (auto it = last_eval_.find(rule.id); it != last_eval_.end() && whole_seconds(now - it->second) < trigger.poll_seconds)
      continue;
    last_eval_[rule.id] = now;
    // A cooldown of 0 still leaves a second between firings, so no rule fires twice in one poll period.
    const std::uint64_t cooldown = std::max<std::uint64_t>(trigger.cooldown_seconds, 1);
    if (auto it = last_fire_.find(rule.id); it != last_fire_.end() && whole_seconds(now - it->second) < cooldown)
      continue;

    broker::BrokerPtr second;
    if (trigger.condition == "cross_pair_arb" && trigger.platform_b)
      if (auto pb = broker::parse_platform(*trigger.platform_b))
        if (auto built = trading::adapter_for_platform(app, *pb)) second = std::move(*built);

    auto eval = co_await evaluate_spread(trigger, **adapter, second.get());
    if (!eval) {
      app::watcher_notify(app, "Spread rule error", util::format("{}: {}", rule.name, eval.error()), "error");
      continue;
    }
    if (!eval->holds) continue;
    co_await fire(app, settings, rule, *venue, *eval, now);
  }
  co_return true;
}

boost::asio::awaitable<void> SpreadWatcher::fire(const app::AppHandle& app, const app::AppSettings& settings,
                                                 const Rule& rule, broker::Platform venue,
                                                 const SpreadEvaluation& eval, Clock::time_point at) {
  last_fire_[rule.id] = at;
  if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", false}});

  const std::string venue_name(broker::platform_name(venue));
  std::vector<app::NotificationHighlight> highlights;
  for (const auto& c : eval.highlights) {
    app::NotificationHighlight h;
    h.platform = c.second_book && rule.spread->platform_b ? *rule.spread->platform_b : venue_name;
    h.side = c.side;
    h.price = c.price;
    h.is_perp = c.is_perp;
    highlights.push_back(std::move(h));
  }

  if (rule.spread->alert_only) {
    app::watcher_notify(app, util::format("Arb Alert: {}", rule.name), eval.detail, "alert", std::move(highlights));
  } else if (rule.orders && !rule.orders->empty()) {
    FallbackVenue fallback(settings);
    AdapterCache leg_adapters(app);
    int placed = 0, failed = 0, simulated = 0;
    for (const Action& leg : *rule.orders) {
      auto leg_venue = choose_venue({&leg.platform, &rule.platform}, fallback);
      if (!leg_venue) {
        app::watcher_notify(app, util::format("Spread leg failed: {}", rule.name), "No venue to route this leg through.",
                            "error");
        ++failed;
        continue;
      }
      const std::string leg_text = util::format("{} {} on {}", leg.side ? broker::unicode_upper(*leg.side) : "?",
                                                leg.currency_pair.value_or("?"), broker::platform_name(*leg_venue));
      if (app::pause_flag()) {
        app::watcher_notify(app, util::format("Spread leg failed: {}", rule.name),
                            util::format("{} — trading is paused; the leg was not placed", leg_text), "error");
        ++failed;
        continue;
      }
      const auto& adapter = leg_adapters.get(*leg_venue);
      if (!adapter) {
        app::watcher_notify(app, "Spread leg error", util::format("{}: {}", rule.name, adapter.error()), "error");
        ++failed;
        continue;
      }
      auto outcome = co_await execute_rule_action(std::nullopt, app, **adapter, *leg_venue, leg, rule.name, 0);
      if (outcome && *outcome) {
        ++placed;
        simulated += outcome->dry_run;
        continue;
      }
      ++failed;
      if (outcome) continue;  // refused by the order cap, already reported
      app::watcher_notify(app, util::format("Spread leg failed: {}", rule.name),
                          util::format("{} — {}", leg_text, outcome.error()), "error");
      std::cerr << util::format("[spread] leg failed ({}): {} — {}\n", rule.name, leg_text, outcome.error());
    }
    // Each leg read dry run at its send; the summary says what they read.
    std::string title = simulated > 0 ? util::format("DRY RUN: {}", rule.name)
                                         : util::format("Spread Rule Executed: {}", rule.name);
    std::string suffix = failed > 0 ? util::format(", {} failed", failed) : "";
    app::watcher_notify(app, std::move(title), util::format("{} → {} order(s) placed{}", eval.detail, placed, suffix),
                        failed == 0 ? "order" : "error", std::move(highlights));
  }
  (void)patch_rule(app, rule.id, Json{{"triggeredAt", util::now_ms()}, {"lastSpreadLog", eval.detail}});
}

namespace {

// `active` is left true when the pass throws, so a failing pass never lengthens the wait.
boost::asio::awaitable<void> pass_noting_activity(SpreadWatcher& watcher, app::AppHandle app, bool& active) {
  active = co_await watcher.pass(std::move(app));
}

}  // namespace

boost::asio::awaitable<void> run_spread_watcher(std::weak_ptr<app::Host> weak, Timing timing) {
  SpreadWatcher watcher(timing);
  while (true) {
    co_await sleep_for(timing, kSpreadPassWait);
    if (app::pause_flag()) continue;
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    bool active = true;
    co_await guarded_pass("[spread] ", pass_noting_activity(watcher, app, active));
    release_host(app);
    if (!active) co_await sleep_for(timing, kSpreadIdleExtraWait);
  }
}

}  // namespace crest::watcher
