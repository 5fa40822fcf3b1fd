#pragma once
// The process-wide market state that the feeds write: the latest quote per venue and pair and the
// broadcast of every market message to its live receivers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/broadcast.h"
#include "market/message.h"

namespace crest::market {

struct BridgeQuote {
  double bid = 0;
  double ask = 0;
  double last = 0;
  std::uint64_t ts = 0;
};

struct CachedQuote {
  std::string platform;
  std::string pair;
  BridgeQuote quote;
};

inline constexpr std::size_t kBroadcastCapacity = 1024;
using MarketBroadcast = BroadcastRing<MarketWsMessage>;

// Ticker messages with a positive price update the cache; every message then goes on the broadcast.
void publish_market_message(MarketWsMessage message);
// Broadcast only; the cache is never touched.
void publish_bridge_event(MarketWsMessage message);
// The cached last price, else the mid of two positive sides, else the one positive side; none without an
// entry for exactly this key.
std::optional<double> cached_mid_price(std::string_view platform, std::string_view pair);
// A copy of every entry, in no particular order.
std::vector<CachedQuote> cached_quotes();

// Created on first use.
MarketBroadcast& market_broadcast();
// Called after every item the broadcast takes, from the sending thread; the live stream installs it.
void on_market_broadcast(void (*wake)());

// Empties the cache (tests).
void reset_ticker_cache();

}  // namespace crest::market
