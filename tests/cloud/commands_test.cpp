#include <string>

#include <gtest/gtest.h>

#include "cloud/mod.h"
#include "cloud_fixture.h"

namespace crest {
namespace {

using test::Reply;

class CloudCommandsTest : public test::CloudFixture {
 protected:
  std::string status() { return *call("cloud_status"); }
  // The relay's part while no relay runs.
  static constexpr std::string_view kIdle = R"(,"relay":{"state":"awaiting_sign_in","error":null,"refusal":null}})";
  std::string token() { return app::keychain_get(cloud::kSessionTokenEntry)->value_or("<none>"); }
};

TEST_F(CloudCommandsTest, StatusFollowsServerAndToken) {
  EXPECT_EQ(status(), R"({"configured":false,"signed_in":false,"base_url":"")" + std::string(kIdle));
  EXPECT_EQ(call("cloud_sign_in", R"({"idToken":"id"})"), app::Reply(fail("cloud not configured")));
  EXPECT_TRUE(cloud_.requests().empty());

  EXPECT_EQ(call("cloud_set_server", R"({"url":"  https://c.example/ \n"})"), app::Reply("null"));
  EXPECT_EQ(status(), R"({"configured":true,"signed_in":false,"base_url":"https://c.example/")" + std::string(kIdle));
  set_server("   ");
  EXPECT_EQ(status(), R"({"configured":false,"signed_in":false,"base_url":"   ")" + std::string(kIdle));
  EXPECT_FALSE(call("cloud_set_server", "{}"));  // the table refuses a missing url
}

TEST_F(CloudCommandsTest, SignInStoresTheSessionToken) {
  ASSERT_EQ(call("cloud_set_server", "{\"url\":\"" + cloud_.base_url() + "\"}"), app::Reply("null"));
  // The token is stored, never shown: the page sees it redacted like every stored secret.
  EXPECT_EQ(call("cloud_sign_in", R"({"idToken":""})"), app::Reply(R"({"session_token":"***"})"));
  EXPECT_EQ(token(), "session-1");
  EXPECT_EQ(cloud_.requests("/auth").back().body, R"({"id_token":""})");
  EXPECT_EQ(status(), "{\"configured\":true,\"signed_in\":true,\"base_url\":\"" + cloud_.base_url() + "\"" + std::string(kIdle));

  // A second sign-in carries the old token and replaces it.
  cloud_.set_session_token("session-2");
  ASSERT_TRUE(call("cloud_sign_in", R"({"idToken":"id"})"));
  EXPECT_EQ(*cloud_.requests("/auth").back().header("Authorization"), "Bearer session-1");
  EXPECT_EQ(token(), "session-2");

  struct Case {
    Reply reply;
    app::Reply want;
  };
  const Case kept[] = {
      {Reply::json(200, R"({"session_token":5})"), app::Reply(R"({"session_token":5})")},
      {Reply::text(200, "welcome"), app::Reply("null")},
      {Reply::json(200, R"(["session_token"])"), app::Reply(R"(["session_token"])")},
      {Reply::text(401, "bad id token"), app::Reply(fail("cloud HTTP 401 Unauthorized: bad id token"))},
      // Which token was meant cannot be told: neither is stored.
      {Reply::json(200, R"({"session_token":"a","session_token":"session-3"})"),
       app::Reply(fail("cloud reply refused: duplicate field `session_token` at line 1 column 36"))},
  };
  for (const auto& c : kept) {
    cloud_.on("POST", "/auth", c.reply);
    EXPECT_EQ(call("cloud_sign_in", R"({"idToken":"id"})"), c.want);
    EXPECT_EQ(token(), "session-2");
  }
}

TEST_F(CloudCommandsTest, NewServerAddressDropsTheToken) {
  sign_in("old");
  ASSERT_EQ(call("cloud_set_server", "{\"url\":\"" + cloud_.base_url() + "/\"}"), app::Reply("null"));
  EXPECT_EQ(token(), "old");  // the same server
  ASSERT_EQ(call("cloud_set_server", R"({"url":""})"), app::Reply("null"));
  EXPECT_EQ(token(), "<none>");
  ASSERT_EQ(call("cloud_set_server", "{\"url\":\"" + cloud_.base_url() + "\"}"), app::Reply("null"));
  EXPECT_EQ(status(), "{\"configured\":true,\"signed_in\":false,\"base_url\":\"" + cloud_.base_url() + "\"" + std::string(kIdle));

  // The settings command is the other writer of the address.
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "t"));
  ASSERT_TRUE(call("save_settings", R"({"settings":{"cloud_server_url":"https://elsewhere.example"}})"));
  EXPECT_EQ(token(), "<none>");
}

TEST_F(CloudCommandsTest, TokenStoreFailureIsReported) {
  ASSERT_EQ(call("cloud_set_server", "{\"url\":\"" + cloud_.base_url() + "\"}"), app::Reply("null"));
  creds_->fail_on(std::string(cloud::kSessionTokenEntry), "locked");
  auto r = call("cloud_sign_in", R"({"idToken":"id"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signed in, but the session token could not be stored: keychain write failed for "
                       "zorve_session_token: locked");
}

}  // namespace
}  // namespace crest
