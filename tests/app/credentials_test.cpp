#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>

#include "app/credentials.h"
#include "core_fixture.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

namespace {

std::string unique_name(std::string_view base) { return "crest_test_" + std::to_string(::getpid()) + "_" + std::string(base); }

#define REQUIRE_KEYRING()                                                              \
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))                                        \
    GTEST_SKIP() << "no session bus: run under scripts/test for the Secret Service tests"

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
  static const SecretSchema schema = {"com.zorve.crest.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)}}};
  GHashTable* attrs = secret_attributes_build(&schema, "service", "com.zorve.crest", "user", name.c_str(), nullptr);
  const char bytes[] = "\xff\xfe\x00x";
  SecretValue* value = secret_value_new(bytes, 4, "application/octet-stream");
  GError* err = nullptr;
  ASSERT_TRUE(secret_service_store_sync(nullptr, &schema, attrs, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &err))
      << (err ? err->message : "");
  secret_value_unref(value);
  g_hash_table_unref(attrs);

  EXPECT_FALSE(keychain_has(name));
  auto v = keychain_get(name);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "keychain read failed for " + name + ": Data is not UTF-8 encoded");
  EXPECT_TRUE(keychain_delete(name));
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
