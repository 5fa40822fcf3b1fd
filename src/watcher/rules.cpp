#include "watcher/rules.h"

#include "broker/text_case.h"
#include "json/fast_text.h"
#include "watcher/rules_codec.h"

namespace crest::watcher {

std::string default_pnl_scope() { return "all_perps"; }

Result<Rule> rule_from_json_value(const Json& v) { return json::from_value<Rule>(v); }
Result<Rule> rule_from_json_value(const OJson& v) { return json::from_value<Rule>(v); }
Result<std::vector<Rule>> rules_from_text(std::string_view text) { return json::read_text<std::vector<Rule>>(text); }

std::string rule_to_compact(const Rule& r) { return json::to_compact(r); }
// More than a stored rule usually takes, so a large list is written without regrowing the text.
constexpr std::size_t kRuleTextHint = 1024;

std::string rules_to_compact(const std::vector<Rule>& rules) {
  return json::to_compact(rules, rules.size() * kRuleTextHint / 2);
}
std::string rules_to_pretty(const std::vector<Rule>& rules) { return json::to_pretty(rules, rules.size() * kRuleTextHint); }
Json rule_to_json_value(const Rule& r) { return json::to_json(r); }
OJson rule_to_ojson(const Rule& r) { return json::to_ojson(r); }

std::vector<Json> rules_to_json_values(const std::vector<Rule>& rules) {
  std::vector<Json> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(json::to_json(r));
  return out;
}

RuleSummary summarize(const Rule& r) { return {r.id, r.name, r.active, r.type, r.triggeredAt.value_or(0)}; }

std::vector<RuleSummary> summarize(const std::vector<Rule>& rules) {
  std::vector<RuleSummary> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(summarize(r));
  return out;
}

bool action_places_orders(const Action& a) {
  return a.type != "notify" && a.type != "log_balances" && a.type != "cancel_all_open";
}

bool rule_places_orders(const Rule& r) {
  if (r.type == "pnl_trigger") return true;
  if (r.action && action_places_orders(*r.action)) return true;
  if (r.orders)
    for (const auto& a : *r.orders)
      if (action_places_orders(a)) return true;
  return false;
}

bool is_perp_symbol(std::string_view symbol) {
  const std::string up = broker::unicode_upper(symbol);
  return up.find("SWAP") != std::string::npos || up.find("PERP") != std::string::npos;
}

}  // namespace crest::watcher
