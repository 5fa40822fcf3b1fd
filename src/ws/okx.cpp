#include "ws/okx.h"

#include "json/codec.h"
#include "ws/frame_read.h"
#include "ws/message.h"

namespace crest::ws {

namespace {

constexpr std::string_view kPlatform = "okx";

class OkxSession final : public FeedSession {
 public:
  void subscribe(const std::vector<std::string>& keys, bool, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, okx_request("subscribe", keys)});
  }
  void unsubscribe(const std::vector<std::string>& keys, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, okx_request("unsubscribe", keys)});
  }
  void on_text(app::Host& app, std::string& text, Outbox&) override {
    if (text == "pong") return;
    handle_okx_message(app, text);
  }
};

// A level is two numeric strings (price, size) and whatever follows; anything else gives nothing.
simdjson::error_code okx_levels(od::value& side, std::string& out) {
  return read::append_levels(side, out, read::LevelNumbers::Texts);
}

}  // namespace

FeedRegistry& okx_registry() {
  // Never destroyed: connection tasks on the runtime may still reach it while the process exits.
  static auto* const r =
      make_feed_registry(FeedVenue{std::string(kPlatform), "okx.ws", std::string(kOkxDefaultUrl),
                                   KeepAlive{std::chrono::seconds(25), {Outgoing::Kind::Text, "ping"}},
                                   std::chrono::seconds(75), fresh_session(okx_session)})
          .release();
  return *r;
}

std::unique_ptr<MarketFeed> okx_feed() {
  return std::make_unique<RegistryFeed>(broker::Platform::Okx, okx_registry(), upper_keys);
}

std::unique_ptr<FeedSession> okx_session() { return std::make_unique<OkxSession>(); }

std::string okx_request(std::string_view op, const std::vector<std::string>& ids) {
  std::string out = "{\"args\":[";
  bool first = true;
  for (const auto& id : ids) {
    for (std::string_view ch : {"tickers", "books5"}) {
      if (!first) out += ',';
      first = false;
      out += "{\"channel\":\"";
      out += ch;
      out += "\",\"instId\":";
      json::append_quoted(out, id);
      out += '}';
    }
  }
  out += "],\"op\":";
  json::append_quoted(out, op);
  out += '}';
  return out;
}

void handle_okx_message(app::Host& app, std::string& text) {
  read::Frame frame;
  if (!frame.open(text)) return;
  auto& doc = frame.doc;
  bool has_event = false, known = false, have_item = false, data_first = false;
  std::optional<std::string> event, msg;
  std::string channel, pair, payload;
  FeedTicker t;
  FeedTickerTexts tx;
  std::string asks = "[]", bids = "[]";
  bool books = false, tickers = false;

  auto read_data = [&](od::value& v) -> simdjson::error_code {
    return read::first_element(v, [&](od::value& item) -> simdjson::error_code {
      have_item = true;
      if (books) {
        return read::each_field(item, [&](std::string_view k, od::value& side) -> simdjson::error_code {
          if (k == "asks") return asks.clear(), okx_levels(side, asks);
          if (k == "bids") return bids.clear(), okx_levels(side, bids);
          return simdjson::SUCCESS;
        });
      }
      if (tickers) {
        return read::each_field(item, [&](std::string_view k, od::value& x) -> simdjson::error_code {
          read::ticker_field(k, x, {"askPx", "bidPx", "high24h", "last", "low24h", "vol24h"}, t, tx);
          return simdjson::SUCCESS;
        });
      }
      return read::sorted_raw(item, payload);
    });
  };

  // OKX sends `arg` before `data`, so one pass reads both; a frame in another order is read again.
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "event") {
      has_event = true;
      event = read::string_value(v);
    } else if (key == "msg") {
      msg = read::string_value(v);
    } else if (key == "arg") {
      auto e = read::each_field(v, [&](std::string_view k, od::value& a) -> simdjson::error_code {
        if (k == "channel") channel = read::string_value(a).value_or("");
        else if (k == "instId") pair = read::string_value(a).value_or("");
        return simdjson::SUCCESS;
      });
      known = true;
      books = channel == "books5" || channel == "books";
      tickers = channel == "tickers";
      return e;
    } else if (key == "data") {
      if (!known) {
        data_first = true;
        return simdjson::SUCCESS;
      }
      return read_data(v);
    }
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole()) return;
  if (has_event) {
    if (event) emit_status(app, kPlatform, *event, std::move(msg));
    return;
  }
  if (data_first) {
    doc.rewind();
    err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      return key == "data" ? read_data(v) : simdjson::SUCCESS;
    });
    if (err) return;
  }

  MarketWsMessage m{std::string(kPlatform), channel, std::move(pair), {}};
  if (books) {
    m.channel = "orderbook";
    m.payload = sides_payload(asks, bids);
  } else if (tickers) {
    m.channel = "ticker";
    set_ticker(m, t, tx);
  } else {
    m.payload = have_item ? std::move(payload) : std::string("null");
  }
  deliver(app, std::move(m));
}

}  // namespace crest::ws
