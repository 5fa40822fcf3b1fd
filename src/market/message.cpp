#include "market/message.h"

#include "json/codec.h"

namespace crest::market {

std::string to_json(const MarketWsMessage& m) {
  std::string out;
  out.reserve(48 + m.platform.size() + m.channel.size() + m.pair.size() + m.payload.size());
  out += "{\"platform\":";
  json::append_quoted(out, m.platform);
  out += ",\"channel\":";
  json::append_quoted(out, m.channel);
  out += ",\"pair\":";
  json::append_quoted(out, m.pair);
  out += ",\"payload\":";
  out += m.payload;
  out += '}';
  return out;
}

}  // namespace crest::market
