#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/settings.h"
#include "app/settings_codec.h"
#include "core_fixture.h"
#include "json/codec.h"
#include "support/failing_fsync.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"

using namespace crest;
using namespace crest::app;
using crest::test::CoreTest;

TEST(SettingsArgument, EmptyObjectTakesArgumentDefaults) {
  auto s = json::from_value<AppSettings>(Json::object());
  ASSERT_TRUE(s);
  AppSettings expected = default_settings();
  expected.trusted_sources.clear();  // the one difference between the two sets of defaults
  EXPECT_EQ(*s, expected);
  EXPECT_EQ(s->poll_ms, 30000u);
  EXPECT_EQ(s->mobile_port, 7422);
  EXPECT_EQ(s->sfox_environment, "staging");
}

TEST(SettingsArgument, StrictTypes) {
  struct Case {
    const char* arg;
    bool ok;
  } cases[] = {
      {R"({"poll_ms":1.5})", false},
      {R"({"poll_ms":-1})", false},
      {R"({"poll_ms":"30000"})", false},
      {R"({"poll_ms":1e3})", false},
      {R"({"poll_ms":18446744073709551615})", true},
      {R"({"mobile_port":70000})", false},
      {R"({"mobile_port":65535})", true},
      {R"({"exchanges_enabled":{"kraken":"no"}})", false},
      {R"({"exchanges_enabled":{"kraken":false}})", true},
      {R"({"dry_run":null})", false},
      {R"({"trusted_sources":[{"id":"a","label":"A","url":"a.com","category":"Custom"}]})", false},
      {R"({"trusted_sources":[{"id":"a","label":"A","url":"a.com","category":"Custom","enabled":true}]})", true},
      {R"({"trusted_sources":[["a","A","a.com","Custom",true]]})", true},
      {R"({"trusted_sources":[["a","A","a.com","Custom",true,false,1]]})", false},
      {R"({"trusted_sources":[["a","A","a.com","Custom"]]})", false},
      {R"({"trusted_sources":[{"id":"a","label":"A","url":"a.com","category":"Custom","enabled":true,"custom":null}]})", false},
      {R"([true,false,10,1.5])", false},
      {R"([false,true,0,30000,"staging","claude",[],{},true,true,0.5,false,7422,"",false])", true},
      {R"({"max_order_usd":-5,"alerts_volume":7})", true},
      {R"({"old_key":"whatever","Dry_Run":1})", true},
      {R"([true,false,10])", true},
      {R"([false,true,0,30000,"staging","claude",[],{},true,true,0.5,false,7422,"",false,1])", false},
      {R"("settings")", false},
  };
  for (const auto& c : cases) {
    auto s = json::from_value<AppSettings>(Json::parse(c.arg));
    EXPECT_EQ(s.has_value(), c.ok) << c.arg << (s ? "" : " -> " + s.error());
  }
}

TEST(SettingsArgument, ValuesAsGiven) {
  auto s = json::from_value<AppSettings>(Json::parse(
      R"({"max_order_usd":-5,"alerts_volume":7,"exchanges_enabled":{"kraken":false},
          "trusted_sources":[{"id":"a","label":"A","url":"a.com","category":"Custom","enabled":false}]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->max_order_usd, -5);
  EXPECT_EQ(s->alerts_volume, 7);
  EXPECT_EQ(s->exchanges_enabled, (std::map<std::string, bool>{{"kraken", false}}));
  ASSERT_EQ(s->trusted_sources.size(), 1u);
  EXPECT_FALSE(s->trusted_sources[0].custom);
  EXPECT_FALSE(s->trusted_sources[0].enabled);

  auto arr = json::from_value<AppSettings>(Json::parse(R"([true,false,10])"));
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->paused);
  EXPECT_FALSE(arr->dry_run);
  EXPECT_EQ(arr->max_order_usd, 10);
  EXPECT_EQ(arr->poll_ms, 30000u);
}

TEST(SettingsArgument, ErrorIsTheReadersText) {
  auto s = json::from_value<AppSettings>(Json::parse(R"({"mobile_port":70000})"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid value: integer `70000`, expected u16");
}

TEST(SettingsArgument, ReplyReadsBackAsTheSameRecord) {
  AppSettings s = default_settings();
  s.paused = true;
  s.max_order_usd = 12.5;
  s.poll_ms = 18446744073709551615u;
  s.mobile_port = 65535;
  s.exchanges_enabled = {{"kraken", false}};
  s.trusted_sources.push_back({"x", "X", "x.io", "Custom", false, true});
  auto text = json::to_compact(s);
  auto back = json::from_value<AppSettings>(Json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s) << text;
}

TEST_F(CoreTest, NoFileGivesRecordDefaults) {
  auto j = ok("get_settings");
  ASSERT_EQ(j["trusted_sources"].size(), 1u);
  EXPECT_EQ(j["trusted_sources"][0]["category"], "News");
  EXPECT_EQ(load_settings(app_), default_settings());
  EXPECT_EQ(ok("get_theme"), "system");
}

TEST_F(CoreTest, ReplyKeysInFieldOrder) {
  auto r = call("get_settings");
  ASSERT_TRUE(r);
  auto j = OJson::parse(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"paused", "dry_run", "max_order_usd", "poll_ms", "sfox_environment",
                                            "ai_provider", "trusted_sources", "exchanges_enabled", "alerts_popup",
                                            "alerts_sound", "alerts_volume", "mobile_enabled", "mobile_port",
                                            "cloud_server_url", "onboarding_done"}));
  std::vector<std::string> source_keys;
  for (auto it = j["trusted_sources"][0].begin(); it != j["trusted_sources"][0].end(); ++it) source_keys.push_back(it.key());
  EXPECT_EQ(source_keys, (std::vector<std::string>{"id", "label", "url", "category", "enabled", "custom"}));
  EXPECT_TRUE(j["poll_ms"].is_number_integer());
  EXPECT_TRUE(j["mobile_port"].is_number_integer());
}

TEST_F(CoreTest, StoredValuesReadTolerantly) {
  struct Case {
    const char* stored;
    std::function<void(const AppSettings&)> check;
  } cases[] = {
      {R"({"poll_ms":2500.5})", [](const AppSettings& s) { EXPECT_EQ(s.poll_ms, 30000u); }},
      {R"({"poll_ms":-1})", [](const AppSettings& s) { EXPECT_EQ(s.poll_ms, 30000u); }},
      {R"({"poll_ms":2500})", [](const AppSettings& s) { EXPECT_EQ(s.poll_ms, 2500u); }},
      {R"({"alerts_volume":1.7})", [](const AppSettings& s) { EXPECT_EQ(s.alerts_volume, 1.0); }},
      {R"({"alerts_volume":-0.2})", [](const AppSettings& s) { EXPECT_EQ(s.alerts_volume, 0.0); }},
      {R"({"mobile_port":"8000"})", [](const AppSettings& s) { EXPECT_EQ(s.mobile_port, 7422); }},
      {R"({"mobile_port":70000})", [](const AppSettings& s) { EXPECT_EQ(s.mobile_port, 70000 & 0xffff); }},
      {R"({"trusted_sources":[{"id":"a","label":"A","url":"a.com","category":"Custom","enabled":true},
                              {"id":"b","label":"B","url":"b.com","category":"Custom"}]})",
       [](const AppSettings& s) { EXPECT_EQ(s.trusted_sources, default_settings().trusted_sources); }},
      {R"({"trusted_sources":[]})", [](const AppSettings& s) { EXPECT_TRUE(s.trusted_sources.empty()); }},
      {R"({"exchanges_enabled":{"kraken":0,"okx":false}})", [](const AppSettings& s) { EXPECT_TRUE(s.exchanges_enabled.empty()); }},
      {R"({"dry_run":null,"sfox_environment":"","cloud_server_url":7})",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.dry_run);
         EXPECT_EQ(s.sfox_environment, "");
         EXPECT_EQ(s.cloud_server_url, "");
       }},
      {"[1,2,3]", [](const AppSettings& s) { EXPECT_EQ(s, default_settings()); }},
      {"{not json", [](const AppSettings& s) { EXPECT_EQ(s, default_settings()); }},
      {"\xEF\xBB\xBF{\"dry_run\":false}", [](const AppSettings& s) { EXPECT_FALSE(s.dry_run); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write("settings.json", c.stored);
    c.check(load_settings(app_));
  }
}

TEST_F(CoreTest, SaveSettingsRepliesAsReceivedStoresUnclamped) {
  write("settings.json", R"({"paused":false,"cloud_server_url":"https://cloud.example","theme":"dark"})");
  auto reply = ok("save_settings", R"({"settings":{"alerts_volume":3,"paused":true,"mobile_port":9000}})");
  EXPECT_EQ(reply["alerts_volume"], 3);
  EXPECT_EQ(reply["paused"], true);
  EXPECT_TRUE(reply["trusted_sources"].empty());

  auto stored = Json::parse(read("settings.json"));
  EXPECT_EQ(stored["alerts_volume"], 3);
  EXPECT_EQ(stored["paused"], false);          // the pause flag alone writes it
  EXPECT_EQ(stored["cloud_server_url"], "");  // missing from the argument: cleared
  EXPECT_EQ(stored["trusted_sources"], Json::array());
  EXPECT_EQ(stored["theme"], "dark");         // other keys of the file survive
  EXPECT_FALSE(pause_flag());

  auto again = ok("get_settings");
  EXPECT_EQ(again["alerts_volume"], 1);
  EXPECT_EQ(again["mobile_port"], 9000);
  EXPECT_EQ(again["paused"], false);
}

TEST_F(CoreTest, SettingsSurviveReopen) {
  AppSettings s = default_settings();
  s.dry_run = false;
  s.poll_ms = 1234;
  s.exchanges_enabled = {{"kraken", false}, {"okx", true}};
  s.trusted_sources.push_back({"x", "X", "x.io", "Custom", false, true});
  ASSERT_TRUE(store_settings(app_, s));
  reset_stores_for_tests();
  EXPECT_EQ(load_settings(app_), s);
}

// What the command answers, what the core then holds and what the file holds agree when the disk's flush
// fails: before the rename the save failed and the old value stays; after it the new value is saved.
TEST_F(CoreTest, AFailedFlushAnswersWhatTheCoreHoldsAndTheDiskHas) {
  ASSERT_TRUE(call("save_settings", R"({"settings":{"max_order_usd":1234}})"));
  const struct {
    test::FailingFlush failing;
    const char* args;
    bool saved;
    double held;
  } cases[] = {{test::FailingFlush::File, R"({"settings":{"max_order_usd":9999}})", false, 1234},
               {test::FailingFlush::Folder, R"({"settings":{"max_order_usd":5555}})", true, 5555}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    {
      test::FsyncFailure failing(c.failing);
      auto r = call("save_settings", c.args);
      EXPECT_EQ(static_cast<bool>(r), c.saved) << (r ? *r : r.error());
    }
    EXPECT_EQ(ok("get_settings").at("max_order_usd").get<double>(), c.held);
    EXPECT_EQ(Json::parse(read("settings.json")).at("max_order_usd").get<double>(), c.held);
    reset_stores_for_tests();  // a restart reads the file
    EXPECT_EQ(ok("get_settings").at("max_order_usd").get<double>(), c.held);
  }
}

TEST_F(CoreTest, BadSaveArgumentChangesNothing) {
  write("settings.json", R"({"dry_run":false})");
  auto r = call("save_settings", R"({"settings":{"poll_ms":"fast"}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`settings`"), std::string::npos) << r.error();
  EXPECT_EQ(read("settings.json"), R"({"dry_run":false})");
  EXPECT_FALSE(call("save_settings", "{}"));
}

// A file that does not read (damaged, not an object, not UTF-8, nested past any sane depth) reads as the
// defaults; the first change of any kind moves it aside, says so, and stores the new settings.
TEST_F(CoreTest, DamagedFileIsMovedAsideAtTheFirstChange) {
  crest::test::ScopedFakeClock clock;
  auto deep = [](std::size_t n) { return R"({"trusted_sources":)" + std::string(n, '[') + std::string(n, ']') + "}"; };
  const std::string damaged[] = {"{broken", "[1,2,3]", "\xFF\xFE{}", deep(20000), deep(1000000)};
  struct Change {
    const char* command;
    const char* args;
    const char* key;
    Json stored;
  } changes[] = {
      {"save_settings", R"({"settings":{"dry_run":false}})", "dry_run", false},
      {"set_theme", R"({"mode":"dark"})", "theme", "dark"},
      {"set_pause_state", R"({"paused":true})", "paused", true},
  };
  const auto file = dir_ / "settings.json";
  const auto aside = dir_ / "settings.json.corrupt-1700000000000";
  for (const auto& text : damaged) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.command) + " over " + text.substr(0, 20));
      write("settings.json", text);
      host_->clear_events();
      EXPECT_EQ(ok("get_settings")["trusted_sources"], Json::parse(R"([{"id":"reuters","label":"Reuters","url":"reuters.com","category":"News","enabled":true,"custom":false}])"));
      auto r = call(c.command, c.args);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read("settings.json.corrupt-1700000000000"), text);
      auto stored = json::parse(read("settings.json"));
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ((*stored)[c.key], c.stored);
      const auto notes = host_->events();
      auto note = std::find_if(notes.begin(), notes.end(), [](const auto& e) { return e.name == "watcher-notification"; });
      ASSERT_NE(note, notes.end());
      auto payload = Json::parse(note->payload_json);
      EXPECT_EQ(payload["type"], "error");
      EXPECT_EQ(payload["title"], "settings.json unreadable");
      EXPECT_EQ(payload["body"], file.string() + " could not be read; it was moved to " + aside.string());

      // Once stored again the file is the store's own: later changes write it in place.
      std::filesystem::remove(aside);
      host_->clear_events();
      ASSERT_TRUE(call("set_theme", R"({"mode":"light"})"));
      EXPECT_FALSE(std::filesystem::exists(aside));
      EXPECT_TRUE(host_->events().empty());
    }
  }
}

TEST_F(CoreTest, Theme) {
  auto r = call("set_theme", R"({"mode":"Dark"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid theme mode: Dark");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));

  EXPECT_EQ(ok("set_theme", R"({"mode":"light"})"), nullptr);
  EXPECT_EQ(ok("get_theme"), "light");
  EXPECT_EQ(Json::parse(read("settings.json"))["theme"], "light");

  write("settings.json", R"({"theme":"blue"})");
  EXPECT_EQ(ok("get_theme"), "system");
  write("settings.json", R"({"theme":1})");
  EXPECT_EQ(ok("get_theme"), "system");
}

TEST_F(CoreTest, ConcurrentUpdatesKeepEachOthersChanges) {
  for (int round = 0; round < 20; ++round) {
    std::thread a([&] { ASSERT_TRUE(update_settings(app_, [&](AppSettings& s) { s.cloud_server_url = "https://c" + std::to_string(round); })); });
    std::thread b([&] { ASSERT_TRUE(update_settings(app_, [&](AppSettings& s) { s.mobile_port = static_cast<std::uint16_t>(8000 + round); })); });
    a.join();
    b.join();
    reset_stores_for_tests();
    auto s = load_settings(app_);
    ASSERT_EQ(s.cloud_server_url, "https://c" + std::to_string(round));
    ASSERT_EQ(s.mobile_port, 8000 + round);
  }
}

// A save the disk refuses leaves the store as the file is: nothing refused shows in a read, and no later
// save of another key writes it.
TEST_F(CoreTest, ARefusedSaveChangesNothing) {
  write("settings.json", R"({"poll_ms":1000,"theme":"light","paused":false})");
  struct {
    const char* command;
    const char* args;
  } refused[] = {
      {"save_settings", R"({"settings":{"poll_ms":5000}})"},
      {"set_theme", R"({"mode":"dark"})"},
      {"set_pause_state", R"({"paused":true})"},
  };
  {
    crest::test::ScopedFileSizeLimit full(1);
    for (const auto& c : refused) {
      auto r = call(c.command, c.args);
      ASSERT_FALSE(r) << c.command;
      EXPECT_EQ(r.error(), "failed to save settings.json: File too large") << c.command;
    }
    EXPECT_EQ(ok("get_settings")["poll_ms"], 1000);
    EXPECT_EQ(ok("get_theme"), "light");
    EXPECT_EQ(load_settings(app_).paused, false);
  }
  set_pause_flag(false);
  ASSERT_TRUE(call("set_theme", R"({"mode":"system"})"));
  EXPECT_EQ(Json::parse(read("settings.json")), Json::parse(R"({"poll_ms":1000,"theme":"system","paused":false})"));
}
