#pragma once
// The rule records. Vocabulary fields (types, conditions, sides, venues, scopes) are free text: they are
// stored and written back unchanged, and each user acts only on the values it knows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace crest::watcher {

// What a rule does when it fires ("place_order", "notify", "log_balances", "cancel_all_open", "rebalance").
struct Action {
  std::string type;
  std::optional<std::string> side;
  std::optional<std::string> currency_pair;
  std::optional<std::string> order_type;  // "market" when absent
  std::optional<double> quantity;
  std::optional<double> price;
  std::optional<std::string> quantity_mode;  // "fixed" when absent; reading does not fill it in
  std::optional<double> budget_value;
  std::optional<std::string> budget_asset;
  std::optional<std::string> platform;
  std::optional<std::string> template_id;
  bool operator==(const Action&) const = default;
};

// The condition of a "price_trigger" rule.
struct PriceTrigger {
  std::string asset;
  std::string condition;  // price_above, price_below, change_pct_up, change_pct_down, change_pct_any
  double value = 0;
  std::optional<double> baseline_price;
  std::optional<std::int64_t> baseline_set_at;
  bool operator==(const PriceTrigger&) const = default;
};

// An extra price condition of an event rule.
struct PriceGuard {
  std::string asset;
  std::string condition;
  double value = 0;
  bool operator==(const PriceGuard&) const = default;
};

inline constexpr std::uint64_t kDefaultSpreadPollSeconds = 10;
inline constexpr std::uint64_t kDefaultSpreadCooldownSeconds = 60;

struct SpreadTrigger {
  std::string pair;
  std::optional<std::string> pair_b;
  std::optional<std::string> platform_b;
  std::string condition;  // spread_pct_above, spread_pct_below, ask_lt_bid, cross_pair_arb
  std::optional<double> condition_value;
  bool alert_only = false;
  std::uint64_t poll_seconds = kDefaultSpreadPollSeconds;
  std::uint64_t cooldown_seconds = kDefaultSpreadCooldownSeconds;
  bool operator==(const SpreadTrigger&) const = default;
};

inline constexpr std::uint64_t kDefaultPnlPollSeconds = 5;
std::string default_pnl_scope();  // "all_perps"

struct PnLTrigger {
  std::string condition;  // roi_above, roi_below
  double value = 0;
  std::string scope = default_pnl_scope();
  std::uint64_t poll_seconds = kDefaultPnlPollSeconds;
  bool operator==(const PnLTrigger&) const = default;
};

struct Schedule {
  std::string cron;
  std::string description;
  bool operator==(const Schedule&) const = default;
};

struct EventTrigger {
  std::string name;
  std::string condition_value;
  std::optional<std::string> window_start;  // RFC 3339, parsed only where used
  std::optional<std::uint64_t> window_duration_minutes;
  bool operator==(const EventTrigger&) const = default;
};

struct Rule {
  std::string id;
  std::string name;
  std::string type;  // price_trigger, schedule_trigger, spread_trigger, event_trigger, pnl_trigger
  bool active = false;
  bool one_shot = false;
  std::string createdAt;
  std::optional<std::string> platform;
  std::optional<PriceTrigger> trigger;
  std::optional<Schedule> schedule;
  std::optional<SpreadTrigger> spread;
  std::optional<EventTrigger> event;
  std::optional<PnLTrigger> pnl_trigger;
  std::optional<PriceGuard> price_guard;
  std::optional<Action> action;
  std::optional<std::vector<Action>> orders;
  std::optional<std::int64_t> triggeredAt;
  std::optional<double> lastTriggerPrice;
  std::optional<std::string> lastSpreadLog;  // detail of a spread rule's last firing
  bool operator==(const Rule&) const = default;
};

// A rule reduced for publication (bridge snapshot, sync document); only written.
struct RuleSummary {
  std::string id;
  std::string name;
  bool active = false;
  std::string type;
  std::int64_t updated_at = 0;  // triggeredAt, 0 when the rule never fired
  bool operator==(const RuleSummary&) const = default;
};
RuleSummary summarize(const Rule& r);
std::vector<RuleSummary> summarize(const std::vector<Rule>& rules);

// Reading: object or positional form; errors are the codec's texts, without a position.
Result<Rule> rule_from_json_value(const Json& v);
Result<Rule> rule_from_json_value(const OJson& v);
// The rules file: one JSON array of rules; errors carry line and column.
Result<std::vector<Rule>> rules_from_text(std::string_view text);

// Writing: object form, declaration order, absent optional fields left out.
std::string rule_to_compact(const Rule& r);
std::string rules_to_compact(const std::vector<Rule>& rules);
std::string rules_to_pretty(const std::vector<Rule>& rules);
Json rule_to_json_value(const Rule& r);  // keys in ascending order
std::vector<Json> rules_to_json_values(const std::vector<Rule>& rules);
OJson rule_to_ojson(const Rule& r);  // keys in declaration order, for ordered documents

// Whether carrying out an action can place an order: every type but "notify" and the schedule's
// "log_balances" and "cancel_all_open", which the executor never turns into an order.
bool action_places_orders(const Action& a);
// Whether a rule can place an order when it fires: an action or leg that does, or a profit-and-loss rule,
// which closes positions.
bool rule_places_orders(const Rule& r);

// Whether a market symbol names a perpetual-futures instrument ("SWAP" or "PERP" in any case).
bool is_perp_symbol(std::string_view symbol);

}  // namespace crest::watcher
