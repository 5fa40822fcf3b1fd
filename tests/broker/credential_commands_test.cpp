#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "app/sync_flag.h"
#include "support/command_call.h"
#include "support/fake_credentials.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace crest {
namespace {

class CredentialCommands : public test::HostFixture {
 protected:
  void SetUp() override { app::take_sync_dirty(); }

  app::Reply call(std::string_view name, const char* args) { return test::call_command(app_, name, args); }
};

TEST_F(CredentialCommands, SaveKeysTrimsSkipsBlanksAndMarksSync) {
  auto r = call("save_keys", R"({"keys":{"okx_api_key":"  k1 \n","okx_secret_key":" \t","nonsense":"   "}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(creds_->entries(), (std::map<std::string, std::string>{{"okx_api_key", "k1"}}));
  EXPECT_TRUE(app::take_sync_dirty());

  ASSERT_TRUE(call("save_keys", R"({"keys":{}})"));
  EXPECT_TRUE(app::take_sync_dirty());
}

TEST_F(CredentialCommands, SaveKeysStopsAtUnknownNameOrStoreFailure) {
  auto unknown = call("save_keys", R"({"keys":{"Okx_api_key":"v","kraken_api_key":"k"}})");
  EXPECT_EQ(unknown.error(), "Unknown account id: Okx_api_key");
  EXPECT_FALSE(app::take_sync_dirty());

  creds_->fail_on("claude", "locked");
  auto failed = call("save_keys", R"({"keys":{"claude":"sk"}})");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("locked"), std::string::npos);
  EXPECT_EQ(failed.error().find("sk"), std::string::npos);
  EXPECT_FALSE(app::take_sync_dirty());

  // A value that is not text is refused before the handler runs.
  EXPECT_FALSE(call("save_keys", R"({"keys":{"claude":5}})"));
  EXPECT_FALSE(creds_->value("claude"));
}

// A refused save changes nothing: every entry is stored, or none (the ones written before a failure are put back).
TEST_F(CredentialCommands, ARefusedSaveKeysChangesNothing) {
  ASSERT_TRUE(app::keychain_set("okx_environment", "demo"));
  ASSERT_TRUE(app::keychain_set("okx_api_key", "old"));
  const auto before = creds_->entries();
  struct Case {
    const char* keys;
    const char* failing_write;  // an entry whose write fails, or none
    const char* failing_read;   // an entry that cannot be read, or none
    std::string error;
  };
  const Case cases[] = {
      {R"({"okx_environment":"live","zz_not_an_entry":"x"})", nullptr, nullptr, "Unknown account id: zz_not_an_entry"},
      {R"({"a_not_an_entry":"x","okx_environment":"live"})", nullptr, nullptr, "Unknown account id: a_not_an_entry"},
      {R"({"okx_api_key":"new","okx_environment":"live","okx_secret_key":"s"})", "okx_secret_key", nullptr,
       "keychain write failed for okx_secret_key: disk full"},
      {R"({"okx_api_key":"new","okx_environment":"live","okx_secret_key":"s"})", nullptr, "okx_secret_key",
       "keychain read failed for okx_secret_key: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    creds_->clear_failures();
    if (c.failing_write) creds_->fail_writes_on(c.failing_write, "disk full");
    if (c.failing_read) creds_->fail_on(c.failing_read, "disk full");
    auto r = call("save_keys", (std::string(R"({"keys":)") + c.keys + "}").c_str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(creds_->entries(), before);
    EXPECT_FALSE(app::take_sync_dirty());
  }
}

TEST_F(CredentialCommands, ClearKey) {
  ASSERT_TRUE(app::keychain_set("okx_api_key", "k"));
  EXPECT_EQ(call("clear_key", R"({"account":"OKX_API_KEY"})").error(), "Unknown account id: OKX_API_KEY");
  EXPECT_FALSE(app::take_sync_dirty());
  EXPECT_EQ(*call("clear_key", R"({"account":"okx_api_key"})"), "null");
  EXPECT_FALSE(creds_->value("okx_api_key"));
  EXPECT_TRUE(app::take_sync_dirty());
  EXPECT_EQ(*call("clear_key", R"({"account":"kalshi_api_key_id"})"), "null");  // never stored
  EXPECT_TRUE(app::take_sync_dirty());

  creds_->fail_on("claude", "locked");
  EXPECT_FALSE(call("clear_key", R"({"account":"claude"})"));
  EXPECT_TRUE(app::take_sync_dirty());  // also when the delete failed
}

TEST_F(CredentialCommands, KeyStatusReportsEveryNameAndNoSecret) {
  ASSERT_TRUE(app::keychain_set("okx_api_key", "secret-value"));
  ASSERT_TRUE(app::keychain_set("coinbase_oauth", "{}"));  // outside the list, never reported
  creds_->fail_on("gemini", "locked");
  auto r = call("key_status", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->find("secret-value"), std::string::npos);
  auto status = Json::parse(*r);
  ASSERT_EQ(status.size(), 27u);
  for (const auto& name : app::credential_names()) EXPECT_EQ(status.at(name), name == "okx_api_key") << name;
}

TEST_F(CredentialCommands, GetAccountValueOnlyForEnvironments) {
  ASSERT_TRUE(app::keychain_set("okx_api_key", "k"));
  EXPECT_EQ(call("get_account_value", R"({"account":"okx_api_key"})").error(), "not exposed: okx_api_key");
  EXPECT_EQ(*call("get_account_value", R"({"account":"kalshi_environment"})"), "null");
  ASSERT_TRUE(app::keychain_set("okx_environment", "production"));
  EXPECT_EQ(*call("get_account_value", R"({"account":"okx_environment"})"), R"("production")");
}

}  // namespace
}  // namespace crest
