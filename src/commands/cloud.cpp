#include "commands/cloud.h"

#include "app/credentials.h"
#include "app/settings.h"
#include "app/text.h"
#include "cloud/exec_ws.h"
#include "cloud/mod.h"
#include "commands/register.h"
#include "util/format.h"

namespace crest::commands {

app::Reply cloud_status(const app::AppHandle& app, const Json&) {
  const auto stored = app::load_settings(app).cloud_server_url;
  OJson out = OJson::object();
  const bool configured = cloud::cloud_base_url(stored).has_value();
  out["configured"] = configured;
  out["signed_in"] = configured && app::keychain_has(cloud::kSessionTokenEntry);
  out["base_url"] = stored;
  out["relay"] = cloud::relay_report_json();
  return app::reply_ojson(out);
}

app::Reply cloud_set_server(const app::AppHandle& app, const Json& args) {
  std::string url(app::trim_unicode(app::arg_string(args, "url")));
  // The token goes first: a failure leaves the old server and its token together.
  if (auto st = cloud::forget_token_if_server_changed(app::load_settings(app).cloud_server_url, url); !st)
    return fail(util::format("the session token of the previous server could not be removed: {}", st.error()));
  if (auto st = app::update_settings(app, [&](app::AppSettings& s) { s.cloud_server_url = url; }); !st)
    return fail(st.error());
  return app::reply_null();
}

boost::asio::awaitable<app::Reply> cloud_sign_in(app::AppHandle app, Json args) {
  Json body = Json::object();
  body["id_token"] = app::arg_string(args, "idToken");
  auto reply = co_await cloud::cloud_request(app, "POST", "/auth", std::move(body));
  if (!reply) co_return fail(std::move(reply.error()));
  if (reply->is_object()) {
    auto it = reply->find("session_token");
    if (it != reply->end() && it->is_string())
      if (auto st = cloud::store_session_token(it->get<std::string>()); !st)
        co_return fail(util::format("signed in, but the session token could not be stored: {}", st.error()));
  }
  co_return app::reply_json(*reply);
}

void register_cloud(app::CommandTable& t) {
  using app::ArgType;
  t.add_sync("cloud_status", {}, cloud_status);
  t.add_sync("cloud_set_server", {app::req("url", ArgType::String)}, cloud_set_server);
  t.add_async("cloud_sign_in", {app::req("idToken", ArgType::String)}, cloud_sign_in);
}

}  // namespace crest::commands
