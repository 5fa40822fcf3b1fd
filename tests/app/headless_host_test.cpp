// The headless host's event record stays bounded however long it runs; readers take what came after a mark.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/post.hpp>

#include "app/headless_host.h"

using namespace crest;

TEST(HeadlessHostRecord, KeepsTheNewestEventsAndReadsSinceAMark) {
  app::HeadlessHost host("");
  const std::size_t limit = app::HeadlessHost::kRecordLimit;
  std::size_t heard = 0;
  host.on_event([&heard](const app::HeadlessHost::Event&) { ++heard; });
  ASSERT_TRUE(host.emit("first", "0"));
  const auto start = host.mark();
  for (std::size_t i = 1; i <= 3 * limit; ++i) ASSERT_TRUE(host.emit("n", std::to_string(i)));
  EXPECT_EQ(heard, 3 * limit + 1);  // the listener hears every event, kept or not

  const auto kept = host.events();
  ASSERT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.front().payload_json, std::to_string(2 * limit + 1));
  EXPECT_EQ(kept.back().payload_json, std::to_string(3 * limit));
  EXPECT_TRUE(host.wait_events(3 * limit + 1, std::chrono::milliseconds(0)));  // counts all, not what is kept

  const auto mark = host.mark();
  ASSERT_TRUE(host.emit("later", "a"));
  ASSERT_TRUE(host.emit("later", "b"));
  const auto since = host.events_since(mark);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].payload_json, "a");
  EXPECT_EQ(since[1].payload_json, "b");
  // A mark older than the record gives what is still kept.
  EXPECT_EQ(host.events_since(start).size(), limit);

  host.clear_events();
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(host.events_since(mark).empty());
  EXPECT_FALSE(host.wait_events(1, std::chrono::milliseconds(0)));
}

// A host whose last hold goes on one of its own runtime threads: its other threads are joined, that one ends.
TEST(HeadlessHostRuntime, TheLastHoldMayGoOnItsOwnThread) {
  std::promise<void> ran;
  auto gone = ran.get_future();
  {
    auto host = std::make_shared<app::HeadlessHost>("", 3);
    auto executor = host->executor();
    boost::asio::post(executor, [held = std::move(host), &ran]() mutable {
      held.reset();
      ran.set_value();
    });
  }
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
