#include <gtest/gtest.h>

#include <limits>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "exchange_oauth/tokens.h"
#include "support/command_call.h"
#include "support/fake_clock.h"
#include "support/fake_credentials.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace crest::exchange_oauth {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;

TokenResponse response(const char* json) {
  auto r = read_token_response(json);
  EXPECT_TRUE(r) << json << ": " << r.error();
  return r ? *r : TokenResponse{};
}

TEST(TokenResponseToSet, Table) {
  test::ScopedFakeClock clock(kNow * 1000 + 999);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* json;
    std::optional<TokenSet> tokens;
    const char* error;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":60,"scope":"x y"})", TokenSet{"a", "r", kNow + 60, "x y"}, ""},
      {R"({"access_token":"a","expires_in":null,"other":1})", TokenSet{"a", std::nullopt, kNow + 3600, "req"}, ""},
      {R"({"access_token":"","expires_in":18446744073709551000})", TokenSet{"", std::nullopt, kMax, "req"}, ""},
      {R"({"error":"invalid_grant"})", std::nullopt, "token endpoint error: invalid_grant "},
      {R"({"error":"invalid_grant","error_description":"bad code","access_token":"a"})", std::nullopt,
       "token endpoint error: invalid_grant bad code"},
      {R"({"refresh_token":"r"})", std::nullopt, "no access_token in token response"},
  };
  for (const auto& c : cases) {
    auto t = parse_token_response(response(c.json), "req");
    if (c.tokens) {
      ASSERT_TRUE(t) << c.json << ": " << t.error();
      EXPECT_EQ(*t, *c.tokens) << c.json;
    } else {
      ASSERT_FALSE(t) << c.json;
      EXPECT_EQ(t.error(), c.error);
    }
  }
}

TEST(TokenResponseReader, RefusesNonIntegerLifetimes) {
  for (const char* bad : {R"({"expires_in":1.5})", R"({"expires_in":-1})", R"({"expires_in":"60"})", "[1]x", "<html>"})
    EXPECT_FALSE(read_token_response(bad)) << bad;
  auto dup = read_token_response(R"({"error":"a","error":"b"})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `error`"), std::string::npos);
}

TEST(TokenSetJson, WrittenCompactWithNullRefresh) {
  EXPECT_EQ(token_set_json(TokenSet{"a", std::nullopt, 5, ""}), R"({"access_token":"a","refresh_token":null,"expires_at":5,"scopes":""})");
  EXPECT_EQ(token_set_json(TokenSet{"a", "r", 5, "s t"}), R"({"access_token":"a","refresh_token":"r","expires_at":5,"scopes":"s t"})");

  auto minimal = read_token_set(R"( {"access_token":"a","expires_at":7} )");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (TokenSet{"a", std::nullopt, 7, ""}));
  for (const char* bad : {R"({"access_token":"a"})", R"({"access_token":"a","expires_at":1} x)",
                          R"({"access_token":"a","expires_at":1,"expires_at":2})", R"({"access_token":1,"expires_at":1})"})
    EXPECT_FALSE(read_token_set(bad)) << bad;
  EXPECT_NE(read_token_set(R"({"access_token":"a"})").error().find("missing field `expires_at`"), std::string::npos);
}

TEST(TokenStore, RoundTripAndDamagedEntries) {
  test::ScopedFakeCredentials creds;
  auto none = load_oauth_tokens("coinbase");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  TokenSet t{"at", "rt", 99, "s"};
  ASSERT_TRUE(store_oauth_tokens("coinbase", t));
  EXPECT_EQ(creds->value("coinbase_oauth"), token_set_json(t));
  auto back = load_oauth_tokens("coinbase");
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, t);

  // The reader's message, without the text it found (it may be a token).
  ASSERT_TRUE(app::keychain_set("coinbase_oauth", R"({"access_token":"a","expires_at":"tok-secret"})"));
  auto damaged = load_oauth_tokens("coinbase");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("expected u64"), std::string::npos) << damaged.error();
  EXPECT_EQ(damaged.error().find("tok-secret"), std::string::npos) << damaged.error();

  creds->fail_on("gemini_oauth", "locked");
  EXPECT_FALSE(load_oauth_tokens("gemini"));
}

TEST(Providers, Table) {
  auto cb = find_oauth_provider("coinbase");
  ASSERT_TRUE(cb);
  EXPECT_TRUE(cb->via_relay);
  EXPECT_EQ(cb->scopes, "wallet:accounts:read wallet:trades:read wallet:trades:create offline_access");
  EXPECT_TRUE(cb->authorize_url.ends_with("/oauth2/auth"));
  EXPECT_TRUE(cb->token_url.ends_with("/oauth2/token"));
  EXPECT_TRUE(cb->client_id.empty());

  net::Endpoints ep;
  ep.urls = {{"gemini_oauth", "https://127.0.0.1:9/"}, {"gemini_oauth_client_id", "cid"}};
  auto gm = find_oauth_provider("gemini", ep);
  ASSERT_TRUE(gm);
  EXPECT_FALSE(gm->via_relay);
  EXPECT_EQ(gm->authorize_url, "https://127.0.0.1:9/auth");
  EXPECT_EQ(gm->token_url, "https://127.0.0.1:9/auth/token");
  EXPECT_EQ(gm->scopes, "balances:read orders:read orders:create history:read");
  EXPECT_EQ(gm->client_id, "cid");

  for (const char* id : {"kraken", "Coinbase", ""})
    EXPECT_EQ(find_oauth_provider(id).error(), std::string("OAuth connect is not supported for '") + id + "'");
}

class WithHost : public test::HostFixture {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    app::take_sync_dirty();
  }
  void TearDown() override { app::reset_stores_for_tests(); }
  void set_cloud_url(std::string url) {
    ASSERT_TRUE(app::update_settings(app_, [&](app::AppSettings& s) { s.cloud_server_url = url; }));
  }
  app::Reply call(std::string_view name, const char* args) { return test::call_command(app_, name, args); }
};

TEST_F(WithHost, RelayBase) {
  struct Case {
    const char* setting;
    const char* base;  // empty: refused
  } cases[] = {
      {"", kDefaultRelayBase.data()},
      {" \t ", kDefaultRelayBase.data()},
      {"  https://cloud.example.test//  ", "https://cloud.example.test"},
      {"https://cloud.example.test", "https://cloud.example.test"},
      {"http://cloud.example.test", ""},
      {"http://127.0.0.1:8080", ""},
      {"cloud.example.test", ""},
  };
  for (const auto& c : cases) {
    set_cloud_url(c.setting);
    auto base = oauth_server_base(app_);
    if (*c.base) {
      ASSERT_TRUE(base) << c.setting << ": " << base.error();
      EXPECT_EQ(*base, c.base);
    } else {
      EXPECT_FALSE(base) << c.setting;
    }
  }
  net::Endpoints ep;
  ep.urls = {{"oauth_relay", "http://127.0.0.1:5000/"}};
  auto injected = std::make_shared<app::HeadlessHost>(dir_.path(), 1, ep);
  EXPECT_EQ(oauth_server_base(injected).value_or("refused"), "http://127.0.0.1:5000");
}

TEST_F(WithHost, StatusAndDisconnect) {
  EXPECT_EQ(*call("oauth_status", R"({"platform":"coinbase"})"), "false");
  ASSERT_TRUE(app::keychain_set("coinbase_oauth", "{}"));
  ASSERT_TRUE(app::keychain_set("_oauth", "x"));
  EXPECT_EQ(*call("oauth_status", R"({"platform":"coinbase"})"), "true");
  EXPECT_EQ(*call("oauth_status", R"({"platform":""})"), "true");

  EXPECT_EQ(*call("oauth_disconnect", R"({"platform":"coinbase"})"), "null");
  EXPECT_FALSE(creds_->value("coinbase_oauth"));
  EXPECT_TRUE(app::take_sync_dirty());
  EXPECT_EQ(*call("oauth_disconnect", R"({"platform":"coinbase"})"), "null");  // nothing stored
  EXPECT_TRUE(app::take_sync_dirty());

  creds_->fail_on("gemini_oauth", "locked");
  EXPECT_EQ(*call("oauth_status", R"({"platform":"gemini"})"), "false");
  EXPECT_FALSE(call("oauth_disconnect", R"({"platform":"gemini"})"));
  EXPECT_FALSE(app::take_sync_dirty());
}

TEST_F(WithHost, ConnectStopsBeforeAnyPortWithoutClientId) {
  EXPECT_EQ(call("oauth_connect", R"({"platform":"coinbase"})").error(),
            "coinbase: OAuth client_id not configured yet (pending app approval)");
  EXPECT_EQ(call("oauth_connect", R"({"platform":"kraken"})").error(), "OAuth connect is not supported for 'kraken'");
  EXPECT_FALSE(app::take_sync_dirty());
}

}  // namespace
}  // namespace crest::exchange_oauth
