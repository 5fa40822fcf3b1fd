#include "bridge/stream.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
#include "broker/text_case.h"
#include "json/codec.h"
#include "json/number_text.h"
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
    rules_ = watcher::rules_snapshot().value_or(nullptr);
    auto next_reload = std::chrono::steady_clock::now() + kReload;
    while (!ended_) {
      for (;;) {
        // Marked before the last look, so an item sent in between still wakes the wait below.
        sleeping_.store(true);
        auto got = rx_.try_recv();
        if (got.lost) continue;  // lost items are skipped without a word
        if (!got.item) break;
        sleeping_.store(false);
        co_await forward(*got.item);
        if (ended_) break;
      }
      if (ended_) break;
      if (std::chrono::steady_clock::now() >= next_reload) {
        rules_ = watcher::rules_snapshot().value_or(nullptr);
        next_reload = std::chrono::steady_clock::now() + kReload;
      }
      wake_.expires_at(next_reload);
      beast::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    sleeping_.store(false);
    end();
    live_client_lower();
  }

  asio::awaitable<bool> send(const std::string& text) {
    beast::error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  asio::awaitable<void> forward(const market::MarketWsMessage& m) {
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
    if (!co_await send(w.take())) {
      end();
      co_return;
    }
    if (!last) co_return;
    for (const auto& u : rule_updates_for_ticker(rules_ ? *rules_ : no_rules_, m.pair, *last))
      if (!co_await send(u)) break;
  }

  std::shared_ptr<void> hold_;  // released after the socket is closed
  LiveSocket ws_;
  asio::steady_timer wake_;
  market::MarketBroadcast::Receiver rx_;
  std::atomic<bool> sleeping_{false};
  bool ended_ = false;
  LiveFilter filter_;
  watcher::RuleList rules_;  // shared with the store; none when it could not be read
  const std::vector<watcher::Rule> no_rules_;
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

std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    const auto start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isalnum(c)) out.append(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> rule_updates_for_ticker(const std::vector<watcher::Rule>& rules, std::string_view pair,
                                                 double last) {
  std::vector<std::string> out;
  const auto norm_pair = broker::unicode_upper(keep_alphanumeric(pair));
  for (const auto& r : rules) {
    if (!r.active || !r.trigger) continue;
    const auto asset = broker::unicode_upper(keep_alphanumeric(r.trigger->asset));
    if (asset.empty()) continue;
    if (norm_pair.find(asset) == std::string::npos && asset.find(norm_pair) == std::string::npos) continue;
    const double delta = r.trigger->value - last;
    json::Writer w(false, 128);
    w.begin_object();
    w.key("condition");
    w.string(util::format("{} {} {}", r.trigger->asset, r.trigger->condition, json::number_text(r.trigger->value)));
    w.key("delta_to_trigger");
    w.number(delta);  // null when not finite
    w.key("rule_id");
    w.string(r.id);
    w.key("status");
    w.string("watching");
    w.key("type");
    w.string("rule_update");
    w.end_object();
    out.push_back(w.take());
  }
  return out;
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
