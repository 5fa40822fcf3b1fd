#include "ws/kraken.h"

#include <algorithm>
#include <atomic>
#include <map>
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
  // Changes with every change of the symbol map, so a session may keep its answers until then.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 protected:
  void counted(const std::string& key) override {
    symbol_map_[kraken_symbol_key(key)] = key;
    changed();
  }

  // Two keys can name one Kraken symbol (btcusd and BTC/USD): while one of them is still counted, the
  // symbol stays requested and its data goes to the one left.
  bool released(const std::string& key) override {
    auto sk = kraken_symbol_key(key);
    for (const auto& [other, n] : counts_locked()) {
      if (other != key && kraken_symbol_key(other) == sk) {
        symbol_map_[sk] = other;
        changed();
        return false;
      }
    }
    symbol_map_.erase(sk);
    changed();
    return true;
  }

  void cleared() override {
    symbol_map_.clear();
    changed();
  }

 private:
  void changed() { generation_.fetch_add(1, std::memory_order_release); }
  std::unordered_map<std::string, std::string> symbol_map_;
  std::atomic<std::uint64_t> generation_{0};
};

KrakenRegistry& registry() {
  // Never destroyed: connection tasks on the runtime may still reach it while the process exits.
  static auto* const r = make_feed_registry<KrakenRegistry>(FeedVenue{
      std::string(kPlatform), "kraken.ws", std::string(kKrakenDefaultUrl),
      KeepAlive{std::chrono::seconds(20), {Outgoing::Kind::Text, R"({"method":"ping"})"}}, std::chrono::seconds(60),
      fresh_session(kraken_session)}).release();
  return *r;
}

// A level as read: the numbers and the venue's texts of them.
struct Level {
  double price, qty;
  std::string_view price_text, qty_text;
};
using Levels = std::vector<Level>;

// A level is an object whose price and qty are both JSON numbers; others are skipped.
simdjson::error_code read_levels(od::value& levels, Levels& out) {
  return read::each_element(levels, [&](od::value& level) -> simdjson::error_code {
    Level l{};
    bool price = false, qty = false;
    auto err = read::each_field(level, [&](std::string_view k, od::value& v) -> simdjson::error_code {
      const bool is_price = k == "price";
      if (!is_price && k != "qty") return simdjson::SUCCESS;
      if (!read::is_type(v, od::json_type::number)) return simdjson::SUCCESS;
      auto text = read::trimmed_token(v);
      double d = 0;
      if (v.get_double().get(d)) return simdjson::SUCCESS;
      (is_price ? l.price : l.qty) = d;
      (is_price ? l.price_text : l.qty_text) = text;
      (is_price ? price : qty) = true;
      return simdjson::SUCCESS;
    });
    if (err) return err;
    if (price && qty) out.push_back(l);
    return simdjson::SUCCESS;
  });
}

// Prices that agree to ten decimals are one level. A price written with at most ten decimals is already
// its own ten-decimal value, so only longer ones go through the rounding.
double level_key(const Level& l, bool& exact_text) {
  std::string_view t = l.price_text;
  auto point = t.find('.');
  exact_text = t.find_first_of("eE") == std::string_view::npos && (point == std::string_view::npos || t.size() - point - 1 <= 10);
  if (exact_text && !t.empty()) return l.price;
  return json::parse_decimal(json::fixed_text(l.price, 10)).value_or(l.price);
}

void apply_levels(BookSide& side, const Levels& levels, bool snapshot) {
  if (snapshot) side.clear();
  for (const auto& l : levels) {
    bool exact = false;
    double key = level_key(l, exact);
    if (l.qty > 0) side.set(key, l.qty, exact ? l.price_text : std::string_view{}, l.qty_text);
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
    symbols_.clear();
    for (const auto& k : keys) books_.erase(kraken_symbol_key(k));
    for (auto& m : kraken_subscribe_messages("unsubscribe", keys)) out.push_back({Outgoing::Kind::Text, std::move(m)});
  }
  void on_text(app::Host& app, std::string& text, Outbox&) override { handle(app, text); }

 private:
  // What a venue symbol stands for while the registry's symbol map is unchanged.
  struct Symbol {
    std::optional<std::string> pair;  // the caller's key; none when not subscribed
    LocalBook* book = nullptr;
  };
  // One element of "data", read before anything is applied.
  struct Item {
    std::optional<std::string_view> symbol;
    FeedTicker t;
    FeedTickerTexts texts;
    Levels bids, asks;
  };

  void handle(app::Host& app, std::string& text);
  const Symbol& resolve(std::string_view symbol);
  simdjson::error_code read_data(od::value& data, bool ticker);

  // One book per Kraken symbol, whichever caller's key it is shown under.
  std::unordered_map<std::string, LocalBook> books_;
  std::map<std::string, Symbol, std::less<>> symbols_;
  std::uint64_t generation_ = 0;
  std::vector<Item> items_;  // kept between frames for their buffers
  std::size_t used_ = 0;
};

const KrakenSession::Symbol& KrakenSession::resolve(std::string_view symbol) {
  auto gen = registry().generation();
  if (gen != generation_) {
    symbols_.clear();
    generation_ = gen;
  }
  if (auto it = symbols_.find(symbol); it != symbols_.end()) return it->second;
  Symbol s;
  s.pair = kraken_subscribed_symbol(symbol);
  if (s.pair) s.book = &books_[kraken_symbol_key(symbol)];
  return symbols_.emplace(std::string(symbol), std::move(s)).first->second;
}

simdjson::error_code KrakenSession::read_data(od::value& data, bool ticker) {
  return read::each_element(data, [&](od::value& element) -> simdjson::error_code {
    if (used_ == items_.size()) items_.emplace_back();
    Item& item = items_[used_++];
    item.symbol.reset();
    item.t = {};
    item.texts = {};
    item.bids.clear();
    item.asks.clear();
    return read::each_field(element, [&](std::string_view k, od::value& v) -> simdjson::error_code {
      if (k == "symbol") {
        std::string_view s;
        if (read::is_type(v, od::json_type::string) && !v.get_string().get(s)) item.symbol = s;
      } else if (ticker) {
        read::ticker_field(k, v, {"ask", "bid", "high", "last", "low", "volume"}, item.t, item.texts);
      } else if (k == "bids") {
        return read_levels(v, item.bids);
      } else if (k == "asks") {
        return read_levels(v, item.asks);
      }
      return simdjson::SUCCESS;
    });
  });
}

void KrakenSession::handle(app::Host& app, std::string& text) {
  read::Frame frame;
  if (!frame.open(text)) return;
  auto& doc = frame.doc;
  std::optional<std::string> method, error, type;
  std::optional<bool> success;
  std::string channel;
  // The venue sends channel and type before data, so one pass reads it all; another order is read again.
  bool data_later = false;
  used_ = 0;
  auto err = read::each_field(doc, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "method") method = read::string_value(v);
    else if (key == "success") {
      bool b;
      if (read::is_type(v, od::json_type::boolean) && !v.get_bool().get(b)) success = b;
    } else if (key == "error") error = read::string_value(v);
    else if (key == "channel") channel = read::string_value(v).value_or("");
    else if (key == "type") type = read::string_value(v);
    else if (key == "data" && !data_later) {
      if (channel != "ticker" && channel != "book") {
        data_later = true;
        return simdjson::SUCCESS;
      }
      return read_data(v, channel == "ticker");
    }
    return simdjson::SUCCESS;
  });
  if (err || !frame.whole()) return;
  if (method) {
    if (*method != "subscribe") return;
    if (success == false) emit_status(app, kPlatform, "error", std::move(error));
    else emit_status(app, kPlatform, "subscribed");
    return;
  }
  bool ticker = channel == "ticker", book = channel == "book";
  if (!ticker && !book) return;
  bool snapshot = type == "snapshot";
  if (data_later) {
    used_ = 0;
    doc.rewind();
    err = read::each_field(doc, [&](std::string_view key, od::value& data) -> simdjson::error_code {
      return key == "data" ? read_data(data, ticker) : simdjson::SUCCESS;
    });
    if (err) return;
  }

  std::vector<MarketWsMessage> out;
  for (std::size_t i = 0; i < used_; ++i) {
    Item& item = items_[i];
    if (!item.symbol) continue;
    const Symbol& sym = resolve(*item.symbol);
    if (!sym.pair) continue;
    if (ticker) {
      MarketWsMessage m{std::string(kPlatform), "ticker", *sym.pair, {}};
      set_ticker(m, item.t, item.texts);
      out.push_back(std::move(m));
      continue;
    }
    apply_levels(sym.book->bids, item.bids, snapshot);
    apply_levels(sym.book->asks, item.asks, snapshot);
    out.push_back(MarketWsMessage{std::string(kPlatform), "orderbook", *sym.pair, book_payload(*sym.book)});
  }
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
