#pragma once
// The bridge's process-wide state that the market feeds write: the latest quote per venue and pair, the
// broadcast of every market message to the live connections, and the bridge's counters and start marks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/broadcast.h"
#include "ws/message.h"

namespace crest::bridge {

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
using MarketBroadcast = BroadcastRing<ws::MarketWsMessage>;

// Ticker messages with a positive price update the cache; every message then goes on the broadcast.
void publish_market_message(ws::MarketWsMessage message);
// Broadcast only; the cache is never touched.
void publish_bridge_event(ws::MarketWsMessage message);
// The cached last price, else the mid of two positive sides, else the one positive side; none without an
// entry for exactly this key.
std::optional<double> cached_mid_price(std::string_view platform, std::string_view pair);
// A copy of every entry, in no particular order.
std::vector<CachedQuote> cached_quotes();

// Created on first use.
MarketBroadcast& market_broadcast();

void live_client_raise();
void live_client_lower();  // saturates at 0
std::uint64_t live_client_count();

// Fixed at its first read.
std::uint64_t bridge_started_at();
// True for the first caller only.
bool mark_bridge_started();
bool bridge_started();

// Empties the cache (tests).
void reset_ticker_cache();

}  // namespace crest::bridge
