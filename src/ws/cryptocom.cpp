#include "ws/cryptocom.h"

#include "broker/text_case.h"
#include "json/codec.h"
#include "ws/frame_read.h"
#include "ws/message.h"

namespace crest::ws {

namespace {

constexpr std::string_view kPlatform = "cryptocom";

// The reply to a heartbeat, or none when the frame is not one.
std::optional<std::string> heartbeat_reply(std::string& text) {
  if (text.find("public/heartbeat") == std::string::npos) return std::nullopt;
  read::Frame frame;
  if (!frame.open(text)) return std::nullopt;
  auto& doc = frame.doc;
  bool heartbeat = false;
  std::string id = "null";
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "method") heartbeat = read::string_value(v) == "public/heartbeat";
    else if (key == "id") return read::sorted_raw(v, id);
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole() || !heartbeat) return std::nullopt;
  return "{\"id\":" + id + ",\"method\":\"public/respond-heartbeat\"}";
}

// A level is an array of at least [price, quantity]; each read by the number rule.
simdjson::error_code levels(od::value& side, std::string& out) {
  return read::append_levels(side, out, read::LevelNumbers::Lenient);
}

class CryptocomSession final : public FeedSession {
 public:
  void subscribe(const std::vector<std::string>& keys, bool initial, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, cryptocom_request(initial ? 1 : 2, "subscribe", keys)});
  }
  void unsubscribe(const std::vector<std::string>& keys, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, cryptocom_request(3, "unsubscribe", keys)});
  }
  void on_text(app::Host& app, std::string& text, Outbox& out) override {
    if (auto reply = heartbeat_reply(text)) {
      out.push_back({Outgoing::Kind::Text, std::move(*reply)});
      return;
    }
    handle_cryptocom_message(app, text);
  }
};

}  // namespace

FeedRegistry& cryptocom_registry() {
  // No keep-alive of its own: the venue's heartbeats (every 30 s) are the traffic the idle limit watches.
  // Never destroyed: connection tasks on the runtime may still reach it while the process exits.
  static auto* const r =
      make_feed_registry(FeedVenue{std::string(kPlatform), "cryptocom.ws", std::string(kCryptocomDefaultUrl),
                                   std::nullopt, std::chrono::seconds(90), fresh_session(cryptocom_session)})
          .release();
  return *r;
}

std::vector<std::string> cryptocom_channels(std::string_view pair) {
  auto s = broker::unicode_upper(pair);
  return {"ticker." + s, "book." + s + ".10"};
}

std::unique_ptr<MarketFeed> cryptocom_feed() {
  return std::make_unique<RegistryFeed>(broker::Platform::Cryptocom, cryptocom_registry(),
                                        [](const std::vector<std::string>& pairs) {
                                          std::vector<std::string> keys;
                                          for (const auto& p : pairs)
                                            for (auto& c : cryptocom_channels(p)) keys.push_back(std::move(c));
                                          return keys;
                                        });
}

std::unique_ptr<FeedSession> cryptocom_session() { return std::make_unique<CryptocomSession>(); }

std::string cryptocom_request(int id, std::string_view method, const std::vector<std::string>& channels) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"method\":";
  json::append_quoted(out, method);
  out += ",\"params\":{\"channels\":";
  append_strings(out, channels);
  out += "}}";
  return out;
}

void handle_cryptocom_message(app::Host& app, std::string& text) {
  read::Frame frame;
  if (!frame.open(text)) return;
  auto& doc = frame.doc;
  bool has_result = false;
  std::optional<std::string> method, message;
  std::string channel, pair;
  bool book = false, ticker = false;
  FeedTicker t;
  FeedTickerTexts tx;
  std::string asks = "[]", bids = "[]";
  // `result` carries channel and instrument before its data in the venue's frames; a frame whose data
  // comes first is read once more after the channel is known.
  bool data_skipped = false;
  auto read_result = [&](od::value& result) -> simdjson::error_code {
    return read::each_field(result, [&](std::string_view k, od::value& v) -> simdjson::error_code {
      if (k == "data" && !book && !ticker && channel.empty()) data_skipped = true;
      if (k == "channel") {
        channel = read::string_value(v).value_or("");
        book = channel == "book";
        ticker = channel == "ticker";
      } else if (k == "instrument_name") {
        pair = read::string_value(v).value_or("");
      } else if (k == "data" && (book || ticker)) {
        return read::first_element(v, [&](od::value& item) -> simdjson::error_code {
          return read::each_field(item, [&](std::string_view f, od::value& x) -> simdjson::error_code {
            if (book) {
              if (f == "bids") return bids.clear(), levels(x, bids);
              if (f == "asks") return asks.clear(), levels(x, asks);
            } else {
              read::ticker_field(f, x, {"k", "b", "h", "a", "l", "v"}, t, tx);
            }
            return simdjson::SUCCESS;
          });
        });
      }
      return simdjson::SUCCESS;
    });
  };
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "result") {
      has_result = true;
      return read_result(v);
    }
    if (key == "method") method = read::string_value(v);
    else if (key == "message") message = read::string_value(v);
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole()) return;
  if (data_skipped && (book || ticker)) {
    doc.rewind();
    err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      return key == "result" ? read_result(v) : simdjson::SUCCESS;
    });
    if (err) return;
  }
  if (!has_result) {
    if (method) emit_status(app, kPlatform, *method, std::move(message));
    return;
  }
  if (!book && !ticker) return;
  MarketWsMessage m{std::string(kPlatform), book ? "orderbook" : "ticker", std::move(pair), {}};
  if (book) m.payload = sides_payload(asks, bids);
  else set_ticker(m, t, tx);
  deliver(app, std::move(m));
}

}  // namespace crest::ws
