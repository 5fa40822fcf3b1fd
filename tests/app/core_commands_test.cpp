#include <gtest/gtest.h>

#include "core_fixture.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

TEST_F(CoreTest, UnknownNamesAreNotHandled) {
  for (const char* name : {"Get_Settings", "get_setting", "get_settings ", "", "getsettings"}) {
    bool answered = false;
    EXPECT_FALSE(boot::command_table().invoke(app_, name, Json::object(), [&](Reply) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
}

TEST_F(CoreTest, CoreCommandsAndTheirArgumentErrors) {
  for (const char* name : {"get_settings", "save_settings", "get_theme", "set_theme", "get_pause_state", "set_pause_state",
                           "submit_suggestion", "open_external"})
    EXPECT_TRUE(boot::command_table().has(name)) << name;

  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
  } cases[] = {{"set_pause_state", R"({"paused":"true"})", "paused"}, {"set_pause_state", "{}", "paused"},
               {"set_theme", R"({"mode":null})", "mode"},            {"open_external", R"({"url":42})", "url"},
               {"save_settings", R"({"settings":3})", "settings"},   {"save_settings", R"({"settings":null})", "settings"},
               {"submit_suggestion", R"({"text":["Kraken"]})", "text"}};
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd << " " << c.args;
    EXPECT_NE(r.error().find(c.cmd), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
  }
  EXPECT_FALSE(pause_flag());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
  EXPECT_TRUE(host_->events().empty());
}
