#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/kv_store.h"
#include "json/codec.h"
#include "json/fast_text.h"
#include "portfolio/session_codec.h"
#include "portfolio/session_store.h"
#include "portfolio/templates.h"
#include "support/command_call.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/host_fixture.h"
#include "util/fs.h"

namespace crest::portfolio {
namespace {

class TemplateCommands : public test::HostFixture {
 protected:
  std::filesystem::path file() const { return dir_.path() / "portfolio_templates.json"; }
  app::Reply save(std::string_view tpl) {
    return test::call_command(app_, "save_template", std::string("{\"template\":") + std::string(tpl) + "}");
  }
  std::vector<std::string> corrupt_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
  test::ScopedFakeClock clock_{1'700'000'000'123};
};

TEST_F(TemplateCommands, ChecksInOrder) {
  struct Case {
    const char* assets;
    const char* error;
  } cases[] = {
      {"[]", "A template needs at least one asset."},
      {R"([{"symbol":"BTC","target_weight":60},{"symbol":"ETH","target_weight":40.2}])",
       "Weights must equal 100%. Currently: 100.2%"},
      {R"([{"symbol":"BTC","target_weight":90}])", "Weights must equal 100%. Currently: 90.0%"},
      {R"([{"symbol":"BTC","target_weight":150},{"symbol":"ETH","target_weight":-50}])", "Weights cannot be negative."},
      {R"([{"symbol":"btc","target_weight":50},{"symbol":"BTC","target_weight":50}])", "Duplicate asset in template: BTC"},
  };
  for (const auto& c : cases) {
    auto r = save(std::string(R"({"id":"","name":"n","assets":)") + c.assets + "}");
    ASSERT_FALSE(r) << c.assets;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(TemplateCommands, ARefusedWriteNamesTheFileAndKeepsIt) {
  const char* tpl = R"({"id":"t1","name":"n","assets":[{"symbol":"BTC","target_weight":100}]})";
  ASSERT_TRUE(save(tpl));
  const auto before = util::read_file(file()).value_or("");
  {
    test::ScopedFileSizeLimit full(1);
    auto r = save(R"({"id":"t2","name":"n","assets":[{"symbol":"ETH","target_weight":100}]})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to save portfolio_templates.json: File too large");
  }
  EXPECT_EQ(util::read_file(file()).value_or(""), before);
  EXPECT_EQ(load_templates(app_).size(), 1u);
}

TEST_F(TemplateCommands, SaveNormalisesAndKeepsPlace) {
  auto first = save(R"({"id":"  ","name":"","assets":[{"symbol":"usdc","target_weight":60,"asset_type":"crypto"},
      {"symbol":"eth","target_weight":40.05}]})");
  ASSERT_TRUE(first) << first.error();
  auto t = Json::parse(*first);
  const std::string id = t["id"];
  ASSERT_TRUE(id.starts_with("tpl_"));
  EXPECT_GE(std::stoll(id.substr(4)), 1'700'000'000'123);  // later when this millisecond was taken
  EXPECT_EQ(t["created_at"], "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ(t["created_at"], t["updated_at"]);
  EXPECT_EQ(t["assets"][0]["symbol"], "USDC");
  EXPECT_EQ(t["assets"][0]["asset_type"], "stablecoin");
  EXPECT_EQ(t["assets"][1]["symbol"], "ETH");
  EXPECT_EQ(t["assets"][1]["asset_type"], "crypto");

  ASSERT_TRUE(save(R"({"id":"mine","name":"b","assets":[{"symbol":"EUR","target_weight":100}]})"));
  clock_->advance_ms(1000);
  auto again = save(R"({"id":")" + id + R"(","name":"renamed","created_at":"2023-11-14T22:13:20.123+00:00",
      "assets":[{"symbol":"BTC","target_weight":100}]})");
  ASSERT_TRUE(again);
  auto list = Json::parse(*test::call_command(app_, "list_templates", "{}"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "renamed");
  EXPECT_EQ(list[0]["created_at"], "2023-11-14T22:13:20.123+00:00");
  EXPECT_EQ(list[0]["updated_at"], "2023-11-14T22:13:21.123+00:00");
  EXPECT_EQ(list[1]["id"], "mine");
  EXPECT_EQ(list[1]["assets"][0]["asset_type"], "fiat");

  EXPECT_EQ(*test::call_command(app_, "delete_template", R"({"id":"nope"})"), "null");
  EXPECT_EQ(Json::parse(*test::call_command(app_, "list_templates", "{}")).size(), 2u);
  EXPECT_EQ(*test::call_command(app_, "delete_template", R"({"id":"mine"})"), "null");
  EXPECT_EQ(Json::parse(*test::call_command(app_, "list_templates", "{}")).size(), 1u);
}

TEST_F(TemplateCommands, NewTemplatesInOneMillisecondGetTheirOwnIds) {
  const char* blank = R"({"id":"","name":"n","assets":[{"symbol":"BTC","target_weight":100}]})";
  ASSERT_TRUE(save(blank));
  ASSERT_TRUE(save(blank));
  auto list = load_templates(app_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].id, list[1].id);
}

TEST_F(TemplateCommands, MissingKeysReadAsEmptyAndDamagedFileIsKeptAside) {
  ASSERT_TRUE(util::write_file_atomic(file(), R"([{"id":"a","name":"n","assets":[{"symbol":"BTC","target_weight":100}]}])"));
  auto list = load_templates(app_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].created_at, "");
  EXPECT_EQ(list[0].assets[0].asset_type, "");

  ASSERT_TRUE(util::write_file_atomic(file(), "[{not json"));
  EXPECT_EQ(*test::call_command(app_, "list_templates", "{}"), "[]");
  ASSERT_TRUE(save(R"({"id":"","name":"n","assets":[{"symbol":"BTC","target_weight":100}]})"));
  auto aside = corrupt_files();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*util::read_file(aside[0]), "[{not json");
  EXPECT_EQ(load_templates(app_).size(), 1u);
}

// An outside edit that keeps the size, the inode and the modification time (touch -r, cp -p, rsync -t
// --inplace) is seen, whether the core last wrote the file or read it once it had settled.
TEST_F(TemplateCommands, AnEditThatKeepsSizeAndTimeIsSeen) {
  for (const bool saved_here : {true, false}) {
    SCOPED_TRACE(saved_here ? "saved by the core" : "written outside, read after it settled");
    const std::string tpl = R"({"id":"a","name":"first","assets":[{"symbol":"BTC","target_weight":100}]})";
    if (saved_here) {
      ASSERT_TRUE(save(tpl));
    } else {
      ASSERT_TRUE(util::write_file_atomic(file(), "[" + tpl + "]"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    ASSERT_EQ(load_templates(app_).at(0).name, "first");
    auto text = *util::read_file(file());
    text.replace(text.find("first"), 5, "fresh");
    const auto written = std::filesystem::last_write_time(file());
    std::ofstream(file(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text;
    std::filesystem::last_write_time(file(), written);
    EXPECT_EQ(load_templates(app_).at(0).name, "fresh");
    std::filesystem::remove(file());
  }
}

RebalanceSession session(std::string id, std::string started) {
  return {.id = std::move(id), .template_id = "t", .template_name = "n", .started_at = std::move(started),
          .status = "running"};
}

std::vector<std::string> ids(const std::vector<RebalanceSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

class SessionStore : public test::HostFixture {};

TEST_F(SessionStore, NewestFirstReplaceAndEqualTimes) {
  EXPECT_EQ(*test::call_command(app_, "list_rebalance_sessions", "{}"), "[]");
  EXPECT_EQ(*test::call_command(app_, "get_rebalance_session", R"({"id":"rb_1"})"), "null");
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_1", "2025-01-01T00:00:01+00:00")));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_3", "2025-01-01T00:00:03+00:00")));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_2", "2025-01-01T00:00:02+00:00")));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_1", "2025-01-01T00:00:01+00:00")));
  EXPECT_EQ(ids(load_rebalance_sessions(app_)), (std::vector<std::string>{"rb_3", "rb_2", "rb_1"}));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_a", "2025-01-01T00:00:02+00:00")));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_b", "2025-01-01T00:00:02+00:00")));
  EXPECT_EQ(ids(load_rebalance_sessions(app_)), (std::vector<std::string>{"rb_3", "rb_b", "rb_a", "rb_2", "rb_1"}));
  EXPECT_FALSE(get_rebalance_session_by_id(app_, "RB_3"));
  auto got = Json::parse(*test::call_command(app_, "get_rebalance_session", R"({"id":"rb_3"})"));
  EXPECT_EQ(got["started_at"], "2025-01-01T00:00:03+00:00");
}

TEST_F(SessionStore, KeepsTheNewestHundred) {
  for (int i = 10; i < 110; ++i)
    ASSERT_TRUE(save_rebalance_session(app_, session("rb_" + std::to_string(i), "2025-01-01T00:01:" + std::to_string(i))));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_old", "2024")));
  EXPECT_FALSE(get_rebalance_session_by_id(app_, "rb_old"));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_new", "2026")));
  auto list = load_rebalance_sessions(app_);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "rb_new");
  EXPECT_FALSE(get_rebalance_session_by_id(app_, "rb_10"));
}

TEST_F(SessionStore, NonFiniteNumbersAndDamagedFile) {
  auto s = session("rb_1", "2025");
  s.accounts.push_back({.platform = "kraken", .portfolio_value_usd = std::nan(""), .status = "running"});
  ASSERT_TRUE(save_rebalance_session(app_, s));
  ASSERT_TRUE(get_rebalance_session_by_id(app_, "rb_1"));  // still readable

  const auto file = dir_.path() / "rebalance_sessions.json";
  ASSERT_TRUE(util::write_file_atomic(file, "[1, 2"));
  EXPECT_TRUE(load_rebalance_sessions(app_).empty());
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_2", "2025")));
  EXPECT_EQ(ids(load_rebalance_sessions(app_)), (std::vector<std::string>{"rb_2"}));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().starts_with("rebalance_sessions.json.corrupt-")) ++aside;
  EXPECT_EQ(aside, 1);
  const auto events = std::static_pointer_cast<app::HeadlessHost>(app_)->events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().payload_json.find("Portfolio file unreadable"), std::string::npos);
}

TEST_F(SessionStore, AFileAsWrittenTakesTheOnePassReader) {
  auto s = session("rb_1", "2025-01-01T00:00:01+00:00");
  s.completed_at = "2025-01-01T00:00:09+00:00";
  s.strategy = RebalanceStrategy::Limit;
  OrderRecord o{.action = "buy", .symbol = "BTC", .asset_type = "spot", .qty_ordered = 0.5, .notional_usd = 32000.25};
  o.fill_price = 64000.5;
  o.exchange_order_id = "x\"1";
  s.accounts.push_back({.platform = "kraken", .portfolio_value_usd = 1e6, .orders = {o},
                        .initial_allocations = {{"BTC", 0.5, 0.25, -0.1}}, .status = "done"});
  ASSERT_TRUE(save_rebalance_session(app_, s));
  ASSERT_TRUE(save_rebalance_session(app_, session("rb_2", "2025-01-01T00:00:02+00:00")));
  const auto text = util::read_file(dir_.path() / "rebalance_sessions.json");
  ASSERT_TRUE(text);
  auto fast = json::fast_read<std::vector<RebalanceSession>>(*text);
  ASSERT_TRUE(fast);
  EXPECT_EQ(json::to_pretty(*fast), *text);
}

}  // namespace
}  // namespace crest::portfolio

namespace crest::portfolio {
namespace {

// A kill -9 during a save leaves its temp file; each store removes those of its file as it opens.
TEST_F(SessionStore, EveryStoreRemovesTheTempFilesOfDeadWritersAsItOpens) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string suffix = ".tmp-" + std::to_string(dead) + "-3";
  struct {
    std::string file;
    std::function<void()> open;
  } stores[] = {
      {std::string(kTemplatesFile), [&] { (void)load_templates(app_); }},
      {std::string(kSessionsFile), [&] { (void)load_rebalance_sessions(app_); }},
      {"relay_outcomes.json", [&] { ASSERT_TRUE(app::open_store(app_, "relay_outcomes.json")); }},
  };
  for (const auto& s : stores) {
    ASSERT_TRUE(util::write_file_atomic(dir_.path() / (s.file + suffix), "[]"));
    s.open();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / (s.file + suffix))) << s.file;
  }
  app::reset_stores_for_tests();
}

}  // namespace
}  // namespace crest::portfolio
