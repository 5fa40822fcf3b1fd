#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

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

// All entries or none: every name is checked and every old value read before the first write, and a failed
// write puts back the ones written before it.
app::Reply save_keys(const app::AppHandle&, const Json& args) {
  struct Entry {
    std::string name, value;
    std::optional<std::string> old;
  };
  std::vector<Entry> entries;
  for (const auto& [name, value] : args.at("keys").items()) {
    auto trimmed = app::trim_unicode(value.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    if (!known_name(name)) return fail(unknown_account(name));
    entries.push_back({name, std::string(trimmed), std::nullopt});
  }
  for (auto& e : entries) {
    auto old = app::keychain_get(e.name);
    if (!old) return fail(std::move(old.error()));
    e.old = std::move(*old);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto st = app::keychain_set(entries[i].name, entries[i].value); !st) {
      for (std::size_t j = i; j-- > 0;) {
        const auto& back = entries[j];
        auto undone = back.old ? app::keychain_set(back.name, *back.old) : app::keychain_delete(back.name);
        if (!undone) std::cerr << util::format("save_keys: could not put back {}: {}\n", back.name, undone.error());
      }
      return fail(std::move(st.error()));
    }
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

// One entry that cannot be read shows as not stored; a locked store is an error, not "no keys".
app::Reply key_status(const app::AppHandle&, const Json&) {
  Json out = Json::object();
  for (const auto& name : app::credential_names()) {
    auto v = app::keychain_get(name);
    if (!v && v.error().ends_with(app::kCredentialStoreLocked)) return fail(std::string(app::kCredentialStoreLocked));
    out[name] = v && v->has_value();
  }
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
