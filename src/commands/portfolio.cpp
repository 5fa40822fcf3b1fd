#include "commands/portfolio.h"

#include "broker/platform.h"
#include "json/codec.h"
#include "portfolio/plan.h"
#include "portfolio/retry.h"
#include "portfolio/runner.h"
#include "portfolio/snapshot.h"
#include "portfolio/session_log.h"
#include "portfolio/session_store.h"
#include "portfolio/templates.h"
#include "portfolio/templates_codec.h"

namespace crest::commands {

app::Reply list_templates(const app::AppHandle& app, const Json&) {
  return portfolio::templates_to_compact(portfolio::load_templates(app));
}

app::Reply save_template(const app::AppHandle& app, const Json& args) {
  auto t = portfolio::template_from_json(args.at("template"));
  if (!t) return fail(t.error());
  auto ready = portfolio::prepare_template(std::move(*t));
  if (!ready) return fail(ready.error());
  if (auto st = portfolio::upsert_template(app, *ready); !st) return fail(st.error());
  return json::to_compact(*ready);
}

app::Reply delete_template(const app::AppHandle& app, const Json& args) {
  if (auto st = portfolio::delete_template_by_id(app, app::arg_string(args, "id")); !st) return fail(st.error());
  return app::reply_null();
}

// A running session is stored only at its start, after each account and at its end: its workers' copy is
// the current one.
app::Reply get_rebalance_session(const app::AppHandle& app, const Json& args) {
  const std::string id = app::arg_string(args, "id");
  auto s = portfolio::running_session_copy(id);
  if (!s) s = portfolio::get_rebalance_session_by_id(app, id);
  if (!s) return app::reply_null();
  return portfolio::session_to_compact(*s);
}

app::Reply list_rebalance_sessions(const app::AppHandle& app, const Json&) {
  return portfolio::sessions_to_compact(portfolio::load_rebalance_sessions(app));
}

app::Reply read_rebalance_log(const app::AppHandle& app, const Json& args) {
  auto text = portfolio::read_rebalance_log(app, app::arg_string(args, "sessionId"));
  if (!text) return fail(text.error());
  return json::quoted(*text);
}

app::Reply export_rebalance_csv(const app::AppHandle& app, const Json& args) {
  auto path = portfolio::export_rebalance_csv(app, app::arg_string(args, "sessionId"));
  if (!path) return fail(path.error());
  return json::quoted(*path);
}

boost::asio::awaitable<app::Reply> compute_rebalance_plan(app::AppHandle app, Json args) {
  std::optional<std::vector<std::string>> platforms;
  if (auto it = args.find("platforms"); it != args.end() && it->is_array())
    platforms = it->get<std::vector<std::string>>();
  auto plans = co_await portfolio::compute_rebalance_plan(app, app::arg_string(args, "templateId"), std::move(platforms));
  if (!plans) co_return fail(plans.error());
  co_return portfolio::plans_to_compact(*plans);
}

app::Reply rebalance_platforms(const app::AppHandle& app, const Json&) {
  return Json(broker::platform_names(portfolio::rebalance_venues(app))).dump();
}

app::Reply start_rebalance(const app::AppHandle& app, const Json& args) {
  auto plans = portfolio::read_account_plans(args.at("plans"));
  if (!plans) return fail(plans.error());
  auto id = portfolio::start_rebalance(app, app::arg_string(args, "templateId"), std::move(*plans),
                                       app::opt_string(args, "strategy"));
  if (!id) return fail(id.error());
  return json::quoted(*id);
}

app::Reply abort_rebalance(const app::AppHandle&, const Json& args) {
  portfolio::abort_rebalance(app::arg_string(args, "sessionId"));
  return app::reply_null();
}

boost::asio::awaitable<app::Reply> retry_rebalance_order(app::AppHandle app, Json args) {
  portfolio::RetryRequest req{app::arg_string(args, "sessionId"), app::arg_string(args, "platform"),
                              app::arg_string(args, "symbol"), app::arg_string(args, "action"),
                              app::arg_bool(args, "asMarket")};
  auto session = co_await portfolio::retry_rebalance_order(app, std::move(req));
  if (!session) co_return fail(session.error());
  co_return portfolio::session_to_compact(*session);
}

}  // namespace crest::commands
