#pragma once
// One market update as the feeds publish it and the cache, the ring and the bridge's clients share it.
#include <array>
#include <optional>
#include <string>

namespace crest::market {

// The payload is kept as compact JSON text (keys in ascending order), so the feeds write it once and the
// interface, the cache and the bridge's clients share the same bytes.
struct MarketWsMessage {
  std::string platform;
  std::string channel;
  std::string pair;
  std::string payload = "null";
  // last, bid, ask of a ticker the feed built itself (a non-finite one as 0), so the quote cache need not
  // read the payload again; none for payloads passed on as the venue sent them. Not part of the JSON.
  std::optional<std::array<double, 3>> prices;
};

// {"platform":..,"channel":..,"pair":..,"payload":..}
std::string to_json(const MarketWsMessage& m);

}  // namespace crest::market
