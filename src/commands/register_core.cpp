#include "bridge/mod.h"
#include "app/browser.h"
#include "app/pause.h"
#include "app/settings.h"
#include "app/settings_codec.h"
#include "cloud/mod.h"
#include "commands/register.h"
#include "commands/suggestion.h"

namespace crest::commands {

using namespace app;

namespace {

Status check_settings(const Json& v) {
  auto s = json::from_value<AppSettings>(v);
  if (!s) return fail(s.error());
  return {};
}

Reply save_settings(const AppHandle& a, const Json& args) {
  auto s = json::from_value<AppSettings>(args.at("settings"));
  if (!s) return fail(s.error());
  // A session token is never sent to a server other than the one that issued it.
  if (auto st = cloud::forget_token_if_server_changed(load_settings(a).cloud_server_url, s->cloud_server_url); !st)
    return fail(st.error());
  if (auto st = store_settings(a, *s); !st) return fail(st.error());
  if (s->mobile_enabled) bridge::start_bridge(a, s->mobile_port);
  // The reply is the record as received.
  return json::to_compact(*s);
}

}  // namespace

void register_core(CommandTable& t) {
  t.add_sync("get_settings", {}, [](const AppHandle& a, const Json&) { return json::to_compact(load_settings(a)); });
  t.add_sync("save_settings", {req("settings", ArgType::Record, check_settings)}, save_settings);
  t.add_sync("get_theme", {}, [](const AppHandle& a, const Json&) { return reply_json(load_theme(a)); });
  t.add_sync("set_theme", {req("mode", ArgType::String)}, [](const AppHandle& a, const Json& args) -> Reply {
    if (auto st = store_theme(a, arg_string(args, "mode")); !st) return fail(st.error());
    return reply_null();
  });
  t.add_sync("get_pause_state", {}, [](const AppHandle&, const Json&) { return reply_json(pause_flag()); });
  t.add_sync("set_pause_state", {req("paused", ArgType::Boolean)}, [](const AppHandle& a, const Json& args) -> Reply {
    if (auto st = set_pause_state(a, arg_bool(args, "paused")); !st) return fail(st.error());
    return reply_null();
  });
  t.add_async("submit_suggestion", {req("text", ArgType::String)}, [](AppHandle a, Json args) {
    return submit_suggestion(std::move(a), arg_string(args, "text"));
  });
  t.add_sync("open_external", {req("url", ArgType::String)}, [](const AppHandle&, const Json& args) -> Reply {
    if (auto st = open_in_browser(arg_string(args, "url")); !st) return fail(st.error());
    return reply_null();
  });
}

}  // namespace crest::commands
