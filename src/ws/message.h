#pragma once
// The records every market feed emits, their JSON forms, and the delivery of an update to the interface and
// the bridge.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "market/message.h"

namespace crest::ws {

inline constexpr std::string_view kMessageEvent = "market-ws-message";
inline constexpr std::string_view kStatusEvent = "market-ws-status";

using market::MarketWsMessage;
using market::to_json;

struct MarketWsStatus {
  std::string platform;
  std::string state;
  std::optional<std::string> message;  // left out of the JSON when absent
};

std::string to_json(const MarketWsStatus& s);

struct FeedTicker {
  double ask = 0, bid = 0, high = 0, last = 0, low = 0, volume = 0;
};

// The ticker as the payload of m ({"ask":..,"bid":..,"high":..,"last":..,"low":..,"volume":..}, a value that
// is not finite as null), with its prices for the cache. `texts` are the venue's texts of ask, bid, high,
// last, low and volume (empty: none); each is copied as it stands when it already reads as its value is written.
using FeedTickerTexts = std::array<std::string_view, 6>;
void set_ticker(MarketWsMessage& m, const FeedTicker& t, const FeedTickerTexts& texts);
// {"asks":asks,"bids":bids} from two JSON arrays.
std::string sides_payload(std::string_view asks, std::string_view bids);
// {"price":..,"quantity":..}
void append_level(std::string& out, double price, double quantity);
// ["a","b",...]
void append_strings(std::string& out, const std::vector<std::string>& texts);
// A number as JSON: shortest round-trip text, null when not finite.
void append_number(std::string& out, double v);

// Emits a copy as "market-ws-message" (a failed emission is ignored), then hands the message to the bridge.
void deliver(app::Host& app, MarketWsMessage message);
// The same for a feed that authenticates with a stored key: the venue may echo the key anywhere in what it
// sends, so the message is redacted first (the public feeds' hot path skips this).
void deliver_redacted(app::Host& app, MarketWsMessage message);

// Emits "market-ws-status"; a failed emission is ignored.
void emit_status(app::Host& app, std::string_view platform, std::string_view state,
                 std::optional<std::string> message = std::nullopt);

}  // namespace crest::ws
