#include <gtest/gtest.h>

#include "app/command_table.h"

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
