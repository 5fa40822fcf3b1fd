#include "watcher/event.h"

#include <cmath>
#include <limits>
#include <vector>

#include "app/credentials.h"
#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/text_case.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "portfolio/plan.h"
#include "portfolio/runner.h"
#include "portfolio/snapshot.h"
#include "trading/frame.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/utf8.h"
#include "watcher/executor.h"
#include "watcher/store.h"
#include "watcher/tasks.h"
#include "watcher/venue_choice.h"

namespace crest::watcher {

namespace {

bool guard_passes(const PriceGuard& g, double ask) {
  if (g.condition == "price_above") return ask >= g.value;
  if (g.condition == "price_below") return ask <= g.value;
  return true;
}

std::string spaced(std::string text) {
  for (auto& c : text)
    if (c == '_') c = ' ';
  return text;
}

void mark_fired(const app::AppHandle& app, const std::string& id) {
  (void)patch_rule(app, id, Json{{"triggeredAt", util::now_ms()}});
}

void deactivate_one_shot(const app::AppHandle& app, const Rule& rule) {
  if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", false}});
}

}  // namespace

bool in_event_window(const EventTrigger& event, std::chrono::system_clock::time_point now) {
  if (!event.window_start || !event.window_duration_minutes) return false;
  auto start = json::parse_rfc3339_ms(*event.window_start);
  if (!start) return false;
  const auto minutes = *event.window_duration_minutes;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (minutes > static_cast<std::uint64_t>(kMax / 60000)) return false;
  const auto span = static_cast<std::int64_t>(minutes) * 60000;
  if (*start > kMax - span) return false;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return *start <= now_ms && now_ms <= *start + span;
}

Result<std::optional<Json>> extract_json_object(std::string_view text) {
  const auto open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  json::TextReader r(text.substr(open, close - open + 1));
  r.refuse_repeated_keys();
  Json v;
  auto st = r.check_encoding();
  if (st) st = r.value(v);
  if (st) st = r.finish();
  if (st) return std::optional<Json>(std::move(v));
  // The only fault of form a plain value can have is a key named twice.
  if (r.shape_fault()) return fail(std::move(st.error()));
  return std::nullopt;
}

std::string event_question(const EventTrigger& event) {
  return util::format(
      "Has there been a \"{}\" announcement or release in the last 30 minutes? If yes, what was the outcome? "
      "Specifically, was the outcome \"{}\"? Reply with ONLY a JSON object like: {{\"detected\": true, \"outcome\": "
      "\"<short outcome>\", \"outcome_matches\": true, \"summary\": \"<one-line summary>\"}} or {{\"detected\": true, "
      "\"outcome\": \"<short outcome>\", \"outcome_matches\": false, \"summary\": \"<one-line summary>\"}} or "
      "{{\"detected\": false}}. \"outcome_matches\" is true only when the outcome was \"{}\". No other text.",
      event.name, event.condition_value, event.condition_value);
}

boost::asio::awaitable<void> EventWatcher::pass(app::AppHandle app) {
  auto loaded = rules_snapshot();
  if (!loaded) co_return;
  const RuleList all = std::move(*loaded);  // held for the whole pass
  auto rules = filter_rules_by_type(*all, "event_trigger");
  std::erase_if(rules, [&](const Rule& r) { return fired_.contains(r.id); });
  if (rules.empty()) co_return;
  const auto instant = monotonic_now(timing_);
  const auto now = util::clock().now();
  std::erase_if(last_asked_, [&](const auto& entry) {
    for (const Rule& r : rules)
      if (r.id == entry.first) return false;
    return true;
  });
  for (const Rule& rule : rules) co_await evaluate(app, rule, instant, now);
}

boost::asio::awaitable<void> EventWatcher::evaluate(const app::AppHandle& app, const Rule& rule,
                                                    std::chrono::steady_clock::time_point instant,
                                                    std::chrono::system_clock::time_point now) {
  if (!rule.event) co_return;
  const auto& event = *rule.event;
  auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEventIdleInterval);
  if (event.window_start) {
    if (!in_event_window(event, now)) co_return;
    interval = kEventWindowInterval;
  }
  if (auto it = last_asked_.find(rule.id); it != last_asked_.end() && instant - it->second < interval) co_return;
  last_asked_[rule.id] = instant;  // a question that fails still counts as asked

  const auto settings = app::load_settings(app);
  auto provider = ai::parse_provider(settings.ai_provider);
  if (!provider) co_return;
  const std::string entry(ai::provider_id(*provider));
  auto key = app::keychain_get(entry);
  if (!key || !*key || (*key)->empty()) {
    app::watcher_notify(app, "Event rule skipped", util::format("{}: no AI key for {}", rule.name, entry), "info");
    co_return;
  }

  ai::ChatTurnContext ctx;
  ctx.app = app;
  ctx.api_key = std::move(**key);
  ctx.environment = settings.sfox_environment;
  ctx.trusted_sources = settings.trusted_sources;
  ctx.provider = *provider;
  ctx.read_only = true;  // a detection question can never place an order
  auto question = event_question(event);
  std::vector<ai::Message> no_history;
  // A turn that throws is this rule's failure only: the pass goes on with the next rule.
  Result<ai::ChatReply> reply = fail(std::string());
  try {
    reply = co_await chat_(std::move(question), std::move(no_history), std::move(ctx));
  } catch (const std::exception& e) {
    reply = fail(util::repair_utf8(e.what()));
  }
  if (!reply) {
    app::watcher_notify(app, "Event detection error", util::format("{}: {}", rule.name, reply.error()), "error");
    co_return;
  }

  auto read = extract_json_object(reply->text);
  if (!read) {
    app::watcher_notify(app, "Event detection error",
                        util::format("{}: the verdict was refused: {}", rule.name, read.error()), "error");
    co_return;
  }
  auto& verdict = *read;
  if (!verdict || !verdict->is_object()) co_return;
  auto detected = verdict->find("detected");
  if (detected == verdict->end() || !detected->is_boolean() || !detected->get<bool>()) co_return;
  std::string outcome;
  if (auto o = verdict->find("outcome"); o != verdict->end() && o->is_string()) outcome = o->get<std::string>();
  // The model's own answer to "was the outcome ...?" decides; the outcome text is for the notices only.
  auto matches = verdict->find("outcome_matches");
  if (matches == verdict->end() || !matches->is_boolean() || !matches->get<bool>()) {
    app::watcher_notify(app, "Event Detected — Outcome Mismatch",
                        util::format("{}: \"{}\" reported outcome \"{}\" but rule expects \"{}\".", rule.name,
                                     event.name, outcome, event.condition_value),
                        "info");
    co_return;
  }

  if (rule.price_guard) {
    const auto& guard = *rule.price_guard;
    FallbackVenue fallback(settings);
    auto venue = rule_venue(rule, fallback);
    if (!venue) co_return;
    auto adapter = trading::adapter_for_platform(app, *venue);
    if (!adapter) co_return;
    auto ticker = co_await (*adapter)->fetch_ticker(guard.asset);
    if (!ticker) co_return;
    if (!guard_passes(guard, ticker->ask)) {
      app::watcher_notify(app, "Event Detected — Price Guard Failed",
                          util::format("{}: {} at ${:.2} doesn't meet {} ${:.2}", rule.name,
                                       broker::unicode_upper(guard.asset), ticker->ask, spaced(guard.condition),
                                       guard.value),
                          "info");
      co_return;
    }
  }

  std::string summary = "(no summary)";
  if (auto s = verdict->find("summary"); s != verdict->end() && s->is_string()) summary = s->get<std::string>();
  app::watcher_notify(app, util::format("Event Detected: {}", rule.name), std::move(summary), "info");
  fired_.insert(rule.id);
  co_await act(app, rule);
}

boost::asio::awaitable<void> EventWatcher::act(const app::AppHandle& app, const Rule& rule) {
  if (!rule.action) co_return;
  if (rule.action->type == "rebalance") {
    co_await rebalance(app, rule);
    co_return;
  }
  const auto settings = app::load_settings(app);
  FallbackVenue fallback(settings);
  auto venue = rule_venue(rule, fallback);
  if (!venue) co_return;
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return;
  deactivate_one_shot(app, rule);
  std::optional<std::vector<app::NotificationHighlight>> no_highlights;
  auto fired = co_await execute_rule_action(std::move(no_highlights), app, **adapter, *venue, *rule.action, rule.name, 0);
  if (!fired) {
    app::watcher_notify(app, "Event Order Failed", util::format("{}: {}", rule.name, fired.error()), "error");
    co_return;
  }
  if (*fired) mark_fired(app, rule.id);
}

boost::asio::awaitable<void> EventWatcher::rebalance(const app::AppHandle& app, const Rule& rule) {
  deactivate_one_shot(app, rule);
  if (!rule.action->template_id) {
    app::watcher_notify(app, "Rebalance failed", util::format("{}: rule has no allocation template.", rule.name), "error");
    co_return;
  }
  const auto& template_id = *rule.action->template_id;
  std::optional<std::vector<std::string>> every_account;
  auto plans = co_await portfolio::compute_rebalance_plan(app, template_id, std::move(every_account));
  if (!plans) {
    app::watcher_notify(app, "Rebalance failed", util::format("{}: {}", rule.name, plans.error()), "error");
    co_return;
  }
  auto kept = portfolio::runnable_plans(std::move(*plans));
  const auto orders = portfolio::order_count(kept);
  if (kept.empty()) {
    app::watcher_notify(app, "Rebalance skipped", util::format("{}: every account is already within target.", rule.name),
                        "info");
    co_return;
  }
  const auto accounts = kept.size();
  auto session = portfolio::start_rebalance(app, template_id, std::move(kept), std::nullopt);
  if (!session) {
    app::watcher_notify(app, "Rebalance failed", util::format("{}: {}", rule.name, session.error()), "error");
    co_return;
  }
  app::watcher_notify(app, util::format("Rebalance started: {}", rule.name),
                      util::format("{} order(s) across {} account(s){} — session {}", orders, accounts,
                                   app::load_settings(app).dry_run ? " (DRY RUN)" : "", *session),
                      "order");
  mark_fired(app, rule.id);
}

boost::asio::awaitable<void> run_event_watcher(std::weak_ptr<app::Host> weak, Timing timing) {
  EventWatcher watcher(ai::route_chat, timing);
  while (true) {
    co_await sleep_for(timing, kEventTick);
    if (app::pause_flag()) continue;
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    co_await guarded_pass("[event] ", watcher.pass(app));
    release_host(app);
  }
}

}  // namespace crest::watcher
