#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "core_fixture.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

namespace {

std::string unique_name(std::string_view base) { return "crest_test_" + std::to_string(::getpid()) + "_" + std::string(base); }

#define REQUIRE_KEYRING()                                                              \
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                        \
    GTEST_SKIP() << "no session bus: run under scripts/test for the Secret Service tests"

// The core's own schema, for writing and finding entries behind its back as another program might.
const SecretSchema& entry_schema() {
  static const SecretSchema schema = {"com.zorve.crest.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)}}};
  return schema;
}

GHashTable* entry_attributes(const std::string& name) {
  return secret_attributes_build(&entry_schema(), "service", "com.zorve.crest", "user", name.c_str(), nullptr);
}

// Uses the real store for the scope of a test.
struct RealStore {
  RealStore() { set_credential_backend(nullptr); }
};

}  // namespace

TEST(CredentialNames, FixedList) {
  const auto& n = credential_names();
  ASSERT_EQ(n.size(), 27u);
  EXPECT_EQ(n.front(), "sfox_staging");
  EXPECT_EQ(n[11], "okx_environment");
  EXPECT_EQ(n[23], "kalshi_environment");
  EXPECT_EQ(n.back(), "gemini");
}

TEST(Keychain, ErrorTextsWrapTheStoresDescription) {
  crest::test::ScopedFakeCredentials fake;
  fake->fail_on("okx_api_key", "Couldn't access platform secure storage: no bus");
  auto g = keychain_get("okx_api_key");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "keychain read failed for okx_api_key: Couldn't access platform secure storage: no bus");
  EXPECT_FALSE(keychain_has("okx_api_key"));
  EXPECT_EQ(keychain_set("okx_api_key", "v").error(),
            "keychain write failed for okx_api_key: Couldn't access platform secure storage: no bus");
  EXPECT_EQ(keychain_delete("okx_api_key").error(),
            "keychain delete failed for okx_api_key: Couldn't access platform secure storage: no bus");
  EXPECT_EQ(keychain_get("").error(), "keychain entry error: Attribute user is invalid: empty entry name");
}

TEST(SecretService, RoundTrip) {
  REQUIRE_KEYRING();
  RealStore real;
  auto name = unique_name("roundtrip");
  ASSERT_TRUE(keychain_delete(name));
  auto missing = keychain_get(name);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(keychain_has(name));
  EXPECT_TRUE(keychain_delete(name));  // a missing entry counts as deleted

  const std::string pem = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIB\n  indented line\n-----END EC PRIVATE KEY-----\n";
  for (const std::string& value : {std::string("first"), pem, std::string(""), std::string("ünïcødé ✓")}) {
    ASSERT_TRUE(keychain_set(name, value));
    auto v = keychain_get(name);
    ASSERT_TRUE(v) << v.error();
    ASSERT_TRUE(v->has_value());
    EXPECT_EQ(**v, value);
    EXPECT_TRUE(keychain_has(name));  // an empty text counts as present
  }
  ASSERT_TRUE(keychain_delete(name));
  EXPECT_FALSE(keychain_has(name));
}

TEST(SecretService, BytesThatAreNotText) {
  REQUIRE_KEYRING();
  RealStore real;
  auto name = unique_name("binary");
  // Written behind the core's back with the same schema, as another program might.
  GHashTable* attrs = entry_attributes(name);
  const char bytes[] = "\xff\xfe\x00x";
  SecretValue* value = secret_value_new(bytes, 4, "application/octet-stream");
  GError* err = nullptr;
  ASSERT_TRUE(secret_service_store_sync(nullptr, &entry_schema(), attrs, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &err))
      << (err ? err->message : "");
  secret_value_unref(value);
  g_hash_table_unref(attrs);

  EXPECT_FALSE(keychain_has(name));
  auto v = keychain_get(name);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "keychain read failed for " + name + ": Data is not UTF-8 encoded");
  EXPECT_TRUE(keychain_delete(name));
}

namespace {

Status lock_default_keyring() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return fail(err ? err->message : "no service");
  SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (!login) return fail(err ? err->message : "no default collection");
  GList* objects = g_list_append(nullptr, login);
  GList* locked = nullptr;
  const int n = secret_service_lock_sync(service, objects, nullptr, &locked, &err);
  g_list_free(objects);
  g_list_free_full(locked, g_object_unref);
  g_object_unref(login);
  g_object_unref(service);
  if (n != 1) return fail(err ? err->message : "not locked");
  return {};
}

std::size_t locked_items_named(const std::string& name) {
  GHashTable* attrs = entry_attributes(name);
  GList* items = secret_service_search_sync(nullptr, &entry_schema(), attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(attrs);
  std::size_t n = 0;
  for (GList* l = items; l; l = l->next) n += secret_item_get_locked(SECRET_ITEM(l->data)) ? 1 : 0;
  g_list_free_full(items, g_object_unref);
  return n;
}

}  // namespace

// A locked keyring hides its items from reads and deletes: neither may answer "nothing there". Locking the
// shared login keyring would lock it for every other test on the bus, so this runs again in a child with a
// bus and a keyring of its own.
TEST(SecretService, ALockedKeyringAnswersWithItsError) {
  REQUIRE_KEYRING();
  if (!std::getenv("CREST_OWN_KEYRING")) {
    crest::test::TempDir home;
    std::filesystem::create_directory(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" + (home / "run").string() +
                            "' CREST_OWN_KEYRING=1 dbus-run-session -- sh -c "
                            "'eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
                            "exec \"$0\" --gtest_filter=SecretService.ALockedKeyringAnswersWithItsError' '" + self + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return;
  }
  RealStore real;
  const auto name = unique_name("locked");
  ASSERT_TRUE(keychain_set(name, "v"));
  ASSERT_TRUE(keychain_set("okx_api_key", "k"));
  ASSERT_TRUE(lock_default_keyring());
  const std::string locked(kCredentialStoreLocked);

  auto read = keychain_get(name);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "keychain read failed for " + name + ": " + locked);
  EXPECT_FALSE(keychain_has(name));
  auto removed = keychain_delete(name);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "keychain delete failed for " + name + ": " + locked);
  EXPECT_EQ(locked_items_named(name), 1u);

  crest::test::TempDir data;
  const app::AppHandle host = std::make_shared<HeadlessHost>(data.path());
  auto status = crest::test::call_command(host, "key_status", "{}");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), locked);
  auto cleared = crest::test::call_command(host, "clear_key", R"({"account":"okx_api_key"})");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "keychain delete failed for okx_api_key: " + locked);
  EXPECT_EQ(locked_items_named("okx_api_key"), 1u);
  // A name never stored is still simply missing.
  auto missing = keychain_get(unique_name("never"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
}

class VaultTest : public CoreTest {
 protected:
  std::string migrate() {
    testing::internal::CaptureStderr();
    migrate_legacy_vault(app_);
    return testing::internal::GetCapturedStderr();
  }
  bool vault_exists() { return std::filesystem::exists(dir_ / "vault.json"); }
};

TEST_F(VaultTest, NoFileNoLine) {
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(creds_->entries().empty());
}

TEST_F(VaultTest, BlankSkippedOthersStoredUntrimmedThenRemoved) {
  write("vault.json", R"({"okx_api_key":"  key with spaces  ","okx_secret_key":"   ","custom_entry":"x"})");
  EXPECT_EQ(migrate(), "vault: migrated 3 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_EQ(creds_->entries(), (std::map<std::string, std::string>{{"custom_entry", "x"}, {"okx_api_key", "  key with spaces  "}}));
  EXPECT_FALSE(vault_exists());
}

TEST_F(VaultTest, UnreadableOrMalformedFileStays) {
  const char* incomplete = "vault: legacy migration incomplete; leaving vault.json in place for retry\n";
  const std::string deep = R"({"okx_api_key":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  for (std::string text : {std::string("not json"), std::string(R"({"okx_api_key":"k","kraken_api_key":5})"),
                           std::string(R"(["okx_api_key"])"), deep}) {
    SCOPED_TRACE(text.substr(0, 40));
    write("vault.json", text);
    EXPECT_EQ(migrate(), incomplete);
    EXPECT_TRUE(creds_->entries().empty());
    EXPECT_TRUE(vault_exists());
  }
  std::filesystem::remove(dir_ / "vault.json");
  std::filesystem::create_directory(dir_ / "vault.json");  // exists, but cannot be read as a file
  EXPECT_EQ(migrate().rfind("vault: cannot read legacy file for migration: ", 0), 0u);
}

// The next start retries only what failed: an entry imported once and deleted since does not come back.
TEST_F(VaultTest, OneFailingEntryKeepsTheFileForRetryOfThatEntryAlone) {
  write("vault.json", R"({"a_key":"1","b_key":"2","c_key":"3"})");
  creds_->fail_on("b_key", "Platform secure storage failure: locked");
  EXPECT_EQ(migrate(),
            "vault: failed migrating key 'b_key' to keychain: keychain read failed for b_key: Platform secure storage failure: locked\n"
            "vault: legacy migration incomplete; leaving vault.json in place for retry\n");
  EXPECT_EQ(creds_->entries(), (std::map<std::string, std::string>{{"a_key", "1"}, {"c_key", "3"}}));
  EXPECT_TRUE(vault_exists());

  ASSERT_TRUE(creds_->remove("a_key"));  // the user deleted it meanwhile
  creds_->clear_failures();              // the next start completes it
  EXPECT_EQ(migrate(), "vault: migrated 1 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_EQ(creds_->entries(), (std::map<std::string, std::string>{{"b_key", "2"}, {"c_key", "3"}}));
  EXPECT_FALSE(vault_exists());
}

// A value saved since the file was written is newer than the file's: it stays, and the file's stale
// values are dropped, not kept anywhere in the clear.
TEST_F(VaultTest, ValuesTheStoreHoldsAreNeverOverwritten) {
  ASSERT_TRUE(creds_->write("okx_environment", "demo"));
  ASSERT_TRUE(creds_->write("kalshi_environment", "demo"));
  ASSERT_TRUE(creds_->write("okx_passphrase", "p"));
  write("vault.json", R"({"okx_environment":"live","kalshi_environment":"prod","okx_passphrase":"p","okx_api_key":"k"})");
  EXPECT_EQ(migrate(), "vault: kept the credential store's newer values of kalshi_environment, okx_environment; the file's were dropped\n"
                       "vault: migrated 4 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_EQ(creds_->entries(), (std::map<std::string, std::string>{{"kalshi_environment", "demo"}, {"okx_api_key", "k"},
                                                                   {"okx_environment", "demo"}, {"okx_passphrase", "p"}}));
  EXPECT_FALSE(vault_exists());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator{}), 0)
      << "a stale value is kept nowhere on disk";
}

TEST_F(VaultTest, IntoTheRealStore) {
  REQUIRE_KEYRING();
  auto name = unique_name("vault_entry");
  auto newer = unique_name("vault_newer");
  write("vault.json", Json{{name, "line1\nline2"}, {newer, "stale"}}.dump());
  set_credential_backend(nullptr);
  ASSERT_TRUE(keychain_set(newer, "saved since"));
  const auto lines = migrate();
  EXPECT_TRUE(lines.ends_with("vault: migrated 2 key(s) to OS keychain; removed plaintext vault.json\n")) << lines;
  auto v = keychain_get(name);
  ASSERT_TRUE(v && v->has_value());
  EXPECT_EQ(**v, "line1\nline2");
  EXPECT_EQ(keychain_get(newer).value_or(std::nullopt), "saved since");
  EXPECT_TRUE(keychain_delete(name));
  EXPECT_TRUE(keychain_delete(newer));
}

// A kill during the import's rewrite leaves a temp file holding secrets in clear text; the next start removes
// it, whether the import then has anything left to do or not.
TEST_F(VaultTest, TempFilesOfAnInterruptedImportAreRemoved) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string left = "vault.json.tmp-" + std::to_string(dead) + "-0";
  for (bool with_vault : {false, true}) {
    SCOPED_TRACE(with_vault);
    write(left, R"({"okx_secret_key":"in clear text"})");
    if (with_vault) write("vault.json", R"({"okx_api_key":"k"})");
    migrate();
    EXPECT_FALSE(std::filesystem::exists(dir_ / left));
    EXPECT_FALSE(vault_exists());
  }
}
