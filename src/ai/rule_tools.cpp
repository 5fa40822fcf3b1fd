#include "ai/rule_tools.h"

#include <cmath>

#include "ai/tool_inputs.h"
#include "ai/tool_support.h"
#include "broker/platform.h"
#include "commands/rules.h"
#include "json/number_text.h"
#include "portfolio/time_text.h"
#include "util/format.h"
#include "watcher/cron.h"
#include "watcher/rules_codec.h"
#include "watcher/store.h"

namespace crest::ai {

namespace {

constexpr std::string_view kStagedNote =
    "Saved INACTIVE. Show the user what it will do, end with \"Shall I place it?\", and call arm_rule with this "
    "rule_id only after they confirm.";
constexpr std::string_view kActiveNote = "Saved and active now; it places no order.";

template <class T>
Result<T> read_input(const Json& input) {
  auto r = json::from_value<T>(input);
  if (!r) return fail("invalid input: " + r.error());
  return r;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed)
    if (v == a) return true;
  return false;
}

Status not_empty(std::string_view what, std::string_view v) {
  if (v.empty()) return fail(util::format("{} must not be empty", what));
  return {};
}

// The tool's platform, else the focused one; a text naming no venue is refused.
Result<std::optional<std::string>> rule_platform(const ChatTurnContext& ctx, const std::optional<std::string>& p) {
  auto chosen = p ? p : ctx.focus;
  if (chosen && !broker::parse_platform(*chosen)) return fail(util::format("unknown platform: {}", *chosen));
  return chosen;
}

// A whole number of seconds or minutes, at least `min`; `fallback` when absent.
Result<std::uint64_t> whole(std::string_view what, const std::optional<double>& v, std::uint64_t fallback,
                            std::uint64_t min) {
  if (!v) return fallback;
  if (!std::isfinite(*v) || *v < static_cast<double>(min) || *v > 1e9)
    return fail(util::format("{} must be a whole number from {} to 1000000000", what, min));
  return static_cast<std::uint64_t>(std::llround(*v));
}

Status finite(std::string_view what, double v) {
  if (!std::isfinite(v)) return fail(util::format("{} must be a finite number", what));
  return {};
}

// Quantity or budget of an order that a rule places when it fires.
Status check_sizing(const std::optional<std::string>& mode, const std::optional<double>& quantity,
                    const std::optional<double>& budget, std::initializer_list<std::string_view> modes) {
  const std::string m = mode.value_or("fixed");
  if (!one_of(m, modes)) return fail(util::format("quantity_mode \"{}\" is not supported here", m));
  if (m == "fixed") {
    if (!quantity) return fail("a fixed quantity_mode needs a quantity");
    return positive("quantity", *quantity);
  }
  if (!budget) return fail(util::format("quantity_mode {} needs budget_value", m));
  return positive("budget_value", *budget);
}

watcher::Rule new_rule(std::string name, std::string type, bool active, bool one_shot,
                       std::optional<std::string> platform) {
  watcher::Rule r;
  r.id = portfolio::next_clock_id("rule_");
  r.name = std::move(name);
  r.type = std::move(type);
  r.active = active;
  r.one_shot = one_shot;
  r.createdAt = portfolio::now_rfc3339();
  r.platform = std::move(platform);
  return r;
}

// Stored through the rule command, which also captures a price baseline where one is needed.
boost::asio::awaitable<ToolOutcome> store(const ChatTurnContext& ctx, watcher::Rule rule) {
  OJson out = {{"rule_id", rule.id}, {"name", rule.name}, {"type", rule.type}, {"active", rule.active}};
  out["note"] = rule.active ? kActiveNote : kStagedNote;
  Json args = {{"rule", watcher::rule_to_json_value(rule)}};
  auto r = co_await commands::update_rule(ctx.app, std::move(args));
  if (!r) co_return tool_error(std::move(r.error()));
  ctx.turn->saved(rule.id);
  co_return tool_ok(json::dump_compact(out));
}

#define TRY_TOOL(expr)                                                               \
  do {                                                                               \
    if (auto st_ = (expr); !st_) co_return tool_error(std::move(st_.error()));       \
  } while (0)

#define STATUS_TRY(expr)                                   \
  do {                                                     \
    if (auto st_ = (expr); !st_) return fail(st_.error()); \
  } while (0)

// The event part shared by both event tools: name, window and price guard.
Status fill_event(watcher::Rule& rule, const EventRuleInput& in) {
  STATUS_TRY(not_empty("event_name", in.event_name));
  watcher::EventTrigger ev{in.event_name, in.event_condition_value, in.window_start, std::nullopt};
  if (in.window_start) {
    if (!json::parse_rfc3339_ms(*in.window_start))
      return fail("window_start must be an ISO 8601 date-time with a timezone offset, e.g. 2026-01-28T14:00:00-05:00");
    auto minutes = whole("window_duration_minutes", in.window_duration_minutes, 60, 0);
    if (!minutes) return fail(minutes.error());
    ev.window_duration_minutes = *minutes;
  } else if (in.window_duration_minutes) {
    auto minutes = whole("window_duration_minutes", in.window_duration_minutes, 60, 0);
    if (!minutes) return fail(minutes.error());
    ev.window_duration_minutes = *minutes;
  }
  rule.event = std::move(ev);
  const int guard_fields = in.price_guard_asset.has_value() + in.price_guard_condition.has_value() +
                           in.price_guard_value.has_value();
  if (guard_fields == 3) {
    if (!one_of(*in.price_guard_condition, {"price_above", "price_below"}))
      return fail("price_guard_condition must be \"price_above\" or \"price_below\"");
    STATUS_TRY(positive("price_guard_value", *in.price_guard_value));
    STATUS_TRY(not_empty("price_guard_asset", *in.price_guard_asset));
    rule.price_guard = watcher::PriceGuard{*in.price_guard_asset, *in.price_guard_condition, *in.price_guard_value};
  } else if (guard_fields != 0) {
    return fail("a price guard needs price_guard_asset, price_guard_condition and price_guard_value together");
  }
  return {};
}

}  // namespace

boost::asio::awaitable<ToolOutcome> save_event_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<EventRuleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  if (!in->action_side) co_return tool_error("invalid input: missing field `action_side`");
  if (!in->action_currency_pair) co_return tool_error("invalid input: missing field `action_currency_pair`");
  TRY_TOOL(not_empty("name", in->name));
  auto platform = rule_platform(ctx, in->platform);
  if (!platform) co_return tool_error(std::move(platform.error()));
  auto side = order_side(*in->action_side);
  if (!side) co_return tool_error(std::move(side.error()));
  auto type = order_type(in->action_order_type);
  if (!type) co_return tool_error(std::move(type.error()));
  TRY_TOOL(not_empty("action_currency_pair", *in->action_currency_pair));
  TRY_TOOL(check_sizing(in->quantity_mode, in->action_quantity, in->budget_value,
                        {"fixed", "balance_pct_usd", "fixed_usd", "balance_pct_asset"}));

  auto rule = new_rule(in->name, "event_trigger", false, in->one_shot.value_or(true), std::move(*platform));
  TRY_TOOL(fill_event(rule, *in));
  watcher::Action a;
  a.type = "place_order";
  a.side = std::move(*side);
  a.currency_pair = in->action_currency_pair;
  a.order_type = std::move(*type);
  a.quantity = in->action_quantity;
  a.quantity_mode = in->quantity_mode;
  a.budget_value = in->budget_value;
  a.budget_asset = in->budget_asset;
  rule.action = std::move(a);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> save_event_rebalance_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<EventRuleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  if (!in->rebalance_template) co_return tool_error("invalid input: missing field `rebalance_template`");
  TRY_TOOL(not_empty("name", in->name));
  auto tpl = find_template(ctx.app, *in->rebalance_template);
  if (!tpl) co_return tool_error(std::move(tpl.error()));
  auto rule = new_rule(in->name, "event_trigger", false, in->one_shot.value_or(true), std::nullopt);
  TRY_TOOL(fill_event(rule, *in));
  watcher::Action a;
  a.type = "rebalance";
  a.template_id = tpl->id;
  rule.action = std::move(a);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> save_pnl_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<PnlRuleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  TRY_TOOL(not_empty("name", in->name));
  if (!one_of(in->condition, {"roi_above", "roi_below"}))
    co_return tool_error("condition must be \"roi_above\" or \"roi_below\"");
  TRY_TOOL(finite("value", in->value));
  auto poll = whole("poll_seconds", in->poll_seconds, watcher::kDefaultPnlPollSeconds, 1);
  if (!poll) co_return tool_error(std::move(poll.error()));
  auto rule = new_rule(in->name, "pnl_trigger", false, in->one_shot.value_or(true), std::nullopt);
  watcher::PnLTrigger t;
  t.condition = in->condition;
  t.value = in->value;
  t.poll_seconds = *poll;
  rule.pnl_trigger = std::move(t);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> save_spread_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<SpreadRuleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  TRY_TOOL(not_empty("name", in->name));
  TRY_TOOL(not_empty("pair", in->pair));
  if (!one_of(in->condition, {"ask_lt_bid", "spread_pct_below", "spread_pct_above", "cross_pair_arb"}))
    co_return tool_error("condition must be one of \"ask_lt_bid\", \"spread_pct_below\", \"spread_pct_above\", \"cross_pair_arb\"");
  if (in->condition.starts_with("spread_pct") && !in->condition_value)
    co_return tool_error(util::format("{} needs condition_value", in->condition));
  if (in->condition_value) TRY_TOOL(finite("condition_value", *in->condition_value));
  if (in->condition == "cross_pair_arb" && !in->pair_b && !in->platform_b)
    co_return tool_error("cross_pair_arb needs pair_b or platform_b");
  auto platform = rule_platform(ctx, in->platform);
  if (!platform) co_return tool_error(std::move(platform.error()));
  if (in->platform_b && !broker::parse_platform(*in->platform_b))
    co_return tool_error(util::format("unknown platform: {}", *in->platform_b));
  auto poll = whole("poll_seconds", in->poll_seconds, watcher::kDefaultSpreadPollSeconds, 1);
  if (!poll) co_return tool_error(std::move(poll.error()));
  auto cooldown = whole("cooldown_seconds", in->cooldown_seconds, watcher::kDefaultSpreadCooldownSeconds, 0);
  if (!cooldown) co_return tool_error(std::move(cooldown.error()));
  const bool alert_only = in->alert_only.value_or(false);

  std::vector<watcher::Action> orders;
  if (!alert_only) {
    if (!in->orders || in->orders->empty()) co_return tool_error("a spread rule that trades needs orders (or alert_only=true)");
    for (std::size_t i = 0; i < in->orders->size(); ++i) {
      const auto& leg = (*in->orders)[i];
      const auto where = util::format("order {}: ", i + 1);
      auto side = order_side(leg.side);
      if (!side) co_return tool_error(where + side.error());
      auto type = order_type(leg.order_type);
      if (!type) co_return tool_error(where + type.error());
      if (leg.currency_pair.empty()) co_return tool_error(where + "currency_pair must not be empty");
      if (auto st = check_sizing(leg.quantity_mode, leg.quantity, leg.budget_value, {"fixed", "balance_pct_usd", "fixed_usd"}); !st)
        co_return tool_error(where + st.error());
      if (*type == "limit" && !leg.price) co_return tool_error(where + "a limit order needs a price");
      watcher::Action a;
      a.type = "place_order";
      a.side = std::move(*side);
      a.currency_pair = leg.currency_pair;
      a.order_type = std::move(*type);
      a.quantity = leg.quantity;
      a.price = leg.price;
      a.quantity_mode = leg.quantity_mode;
      a.budget_value = leg.budget_value;
      orders.push_back(std::move(a));
    }
  }
  auto rule = new_rule(in->name, "spread_trigger", alert_only, in->one_shot.value_or(false), std::move(*platform));
  watcher::SpreadTrigger s;
  s.pair = in->pair;
  s.pair_b = in->pair_b;
  s.platform_b = in->platform_b;
  s.condition = in->condition;
  s.condition_value = in->condition_value;
  s.alert_only = alert_only;
  s.poll_seconds = *poll;
  s.cooldown_seconds = *cooldown;
  rule.spread = std::move(s);
  if (!orders.empty()) rule.orders = std::move(orders);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> save_schedule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<ScheduleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  TRY_TOOL(not_empty("name", in->name));
  if (auto cron = watcher::parse_cron(in->cron_expression); !cron) co_return tool_error(std::move(cron.error()));
  if (!one_of(in->action_type, {"place_order", "log_balances", "cancel_all_open"}))
    co_return tool_error("action_type must be one of \"place_order\", \"log_balances\", \"cancel_all_open\"");
  auto platform = rule_platform(ctx, in->platform);
  if (!platform) co_return tool_error(std::move(platform.error()));
  watcher::Action a;
  a.type = in->action_type;
  const bool places = in->action_type == "place_order";
  if (places) {
    if (!in->action_side) co_return tool_error("place_order needs action_side");
    if (!in->action_currency_pair || in->action_currency_pair->empty())
      co_return tool_error("place_order needs action_currency_pair");
    if (!in->action_quantity) co_return tool_error("place_order needs action_quantity");
    TRY_TOOL(positive("action_quantity", *in->action_quantity));
    auto side = order_side(*in->action_side);
    if (!side) co_return tool_error(std::move(side.error()));
    auto type = order_type(in->action_order_type);
    if (!type) co_return tool_error(std::move(type.error()));
    if (*type == "limit") co_return tool_error("a scheduled order has no price field: use a market order");
    a.side = std::move(*side);
    a.currency_pair = in->action_currency_pair;
    a.order_type = std::move(*type);
    a.quantity = in->action_quantity;
  }
  auto rule = new_rule(in->name, "schedule_trigger", !places, in->one_shot.value_or(false), std::move(*platform));
  rule.schedule = watcher::Schedule{in->cron_expression, in->description};
  rule.action = std::move(a);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> save_price_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<PriceRuleInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  TRY_TOOL(not_empty("name", in->name));
  TRY_TOOL(not_empty("trigger_asset", in->trigger_asset));
  if (!one_of(in->trigger_condition, {"price_above", "price_below", "change_pct_up", "change_pct_down", "change_pct_any"}))
    co_return tool_error("trigger_condition must be one of \"price_above\", \"price_below\", \"change_pct_up\", "
                         "\"change_pct_down\", \"change_pct_any\"");
  TRY_TOOL(positive("trigger_value", in->trigger_value));
  const std::string action_type = in->action_type.value_or("place_order");
  if (!one_of(action_type, {"place_order", "notify"}))
    co_return tool_error("action_type must be \"place_order\" or \"notify\"");
  auto platform = rule_platform(ctx, in->platform);
  if (!platform) co_return tool_error(std::move(platform.error()));

  const bool places = action_type == "place_order";
  watcher::Action a;
  a.type = action_type;
  if (places) {
    if (!in->action_side) co_return tool_error("action_type=place_order needs action_side");
    if (!in->action_currency_pair || in->action_currency_pair->empty())
      co_return tool_error("action_type=place_order needs action_currency_pair");
    auto side = order_side(*in->action_side);
    if (!side) co_return tool_error(std::move(side.error()));
    auto type = order_type(in->action_order_type);
    if (!type) co_return tool_error(std::move(type.error()));
    if (*type == "limit" && !in->action_price) co_return tool_error("a limit order needs action_price");
    if (in->action_price) TRY_TOOL(positive("action_price", *in->action_price));
    TRY_TOOL(check_sizing(in->quantity_mode, in->action_quantity, in->budget_value,
                          {"fixed", "balance_pct_usd", "fixed_usd", "balance_pct_asset"}));
    a.side = std::move(*side);
    a.currency_pair = in->action_currency_pair;
    a.order_type = std::move(*type);
    a.quantity = in->action_quantity;
    a.price = in->action_price;
    a.quantity_mode = in->quantity_mode;
    a.budget_value = in->budget_value;
    a.budget_asset = in->budget_asset;
  }
  auto rule = new_rule(in->name, "price_trigger", !places, in->one_shot.value_or(!places), std::move(*platform));
  rule.trigger = watcher::PriceTrigger{in->trigger_asset, in->trigger_condition, in->trigger_value, std::nullopt,
                                       std::nullopt};
  rule.action = std::move(a);
  co_return co_await store(ctx, std::move(rule));
}

boost::asio::awaitable<ToolOutcome> arm_rule(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<ArmInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  auto rules = watcher::load_rules();
  if (!rules) co_return tool_error(std::move(rules.error()));
  const watcher::Rule* found = nullptr;
  for (const auto& r : *rules)
    if (r.id == in->rule_id) found = &r;
  if (!found) co_return tool_error(util::format("No rule with id {}. Call list_rules to see the current rules.", in->rule_id));
  OJson out = {{"rule_id", found->id}, {"name", found->name}, {"active", true}};
  if (!found->active) {
    Json args = {{"id", in->rule_id}, {"active", true}};
    if (auto r = commands::toggle_rule(ctx.app, args); !r) co_return tool_error(std::move(r.error()));
  } else {
    out["note"] = "It was already active.";
  }
  co_return tool_ok(json::dump_compact(out));
}

ToolOutcome list_rules(const Json&) {
  auto rules = watcher::load_rules();
  if (!rules) return tool_error(std::move(rules.error()));
  std::string out = "[";
  for (const auto& r : *rules) {
    if (out.size() > 1) out += ',';
    out += json::to_compact(watcher::summarize(r));
  }
  out += ']';
  return tool_ok(std::move(out));
}

}  // namespace crest::ai
