// Rule routes: the device lists, creates, replaces, deletes and switches rules in the shared store.
#include <charconv>
#include <cstring>

#include "app/notify.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "bridge/pairing.h"
#include "bridge/routes.h"
#include "broker/platform.h"
#include "broker/text_case.h"
#include "crypto/crypto.h"
#include "trading/frame.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/rules_codec.h"
#include "watcher/store.h"

namespace crest::bridge {

namespace {

std::string new_rule_id() {
  std::uint32_t n = 0;
  if (auto b = crypto::random_bytes(sizeof n)) std::memcpy(&n, b->data(), sizeof n);
  char hex[8];
  auto end = std::to_chars(hex, hex + sizeof hex, n, 16).ptr;
  return util::format("m{}-{}", util::now_ms(), std::string_view(hex, end - hex));
}

bool is_change_condition(std::string_view c) {
  return c == "change_pct_up" || c == "change_pct_down" || c == "change_pct_any";
}

std::string id_reply(std::string_view id) {
  json::Writer w(false);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.end_object();
  return w.take();
}

constexpr std::string_view kPhoneCannotEdit = "This rule has settings the phone cannot edit; change it on the desktop.";

// Every order type but market needs a price.
bool priced(const std::optional<std::string>& order_type) {
  return broker::ascii_lower(order_type.value_or("market")) != "market";
}

// What the phone can state: a price rule with one order and nothing else.
bool phone_kind(const watcher::Rule& r) {
  return r.type == "price_trigger" && r.trigger && r.action && r.action->type == "place_order" && !r.schedule &&
         !r.spread && !r.event && !r.pnl_trigger && !r.orders;
}

// What a replacement keeps of the stored rule: its history, the baseline while the same asset and
// condition are watched, and what the phone cannot send: the price guard, the order type when the body
// names none, and the price of a priced order type while the same pair and type are traded. False when
// the stored rule is of a kind the phone cannot state, or would be left priced without a price, since
// it would then fail when it fires.
bool carry_over(watcher::Rule& rule, const watcher::Rule& stored, bool type_given) {
  if (!phone_kind(stored)) return false;
  rule.createdAt = stored.createdAt;
  rule.triggeredAt = stored.triggeredAt;
  rule.lastTriggerPrice = stored.lastTriggerPrice;
  if (rule.trigger && stored.trigger && rule.trigger->asset == stored.trigger->asset &&
      rule.trigger->condition == stored.trigger->condition) {
    rule.trigger->baseline_price = stored.trigger->baseline_price;
    rule.trigger->baseline_set_at = stored.trigger->baseline_set_at;
  }
  rule.price_guard = stored.price_guard;
  auto& a = rule.action;
  const auto& was = stored.action;
  if (!a) return true;
  if (!type_given) a->order_type = was ? was->order_type : std::nullopt;
  if (!priced(a->order_type)) return true;
  if (!was || !was->price || a->currency_pair != was->currency_pair ||
      broker::ascii_lower(*a->order_type) != broker::ascii_lower(was->order_type.value_or("market")))
    return false;
  a->price = was->price;
  return true;
}

}  // namespace

boost::asio::awaitable<void> capture_price_baseline(watcher::Rule& rule, app::AppHandle app) {
  if (!rule.trigger || !is_change_condition(rule.trigger->condition) || rule.trigger->baseline_price) co_return;
  const auto settings = app::load_settings(app);
  std::optional<broker::Platform> venue;
  if (rule.platform) venue = broker::parse_platform(*rule.platform);
  if (!venue) venue = broker::first_enabled_platform(settings);
  if (!venue) co_return;
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return;
  auto ticker = co_await (*adapter)->fetch_ticker(rule.trigger->asset);
  if (!ticker) co_return;
  rule.trigger->baseline_price = ticker->ask;
  rule.trigger->baseline_set_at = util::now_ms();
}

Route bridge_list_rules(app::AppHandle, const Request& req) {
  if (!request_authorised(req)) co_return unauthorized();
  auto rules = watcher::load_rules();
  co_return json_reply(watcher::rules_to_compact(rules ? *rules : std::vector<watcher::Rule>{}));
}

Route bridge_create_rule(app::AppHandle app, const Request& req, CreateRulePayload body) {
  if (!request_authorised(req)) co_return unauthorized();
  const watcher::Arrival at;
  auto rule = rule_from_payload(new_rule_id(), body);
  co_await capture_price_baseline(rule, app);
  const auto id = rule.id;
  const auto name = rule.name;
  if (auto st = watcher::upsert_rule(app, std::move(rule), at); !st) co_return text_reply(500, st.error());
  app::mark_sync_dirty();
  app::watcher_notify(app, "Rule saved", util::format("{} (mobile)", name), "rule");
  co_return json_reply(id_reply(id));
}

Route bridge_update_rule(app::AppHandle app, const Request& req, std::string id, CreateRulePayload body) {
  if (!request_authorised(req)) co_return unauthorized();
  // Its place among the edits is taken now, before the wait for a baseline price.
  const watcher::Arrival arrival;
  const bool type_given = body.action.order_type.has_value();
  const auto rule = rule_from_payload(id, body);
  // A first look on a copy decides whether a baseline must be fetched; what is carried over is taken
  // from the stored rule under the store's lock as it is written, so an edit made meanwhile is kept.
  auto probe = rule;
  bool stored = false;
  if (auto rules = watcher::load_rules())
    for (const auto& r : *rules)
      if (r.id == id) {
        if (!carry_over(probe, r, type_given)) co_return text_reply(409, std::string(kPhoneCannotEdit));
        stored = true;
        break;
      }
  if (!stored && priced(rule.action->order_type)) co_return text_reply(409, std::string(kPhoneCannotEdit));
  std::optional<double> fresh;
  std::optional<std::int64_t> fresh_at;
  if (probe.trigger && !probe.trigger->baseline_price) {
    co_await capture_price_baseline(probe, app);
    fresh = probe.trigger->baseline_price;
    fresh_at = probe.trigger->baseline_set_at;
  }
  auto with_fresh_baseline = [&](watcher::Rule& r) {
    if (r.trigger && !r.trigger->baseline_price && fresh) {
      r.trigger->baseline_price = fresh;
      r.trigger->baseline_set_at = fresh_at;
    }
  };
  bool found = false, refused = false;
  auto land = [&](watcher::Rule& at) {
    found = true;
    auto next = rule;
    if (!carry_over(next, at, type_given)) {
      refused = true;  // the stored rule stays as it is
      return false;
    }
    with_fresh_baseline(next);
    at = std::move(next);
    return true;
  };
  if (auto st = watcher::patch_rule(app, id, Json::object(), land, arrival); !st) co_return text_reply(500, st.error());
  if (!found) {
    // A new rule (or one deleted meanwhile) is written as the phone sent it, so it cannot be priced.
    if (priced(rule.action->order_type)) co_return text_reply(409, std::string(kPhoneCannotEdit));
    auto fresh_rule = rule;
    with_fresh_baseline(fresh_rule);
    if (auto st = watcher::upsert_rule(app, std::move(fresh_rule), arrival); !st) co_return text_reply(500, st.error());
  }
  if (refused) co_return text_reply(409, std::string(kPhoneCannotEdit));
  app::mark_sync_dirty();
  app::watcher_notify(app, "Rule saved", util::format("{} (mobile)", rule.name), "rule");
  co_return json_reply(id_reply(id));
}

Route bridge_delete_rule(app::AppHandle app, const Request& req, std::string id) {
  if (!request_authorised(req)) co_return unauthorized();
  const watcher::Arrival at;
  bool found = false;
  if (auto rules = watcher::load_rules())
    for (const auto& r : *rules) found = found || r.id == id;
  if (!found) co_return text_reply(404, util::format("Rule not found: {}", id));
  if (auto st = watcher::remove_rule(app, id, {}, {}, at); !st) co_return text_reply(500, st.error());
  app::mark_sync_dirty();
  app::watcher_notify(app, "Rule deleted", util::format("{} (mobile)", id), "rule");
  co_return json_reply(id_reply(id));
}

Route bridge_toggle_rule(app::AppHandle app, const Request& req, std::string id, TogglePayload body) {
  if (!request_authorised(req)) co_return unauthorized();
  const watcher::Arrival at;
  std::optional<std::string> name;
  if (auto rules = watcher::load_rules())
    for (const auto& r : *rules)
      if (r.id == id) {
        name = r.name;
        break;
      }
  if (!name) co_return text_reply(404, util::format("Rule not found: {}", id));
  if (auto st = watcher::set_rule_active(app, id, body.active, at); !st) co_return text_reply(500, st.error());
  app::watcher_notify(app, body.active ? "Rule activated" : "Rule paused", util::format("{} (mobile)", *name), "rule");
  json::Writer w(false);
  w.begin_object();
  w.key("active");
  w.boolean(body.active);
  w.key("id");
  w.string(id);
  w.end_object();
  co_return json_reply(w.take());
}

}  // namespace crest::bridge
