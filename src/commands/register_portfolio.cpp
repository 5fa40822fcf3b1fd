#include "commands/portfolio.h"
#include "commands/register.h"
#include "portfolio/plan.h"
#include "portfolio/templates.h"

namespace crest::commands {

namespace {

// An argument check from a record reader: its error, or nothing.
template <auto Read>
Status readable(const Json& v) {
  auto r = Read(v);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

void register_portfolio(app::CommandTable& t) {
  using app::ArgType;
  const app::RecordCheck template_check = readable<portfolio::template_from_json>;
  const app::RecordCheck plans_check = readable<portfolio::read_account_plans>;
  t.add_sync("list_templates", {}, list_templates);
  t.add_sync("save_template", {app::req("template", ArgType::Record, template_check)}, save_template);
  t.add_sync("delete_template", {app::req("id", ArgType::String)}, delete_template);
  t.add_async("compute_rebalance_plan",
              {app::req("templateId", ArgType::String), app::opt("platforms", ArgType::StringArray)},
              compute_rebalance_plan);
  t.add_sync("rebalance_platforms", {}, rebalance_platforms);
  t.add_sync("start_rebalance",
             {app::req("templateId", ArgType::String), app::req("plans", ArgType::Array, plans_check),
              app::opt("strategy", ArgType::String)},
             start_rebalance);
  t.add_sync("abort_rebalance", {app::req("sessionId", ArgType::String)}, abort_rebalance);
  t.add_async("retry_rebalance_order",
              {app::req("sessionId", ArgType::String), app::req("platform", ArgType::String),
               app::req("symbol", ArgType::String), app::req("action", ArgType::String),
               app::req("asMarket", ArgType::Boolean)},
              retry_rebalance_order);
  t.add_sync("get_rebalance_session", {app::req("id", ArgType::String)}, get_rebalance_session);
  t.add_sync("list_rebalance_sessions", {}, list_rebalance_sessions);
  t.add_sync("read_rebalance_log", {app::req("sessionId", ArgType::String)}, read_rebalance_log);
  t.add_sync("export_rebalance_csv", {app::req("sessionId", ArgType::String)}, export_rebalance_csv);
}

}  // namespace crest::commands
