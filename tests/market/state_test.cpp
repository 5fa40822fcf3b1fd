#include "market/state.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/fake_clock.h"

using namespace crest;
using market::BroadcastRing;

namespace {

market::MarketWsMessage msg(std::string channel, std::string pair, std::string payload, std::string platform = "okx") {
  return market::MarketWsMessage{std::move(platform), std::move(channel), std::move(pair), std::move(payload)};
}

struct CacheCase {
  const char* payload;
  std::optional<market::BridgeQuote> cached;  // ts aside
};

class TickerCache : public ::testing::Test {
 protected:
  void SetUp() override { market::reset_ticker_cache(); }
  void TearDown() override { market::reset_ticker_cache(); }
  test::ScopedFakeClock clock_{1'700'000'000'123};
};

TEST_F(TickerCache, FillRules) {
  const CacheCase cases[] = {
      {R"({"price":10})", market::BridgeQuote{10, 10, 10}},
      {R"({"last":0,"bid":5,"ask":6})", market::BridgeQuote{5, 6, 0}},
      {R"({"last":"7","price":7})", market::BridgeQuote{7, 7, 7}},
      {R"({"lastPrice":3,"bidPx":2.5,"askPx":"9"})", market::BridgeQuote{2.5, 3, 3}},
      {R"({"best_bid":1,"best_ask":2})", market::BridgeQuote{1, 2, 0}},
      {R"({"last":"1","bid":"2","ask":"3"})", std::nullopt},
      {R"({"last":0,"bid":0,"ask":0})", std::nullopt},
      {R"([1,2,3])", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) {
    market::reset_ticker_cache();
    market::publish_market_message(msg("ticker", "BTC-USD", c.payload));
    auto all = market::cached_quotes();
    if (!c.cached) {
      EXPECT_TRUE(all.empty()) << c.payload;
      continue;
    }
    ASSERT_EQ(all.size(), 1u) << c.payload;
    EXPECT_EQ(all[0].platform, "okx");
    EXPECT_EQ(all[0].pair, "BTC-USD");
    EXPECT_EQ(all[0].quote.bid, c.cached->bid) << c.payload;
    EXPECT_EQ(all[0].quote.ask, c.cached->ask) << c.payload;
    EXPECT_EQ(all[0].quote.last, c.cached->last) << c.payload;
    EXPECT_EQ(all[0].quote.ts, 1'700'000'000'123u);
  }
}

TEST_F(TickerCache, KeysAreExactAndOtherChannelsNeverCache) {
  market::publish_market_message(msg("ticker", "BTC-USD", R"({"last":1})"));
  market::publish_market_message(msg("ticker", "btc-usd", R"({"last":2})"));
  market::publish_market_message(msg("ticker", "BTC-USD", R"({"last":3})", "kraken"));
  market::publish_market_message(msg("orderbook", "ETH-USD", R"({"last":4})"));
  market::publish_market_message(msg("Ticker", "SOL-USD", R"({"last":5})"));
  EXPECT_EQ(market::cached_quotes().size(), 3u);
  EXPECT_EQ(market::cached_mid_price("okx", "BTC-USD"), 1.0);
  EXPECT_EQ(market::cached_mid_price("okx", "btc-usd"), 2.0);
  EXPECT_EQ(market::cached_mid_price("kraken", "BTC-USD"), 3.0);
  EXPECT_EQ(market::cached_mid_price("okx", "ETH-USD"), std::nullopt);
  EXPECT_EQ(market::cached_mid_price("okx", "never"), std::nullopt);
}

TEST_F(TickerCache, MidPriceNeverHalvesAZeroSide) {
  struct Case {
    const char* payload;
    std::optional<double> mid;
  } cases[] = {
      {R"({"last":0,"bid":5,"ask":6})", 5.5},
      {R"({"bid":5,"ask":0})", 5.0},
      {R"({"bid":0,"ask":6})", 6.0},
      {R"({"bid":-1,"ask":6})", 6.0},
      {R"({"last":8,"bid":5,"ask":6})", 8.0},
  };
  for (const auto& c : cases) {
    market::reset_ticker_cache();
    market::publish_market_message(msg("ticker", "P", c.payload));
    EXPECT_EQ(market::cached_mid_price("okx", "P"), c.mid) << c.payload;
  }
}

TEST(Broadcast, ReceiversSeeOnlyLaterItemsAndSendsWithoutReceiversAreDropped) {
  auto ring = std::make_shared<BroadcastRing<int>>(4);
  EXPECT_FALSE(ring->send(1));
  auto a = ring->subscribe();
  EXPECT_TRUE(ring->send(2));
  auto b = ring->subscribe();
  EXPECT_TRUE(ring->send(3));
  EXPECT_EQ(*a.try_recv().item, 2);
  EXPECT_EQ(*a.try_recv().item, 3);
  EXPECT_EQ(a.try_recv().item, nullptr);
  EXPECT_EQ(*b.try_recv().item, 3);
  EXPECT_EQ(ring->receiver_count(), 2u);
  {
    auto moved = std::move(b);
  }
  EXPECT_EQ(ring->receiver_count(), 1u);
}

TEST(Broadcast, SlowReceiverIsToldWhatItLostThenGetsTheOldestHeld) {
  auto ring = std::make_shared<BroadcastRing<int>>(1024);
  auto slow = ring->subscribe();
  auto fast = ring->subscribe();
  for (int i = 0; i < 1030; ++i) {
    ring->send(i);
    EXPECT_EQ(*fast.try_recv().item, i);
  }
  auto r = slow.try_recv();
  EXPECT_EQ(r.item, nullptr);
  EXPECT_EQ(r.lost, 6u);
  EXPECT_EQ(*slow.try_recv().item, 6);
}

TEST(Broadcast, ConcurrentSendersLoseNothingWithinCapacity) {
  auto ring = std::make_shared<BroadcastRing<int>>(4096);
  auto rx = ring->subscribe();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ring->send(t * 1000 + i);
    });
  for (auto& s : senders) s.join();
  std::vector<int> seen;
  while (auto r = rx.try_recv().item) seen.push_back(*r);
  ASSERT_EQ(seen.size(), 4000u);
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(seen[i], i);
}

TEST(MarketState, PublishBroadcastsEveryChannelAndEventsSkipTheCache) {
  market::reset_ticker_cache();
  market::publish_market_message(msg("ticker", "EARLY", R"({"last":1})"));
  auto rx = market::market_broadcast().subscribe();
  market::publish_market_message(msg("orderbook", "X", R"({"asks":[],"bids":[]})"));
  market::publish_bridge_event(msg("ticker", "EVENT", R"({"last":9})"));
  auto first = rx.try_recv().item;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channel, "orderbook");
  EXPECT_EQ(rx.try_recv().item->pair, "EVENT");
  EXPECT_EQ(rx.try_recv().item, nullptr);
  EXPECT_EQ(market::cached_mid_price("okx", "EARLY"), 1.0);
  EXPECT_EQ(market::cached_mid_price("okx", "EVENT"), std::nullopt);
  EXPECT_EQ(market::market_broadcast().capacity(), 1024u);
}

}  // namespace
