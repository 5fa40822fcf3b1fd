#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/redact.h"

using namespace crest;
using namespace crest::app;

TEST(CommandArgs, TypesAndOptionals) {
  CommandEntry e{"demo", {req("paused", ArgType::Boolean), opt("platform", ArgType::String), req("keys", ArgType::StringMap)}, {}, {}};
  struct Case {
    const char* args;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"paused":true,"keys":{}})", ""},
      {R"({"paused":true,"platform":null,"keys":{"a":"b"}})", ""},
      {R"({"paused":"true","keys":{}})", "invalid args `paused` for command `demo`: invalid type: string \"true\", expected a boolean"},
      {R"({"keys":{}})", "invalid args `paused` for command `demo`: command demo missing required key paused"},
      {R"({"paused":null,"keys":{}})", "invalid args `paused` for command `demo`: invalid type: null, expected a boolean"},
      {R"({"paused":true,"platform":3,"keys":{}})", "invalid args `platform` for command `demo`: invalid type: integer `3`, expected a string"},
      {R"({"paused":true,"keys":[]})", "invalid args `keys` for command `demo`: invalid type: sequence, expected a map"},
      {R"({"paused":true,"keys":{"a":1}})", "invalid args `keys` for command `demo`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto st = check_args(e, Json::parse(c.args));
    if (*c.error == 0)
      EXPECT_TRUE(st) << c.args << ": " << (st ? "" : st.error());
    else
      EXPECT_EQ(st ? std::string("accepted") : st.error(), c.error) << c.args;
  }
}

// Every reply leaves redacted, success or not, but for a command marked as showing the secret it was asked for.
TEST(CommandTable, RepliesLeaveRedactedUnlessTheyShowTheSecretAskedFor) {
  remember_secret("pairing-token-0123456789");
  CommandTable t;
  auto quoting = [](const AppHandle&, const Json&) -> Reply { return std::string(R"({"token":"pairing-token-0123456789"})"); };
  t.add_sync("echo", {}, quoting);
  t.add_sync("pairing", {}, quoting);
  t.add_sync("refuse", {}, [](const AppHandle&, const Json&) -> Reply { return fail("bad pairing-token-0123456789"); });
  t.show_secret_in_reply("pairing");
  t.show_secret_in_reply("refuse");
  auto answer = [&](std::string_view name) {
    Reply got = fail("no answer");
    EXPECT_TRUE(t.invoke(nullptr, name, Json::object(), [&](Reply r) { got = std::move(r); }));
    return got;
  };
  EXPECT_EQ(answer("echo"), Reply(R"({"token":"***"})"));
  EXPECT_EQ(answer("pairing"), Reply(R"({"token":"pairing-token-0123456789"})"));
  EXPECT_EQ(answer("refuse"), Reply(fail("bad ***")));  // errors are redacted all the same
}
