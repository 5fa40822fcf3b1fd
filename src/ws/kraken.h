#pragma once
// Kraken v2 feed: tickers and locally kept books (depth 25) under the callers' pair names.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::ws {

std::unique_ptr<MarketFeed> kraken_feed();
FeedRegistry& kraken_registry();
std::unique_ptr<FeedSession> kraken_session();

inline constexpr std::string_view kKrakenDefaultUrl = "wss://ws.kraken.com/v2";

// Upper-cased, without "/", a leading XBT read as BTC: xbt/usd, XBTUSD, BTC/USD and btcusd are one.
std::string kraken_symbol_key(std::string_view symbol);
// BASE/QUOTE with XBT written as BTC; none when no known quote ends the pair.
std::optional<std::string> kraken_ws_symbol(std::string_view pair);
// The caller's key that Kraken's symbol stands for now.
std::optional<std::string> kraken_subscribed_symbol(std::string_view symbol);
// The ticker request, then the book request; none when no key has a Kraken symbol.
std::vector<std::string> kraken_subscribe_messages(std::string_view method, const std::vector<std::string>& keys);

}  // namespace crest::ws
