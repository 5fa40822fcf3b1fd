#include <string>

#include <gtest/gtest.h>

#include "cloud/mod.h"
#include "cloud_fixture.h"

namespace crest {
namespace {

using test::Reply;

class CloudClientTest : public test::CloudFixture {
 protected:
  Result<Json> request(std::string path, Json body = Json::object()) {
    return test::run(cloud::cloud_request(app_, "POST", std::move(path), std::move(body)));
  }
};

TEST_F(CloudClientTest, NothingLeavesWhileUnconfigured) {
  for (const char* url : {"", "  \t "}) {
    set_server(url);
    EXPECT_EQ(request("/device/heartbeat"), Result<Json>(fail("cloud not configured")));
    EXPECT_FALSE(cloud::load_cloud_config(app_)) << url;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudClientTest, BaseUrlIsTrimmedAndTheTokenSentAsBearer) {
  set_server("  " + cloud_.base_url() + "//  ");
  EXPECT_EQ(request("/auth", {{"id_token", "x"}}), Result<Json>(Json{{"session_token", "session-1"}}));
  auto seen = cloud_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/auth");
  EXPECT_EQ(seen[0].body, R"({"id_token":"x"})");
  EXPECT_EQ(*seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), nullptr);  // not signed in yet

  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "tok 1"));
  ASSERT_TRUE(request("/notify"));
  EXPECT_EQ(*cloud_.requests().back().header("Authorization"), "Bearer tok 1");
}

TEST_F(CloudClientTest, Replies) {
  sign_in();
  struct Case {
    Reply reply;
    Result<Json> want;
  };
  const Case cases[] = {
      {Reply::text(204, ""), Json(nullptr)},
      {Reply::text(200, "<html>ok</html>"), Json(nullptr)},
      {Reply::json(200, R"({"a":[1,2})"), Json(nullptr)},
      {Reply::json(201, R"({"a":1})"), Json{{"a", 1}}},
      {Reply::json(200, "[" + std::string(10'000, '[') + std::string(10'000, ']') + "]"), Json(nullptr)},
      {Reply::json(200, "[" + std::string(200'000, '[') + std::string(200'000, ']') + "]"), Json(nullptr)},
      {Reply::text(500, "x"), fail("cloud HTTP 500 Internal Server Error: x")},
      {Reply::text(503, ""), fail("cloud HTTP 503 Service Unavailable: ")},
      {Reply::text(599, "no"), fail("cloud HTTP 599 <unknown status code>: no")},
      {Reply::close(), fail("error sending request for url (" + cloud_.base_url() + "/x)")},
  };
  for (const auto& c : cases) {
    cloud_.on("POST", "/x", c.reply);
    EXPECT_EQ(request("/x"), c.want) << c.reply.status;
  }
}

TEST_F(CloudClientTest, TokenTravelsOnlyOverTls) {
  test::HttpServer plain;
  set_server(plain.base_url());
  ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "secret-token"));
  auto r = request("/device/heartbeat");
  EXPECT_EQ(r, Result<Json>(fail("cloud server address must use https")));
  EXPECT_EQ(plain.request_count(), 0u);

  // Loopback http carries it only where the host was told to allow exactly that address.
  net::Endpoints allow = test::FakeCloud::endpoints();
  allow.urls[std::string(cloud::kPlainCloudEndpoint)] = plain.base_url();
  app::AppHandle host = std::make_shared<app::HeadlessHost>(dir_.path(), 1, allow);
  plain.on("POST", "/device/heartbeat", Reply::json(200, "{}"));
  EXPECT_TRUE(test::run(cloud::cloud_request(host, "POST", "/device/heartbeat", Json::object())));
  EXPECT_EQ(*plain.last_request().header("Authorization"), "Bearer secret-token");
}

TEST_F(CloudClientTest, ChangingTheServerForgetsTheToken) {
  struct Case {
    std::string from, to;
    bool kept;
  };
  const Case cases[] = {
      {"https://a.example", "https://a.example/", true},
      {"https://a.example", " https://a.example ", true},
      {"https://a.example", "https://b.example", false},
      {"https://a.example", "", false},
      {"", "https://a.example", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "t"));
    ASSERT_TRUE(cloud::forget_token_if_server_changed(c.from, c.to));
    EXPECT_EQ(app::keychain_has(cloud::kSessionTokenEntry), c.kept) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace crest
