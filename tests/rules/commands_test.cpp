#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/command_table.h"
#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/sync_flag.h"
#include "boot/command_table.h"
#include "broker/factory.h"
#include "broker/platform.h"
#include "support/command_call.h"
#include "support/fake_broker.h"
#include "support/fake_clock.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "watcher/store.h"

namespace crest::watcher {
namespace {

// The venue adapter every test venue builds: answers tickers from `g_ask`.
std::shared_ptr<test::FakeBroker> g_broker;

Result<broker::BrokerPtr> fake_ctor(const std::vector<std::string>&, const broker::VenueContext&) {
  return broker::BrokerPtr(g_broker);
}

class RuleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    host_ = std::make_shared<app::HeadlessHost>(dir_.path());
    app_ = host_;
    ASSERT_TRUE(init_rules_store(app_));
    app::take_sync_dirty();
    g_broker = std::make_shared<test::FakeBroker>();
    g_broker->ticker = [](const std::string& pair) -> Result<broker::Ticker> {
      return broker::Ticker{.pair = pair, .ask = 65000.5, .bid = 64999, .last = 65000};
    };
    for (auto p : broker::kAllPlatforms) broker::override_venue_constructors(p, fake_ctor, fake_ctor);
  }
  void TearDown() override {
    for (auto p : broker::kAllPlatforms) broker::override_venue_constructors(p, nullptr, nullptr);
    reset_rules_store_for_tests();
    app::reset_stores_for_tests();
    g_broker.reset();
  }

  void connect(broker::Platform p) {
    for (const auto& entry : broker::required_credentials(p)) ASSERT_TRUE(creds_->write(entry, "x"));
  }

  app::Reply call(std::string_view name, const std::string& args) { return test::call_command(app_, name, args); }

  // The notifications emitted so far, as "title|body|type".
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& e : host_->events()) {
      auto j = Json::parse(e.payload_json);
      out.push_back(util::format("{}|{}|{}", j["title"].get<std::string>(), j["body"].get<std::string>(),
                                 j["type"].get<std::string>()));
    }
    return out;
  }

  Rule stored(std::size_t i = 0) {
    auto r = load_rules();
    EXPECT_TRUE(r && r->size() > i);
    return r && r->size() > i ? (*r)[i] : Rule{};
  }

  test::TempDir dir_;
  test::ScopedFakeCredentials creds_;
  std::shared_ptr<app::HeadlessHost> host_;
  app::AppHandle app_;
};

TEST_F(RuleCommands, AreRegistered) {
  for (const char* c : {"list_rules", "update_rule", "delete_rule", "toggle_rule"})
    EXPECT_TRUE(boot::command_table().has(c)) << c;
}

TEST_F(RuleCommands, ListAnswersTheStoredRulesCompact) {
  EXPECT_EQ(*call("list_rules", "{}"), "[]");
  ASSERT_TRUE(save_rules({Rule{.id = "a", .name = "A", .type = "t", .active = true, .lastTriggerPrice = 65000}}));
  EXPECT_EQ(*call("list_rules", "{}"),
            R"([{"id":"a","name":"A","type":"t","active":true,"one_shot":false,"createdAt":"","lastTriggerPrice":65000.0}])");
}

TEST_F(RuleCommands, ArgumentsAreReadBeforeTheHandler) {
  struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"update_rule", "{}",
       "invalid args `rule` for command `update_rule`: command update_rule missing required key rule"},
      {"update_rule", R"({"rule":{"id":"a","type":"t","active":true}})",
       "invalid args `rule` for command `update_rule`: missing field `name`"},
      {"update_rule", R"({"rule":"a"})",
       "invalid args `rule` for command `update_rule`: invalid type: string \"a\", expected struct Rule"},
      {"update_rule", R"({"rule":["a","n","t"]})",
       "invalid args `rule` for command `update_rule`: invalid length 3, expected struct Rule with 18 elements"},
      {"delete_rule", "{}", "invalid args `id` for command `delete_rule`: command delete_rule missing required key id"},
      {"toggle_rule", R"({"id":"a"})",
       "invalid args `active` for command `toggle_rule`: command toggle_rule missing required key active"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_EQ(r ? "ok" : r.error(), c.error) << c.args;
  }
  EXPECT_TRUE(host_->events().empty());
  EXPECT_FALSE(app::sync_dirty());
}

TEST_F(RuleCommands, ChangesMarkTheSyncAndNotifyWithTheDisplayName) {
  ASSERT_TRUE(call("update_rule", R"({"rule":{"id":"a","name":"Dip","type":"t","active":false}})"));
  EXPECT_TRUE(app::take_sync_dirty());
  ASSERT_TRUE(call("update_rule", R"({"rule":["b","","t",true]})"));
  EXPECT_TRUE(app::take_sync_dirty());
  ASSERT_TRUE(call("toggle_rule", R"({"id":"a","active":true})"));
  ASSERT_TRUE(call("toggle_rule", R"({"id":"a","active":true})"));  // already active: same title
  ASSERT_TRUE(call("toggle_rule", R"({"id":"b","active":false})"));
  ASSERT_TRUE(call("toggle_rule", R"({"id":"zz","active":false})"));
  EXPECT_TRUE(app::take_sync_dirty());
  EXPECT_TRUE(stored(0).active);
  EXPECT_FALSE(stored(1).active);
  auto r = call("delete_rule", R"({"id":"a"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "null");
  ASSERT_TRUE(call("delete_rule", R"({"id":"b"})"));
  ASSERT_TRUE(call("delete_rule", R"({"id":"zz"})"));
  EXPECT_TRUE(app::take_sync_dirty());
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "Rule saved|Dip|rule", "Rule saved||rule", "Rule activated|Dip|rule", "Rule activated|Dip|rule",
                         "Rule paused|b|rule", "Rule paused|zz|rule", "Rule deleted|Dip|rule", "Rule deleted|b|rule",
                         "Rule deleted|zz|rule"}));
  EXPECT_EQ(*call("list_rules", "{}"), "[]");
}

TEST_F(RuleCommands, AStoreFailureAnswersItsTextAndChangesNothingElse) {
  reset_rules_store_for_tests();
  for (auto [c, a] : {std::pair{"list_rules", "{}"}, {"delete_rule", R"({"id":"a"})"},
                      {"toggle_rule", R"({"id":"a","active":true})"},
                      {"update_rule", R"({"rule":{"id":"a","name":"n","type":"t","active":true}})"}}) {
    auto r = call(c, a);
    EXPECT_EQ(r ? "ok" : r.error(), "rules store not initialized") << c;
  }
  EXPECT_TRUE(host_->events().empty());
  EXPECT_FALSE(app::sync_dirty());
}

TEST_F(RuleCommands, UpdateCapturesAMissingChangeBaselineFromTheVenueAsk) {
  test::ScopedFakeClock clock(1700000000000);
  connect(broker::Platform::Kraken);
  // platform names no venue: the first enabled one is asked, and platform stays as sent.
  ASSERT_TRUE(call("update_rule", R"({"rule":{"id":"a","name":"n","type":"price_trigger","active":true,
      "platform":"Kraken","trigger":{"asset":"btcusd","condition":"change_pct_up","value":5,"baseline_set_at":1}}})"));
  Rule r = stored();
  EXPECT_EQ(r.platform, "Kraken");
  EXPECT_EQ(r.trigger->baseline_price, 65000.5);
  EXPECT_EQ(r.trigger->baseline_set_at, 1700000000000);
  EXPECT_EQ(g_broker->calls(), std::vector<std::string>{"fetch_ticker btcusd"});
}

TEST_F(RuleCommands, UpdateSavesWithoutBaselineWhenNoneCanBeTaken) {
  struct {
    const char* why;
    const char* rule;
  } cases[] = {
      {"no venue enabled",
       R"({"id":"a","name":"n","type":"price_trigger","active":true,"trigger":["btcusd","change_pct_any",1]})"},
      {"venue without credentials",
       R"({"id":"a","name":"n","type":"price_trigger","active":true,"platform":"okx","trigger":["btcusd","change_pct_down",1]})"},
      {"baseline present, even 0",
       R"({"id":"a","name":"n","type":"price_trigger","active":true,"platform":"kraken","trigger":["btcusd","change_pct_up",1,0]})"},
      {"not a price rule",
       R"({"id":"a","name":"n","type":"pnl_trigger","active":true,"platform":"kraken","trigger":["btcusd","change_pct_up",1]})"},
      {"not a change condition",
       R"({"id":"a","name":"n","type":"price_trigger","active":true,"platform":"kraken","trigger":["btcusd","price_above",1]})"},
      {"condition in other case",
       R"({"id":"a","name":"n","type":"price_trigger","active":true,"platform":"kraken","trigger":["btcusd","Change_pct_up",1]})"},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.why) == "baseline present, even 0") connect(broker::Platform::Kraken);
    auto r = call("update_rule", util::format(R"({{"rule":{}}})", c.rule));
    ASSERT_TRUE(r) << c.why << ": " << r.error();
    auto rule = rule_from_json_value(Json::parse(c.rule));
    EXPECT_EQ(stored(), *rule) << c.why;
  }
  EXPECT_TRUE(g_broker->calls().empty());
  // A failed ticker read saves the rule all the same.
  g_broker->ticker = [](const std::string&) -> Result<broker::Ticker> { return fail("Kraken HTTP 503: busy"); };
  ASSERT_TRUE(call("update_rule", R"({"rule":{"id":"a","name":"n","type":"price_trigger","active":true,
      "trigger":["btcusd","change_pct_up",1]}})"));
  EXPECT_FALSE(stored().trigger->baseline_price);
  // Nor does a venue that has no price (0).
  g_broker->ticker = [](const std::string& pair) -> Result<broker::Ticker> { return broker::Ticker{.pair = pair}; };
  ASSERT_TRUE(call("update_rule", R"({"rule":{"id":"a","name":"n","type":"price_trigger","active":true,
      "trigger":["btcusd","change_pct_up",1]}})"));
  EXPECT_FALSE(stored().trigger->baseline_price);
  EXPECT_EQ(notes().size(), 8u);
}

// An update waiting for a slow venue never overtakes the edits of its rule sent after it.
TEST_F(RuleCommands, EditsOfOneRuleTakeEffectInTheOrderSent) {
  host_ = std::make_shared<app::HeadlessHost>(dir_.path(), 8);
  app_ = host_;
  connect(broker::Platform::Kraken);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  g_broker->ticker = [gate](const std::string& pair) -> Result<broker::Ticker> {
    if (pair == "slow") gate.wait();
    return broker::Ticker{.pair = pair, .ask = 100, .bid = 99, .last = 100};
  };
  auto update = [](const char* id, const char* condition, int value) {
    return util::format(R"({{"rule":{{"id":"{}","name":"n","type":"price_trigger","active":true,"platform":"kraken",
        "trigger":["slow","{}",{}]}}}})", id, condition, value);
  };
  std::vector<std::future<app::Reply>> answers;
  auto send = [&](std::string_view name, const std::string& args) {
    auto p = std::make_shared<std::promise<app::Reply>>();
    answers.push_back(p->get_future());
    ASSERT_TRUE(boot::command_table().invoke(app_, name, Json::parse(args), [p](app::Reply r) { p->set_value(std::move(r)); }));
  };
  send("update_rule", update("deleted", "change_pct_up", 1));  // waits for the venue
  send("delete_rule", R"({"id":"deleted"})");
  send("update_rule", update("replaced", "change_pct_up", 1));  // waits
  send("update_rule", update("replaced", "price_above", 2));    // lands at once
  send("update_rule", update("toggled", "change_pct_up", 3));   // waits
  send("toggle_rule", R"({"id":"toggled","active":false})");
  ASSERT_EQ(answers[3].wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = a.get();
    EXPECT_TRUE(r) << r.error();
  }
  auto rules = load_rules();
  ASSERT_TRUE(rules);
  std::map<std::string, Rule> by_id;
  for (const auto& r : *rules) by_id.emplace(r.id, r);
  EXPECT_FALSE(by_id.contains("deleted"));
  ASSERT_TRUE(by_id.contains("replaced"));
  EXPECT_EQ(by_id["replaced"].trigger->condition, "price_above");
  EXPECT_EQ(by_id["replaced"].trigger->value, 2);
  ASSERT_TRUE(by_id.contains("toggled"));
  EXPECT_FALSE(by_id["toggled"].active);
  EXPECT_EQ(by_id["toggled"].trigger->value, 3);
  EXPECT_EQ(by_id["toggled"].trigger->baseline_price, 100);
}

// A toggle its write refused is gone: the update sent before it lands with its own `active`.
TEST_F(RuleCommands, ARefusedToggleOrAWatcherRecordLeavesNoTrace) {
  host_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2);
  app_ = host_;
  connect(broker::Platform::Kraken);
  std::promise<void> release;
  g_broker->ticker = test::held_ticker(release.get_future().share());
  auto update = test::send_command(app_, "update_rule", R"({"rule":{"id":"a","name":"n","type":"price_trigger",
      "active":false,"platform":"kraken","trigger":["btcusd","change_pct_up",1]}})");
  const auto file = dir_.path() / "rules.json";
  std::filesystem::create_directory(file);
  auto toggled = call("toggle_rule", R"({"id":"a","active":true})");
  ASSERT_FALSE(toggled);
  EXPECT_NE(toggled.error().find("Is a directory"), std::string::npos) << toggled.error();
  std::filesystem::remove(file);
  // Nor does a watcher's record of a firing, made while the update waits, take its place.
  ASSERT_TRUE(save_rules({Rule{.id = "a", .name = "old", .type = "price_trigger", .active = true}}));
  ASSERT_TRUE(patch_rule(app_, "a", Json{{"triggeredAt", 5}}));
  release.set_value();
  ASSERT_EQ(update.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(update.get());
  EXPECT_EQ(stored().name, "n");
  EXPECT_FALSE(stored().active);
}

}  // namespace
}  // namespace crest::watcher
