#pragma once
// Crypto.com Exchange market feed: tickers and depth-10 books; the venue's heartbeats are answered.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::ws {

std::unique_ptr<MarketFeed> cryptocom_feed();
FeedRegistry& cryptocom_registry();
std::unique_ptr<FeedSession> cryptocom_session();

inline constexpr std::string_view kCryptocomDefaultUrl = "wss://stream.crypto.com/exchange/v1/market";

// "ticker.{PAIR}", "book.{PAIR}.10" with the pair upper-cased.
std::vector<std::string> cryptocom_channels(std::string_view pair);
// {"id":id,"method":method,"params":{"channels":[..]}}
std::string cryptocom_request(int id, std::string_view method, const std::vector<std::string>& channels);
// A frame that is not a heartbeat.
void handle_cryptocom_message(app::Host& app, std::string& text);

}  // namespace crest::ws
