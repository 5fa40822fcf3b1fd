#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/notify.h"
#include "app/redact.h"
#include "core_fixture.h"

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
