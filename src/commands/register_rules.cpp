#include "commands/register.h"
#include "commands/rules.h"
#include "watcher/rules.h"

namespace crest::commands {

void register_rules(app::CommandTable& t) {
  using app::ArgType;
  auto rule_check = [](const Json& v) -> Status {
    auto r = watcher::rule_from_json_value(v);
    if (!r) return fail(r.error());
    return {};
  };
  t.add_sync("list_rules", {}, list_rules);
  t.add_async("update_rule", {app::req("rule", ArgType::Record, rule_check)}, update_rule, admit_update_rule);
  t.add_sync("delete_rule", {app::req("id", ArgType::String)}, delete_rule);
  t.add_sync("toggle_rule", {app::req("id", ArgType::String), app::req("active", ArgType::Boolean)}, toggle_rule);
}

}  // namespace crest::commands
