#include "ws/kraken.h"

#include <algorithm>
#include <unordered_map>

#include "json/codec.h"
#include "json/number_text.h"
#include "broker/text_case.h"
#include "ws/frame_read.h"
#include "ws/local_book.h"
#include "ws/message.h"

namespace crest::ws {

namespace {

constexpr std::string_view kPlatform = "kraken";

// The common registry plus the map from Kraken's symbols back to the callers' keys.
class KrakenRegistry final : public FeedRegistry {
 public:
  using FeedRegistry::FeedRegistry;

  std::optional<std::string> lookup(std::string_view symbol) const {
    auto sk = kraken_symbol_key(symbol);
    std::lock_guard lock(lock_for_venue());
    auto it = symbol_map_.find(sk);
    if (it == symbol_map_.end()) return std::nullopt;
    return it->second;
  }

 protected:
  void counted(const std::string& key) override { symbol_map_[kraken_symbol_key(key)] = key; }

  // Two keys can name one Kraken symbol (btcusd and BTC/USD): while one of them is still counted, the
  // symbol stays requested and its data goes to the one left.
  bool released(const std::string& key) override {
    auto sk = kraken_symbol_key(key);
    for (const auto& [other, n] : counts_locked()) {
      if (other != key && kraken_symbol_key(other) == sk) {
        symbol_map_[sk] = other;
        return false;
      }
    }
    symbol_map_.erase(sk);
    return true;
  }

  void cleared() override { symbol_map_.clear(); }

 private:
  std::unordered_map<std::string, std::string> symbol_map_;
};

KrakenRegistry& registry() {
  // Never destroyed: connection tasks on the runtime may still reach it while the process exits.
  static auto* const r = make_feed_registry<KrakenRegistry>(FeedVenue{
      std::string(kPlatform), "kraken.ws", std::string(kKrakenDefaultUrl),
      KeepAlive{std::chrono::seconds(20), {Outgoing::Kind::Text, R"({"method":"ping"})"}}, std::chrono::seconds(60),
      fresh_session(kraken_session)}).release();
  return *r;
}

using Levels = std::vector<std::pair<double, double>>;

// A level is an object whose price and qty are both JSON numbers; others are skipped.
simdjson::error_code read_levels(od::value& levels, Levels& out) {
  return read::each_element(levels, [&](od::value& level) -> simdjson::error_code {
    std::optional<double> price, qty;
    auto err = read::each_field(level, [&](std::string_view k, od::value& v) -> simdjson::error_code {
      double d = 0;
      if ((k == "price" || k == "qty") && read::is_type(v, od::json_type::number) && !v.get_double().get(d))
        (k == "price" ? price : qty) = d;
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (price && qty) out.emplace_back(*price, *qty);
    return simdjson::SUCCESS;
  });
}

void apply_levels(BookSide& side, const Levels& levels, bool snapshot) {
  if (snapshot) side.clear();
  for (auto [price, qty] : levels) {
    // Prices that agree to ten decimals are one level.
    auto key = json::fixed_text(price, 10);
    if (qty > 0) side.set(key, qty);
    else side.erase(key);
  }
  // The venue sends no removal for a level pushed below the subscribed depth.
  side.truncate(kBookDepth);
}

class KrakenSession final : public FeedSession {
 public:
  void subscribe(const std::vector<std::string>& keys, bool, Outbox& out) override {
    for (auto& m : kraken_subscribe_messages("subscribe", keys)) out.push_back({Outgoing::Kind::Text, std::move(m)});
  }
  void unsubscribe(const std::vector<std::string>& keys, Outbox& out) override {
    for (const auto& k : keys) books_.erase(kraken_symbol_key(k));
    for (auto& m : kraken_subscribe_messages("unsubscribe", keys)) out.push_back({Outgoing::Kind::Text, std::move(m)});
  }
  void on_text(app::Host& app, std::string& text, Outbox&) override { handle(app, text); }

 private:
  void handle(app::Host& app, std::string& text);
  // One book per Kraken symbol, whichever caller's key it is shown under.
  std::unordered_map<std::string, LocalBook> books_;
};

void KrakenSession::handle(app::Host& app, std::string& text) {
  od::document doc;
  if (!read::open_frame(text, doc)) return;
  std::optional<std::string> method, error, type;
  std::optional<bool> success;
  std::string channel;
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "method") method = read::string_value(v);
    else if (key == "success") {
      bool b;
      if (read::is_type(v, od::json_type::boolean) && !v.get_bool().get(b)) success = b;
    } else if (key == "error") error = read::string_value(v);
    else if (key == "channel") channel = read::string_value(v).value_or("");
    else if (key == "type") type = read::string_value(v);
    return simdjson::SUCCESS;
  });
  if (err) return;
  if (method) {
    if (*method != "subscribe") return;
    if (success == false) emit_status(app, kPlatform, "error", std::move(error));
    else emit_status(app, kPlatform, "subscribed");
    return;
  }
  bool ticker = channel == "ticker", book = channel == "book";
  if (!ticker && !book) return;
  bool snapshot = type == "snapshot";

  std::vector<MarketWsMessage> out;
  doc.rewind();
  err = read::each_field(doc, [&](std::string_view key, od::value& data) -> simdjson::error_code {
    if (key != "data") return simdjson::SUCCESS;
    return read::each_element(data, [&](od::value& item) -> simdjson::error_code {
      // The symbol may follow the levels, so the element is read once into its parts.
      std::optional<std::string> symbol;
      FeedTicker t;
      Levels bids, asks;
      auto e = read::each_field(item, [&](std::string_view k, od::value& v) -> simdjson::error_code {
        if (k == "symbol") symbol = read::string_value(v);
        else if (ticker) {
          if (k == "last") t.last = json::lenient_number(v);
          else if (k == "ask") t.ask = json::lenient_number(v);
          else if (k == "bid") t.bid = json::lenient_number(v);
          else if (k == "high") t.high = json::lenient_number(v);
          else if (k == "low") t.low = json::lenient_number(v);
          else if (k == "volume") t.volume = json::lenient_number(v);
        } else if (k == "bids") {
          return read_levels(v, bids);
        } else if (k == "asks") {
          return read_levels(v, asks);
        }
        return simdjson::SUCCESS;
      });
      if (e) return e;
      if (!symbol) return simdjson::SUCCESS;
      auto pair = kraken_subscribed_symbol(*symbol);
      if (!pair) return simdjson::SUCCESS;
      if (ticker) {
        MarketWsMessage m{std::string(kPlatform), "ticker", std::move(*pair), {}};
        set_ticker(m, t);
        out.push_back(std::move(m));
        return simdjson::SUCCESS;
      }
      auto& b = books_[kraken_symbol_key(*symbol)];
      apply_levels(b.bids, bids, snapshot);
      apply_levels(b.asks, asks, snapshot);
      out.push_back(MarketWsMessage{std::string(kPlatform), "orderbook", std::move(*pair), book_payload(b)});
      return simdjson::SUCCESS;
    });
  });
  if (err) return;
  for (auto& m : out) deliver(app, std::move(m));
}

}  // namespace

FeedRegistry& kraken_registry() { return registry(); }

std::unique_ptr<MarketFeed> kraken_feed() {
  return std::make_unique<RegistryFeed>(broker::Platform::Kraken, registry(), upper_keys);
}

std::unique_ptr<FeedSession> kraken_session() { return std::make_unique<KrakenSession>(); }

std::string kraken_symbol_key(std::string_view symbol) {
  std::string s = broker::unicode_upper(symbol);
  std::erase(s, '/');
  if (s.starts_with("XBT")) s.replace(0, 3, "BTC");
  return s;
}

std::optional<std::string> kraken_ws_symbol(std::string_view pair) {
  std::string p = broker::unicode_upper(pair);
  auto btc = [](std::string s) { return s == "XBT" ? std::string("BTC") : s; };
  if (auto slash = p.find('/'); slash != std::string::npos)
    return btc(p.substr(0, slash)) + "/" + btc(p.substr(slash + 1));
  for (std::string_view quote : {"USDT", "USDC", "USD", "EUR", "GBP", "BTC", "XBT", "ETH"}) {
    if (p.size() > quote.size() && p.ends_with(quote))
      return btc(p.substr(0, p.size() - quote.size())) + "/" + btc(std::string(quote));
  }
  return std::nullopt;
}

std::optional<std::string> kraken_subscribed_symbol(std::string_view symbol) { return registry().lookup(symbol); }

std::vector<std::string> kraken_subscribe_messages(std::string_view method, const std::vector<std::string>& keys) {
  std::vector<std::string> symbols;
  for (const auto& k : keys) {
    auto s = kraken_ws_symbol(k);
    // One venue symbol once per request, whichever aliases asked for it.
    if (s && std::find(symbols.begin(), symbols.end(), *s) == symbols.end()) symbols.push_back(std::move(*s));
  }
  if (symbols.empty()) return {};
  std::string list;
  append_strings(list, symbols);
  std::string m;
  json::append_quoted(m, method);
  return {
      "{\"method\":" + m + ",\"params\":{\"channel\":\"ticker\",\"symbol\":" + list + "}}",
      "{\"method\":" + m + ",\"params\":{\"channel\":\"book\",\"depth\":25,\"symbol\":" + list + "}}",
  };
}

}  // namespace crest::ws
