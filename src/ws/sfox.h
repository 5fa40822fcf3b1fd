#pragma once
// sFOX feed, one per environment: authenticated with the account's API key, tickers passed on as sent and
// order-book snapshots reduced to their levels.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::ws {

// "production" exactly is production; any other text is staging.
std::unique_ptr<MarketFeed> sfox_feed(std::string environment);
FeedRegistry& sfox_registry(const std::string& environment);
// The session of one connection that authenticates with `api_key`.
std::unique_ptr<FeedSession> sfox_session(std::string platform, std::string api_key);

inline constexpr std::string_view kSfoxProdUrl = "wss://ws.sfox.com/ws";
inline constexpr std::string_view kSfoxStagingUrl = "wss://ws.staging.sfox.com/ws";

// "ticker.sfox.{pair}", "orderbook.sfox.{pair}" per pair, lower-cased.
std::vector<std::string> sfox_channels(const std::vector<std::string>& pairs);
void handle_sfox_message(app::Host& app, std::string_view platform, std::string& text);

}  // namespace crest::ws
