#include "commands/portfolio.h"

#include "json/codec.h"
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

app::Reply get_rebalance_session(const app::AppHandle& app, const Json& args) {
  auto s = portfolio::get_rebalance_session_by_id(app, app::arg_string(args, "id"));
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

}  // namespace crest::commands
