#pragma once
// OKX public feed (v5): tickers and the five best levels per instrument, "ping" every 25 s.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::ws {

std::unique_ptr<MarketFeed> okx_feed();
FeedRegistry& okx_registry();
std::unique_ptr<FeedSession> okx_session();

inline constexpr std::string_view kOkxDefaultUrl = "wss://ws.okx.com:8443/ws/v5/public";

// {"args":[{"channel":"tickers","instId":..},{"channel":"books5","instId":..},...],"op":op}
std::string okx_request(std::string_view op, const std::vector<std::string>& ids);
// One text frame other than "pong".
void handle_okx_message(app::Host& app, std::string& text);

}  // namespace crest::ws
