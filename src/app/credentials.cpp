#include "app/credentials.h"

#include <libsecret/secret.h>

#include <iostream>
#include <mutex>
#include <system_error>

#include "app/redact.h"
#include "app/text.h"
#include "json/codec.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::app {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.zorve.crest.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// The store's own description of a failure.
std::string describe(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  // Failures to reach the service (no bus, no daemon) versus failures the service reported.
  bool access = err && (err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR || err->domain == G_SPAWN_ERROR ||
                        err->domain == G_SPAWN_EXIT_ERROR);
  if (err) g_error_free(err);
  return access ? util::format("Couldn't access platform secure storage: {}", msg)
                : util::format("Platform secure storage failure: {}", msg);
}

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& user)
      : table(secret_attributes_build(schema(), "service", std::string(kCredentialService).c_str(), "user", user.c_str(), nullptr)) {}
  ~Attributes() {
    if (table) g_hash_table_unref(table);
  }
};

// libsecret passes over locked items: a lookup or a clear that finds nothing may only mean that the keyring
// holding the entry is locked, which must not read as "no such entry".
Status unless_locked(const Attributes& attrs) {
  GError* err = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &err);
  if (err) return fail(describe(err));
  bool locked = false;
  for (GList* l = items; l; l = l->next) locked = locked || secret_item_get_locked(SECRET_ITEM(l->data));
  g_list_free_full(items, g_object_unref);
  if (locked) return fail(std::string(kCredentialStoreLocked));
  return {};
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  Status open(std::string_view name) override {
    if (name.empty()) return fail("Attribute user is invalid: empty entry name");
    if (name.find('\0') != std::string_view::npos) return fail("Attribute user is invalid: contains a NUL character");
    if (!valid_utf8(name)) return fail("Attribute user is invalid: not UTF-8");
    return {};
  }

  Result<std::optional<std::string>> read(std::string_view name) override {
    std::string user(name);
    Attributes attrs(user);
    GError* err = nullptr;
    SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attrs.table, nullptr, &err);
    if (err) return fail(describe(err));
    if (!value) {
      if (auto st = unless_locked(attrs); !st) return fail(st.error());
      return std::optional<std::string>{};
    }
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::string out(data ? data : "", data ? len : 0);
    secret_value_unref(value);
    if (!valid_utf8(out)) return fail("Data is not UTF-8 encoded");
    return std::optional<std::string>(std::move(out));
  }

  Status write(std::string_view name, std::string_view value) override {
    std::string user(name);
    Attributes attrs(user);
    std::string label = util::format("{}.{}", name, kCredentialService);
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* err = nullptr;
    gboolean ok = secret_service_store_sync(nullptr, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secret, nullptr, &err);
    secret_value_unref(secret);
    if (!ok || err) return fail(describe(err));
    return {};
  }

  Status remove(std::string_view name) override {
    std::string user(name);
    Attributes attrs(user);
    GError* err = nullptr;
    secret_service_clear_sync(nullptr, schema(), attrs.table, nullptr, &err);  // false without error: nothing unlocked
    if (err) return fail(describe(err));
    return unless_locked(attrs);
  }
};

std::mutex g_mu;
std::shared_ptr<CredentialBackend> g_backend;

}  // namespace

std::shared_ptr<CredentialBackend> secret_service_backend() {
  static auto backend = std::make_shared<SecretServiceBackend>();
  return backend;
}

void set_credential_backend(std::shared_ptr<CredentialBackend> backend) {
  std::lock_guard lock(g_mu);
  g_backend = std::move(backend);
}

std::shared_ptr<CredentialBackend> credential_backend() {
  std::lock_guard lock(g_mu);
  return g_backend ? g_backend : secret_service_backend();
}

Result<std::optional<std::string>> keychain_get(std::string_view name) {
  auto b = credential_backend();
  if (auto st = b->open(name); !st) return fail(util::format("keychain entry error: {}", st.error()));
  auto v = b->read(name);
  if (!v) return fail(util::format("keychain read failed for {}: {}", name, v.error()));
  if (*v && is_secret_entry(name)) remember_secret(**v);
  return v;
}

bool keychain_has(std::string_view name) {
  auto v = keychain_get(name);
  return v && v->has_value();
}

Status keychain_set(std::string_view name, std::string_view value) {
  auto b = credential_backend();
  if (auto st = b->open(name); !st) return fail(util::format("keychain entry error: {}", st.error()));
  if (is_secret_entry(name)) remember_secret(value);  // before the write: a failed write may echo it
  if (auto st = b->write(name, value); !st) return fail(util::format("keychain write failed for {}: {}", name, st.error()));
  return {};
}

Status keychain_delete(std::string_view name) {
  auto b = credential_backend();
  if (auto st = b->open(name); !st) return fail(util::format("keychain entry error: {}", st.error()));
  if (auto st = b->remove(name); !st) return fail(util::format("keychain delete failed for {}: {}", name, st.error()));
  return {};
}

const std::vector<std::string>& credential_names() {
  static const std::vector<std::string> names = {
      "sfox_staging",       "sfox_prod",          "coinbase_api_key",       "coinbase_private_key",
      "kraken_api_key",     "kraken_private_key", "cryptocom_api_key",      "cryptocom_secret_key",
      "okx_api_key",        "okx_secret_key",     "okx_passphrase",         "okx_environment",
      "binance_api_key",    "binance_secret_key", "bitget_api_key",         "bitget_secret_key",
      "bitget_passphrase",  "bitfinex_api_key",   "bitfinex_secret_key",    "bitstamp_api_key",
      "bitstamp_secret_key", "kalshi_api_key_id", "kalshi_private_key_pem", "kalshi_environment",
      "claude",             "openai",             "gemini"};
  return names;
}

void migrate_legacy_vault(const AppHandle& app) {
  constexpr std::string_view kIncomplete = "vault: legacy migration incomplete; leaving vault.json in place for retry";
  auto dir = app->data_dir();
  if (!dir) return;
  auto path = *dir / "vault.json";
  // A rewrite cut short leaves its temp file, with secrets in clear text, whether or not the file remains.
  util::remove_stale_temps(path);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return;

  auto text = util::read_file(path);
  if (!text) {
    std::cerr << util::format("vault: cannot read legacy file for migration: {}\n", text.error());
    return;
  }
  auto parsed = json::parse(*text);  // the strict reader, with its depth limit
  if (!parsed) {
    std::cerr << kIncomplete << '\n';
    return;
  }
  Json doc = std::move(*parsed);
  bool strings_only = doc.is_object();
  if (strings_only)
    for (const auto& v : doc) strings_only = strings_only && v.is_string();
  if (!strings_only) {
    std::cerr << kIncomplete << '\n';
    return;
  }

  // Every entry leaves the file once: imported, or not needed because the store already holds a value
  // (saved since, so newer than the file's; the file's is dropped, never written over it nor kept in the
  // clear). Only the entries that failed stay for the next start.
  Json failed = Json::object();
  std::string kept;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& value = it->get_ref<const std::string&>();
    if (trim_unicode(value).empty()) continue;
    auto held = keychain_get(it.key());
    // Stored as the file holds it: keys may legitimately carry surrounding spaces.
    Status st = !held ? Status(fail(held.error())) : *held ? Status{} : keychain_set(it.key(), value);
    if (!st) {
      std::cerr << util::format("vault: failed migrating key '{}' to keychain: {}\n", it.key(), st.error());
      failed[it.key()] = value;
    } else if (*held && **held != value) {
      kept += (kept.empty() ? "" : ", ") + it.key();
    }
  }
  if (!kept.empty())
    std::cerr << util::format("vault: kept the credential store's newer values of {}; the file's were dropped\n", kept);
  if (!failed.empty()) {
    if (failed.size() < doc.size())
      if (auto st = util::write_file_atomic(path, failed.dump()); !st)
        std::cerr << util::format("vault: could not rewrite vault.json with the entries left: {}\n", st.error());
    std::cerr << kIncomplete << '\n';
    return;
  }
  if (!std::filesystem::remove(path, ec) || ec) {
    std::cerr << util::format("vault: migrated keys but could not delete legacy file: {}\n",
                              ec ? ec.message() : std::string("file vanished"));
    return;
  }
  std::cerr << util::format("vault: migrated {} key(s) to OS keychain; removed plaintext vault.json\n", doc.size());
}

}  // namespace crest::app
