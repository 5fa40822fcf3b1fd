#include "commands/rules.h"

#include <cmath>

#include "app/notify.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "broker/factory.h"
#include "broker/platform.h"
#include "util/clock.h"
#include "watcher/edit_order.h"
#include "watcher/store.h"

namespace crest::commands {

namespace {

bool is_change_condition(std::string_view c) {
  return c == "change_pct_up" || c == "change_pct_down" || c == "change_pct_any";
}

void changed(const app::AppHandle& app, std::string title, std::string body) {
  app::mark_sync_dirty();
  app::watcher_notify(app, std::move(title), std::move(body), "rule");
}

}  // namespace

std::string rule_display_name(std::string_view id) {
  auto rules = watcher::rules_snapshot();
  if (rules)
    for (const auto& r : **rules)
      if (r.id == id) return r.name.empty() ? std::string(id) : r.name;
  return std::string(id);
}

app::Reply list_rules(const app::AppHandle&, const Json&) {
  auto rules = watcher::rules_snapshot();
  if (!rules) return fail(rules.error());
  return watcher::rules_to_compact(**rules);
}

app::Reply delete_rule(const app::AppHandle& app, const Json& args) {
  const watcher::Arrival at;
  const std::string id = app::arg_string(args, "id");
  std::string name = rule_display_name(id);
  if (auto st = watcher::remove_rule(app, id, {}, {}, at); !st) return fail(st.error());
  changed(app, "Rule deleted", std::move(name));
  return app::reply_null();
}

app::Reply toggle_rule(const app::AppHandle& app, const Json& args) {
  const watcher::Arrival at;
  const std::string id = app::arg_string(args, "id");
  const bool active = app::arg_bool(args, "active");
  std::string name = rule_display_name(id);
  if (auto st = watcher::set_rule_active(app, id, active, at); !st) return fail(st.error());
  changed(app, active ? "Rule activated" : "Rule paused", std::move(name));
  return app::reply_null();
}

boost::asio::awaitable<void> capture_baseline(const app::AppHandle& app, watcher::Rule& rule) {
  if (rule.type != "price_trigger" || !rule.trigger) co_return;
  auto& trig = *rule.trigger;
  if (!is_change_condition(trig.condition) || trig.baseline_price) co_return;
  std::optional<broker::Platform> venue;
  if (rule.platform) venue = broker::parse_platform(*rule.platform);
  if (!venue) venue = broker::first_enabled_platform(app::load_settings(app));
  if (!venue) co_return;
  auto adapter = broker::build_adapter(app, *venue);
  if (!adapter) co_return;
  auto ticker = co_await (*adapter)->fetch_ticker(trig.asset);
  // No price (a venue answering 0) is no baseline: every later change would read as infinite.
  if (!ticker || !(ticker->ask > 0) || !std::isfinite(ticker->ask)) co_return;
  trig.baseline_price = ticker->ask;
  trig.baseline_set_at = util::now_ms();
}

void admit_update_rule(Json& args) {
  if (!args.is_object()) return;
  auto it = args.find("rule");
  if (it == args.end()) return;
  auto rule = watcher::rule_from_json_value(*it);
  if (rule) args[std::string(kEditTicket)] = watcher::Arrival{}.ticket;
}

boost::asio::awaitable<app::Reply> update_rule(app::AppHandle app, Json args) {
  auto rule = watcher::rule_from_json_value(args.at("rule"));
  if (!rule) co_return fail(rule.error());
  auto given = args.find(std::string(kEditTicket));
  const auto at = given != args.end() && given->is_number_unsigned() ? watcher::Arrival{given->get<std::uint64_t>()}
                                                                       : watcher::Arrival{};
  co_await capture_baseline(app, *rule);
  std::string name = rule->name;
  // Answered once the rule, or a newer edit of it, is on disk.
  if (auto st = watcher::upsert_rule(app, std::move(*rule), at); !st) co_return fail(st.error());
  changed(app, "Rule saved", std::move(name));
  co_return app::reply_null();
}

}  // namespace crest::commands
