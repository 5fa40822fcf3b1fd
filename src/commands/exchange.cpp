#include <algorithm>

#include "app/credentials.h"
#include "app/sync_flag.h"
#include "app/text.h"
#include "commands/accounts.h"
#include "util/format.h"

namespace crest::commands {

namespace {

bool known_name(std::string_view name) {
  const auto& names = app::credential_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string unknown_account(std::string_view name) { return util::format("Unknown account id: {}", name); }

}  // namespace

app::Reply save_keys(const app::AppHandle&, const Json& args) {
  for (const auto& [name, value] : args.at("keys").items()) {
    auto trimmed = app::trim_unicode(value.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    if (!known_name(name)) return fail(unknown_account(name));
    if (auto st = app::keychain_set(name, trimmed); !st) return fail(std::move(st.error()));
  }
  app::mark_sync_dirty();
  return app::reply_null();
}

app::Reply clear_key(const app::AppHandle&, const Json& args) {
  auto name = app::arg_string(args, "account");
  if (!known_name(name)) return fail(unknown_account(name));
  auto st = app::keychain_delete(name);
  app::mark_sync_dirty();
  if (!st) return fail(std::move(st.error()));
  return app::reply_null();
}

app::Reply key_status(const app::AppHandle&, const Json&) {
  Json out = Json::object();
  for (const auto& name : app::credential_names()) out[name] = app::keychain_has(name);
  return app::reply_json(out);
}

app::Reply get_account_value(const app::AppHandle&, const Json& args) {
  auto name = app::arg_string(args, "account");
  // Only the two environment choices are not secret; nothing else is ever read back.
  if (name != "okx_environment" && name != "kalshi_environment") return fail(util::format("not exposed: {}", name));
  auto v = app::keychain_get(name);
  if (!v) return fail(std::move(v.error()));
  if (!*v) return app::reply_null();
  return app::reply_json(Json(**v));
}

}  // namespace crest::commands
