#pragma once
// The live stream: one WebSocket per paired device that forwards its subscribed tickers, the distances
// of the active price rules on them, and every executed bridge order.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/host.h"
#include "bridge/live_rules.h"
#include "net/ping_gate.h"
#include "watcher/rules.h"

namespace crest::bridge {

using LiveFilter = std::map<std::string, std::set<std::string>, std::less<>>;
// Only a few Pings a second are answered; the rest are dropped below the WebSocket.
using LiveSocket = boost::beast::websocket::stream<net::PingGate<boost::beast::tcp_stream>>;

// None unless the text is {"type":"subscribe","channels":[{"lp":text,"pairs":[...]}, ...]}.
std::optional<LiveFilter> parse_live_subscribe(std::string_view text);
bool live_filter_matches(const LiveFilter& filter, std::string_view platform, std::string_view pair);
// One compact "rule_update" object per active price rule whose asset and the pair contain one another.
std::vector<std::string> rule_updates_for_ticker(const std::vector<watcher::Rule>& rules, std::string_view pair,
                                                 double last);

// Serves an accepted WebSocket on its own task until the device leaves or a send fails; `hold` is kept
// as long as the connection.
void start_live_stream(LiveSocket ws, std::shared_ptr<void> hold = {});

// Closes every open live connection (a new pairing token ends what the old one authorised).
void close_live_connections();
// Tells sleeping live connections that the broadcast has a new item.
void wake_live_connections();

}  // namespace crest::bridge
