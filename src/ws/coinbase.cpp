#include "ws/coinbase.h"

#include <unordered_map>

#include "json/codec.h"
#include "json/number_text.h"
#include "ws/frame_read.h"
#include "ws/local_book.h"
#include "ws/message.h"

namespace crest::ws {

namespace {

constexpr std::string_view kPlatform = "coinbase";

// A quantity text that does not read counts as 0, so it removes the level.
void apply(BookSide& side, std::string_view price, std::string_view size) {
  double qty = json::parse_decimal(size).value_or(0.0);
  if (qty > 0) side.set(price, qty, size);
  else side.erase(price);
}

// Entries [price, size, ...] whose first two are texts; others are skipped.
simdjson::error_code snapshot_side(BookSide& side, od::value& list) {
  return read::each_element(list, [&](od::value& entry) -> simdjson::error_code {
    std::string_view price, size;
    int n = 0, texts = 0;
    auto err = read::each_element(entry, [&](od::value& v) -> simdjson::error_code {
      if (n < 2 && read::is_type(v, od::json_type::string) && !v.get_string().get(n == 0 ? price : size)) ++texts;
      ++n;
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (texts == 2) apply(side, price, size);
    return simdjson::SUCCESS;
  });
}

struct Change {
  bool buy;
  std::string_view price, size;
};

// Changes [side, price, size, ...] whose second and third are texts; "buy" is the bid side.
simdjson::error_code read_changes(od::value& list, std::vector<Change>& out) {
  return read::each_element(list, [&](od::value& change) -> simdjson::error_code {
    std::string_view side, price, size;
    bool buy = false;
    int n = 0, texts = 0;
    auto err = read::each_element(change, [&](od::value& v) -> simdjson::error_code {
      if (n == 0) buy = read::is_type(v, od::json_type::string) && !v.get_string().get(side) && side == "buy";
      else if (n < 3 && read::is_type(v, od::json_type::string) && !v.get_string().get(n == 1 ? price : size)) ++texts;
      ++n;
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (texts == 2) out.push_back({buy, price, size});
    return simdjson::SUCCESS;
  });
}

class CoinbaseSession final : public FeedSession {
 public:
  void subscribe(const std::vector<std::string>& keys, bool, Outbox& out) override {
    out.push_back({Outgoing::Kind::Text, coinbase_subscribe_message("subscribe", keys)});
  }
  void unsubscribe(const std::vector<std::string>& keys, Outbox& out) override {
    for (const auto& k : keys) books_.erase(k);
    out.push_back({Outgoing::Kind::Text, coinbase_subscribe_message("unsubscribe", keys)});
  }
  void on_text(app::Host& app, std::string& text, Outbox&) override;

 private:
  std::unordered_map<std::string, LocalBook> books_;
  std::vector<Change> changes_;  // kept between frames for its buffer
};

void CoinbaseSession::on_text(app::Host& app, std::string& text, Outbox&) {
  read::Frame frame;
  if (!frame.open(text)) return;
  auto& doc = frame.doc;
  std::optional<std::string> type, product, message;
  // The venue sends type and product_id before the changes, so an update is read in one pass; the
  // changes are applied once the whole frame has been read.
  changes_.clear();
  bool changes_later = false;
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "type") type = read::string_value(v);
    else if (key == "product_id") product = read::string_value(v);
    else if (key == "message") message = read::string_value(v);
    else if (key == "changes" && !changes_later) {
      if (type != "l2update" || !product) {
        changes_later = true;
        return simdjson::SUCCESS;
      }
      return read_changes(v, changes_);
    }
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole() || !type) return;
  if (*type == "error") return emit_status(app, kPlatform, "error", std::move(message));
  if (*type == "subscriptions") return emit_status(app, kPlatform, "subscribed");
  bool ticker = *type == "ticker", snapshot = *type == "snapshot", update = *type == "l2update";
  if (!product || !(ticker || snapshot || update)) return;

  LocalBook* book = nullptr;
  LocalBook fresh;
  if (update) {
    // An update before its product's snapshot (or after an unsubscription) is dropped: a book built from
    // updates alone would show levels that are not there, and the snapshot to come already holds it.
    auto it = books_.find(*product);
    if (it == books_.end()) return;
    book = &it->second;
  } else if (snapshot) {
    book = &fresh;
  }
  FeedTicker t;
  FeedTickerTexts tx;
  if (!update || changes_later) {
    changes_.clear();
    doc.rewind();
    err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
      if (ticker) {
        read::ticker_field(key, v, {"best_ask", "best_bid", "high_24h", "price", "low_24h", "volume_24h"}, t, tx);
      } else if (snapshot) {
        if (key == "bids") return snapshot_side(book->bids, v);
        if (key == "asks") return snapshot_side(book->asks, v);
      } else if (key == "changes") {
        return read_changes(v, changes_);
      }
      return simdjson::SUCCESS;
    });
    if (err) return;
  }
  for (const auto& c : changes_) apply(c.buy ? book->bids : book->asks, c.price, c.size);
  MarketWsMessage m{std::string(kPlatform), ticker ? "ticker" : "orderbook", *product, {}};
  if (ticker) {
    set_ticker(m, t, tx);
    return deliver(app, std::move(m));
  }
  m.payload = book_payload(*book);
  if (snapshot) books_.insert_or_assign(*product, std::move(fresh));
  deliver(app, std::move(m));
}

}  // namespace

FeedRegistry& coinbase_registry() {
  // Never destroyed: connection tasks on the runtime may still reach it while the process exits.
  static auto* const r = make_feed_registry(FeedVenue{
      std::string(kPlatform), "coinbase.ws", std::string(kCoinbaseDefaultUrl),
      KeepAlive{std::chrono::seconds(20), {Outgoing::Kind::Ping, ""}}, std::chrono::seconds(60),
      fresh_session(coinbase_session)}).release();
  return *r;
}

std::unique_ptr<MarketFeed> coinbase_feed() {
  return std::make_unique<RegistryFeed>(broker::Platform::Coinbase, coinbase_registry(), upper_keys);
}

std::unique_ptr<FeedSession> coinbase_session() { return std::make_unique<CoinbaseSession>(); }

std::string coinbase_subscribe_message(std::string_view type, const std::vector<std::string>& symbols) {
  std::string out = "{\"channels\":[\"ticker\",\"level2_batch\"],\"product_ids\":";
  append_strings(out, symbols);
  out += ",\"type\":";
  json::append_quoted(out, type);
  out += '}';
  return out;
}

}  // namespace crest::ws
