#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "app/credentials.h"
#include "app/notify.h"
#include "app/redact.h"
#include "core_fixture.h"
#include "ws/message.h"

using namespace crest;
using crest::test::CoreTest;

// Whatever stored secret a text echoes, the page and the cloud see "***" in its place.
TEST_F(CoreTest, StoredSecretsNeverLeaveInCommandErrorsOrNotifications) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
  ASSERT_TRUE(app::keychain_set("bitget_passphrase", "bitget-pass-7781"));
  ASSERT_TRUE(app::keychain_set("kalshi_private_key_pem", pem));
  ASSERT_TRUE(app::keychain_set("okx_environment", "production"));  // a choice, not a secret

  auto r = call("set_theme", R"({"mode":"bitget-pass-7781"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid theme mode: ***");

  app::watcher_notify(app_, "Event detection error", "Fed: venue said MIIEvQIBADANBgkqhkiG9w0BAQEFAASC in production", "info");
  auto events = host_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].payload_json)["body"], "Fed: venue said *** in production");

  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"short: x", "short: x"},  // values too short to tell from words are not taken as secrets
      {"twice bitget-pass-7781 and bitget-pass-7781", "twice *** and ***"},
      {"  bitget-pass-7781  ", "  ***  "},
  };
  ASSERT_TRUE(app::keychain_set("bitstamp_secret_key", "x"));
  for (const auto& c : cases) EXPECT_EQ(app::redact_secrets(c.text), c.shown) << c.text;
}

// A secret is found as written, JSON-escaped (once or nested, "\/" or "\u"), percent-encoded, or in any mix;
// one under 8 characters only where it stands as a whole token.
TEST(Redact, EveryWrittenFormOfASecret) {
  app::remember_secret("Kr/aken+Key=9f8e7d6c");
  app::remember_secret("Tr4d3rX");
  app::remember_secret("/opening-slash-key");
  app::remember_secret("abc");  // too short to be told from a word: never found
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"key Kr/aken+Key=9f8e7d6c!", "key ***!"},
      {R"(key Kr\/aken+Key=9f8e7d6c)", "key ***"},
      {R"({\"msg\":\"Kr\\\/aken+Key=9f8e7d6c\"})", R"({\"msg\":\"***\"})"},
      {R"(Kr\u002faken\u002BKey\u003d9f8e7d6c)", "***"},
      {R"(Kr\\u002Faken+Key=9f8e7d6c)", "***"},
      {"?key=Kr%2Faken%2BKey%3D9f8e7d6c&x=1", "?key=***&x=1"},
      {"?key=Kr%2faken%2bKey%3d9f8e7d6c", "?key=***"},
      {R"(Kr\/aken%2BKey=9f8e7d6c)", "***"},
      {R"(at \\\/opening-slash-key.)", "at ***."},
      {"Kr/aken+Key=9f8e7d6", "Kr/aken+Key=9f8e7d6"},  // a prefix is not the secret
      {"Kr/aken+Key=9f8e7d6cXY", "***XY"},
      {"passphrase Tr4d3rX.", "passphrase ***."},
      {"Tr4d3rX", "***"},
      {R"("Tr4d3rX")", R"("***")"},
      {"pass=Tr4d3rX&next", "pass=***&next"},
      {"a%20Tr4d3rX%0A", "a%20***%0A"},
      {R"(line\nTr4d3rX)", R"(line\n***)"},
      {R"(pass \u0054r4d3rX)", "pass ***"},
      {"xTr4d3rX", "xTr4d3rX"},
      {"Tr4d3rX9 Tr4d3rX_ Tr4d3rXs", "Tr4d3rX9 Tr4d3rX_ Tr4d3rXs"},
      {"a%41Tr4d3rX", "a%41Tr4d3rX"},  // %41 is a letter
      {"abc abcd", "abc abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::redact_secrets(c.text), c.shown) << c.text;
}

// In a JSON document only the strings are outside text: numbers and the document's form stay as they are.
TEST(Redact, JsonTextInsideItsStringsOnly) {
  app::remember_secret("4455667");
  app::remember_secret("Kr/aken+Key=9f8e7d6c");
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {R"({"qty":4455667,"note":"4455667","4455667":[4455667]})", R"({"qty":4455667,"note":"***","***":[4455667]})"},
      {R"({"a":"x\"Kr\/aken+Key=9f8e7d6c\\","b":"Kr/aken+Key=9f8e7d6c"})", R"({"a":"x\"***\\","b":"***"})"},
      {R"(["\\",4455667,"\"",4455667])", R"(["\\",4455667,"\"",4455667])"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::redact_json_text(c.text), c.shown) << c.text;
}

// The doors every caller goes through: page events (but market data) and stderr, a line at a time.
TEST_F(CoreTest, EventsAndStderrLeaveRedacted) {
  ASSERT_TRUE(app::keychain_set("kraken_api_key", "Kr/aken+Key=9f8e7d6c"));
  ASSERT_TRUE(host_->emit("rebalance-event", R"({"kind":"order_update","error":"bad key Kr\/aken+Key=9f8e7d6c"})"));
  ASSERT_EQ(host_->events().size(), 1u);
  EXPECT_EQ(host_->events()[0].payload_json, R"({"kind":"order_update","error":"bad key ***"})");
  // A feed's status carries the venue's own words, which may echo a key; only the market data leaves as is.
  host_->clear_events();
  const std::string status = R"({"message":"bad key Kr\/aken+Key=9f8e7d6c","platform":"kraken","state":"error"})";
  const std::string data = R"({"platform":"okx","channel":"ticker","pair":"x","payload":{"last":"1"}})";
  ASSERT_TRUE(host_->emit(ws::kStatusEvent, status));
  ASSERT_TRUE(host_->emit(ws::kMessageEvent, data));
  ASSERT_EQ(host_->events().size(), 2u);
  EXPECT_EQ(host_->events()[0].payload_json, R"({"message":"bad key ***","platform":"kraken","state":"error"})");
  EXPECT_EQ(host_->events()[1].payload_json, data);
  EXPECT_TRUE(app::is_market_event(ws::kMessageEvent));
  EXPECT_FALSE(app::is_market_event(ws::kStatusEvent));
  EXPECT_FALSE(app::is_market_event(app::kNotificationEvent));

  std::stringbuf err;
  {
    app::StderrRedaction to(&err);
    std::cerr << "[rebalance] submit error: key Kr/aken" << "+Key=9f8e7d6c\n" << "[x] no line break yet: Kr/";
    EXPECT_EQ(err.str(), "[rebalance] submit error: key ***\n");
    std::cerr << "aken+Key=9f8e7d6c" << std::endl;
  }
  EXPECT_EQ(err.str(), "[rebalance] submit error: key ***\n[x] no line break yet: ***\n");
  EXPECT_NE(std::cerr.rdbuf(), &err);
}
