#include <gtest/gtest.h>

#include "app/text.h"
#include "commands/suggestion.h"
#include "core_fixture.h"
#include "support/fake_clock.h"
#include "support/http_server.h"

using namespace crest;
using namespace crest::app;

namespace {

// A host whose webhook endpoint points at a loopback server.
class SuggestionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_stores_for_tests(); }

  std::shared_ptr<HeadlessHost> host_for(std::string webhook, std::filesystem::path dir = {}) {
    net::Endpoints ep;
    if (!webhook.empty()) ep.urls["suggestion_webhook"] = std::move(webhook);
    ep.extra_ca_pem = crest::test::TestCa::get().ca_pem();
    return std::make_shared<HeadlessHost>(dir.empty() ? dir_.path() : dir, 2, std::move(ep));
  }

  Reply submit(const AppHandle& app, const std::string& text) {
    std::promise<Reply> p;
    auto f = p.get_future();
    Json args = {{"text", text}};
    EXPECT_TRUE(boot::command_table().invoke(app, "submit_suggestion", args, [&](Reply r) { p.set_value(std::move(r)); }));
    f.wait();
    return f.get();
  }

  std::vector<Json> lines() {
    std::vector<Json> out;
    auto t = util::read_file(dir_ / "suggestions.jsonl");
    if (!t) return out;
    for (std::size_t pos = 0; pos < t->size();) {
      auto nl = t->find('\n', pos);
      out.push_back(Json::parse(t->substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return out;
  }

  crest::test::TempDir dir_;
  crest::test::ScopedFakeCredentials creds_;
};

}  // namespace

TEST_F(SuggestionTest, StoredThenPosted) {
  crest::test::ScopedFakeClock clock(1'700'000'000'555);
  crest::test::HttpServer srv({.tls = true});
  srv.on("POST", "/api/webhooks/1/secret", crest::test::Reply::json(200, "{}"));
  auto host = host_for(srv.url("/api/webhooks/1/secret"));

  testing::internal::CaptureStderr();
  auto r = submit(host, "  Kraken Pro\nplease  ");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[suggestion] sent to Discord: Kraken Pro\nplease\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");

  auto file = util::read_file(dir_ / "suggestions.jsonl");
  EXPECT_EQ(file.value_or(""), "{\"suggestion\":\"Kraken Pro\\nplease\",\"ts\":1700000000555,\"version\":\"0.1.0\"}\n");
  auto req = srv.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body, Json({{"content", "\xF0\x9F\x93\xAC **New exchange/provider suggestion**\n> Kraken Pro\nplease\n_ZORVE Crest v0.1.0_"}}).dump());
  ASSERT_TRUE(req.header("content-type"));
  EXPECT_EQ(*req.header("content-type"), "application/json");
}

TEST_F(SuggestionTest, RepliesOfTheWebhook) {
  crest::test::HttpServer srv({.tls = true});
  auto host = host_for(srv.url("/hook"));
  struct Case {
    crest::test::Reply reply;
    const char* result;  // "null" or the error text
  } cases[] = {
      {crest::test::Reply::text(204, ""), "null"},
      {crest::test::Reply::json(404, R"({"message": "Unknown Webhook", "code": 10015})"),
       R"(Discord webhook failed (404 Not Found): {"message": "Unknown Webhook", "code": 10015})"},
      {crest::test::Reply::text(429, "slow down"), "Discord webhook failed (429 Too Many Requests): slow down"},
      {crest::test::Reply::text(404, "\xFF\xFE" "gone"), "Discord webhook failed (404 Not Found): \uFFFD\uFFFD" "gone"},
  };
  for (auto& c : cases) {
    srv.push(c.reply);
    testing::internal::CaptureStderr();
    auto r = submit(host, "Bybit");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r ? *r : r.error(), c.result);
  }
  EXPECT_EQ(lines().size(), 4u);  // stored whatever the post gave
}

TEST_F(SuggestionTest, NoConnectionOrNoAddress) {
  std::string dead;
  {
    crest::test::HttpServer srv({.tls = true});
    dead = srv.url("/api/webhooks/1/secret-token");
  }  // stopped: nothing listens there now
  // Hosts stay alive here: the last handle must not be dropped on one of the host's own threads.
  auto host = host_for(dead);
  auto r = submit(host, "OKX");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Couldn't reach Discord: ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("secret-token"), std::string::npos) << r.error();

  auto unconfigured = host_for("");
  auto none = submit(unconfigured, "Gemini");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Couldn't reach Discord: no webhook address is configured (credential entry suggestion_webhook_url)");
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(SuggestionTest, AddressFromTheCredentialStore) {
  crest::test::HttpServer srv({.tls = true});
  srv.on("POST", "/hook", crest::test::Reply::text(204, ""));
  ASSERT_TRUE(keychain_set("suggestion_webhook_url", srv.url("/hook")));
  testing::internal::CaptureStderr();
  auto host = host_for("");
  auto r = submit(host, "Bitvavo");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(srv.request_count(), 1u);
}

TEST_F(SuggestionTest, LengthLimitsInCharacters) {
  crest::test::HttpServer srv({.tls = true});
  srv.on("POST", "/hook", crest::test::Reply::text(204, ""));
  auto host = host_for(srv.url("/hook"));

  EXPECT_EQ(submit(host, " \n\t\u3000 ").error(), "Please enter an exchange or provider name.");
  std::string two_byte;
  for (int i = 0; i < 2001; ++i) two_byte += "\xC3\xA9";  // é
  EXPECT_EQ(submit(host, two_byte).error(), "That suggestion is too long.");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "suggestions.jsonl"));
  EXPECT_EQ(srv.request_count(), 0u);

  std::string exact = two_byte.substr(2);  // 2,000 characters, 4,000 bytes
  testing::internal::CaptureStderr();
  ASSERT_TRUE(submit(host, exact));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines().at(0)["suggestion"], exact);  // stored whole
  auto content = Json::parse(srv.last_request().body)["content"].get<std::string>();
  EXPECT_EQ(utf8_length(content), 2000u);
  // The message of 2,062 characters loses its last 62: the closing line and 41 characters of the text.
  EXPECT_EQ(content.substr(content.size() - 10), exact.substr(0, 10));
  EXPECT_EQ(content.find("_ZORVE"), std::string::npos);
  EXPECT_EQ(utf8_length(content.substr(content.find("> ") + 2)), 2000u - 41u);
}

TEST_F(SuggestionTest, UnwritableFolderStillPosts) {
  crest::test::HttpServer srv({.tls = true});
  srv.on("POST", "/hook", crest::test::Reply::text(200, "ok"));
  ASSERT_TRUE(util::write_file_atomic(dir_ / "blocker", "x"));
  auto host = host_for(srv.url("/hook"), dir_ / "blocker" / "data");
  testing::internal::CaptureStderr();
  auto r = submit(host, "Kraken");
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r);
  EXPECT_EQ(err.rfind("[suggestion] local append failed: ", 0), 0u) << err;
  EXPECT_EQ(srv.request_count(), 1u);
}
