#include "bridge/stream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "app/redact.h"
#include "bridge/counters.h"
#include "bridge/live_rules.h"
#include "json/codec.h"
#include "market/state.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/store.h"

namespace crest::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kReload = std::chrono::seconds(15);

class LiveConn;

struct Registry {
  std::mutex mu;
  std::vector<std::weak_ptr<LiveConn>> conns;
};
Registry& registry() {
  // Never destroyed: connections may still end while the process exits.
  static auto* const r = new Registry;
  return *r;
}

std::optional<double> number_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void put_opt(json::Writer& w, const std::optional<double>& v) {
  if (v) w.number(*v);
  else w.null();
}

// One index of the stored rules for every connection: looked at again when a connection starts and at
// most every 15 s after, made again only when the store gives a new list.
class SharedRules {
 public:
  std::shared_ptr<const LiveRules> get(bool fresh) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto held = held_.load(std::memory_order_acquire);
    if (held && !fresh && now < next_.load(std::memory_order_acquire)) return held;
    // One caller looks at the store while the others go on with the list they have; a new connection
    // waits for the look so that it starts with the rules as stored now.
    std::unique_lock lock(mu_, std::defer_lock);
    if (fresh || !held) lock.lock();
    else if (!lock.try_lock()) return held;
    held = held_.load(std::memory_order_acquire);
    if (held && !fresh && now < next_.load(std::memory_order_acquire)) return held;
    // A store that cannot be read gives no rules until a later look succeeds.
    auto list = watcher::rules_snapshot().value_or(nullptr);
    if (!held || !list || list != held->list()) {
      held = std::make_shared<const LiveRules>(std::move(list));
      held_.store(held, std::memory_order_release);
    }
    next_.store(now + std::chrono::steady_clock::duration(kReload).count(), std::memory_order_release);
    return held;
  }

 private:
  std::mutex mu_;
  std::atomic<std::shared_ptr<const LiveRules>> held_;
  std::atomic<std::chrono::steady_clock::rep> next_{0};
};
SharedRules& shared_rules() {
  static auto* const r = new SharedRules;
  return *r;
}

// A subscribed ticker's messages: the ticker, then its rule updates.
using Frames = std::vector<std::string>;

Frames build_ticker_frames(const market::MarketWsMessage& m, const LiveRules& rules) {
  std::optional<double> ask, bid, last;
  if (auto p = json::parse(m.payload); p && p->is_object()) {
    ask = number_of(*p, "ask");
    bid = number_of(*p, "bid");
    last = number_of(*p, "last");
  }
  json::Writer w(false, 160);
  w.begin_object();
  w.key("ask");
  put_opt(w, ask);
  w.key("bid");
  put_opt(w, bid);
  w.key("last");
  put_opt(w, last);
  w.key("lp");
  w.string(m.platform);
  w.key("pair");
  w.string(m.pair);
  w.key("ts");
  w.integer(std::int64_t{util::now_ms()});
  w.key("type");
  w.string("ticker");
  w.end_object();
  Frames out;
  if (last) out = rules.updates(m.pair, *last);
  out.insert(out.begin(), w.take());
  return out;
}

// The frames of each broadcast item, built by the first connection that forwards it and shared by the
// others, so the work per ticker does not grow with the number of phones.
class FrameCache {
 public:
  std::shared_ptr<const Frames> get(std::uint64_t seq, const market::MarketWsMessage& m,
                                    const std::shared_ptr<const LiveRules>& rules) {
    auto& slot = slots_[seq % slots_.size()];
    std::lock_guard lock(slot.mu);
    if (slot.frames && slot.seq == seq && slot.rules == rules) return slot.frames;
    slot.seq = seq;
    slot.rules = rules;
    slot.frames = std::make_shared<const Frames>(build_ticker_frames(m, *rules));
    return slot.frames;
  }

 private:
  struct Slot {
    std::mutex mu;
    std::uint64_t seq = 0;
    std::shared_ptr<const LiveRules> rules;
    std::shared_ptr<const Frames> frames;
  };
  std::array<Slot, market::kBroadcastCapacity> slots_;
};
FrameCache& frame_cache() {
  static auto* const c = new FrameCache;
  return *c;
}

std::string skipped_notice(std::uint64_t n) {
  json::Writer w(false, 48);
  w.begin_object();
  w.key("count");
  w.integer(n);
  w.key("type");
  w.string("skipped");
  w.end_object();
  return w.take();
}

class LiveConn : public std::enable_shared_from_this<LiveConn> {
 public:
  LiveConn(LiveSocket ws, std::shared_ptr<void> hold)
      : hold_(std::move(hold)), ws_(std::move(ws)), wake_(ws_.get_executor()), rx_(market::market_broadcast().subscribe()) {}

  void start() {
    market::on_market_broadcast(&wake_live_connections);
    live_client_raise();
    {
      auto& r = registry();
      std::lock_guard lock(r.mu);
      std::erase_if(r.conns, [](const auto& w) { return w.expired(); });
      r.conns.push_back(weak_from_this());
    }
    auto self = shared_from_this();
    asio::co_spawn(ws_.get_executor(), self->read_loop(self), asio::detached);
    asio::co_spawn(ws_.get_executor(), self->main_loop(self), asio::detached);
  }

  // From any thread.
  void wake() {
    if (!sleeping_.exchange(false)) return;
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
  }
  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->end(); });
  }

 private:
  void end() {
    if (ended_) return;
    ended_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    wake_.cancel();
  }

  asio::awaitable<void> read_loop(std::shared_ptr<LiveConn>) {
    beast::flat_buffer buf;
    while (!ended_) {
      beast::error_code ec;
      co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (ws_.got_text()) {
        auto text = beast::buffers_to_string(buf.data());
        if (auto f = parse_live_subscribe(text)) filter_ = std::move(*f);
      }
      buf.consume(buf.size());
    }
    end();
  }

  asio::awaitable<void> main_loop(std::shared_ptr<LiveConn>) {
    (void)shared_rules().get(true);  // a new phone sees the rules as stored now
    while (!ended_) {
      // The frames of one burst leave together: far fewer packets, and the phone still gets them as soon as
      // the burst is written.
      cork(true);
      for (;;) {
        // Marked before the last look, so an item sent in between still wakes the wait below.
        sleeping_.store(true);
        auto got = rx_.try_recv();
        if (got.lost) {
          sleeping_.store(false);
          // Going on with the oldest item held would lose a few more at every publish: half the ring is
          // let go at once, so one notice covers the run and the connection has room to catch up.
          std::uint64_t skipped = got.lost;
          while (rx_.behind() > market::kBroadcastCapacity / 2) {
            auto more = rx_.try_recv();
            if (!more.lost && !more.item) break;
            skipped += more.lost ? more.lost : 1;
          }
          // The phone is told, and "/status" counts it.
          live_dropped_add(skipped);
          if (!co_await send(skipped_notice(skipped))) end();
          if (ended_) break;
          continue;
        }
        if (!got.item) break;
        sleeping_.store(false);
        co_await forward(*got.item, got.seq);
        if (ended_) break;
      }
      if (ended_) break;
      cork(false);
      wake_.expires_at(std::chrono::steady_clock::time_point::max());
      beast::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    sleeping_.store(false);
    end();
    live_client_lower();
  }

  void cork(bool on) {
#ifdef TCP_CORK
    auto& sock = beast::get_lowest_layer(ws_).socket();
    const int v = on ? 1 : 0;
    if (sock.is_open()) (void)::setsockopt(sock.native_handle(), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
#else
    (void)on;
#endif
  }

  asio::awaitable<bool> send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  asio::awaitable<void> forward(const market::MarketWsMessage& m, std::uint64_t seq) {
    if (m.channel == "trade_executed") {
      json::Writer w(false, 64 + m.payload.size());
      w.begin_object();
      w.key("lp");
      w.string(m.platform);
      w.key("pair");
      w.string(m.pair);
      w.key("payload");
      auto payload = json::parse(m.payload);
      w.value(payload ? *payload : Json());
      w.key("type");
      w.string("trade_executed");
      w.end_object();
      // The venue's reply inside may quote a stored key; tickers hold venue numbers only.
      if (!co_await send(app::redact_json_text(w.take()))) end();
      co_return;
    }
    if (m.channel != "ticker" || !live_filter_matches(filter_, m.platform, m.pair)) co_return;
    const auto frames = frame_cache().get(seq, m, shared_rules().get(false));
    if (!co_await send(frames->front())) {
      end();
      co_return;
    }
    for (std::size_t i = 1; i < frames->size(); ++i)
      if (!co_await send((*frames)[i])) break;
  }

  std::shared_ptr<void> hold_;  // released after the socket is closed
  LiveSocket ws_;
  asio::steady_timer wake_;
  market::MarketBroadcast::Receiver rx_;
  std::atomic<bool> sleeping_{false};
  bool ended_ = false;
  LiveFilter filter_;
};

template <class F>
void for_each_conn(F&& f) {
  std::vector<std::shared_ptr<LiveConn>> live;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    live.reserve(r.conns.size());
    for (auto& w : r.conns)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) f(*c);
}

}  // namespace

std::optional<LiveFilter> parse_live_subscribe(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto type = doc->find("type");
  if (type == doc->end() || !type->is_string() || *type != "subscribe") return std::nullopt;
  auto channels = doc->find("channels");
  if (channels == doc->end() || !channels->is_array()) return std::nullopt;
  LiveFilter f;
  for (const auto& ch : *channels) {
    if (!ch.is_object()) return std::nullopt;
    auto lp = ch.find("lp");
    if (lp == ch.end() || !lp->is_string()) return std::nullopt;
    auto& set = f[lp->get<std::string>()];
    auto pairs = ch.find("pairs");
    if (pairs == ch.end() || !pairs->is_array()) continue;
    for (const auto& p : *pairs)
      if (p.is_string()) set.insert(p.get<std::string>());
  }
  return f;
}

bool live_filter_matches(const LiveFilter& filter, std::string_view platform, std::string_view pair) {
  auto it = filter.find(platform);
  if (it == filter.end() || it->second.empty()) return false;
  return it->second.find(std::string(pair)) != it->second.end();
}

std::vector<std::string> rule_updates_for_ticker(const std::vector<watcher::Rule>& rules, std::string_view pair,
                                                 double last) {
  return LiveRules(rules).updates(pair, last);
}

void start_live_stream(LiveSocket ws, std::shared_ptr<void> hold) {
  std::make_shared<LiveConn>(std::move(ws), std::move(hold))->start();
}

void close_live_connections() {
  for_each_conn([](LiveConn& c) { c.close(); });
}

void wake_live_connections() {
  for_each_conn([](LiveConn& c) { c.wake(); });
}

}  // namespace crest::bridge
