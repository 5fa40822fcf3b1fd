#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "broker/factory.h"
#include "support/fake_broker.h"
#include "support/fake_credentials.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace crest::broker {
namespace {

// What the last constructor call received, and which constructor it was.
std::vector<std::string> g_entries;
std::string g_ctor;
std::string g_fail;  // non-empty: constructors fail with this text

Result<BrokerPtr> record_as(const char* which, const std::vector<std::string>& entries) {
  g_ctor = which;
  g_entries = entries;
  if (!g_fail.empty()) return fail(g_fail);
  return std::make_shared<test::FakeBroker>();
}
Result<BrokerPtr> key_ctor(const std::vector<std::string>& e, const VenueContext&) { return record_as("keys", e); }
Result<BrokerPtr> oauth_ctor(const std::vector<std::string>& e, const VenueContext&) { return record_as("oauth", e); }

class FactoryTest : public test::HostFixture {
 protected:
  void SetUp() override {
    g_entries.clear();
    g_ctor.clear();
    g_fail.clear();
    for (auto p : kAllPlatforms) override_venue_constructors(p, key_ctor, oauth_ctor);
  }
  void TearDown() override {
    for (auto p : kAllPlatforms) override_venue_constructors(p, nullptr);
  }
  void store(const char* name, const char* value) { ASSERT_TRUE(app::keychain_set(name, value)); }
  Result<BrokerPtr> build(Platform p) { return build_adapter(app_, p); }
};

TEST_F(FactoryTest, FirstMissingEntryIsNamed) {
  EXPECT_EQ(build(Platform::Kraken).error(), "missing credentials for kraken_api_key");
  store("kraken_api_key", "k");
  EXPECT_EQ(build(Platform::Kraken).error(), "missing credentials for kraken_private_key");
  store("okx_api_key", "k");
  store("okx_secret_key", "s");
  EXPECT_EQ(build(Platform::Okx).error(), "missing credentials for okx_passphrase");
  EXPECT_TRUE(g_ctor.empty());  // no constructor ran
}

TEST_F(FactoryTest, EntriesReachTheConstructorAsStored) {
  store("okx_api_key", " key\n");
  store("okx_secret_key", "s");
  store("okx_passphrase", "p");
  ASSERT_TRUE(build(Platform::Okx));
  EXPECT_EQ(g_entries, (std::vector<std::string>{" key\n", "s", "p", "demo"}));  // no environment stored
  store("okx_environment", "DEMO");
  ASSERT_TRUE(build(Platform::Okx));
  EXPECT_EQ(g_entries.back(), "DEMO");  // the adapter decides what the text means

  store("kalshi_api_key_id", "id");
  store("kalshi_private_key_pem", "pem");
  ASSERT_TRUE(build(Platform::Kalshi));
  EXPECT_EQ(g_entries, (std::vector<std::string>{"id", "pem", "demo"}));

  store("sfox_prod", "tp");
  store("sfox_staging", "ts");
  ASSERT_TRUE(build(Platform::SfoxProd));
  EXPECT_EQ(g_entries, (std::vector<std::string>{"tp", "production"}));
  ASSERT_TRUE(build(Platform::SfoxStaging));
  EXPECT_EQ(g_entries, (std::vector<std::string>{"ts", "staging"}));
}

TEST_F(FactoryTest, StoreAndConstructorFailuresAreBuildFailures) {
  store("okx_api_key", "k");
  store("okx_secret_key", "s");
  store("okx_passphrase", "p");
  creds_->fail_on("okx_environment", "locked");
  auto env = build(Platform::Okx);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().rfind("adapter build failed: ", 0), 0u) << env.error();
  EXPECT_NE(env.error().find("locked"), std::string::npos) << env.error();
  creds_->clear_failures();

  g_fail = "Kalshi PEM parse error: bad PEM";
  store("kalshi_api_key_id", "id");
  store("kalshi_private_key_pem", "pem");
  EXPECT_EQ(build(Platform::Kalshi).error(), "adapter build failed: Kalshi PEM parse error: bad PEM");
}

TEST_F(FactoryTest, CoinbaseSignInComesFirst) {
  store("coinbase_oauth", R"({"access_token":"at","refresh_token":null,"expires_at":1,"scopes":""})");
  ASSERT_TRUE(build(Platform::Coinbase));
  EXPECT_EQ(g_ctor, "oauth");
  EXPECT_EQ(g_entries, std::vector<std::string>{"at"});

  store("coinbase_api_key", "name");
  store("coinbase_private_key", "pk");
  ASSERT_TRUE(build(Platform::Coinbase));
  EXPECT_EQ(g_ctor, "oauth");  // keys are not consulted while a sign-in is stored
}

TEST_F(FactoryTest, DamagedSignInDoesNotHideKeys) {
  store("coinbase_oauth", R"({"access_token":"secret-token"})");
  auto damaged = build(Platform::Coinbase);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().rfind("adapter build failed: ", 0), 0u);
  EXPECT_NE(damaged.error().find("missing field `expires_at`"), std::string::npos) << damaged.error();
  EXPECT_EQ(damaged.error().find("secret-token"), std::string::npos);

  store("coinbase_api_key", "name");
  store("coinbase_private_key", "pk");
  ASSERT_TRUE(build(Platform::Coinbase));
  EXPECT_EQ(g_ctor, "keys");
  EXPECT_EQ(g_entries, (std::vector<std::string>{"name", "pk"}));
}

TEST_F(FactoryTest, MissingAdapterAndUnknownVenue) {
  override_venue_constructors(Platform::Coinbase, key_ctor, nullptr);
  store("coinbase_oauth", R"({"access_token":"at","expires_at":1})");
  EXPECT_EQ(build(Platform::Coinbase).error(), "adapter build failed: the Coinbase sign-in adapter is not part of this build");
  EXPECT_EQ(build_adapter(app_, std::string_view("OKX")).error(), "unknown platform: OKX");
  EXPECT_EQ(build_adapter(app_, std::string_view("kraken")).error(), "missing credentials for kraken_api_key");
}

TEST(AdapterError, Texts) {
  EXPECT_EQ(AdapterError::missing("okx_passphrase").text(), "missing credentials for okx_passphrase");
  EXPECT_EQ(AdapterError::unknown("ftx").text(), "unknown platform: ftx");
  EXPECT_EQ(AdapterError::failed("x").text(), "adapter build failed: x");
}

}  // namespace
}  // namespace crest::broker
