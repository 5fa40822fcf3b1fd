#include "app/credentials.h"
#include "app/sync_flag.h"
#include "commands/accounts.h"
#include "exchange_oauth/flow.h"

namespace crest::commands {

boost::asio::awaitable<app::Reply> oauth_connect(app::AppHandle app, Json args) {
  auto st = co_await exchange_oauth::oauth_connect(app, app::arg_string(args, "platform"));
  if (!st) co_return fail(std::move(st.error()));
  app::mark_sync_dirty();
  co_return app::reply_null();
}

app::Reply oauth_status(const app::AppHandle&, const Json& args) {
  return app::reply_json(Json(app::keychain_has(exchange_oauth::oauth_entry_name(app::arg_string(args, "platform")))));
}

app::Reply oauth_disconnect(const app::AppHandle&, const Json& args) {
  auto st = app::keychain_delete(exchange_oauth::oauth_entry_name(app::arg_string(args, "platform")));
  if (!st) return fail(std::move(st.error()));
  app::mark_sync_dirty();
  return app::reply_null();
}

}  // namespace crest::commands
