#include "ws/message.h"

#include <cmath>

#include "app/redact.h"
#include "json/codec.h"
#include "market/state.h"

namespace crest::ws {

void append_number(std::string& out, double v) {
  if (std::isfinite(v)) json::append_double(out, v);
  else out += "null";
}

std::string to_json(const MarketWsStatus& s) {
  std::string out = "{\"platform\":";
  json::append_quoted(out, s.platform);
  out += ",\"state\":";
  json::append_quoted(out, s.state);
  if (s.message) {
    out += ",\"message\":";
    json::append_quoted(out, *s.message);
  }
  out += '}';
  return out;
}

void set_ticker(MarketWsMessage& m, const FeedTicker& t, const FeedTickerTexts& texts) {
  m.payload.clear();
  const std::pair<const char*, double> fields[] = {{"{\"ask\":", t.ask},   {",\"bid\":", t.bid}, {",\"high\":", t.high},
                                                   {",\"last\":", t.last}, {",\"low\":", t.low}, {",\"volume\":", t.volume}};
  for (std::size_t i = 0; i < 6; ++i) {
    m.payload += fields[i].first;
    if (texts[i].empty() || !json::append_decimal_as_double(m.payload, texts[i])) append_number(m.payload, fields[i].second);
  }
  m.payload += '}';
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  m.prices = std::array<double, 3>{finite(t.last), finite(t.bid), finite(t.ask)};
}

std::string sides_payload(std::string_view asks, std::string_view bids) {
  std::string out;
  out.reserve(asks.size() + bids.size() + 20);
  out += "{\"asks\":";
  out += asks;
  out += ",\"bids\":";
  out += bids;
  out += '}';
  return out;
}

void append_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, texts[i]);
  }
  out += ']';
}

void append_level(std::string& out, double price, double quantity) {
  out += "{\"price\":";
  append_number(out, price);
  out += ",\"quantity\":";
  append_number(out, quantity);
  out += '}';
}

void deliver(app::Host& app, MarketWsMessage message) {
  (void)app.emit(kMessageEvent, to_json(message));
  market::publish_market_message(std::move(message));
}

void deliver_redacted(app::Host& app, MarketWsMessage message) {
  message.channel = app::redact_secrets(std::move(message.channel));
  message.pair = app::redact_secrets(std::move(message.pair));
  message.payload = app::redact_json_text(std::move(message.payload));
  deliver(app, std::move(message));
}

void emit_status(app::Host& app, std::string_view platform, std::string_view state, std::optional<std::string> message) {
  MarketWsStatus s{std::string(platform), std::string(state), std::move(message)};
  (void)app.emit(kStatusEvent, to_json(s));
}

}  // namespace crest::ws
