#include "ws/registry.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "support/temp_dir.h"

using namespace crest;
using ws::FeedCommand;

namespace {

// A registry whose "task" is the receiver the test keeps, so the commands can be read back.
class Registry : public ::testing::Test {
 protected:
  ws::FeedRegistry reg_{[this](const app::AppHandle&, ws::CommandReceiver rx) {
    ++starts_;
    rx_.emplace(std::move(rx));
  }};
  std::atomic<int> starts_{0};
  std::optional<ws::CommandReceiver> rx_;
  test::TempDir dir_;
  app::AppHandle app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 1);

  std::vector<std::pair<FeedCommand::Kind, std::vector<std::string>>> commands() {
    std::vector<std::pair<FeedCommand::Kind, std::vector<std::string>>> out;
    while (auto c = rx_->queue().take()) out.emplace_back(c->kind, c->keys);
    return out;
  }
};

using Keys = std::vector<std::string>;
constexpr auto Sub = FeedCommand::Kind::Subscribe;
constexpr auto Unsub = FeedCommand::Kind::Unsubscribe;

TEST_F(Registry, CountsStartOnceAndPostOnlyChanges) {
  reg_.subscribe(app_, {});
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(reg_.running());

  reg_.subscribe(app_, {"A", "A"});
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(reg_.running());
  EXPECT_EQ(reg_.count("A"), 2u);
  EXPECT_TRUE(commands().empty());  // the first connection subscribes whatever is counted

  reg_.subscribe(app_, {"B", "A"});
  reg_.unsubscribe({"A"});
  reg_.unsubscribe({"A"});
  reg_.unsubscribe({"A"});
  reg_.unsubscribe({"never"});
  reg_.unsubscribe({});
  EXPECT_EQ(reg_.keys(), Keys{"B"});
  auto cmds = commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], std::make_pair(Sub, Keys{"B"}));
  EXPECT_EQ(cmds[1], std::make_pair(Unsub, Keys{"A"}));
  EXPECT_EQ(starts_, 1);
}

TEST_F(Registry, EndOfTheTaskLetsTheNextSubscribeStartAnother) {
  reg_.subscribe(app_, {"A"});
  EXPECT_FALSE(rx_->queue().closed());
  rx_.reset();  // the task ended (or its runtime went away)
  EXPECT_FALSE(reg_.running());
  reg_.subscribe(app_, {"A"});
  EXPECT_EQ(starts_, 2);
  EXPECT_EQ(reg_.count("A"), 2u);

  reg_.reset();
  EXPECT_TRUE(rx_->queue().closed());
  EXPECT_TRUE(reg_.keys().empty());
}

TEST_F(Registry, ConcurrentFirstSubscriptionsStartOneTask) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { reg_.subscribe(app_, {"A"}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(reg_.count("A"), 8u);
}

// Replaying the posted commands in order must end where the counts are: a quick
// subscribe-unsubscribe-subscribe from several callers never leaves a counted key unsubscribed.
TEST_F(Registry, CommandsKeepTheOrderOfTheCountChanges) {
  reg_.subscribe(app_, {"X"});
  reg_.unsubscribe({"X"});
  commands();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = (i + t) % 2 ? "A" : "B";
        reg_.subscribe(app_, {key});
        reg_.unsubscribe({key});
        reg_.subscribe(app_, {key});
        if (i % 3) reg_.unsubscribe({key});
      }
    });
  for (auto& t : threads) t.join();
  std::map<std::string, bool> subscribed;
  for (auto& [kind, keys] : commands())
    for (auto& k : keys) {
      ASSERT_NE(subscribed[k], kind == Sub) << "a command repeated the state it was in, for " << k;
      subscribed[k] = kind == Sub;
    }
  for (const char* k : {"A", "B"}) EXPECT_EQ(subscribed[k], reg_.count(k) > 0) << k;
}

}  // namespace
