#include "market/state.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <simdjson.h>

#include "broker/ondemand_walk.h"
#include "broker/venue_http.h"
#include "util/clock.h"

namespace crest::market {

namespace od = simdjson::ondemand;

namespace {

struct Cache {
  std::mutex mu;
  // platform, NUL, pair: venue identifiers never hold a NUL, so the key is unambiguous.
  std::unordered_map<std::string, BridgeQuote> quotes;
};

Cache& cache() {
  // Never destroyed: feed tasks may still publish while the process exits.
  static auto* const c = new Cache;
  return *c;
}

std::string cache_key(std::string_view platform, std::string_view pair) {
  std::string k;
  k.reserve(platform.size() + 1 + pair.size());
  k += platform;
  k += '\0';
  k += pair;
  return k;
}

struct Prices {
  double last = 0, bid = 0, ask = 0;
};

// Each price is the first key of its group that holds a JSON number; strings with digits do not count.
Prices read_prices(std::string& payload) {
  static constexpr std::string_view kKeys[3][3] = {
      {"last", "price", "lastPrice"}, {"bid", "best_bid", "bidPx"}, {"ask", "best_ask", "askPx"}};
  thread_local od::parser parser;
  Prices p;
  double* out[3] = {&p.last, &p.bid, &p.ask};
  int rank[3] = {3, 3, 3};
  od::document doc;
  if (parser.iterate(broker::venue::detail::padded(payload)).get(doc)) return p;
  od::object obj;
  if (doc.get_object().get(obj)) return p;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return Prices{};
    for (int g = 0; g < 3; ++g)
      for (int r = 0; r < rank[g]; ++r) {
        if (kKeys[g][r] != key) continue;
        od::value v;
        double d = 0;
        if (field.value().get(v) || !broker::walk::is_type(v, od::json_type::number) || v.get_double().get(d)) break;
        *out[g] = d;
        rank[g] = r;
        break;
      }
  }
  return p;
}

std::atomic<void (*)()> g_wake{nullptr};

void sent() {
  if (auto wake = g_wake.load(std::memory_order_acquire)) wake();
}

}  // namespace

void on_market_broadcast(void (*wake)()) { g_wake.store(wake, std::memory_order_release); }

MarketBroadcast& market_broadcast() {
  static auto* const ring =
      new std::shared_ptr<MarketBroadcast>(std::make_shared<MarketBroadcast>(kBroadcastCapacity));
  return **ring;
}

void publish_market_message(MarketWsMessage message) {
  if (message.channel == "ticker") {
    Prices p = message.prices ? Prices{(*message.prices)[0], (*message.prices)[1], (*message.prices)[2]}
                              : read_prices(message.payload);
    if (p.last > 0) {
      if (!(p.bid > 0)) p.bid = p.last;
      if (!(p.ask > 0)) p.ask = p.last;
    }
    if (p.last > 0 || p.bid > 0 || p.ask > 0) {
      auto key = cache_key(message.platform, message.pair);
      BridgeQuote q{p.bid, p.ask, p.last, static_cast<std::uint64_t>(util::now_ms())};
      auto& c = cache();
      std::lock_guard lock(c.mu);
      c.quotes.insert_or_assign(std::move(key), q);
    }
  }
  if (market_broadcast().send(std::move(message))) sent();
}

void publish_bridge_event(MarketWsMessage message) {
  if (market_broadcast().send(std::move(message))) sent();
}

std::optional<double> cached_mid_price(std::string_view platform, std::string_view pair) {
  auto key = cache_key(platform, pair);
  BridgeQuote q;
  {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    auto it = c.quotes.find(key);
    if (it == c.quotes.end()) return std::nullopt;
    q = it->second;
  }
  if (q.last > 0) return q.last;
  // A zero side is a missing quote, not a price: halving the other side would be a wrong price.
  if (q.bid > 0 && q.ask > 0) return (q.bid + q.ask) / 2;
  if (q.bid > 0) return q.bid;
  if (q.ask > 0) return q.ask;
  return std::nullopt;
}

std::vector<CachedQuote> cached_quotes() {
  std::vector<CachedQuote> out;
  auto& c = cache();
  std::lock_guard lock(c.mu);
  out.reserve(c.quotes.size());
  for (const auto& [key, q] : c.quotes) {
    auto nul = key.find('\0');
    out.push_back(CachedQuote{key.substr(0, nul), key.substr(nul + 1), q});
  }
  return out;
}

void reset_ticker_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.quotes.clear();
}

}  // namespace crest::market
