#pragma once
// Coinbase Exchange feed: tickers and level-2 books kept locally from a snapshot and its updates.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::ws {

std::unique_ptr<MarketFeed> coinbase_feed();
FeedRegistry& coinbase_registry();
std::unique_ptr<FeedSession> coinbase_session();

inline constexpr std::string_view kCoinbaseDefaultUrl = "wss://ws-feed.exchange.coinbase.com";

// {"channels":["ticker","level2_batch"],"product_ids":[..],"type":type}
std::string coinbase_subscribe_message(std::string_view type, const std::vector<std::string>& symbols);

}  // namespace crest::ws
