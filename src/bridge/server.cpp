#include "bridge/server.h"

#include <atomic>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "app/notify.h"
#include "app/settings.h"
#include "app/text.h"
#include "bridge/body.h"
#include "bridge/counters.h"
#include "bridge/mdns.h"
#include "bridge/pairing.h"
#include "bridge/routes.h"
#include "bridge/stream.h"
#include "net/accept_backoff.h"
#include "util/fd_limit.h"
#include "util/format.h"

namespace crest::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;

namespace {

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct BridgeServer::Conn {
  Conn(tcp::socket s, asio::ip::address from) : stream(std::move(s)), peer(from) {}
  beast::tcp_stream stream;
  const asio::ip::address peer;
  std::atomic<std::int64_t> last_active{steady_ns()};  // a request read or an answer taken
  bool verified = false;                                // a request carried the token; under the table's lock
  std::list<std::shared_ptr<Conn>>::iterator self;

  void touch() { last_active.store(steady_ns(), std::memory_order_relaxed); }
};

struct ConnTable {
  explicit ConnTable(ServerLimits l) : limits(l) {}
  const ServerLimits limits;
  std::mutex mu;
  std::list<std::shared_ptr<BridgeServer::Conn>> conns;
  std::map<asio::ip::address, std::size_t> unverified;  // per peer
  std::size_t live = 0;                                 // streams that left `conns` for the live share
  std::size_t body_held = 0;                            // bytes held by bodies read without the token

  // False when the table is full of the device's connections.
  bool add(const std::shared_ptr<BridgeServer::Conn>& c) {
    std::lock_guard lock(mu);
    if (auto it = unverified.find(c->peer);
        it != unverified.end() && it->second >= std::max<std::size_t>(1, limits.max_unverified_per_peer))
      evict(idlest_unverified(&c->peer));
    if (conns.size() + live >= limits.max_connections) {
      auto victim = idlest_unverified(nullptr);
      if (victim == conns.end()) return false;
      evict(victim);
    }
    conns.push_front(c);
    c->self = conns.begin();
    ++unverified[c->peer];
    return true;
  }
  // False when the connection is gone or a new token was stored since the check began at `epoch`.
  bool verify(const std::shared_ptr<BridgeServer::Conn>& c, std::uint64_t epoch) {
    std::lock_guard lock(mu);
    if (c->self == conns.end() || epoch != token_epoch()) return false;
    if (!c->verified) uncount(c->peer);
    c->verified = true;
    return true;
  }
  void unverify(const std::shared_ptr<BridgeServer::Conn>& c) {
    std::lock_guard lock(mu);
    if (!c->verified || c->self == conns.end()) return;
    c->verified = false;
    ++unverified[c->peer];
  }
  void close_verified() {
    std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      auto next = std::next(it);
      if ((*it)->verified) evict(it);
      it = next;
    }
  }
  // Takes `n` bytes of the budget for bodies without the token; false when they are not there.
  bool hold_body(std::size_t n) {
    std::lock_guard lock(mu);
    if (n > limits.unverified_body_bytes - body_held) return false;
    body_held += n;
    return true;
  }
  void release_body(std::size_t n) {
    std::lock_guard lock(mu);
    body_held -= n;
  }
  void remove(const std::shared_ptr<BridgeServer::Conn>& c) {
    std::lock_guard lock(mu);
    drop(c);
  }
  // Moves an authorised connection into the live share; false when the share is taken.
  bool enter_live(const std::shared_ptr<BridgeServer::Conn>& c) {
    std::lock_guard lock(mu);
    if (live >= live_share(limits.max_connections)) return false;
    drop(c);
    ++live;
    return true;
  }
  void leave_live() {
    std::lock_guard lock(mu);
    --live;
  }

 private:
  using Iter = std::list<std::shared_ptr<BridgeServer::Conn>>::iterator;
  void uncount(const asio::ip::address& peer) {
    auto it = unverified.find(peer);
    if (it != unverified.end() && --it->second == 0) unverified.erase(it);
  }
  void drop(const std::shared_ptr<BridgeServer::Conn>& c) {
    if (c->self == conns.end()) return;
    conns.erase(c->self);
    c->self = conns.end();
    if (!c->verified) uncount(c->peer);
  }
  // Among connections without the token (from `peer` only, when given), the one idle longest.
  Iter idlest_unverified(const asio::ip::address* peer) {
    Iter best = conns.end();
    std::int64_t oldest = 0;
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      const auto& x = **it;
      if (x.verified || (peer && x.peer != *peer)) continue;
      const auto at = x.last_active.load(std::memory_order_relaxed);
      if (best == conns.end() || at < oldest) best = it, oldest = at;
    }
    return best;
  }
  void evict(Iter it) {
    if (it == conns.end()) return;
    auto victim = *it;
    drop(victim);
    asio::post(victim->stream.get_executor(), [victim] {
      beast::error_code ec;
      victim->stream.socket().close(ec);
    });
  }
};

namespace {

std::mutex g_tables_mu;
std::vector<std::weak_ptr<ConnTable>> g_tables;  // every server's, for a revoke

void register_table(const std::shared_ptr<ConnTable>& t) {
  std::lock_guard lock(g_tables_mu);
  std::erase_if(g_tables, [](const auto& w) { return w.expired(); });
  g_tables.push_back(t);
}

Response not_utf8_param() { return text_reply(400, "Invalid URL: path parameter is not valid UTF-8"); }

template <class T>
asio::awaitable<Response> with_body(const Request& req, auto handler) {
  auto read = read_body<T>(req);
  if (auto* refused = std::get_if<Response>(&read)) co_return std::move(*refused);
  co_return co_await handler(std::move(std::get<T>(read)));
}

asio::awaitable<Response> dispatch(app::AppHandle app, http::verb method, std::string_view target, Request& req) {
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  auto parsed = urls::parse_origin_form(target);
  if (!parsed) {
    if (path == "/orders") co_return text_reply(400, "Failed to deserialize query string: invalid percent-encoding");
    co_return text_reply(400, util::format("Invalid URL: {}", parsed.error().message()));
  }
  std::vector<std::string> seg;
  for (auto s : parsed->segments()) seg.push_back(std::string(s));
  if (!parsed->is_path_absolute()) co_return empty_reply(404);

  auto only = [&](http::verb allowed) { return method == allowed; };
  if (seg.size() == 1 && seg[0] == "status") {
    if (!only(http::verb::get)) co_return empty_reply(405);
    co_return co_await bridge_status(app, req);
  }
  if (seg.size() == 1 && seg[0] == "snapshot") {
    if (!only(http::verb::get)) co_return empty_reply(405);
    co_return co_await bridge_snapshot(app, req);
  }
  if (seg.size() == 1 && seg[0] == "rules") {
    if (method == http::verb::get) co_return co_await bridge_list_rules(app, req);
    if (method != http::verb::post) co_return empty_reply(405);
    co_return co_await with_body<CreateRulePayload>(
        req, [&](CreateRulePayload b) { return bridge_create_rule(app, req, std::move(b)); });
  }
  if ((seg.size() == 2 || (seg.size() == 3 && seg[2] == "toggle")) && seg[0] == "rules") {
    const bool toggle = seg.size() == 3;
    if (toggle ? method != http::verb::post : (method != http::verb::put && method != http::verb::delete_))
      co_return empty_reply(405);
    if (!app::valid_utf8(seg[1])) co_return not_utf8_param();
    std::string id = seg[1];
    if (toggle)
      co_return co_await with_body<TogglePayload>(
          req, [&](TogglePayload b) { return bridge_toggle_rule(app, req, id, b); });
    if (method == http::verb::delete_) co_return co_await bridge_delete_rule(app, req, id);
    co_return co_await with_body<CreateRulePayload>(
        req, [&](CreateRulePayload b) { return bridge_update_rule(app, req, id, std::move(b)); });
  }
  if (seg.size() == 1 && seg[0] == "orders") {
    if (!only(http::verb::get)) co_return empty_reply(405);
    std::optional<std::string> status;
    for (auto p : parsed->params()) {
      std::string key = p.key, value = p.has_value ? std::string(p.value) : std::string();
      if (!app::valid_utf8(key) || !app::valid_utf8(value))
        co_return text_reply(400, "Failed to deserialize query string: invalid UTF-8");
      if (key == "status") status = std::move(value);
    }
    co_return co_await bridge_list_orders(app, req, std::move(status));
  }
  if (seg.size() == 1 && seg[0] == "markets") {
    if (!only(http::verb::get)) co_return empty_reply(405);
    co_return co_await bridge_list_markets(app, req);
  }
  if (seg.size() == 1 && seg[0] == "order") {
    if (!only(http::verb::post)) co_return empty_reply(405);
    co_return co_await with_body<OrderPayload>(
        req, [&](OrderPayload b) { return bridge_place_order(app, req, std::move(b)); });
  }
  if (seg.size() == 1 && seg[0] == "live") co_return empty_reply(405);  // only reached without GET
  co_return empty_reply(404);
}

// The last `token` of the query, decoded; never logged.
std::optional<std::string> query_token(std::string_view target) {
  auto parsed = urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  std::optional<std::string> out;
  for (auto p : parsed->params())
    if (p.key == "token") out = p.has_value ? std::string(p.value) : std::string();
  return out;
}

bool is_live_path(std::string_view target) { return target.substr(0, target.find('?')) == "/live"; }

// A client that does not take its answer within the write time loses the connection. What the socket
// takes at once is written without a timer; only the rest waits, under the limit.
asio::awaitable<void> write_response(beast::tcp_stream& stream, std::chrono::milliseconds write_time, unsigned version,
                                     bool keep_alive, Response r, beast::error_code& ec) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.keep_alive(keep_alive);
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  res.body() = std::move(r.body);
  res.prepare_payload();
  http::response_serializer<http::string_body> sr{res};
  auto& socket = stream.socket();
  socket.non_blocking(true, ec);
  if (!ec) http::write(socket, sr, ec);
  if (ec && ec != asio::error::would_block) co_return;
  ec = {};
  if (sr.is_done()) co_return;
  stream.expires_after(write_time);
  co_await http::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> run_conn(app::AppHandle app, std::shared_ptr<ConnTable> table,
                               std::shared_ptr<BridgeServer::Conn> c) {
  beast::flat_buffer buf;
  bool verified = false;  // as the table holds it
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    c->stream.expires_after(kHeaderTime);
    beast::error_code ec;
    co_await http::async_read_header(c->stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) break;
    c->touch();
    // The header alone decides, for each request, what its connection is and whether the routes serve it
    // (they read the body first, for its refusal texts); a body without the token is held only within
    // the shared budget.
    const auto epoch = token_epoch();
    const bool authorised = check_bridge_auth(parser.get().base());
    if (authorised && !verified) verified = table->verify(c, epoch);
    if (!authorised && verified) {
      verified = false;
      table->unverify(c);
    }
    std::shared_ptr<void> hold;  // the body's share of the budget, given back once it is answered
    if (!too_large && !parser.is_done()) {
      if (!authorised) {
        const auto length = parser.content_length();
        const auto wanted = length ? static_cast<std::size_t>(*length) : kMaxBodyBytes;
        if (!table->hold_body(wanted)) {
          c->stream.expires_never();
          co_await write_response(c->stream, table->limits.write_time, parser.get().version(), false, unauthorized(),
                                  ec);
          break;
        }
        hold = std::shared_ptr<void>(nullptr, [table, wanted](void*) { table->release_body(wanted); });
      }
      c->stream.expires_after(kBodyTime);
      co_await http::async_read(c->stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
      too_large = ec == http::error::body_limit;
      if (ec && !too_large) break;
      c->touch();
    }
    c->stream.expires_never();
    auto& msg = parser.get();
    const std::string target(msg.target());
    const auto version = msg.version();
    const bool keep_alive = msg.keep_alive() && !too_large;

    if (msg.method() == http::verb::get && is_live_path(target)) {
      if (!beast::websocket::is_upgrade(msg)) {
        co_await write_response(c->stream, table->limits.write_time, version, false,
                                text_reply(400, "Expected a WebSocket upgrade request"), ec);
        break;
      }
      bool ok = authorised;
      if (!ok) {
        auto t = query_token(target);
        ok = t && token_authorises(*t);
      }
      if (!ok) {
        co_await write_response(c->stream, table->limits.write_time, version, keep_alive, unauthorized(), ec);
        if (ec || !keep_alive) break;
        continue;
      }
      if (!table->enter_live(c)) {
        co_await write_response(c->stream, table->limits.write_time, version, false,
                                text_reply(503, "Too many live connections"), ec);
        break;
      }
      // The share is given back when the stream, and with it its socket, is gone.
      std::shared_ptr<void> slot(nullptr, [table](void*) { table->leave_live(); });
      LiveSocket ws(std::move(c->stream));
      ws.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
      co_await ws.async_accept(parser.release(), asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) start_live_stream(std::move(ws), std::move(slot));
      co_return;
    }

    const auto method = msg.method();
    Request req;
    req.headers = std::move(msg.base());
    req.body = std::move(msg.body());
    req.body_too_large = too_large;
    req.authorised = authorised;
    req.token_epoch = epoch;
    auto r = co_await dispatch(app, method, target, req);
    co_await write_response(c->stream, table->limits.write_time, version, keep_alive, std::move(r), ec);
    if (ec || !keep_alive) break;
    c->touch();
  }
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
  table->remove(c);
}

}  // namespace

std::size_t live_share(std::size_t max_connections) { return std::max<std::size_t>(1, max_connections / 4); }

std::size_t connection_cap(std::uint64_t open_file_limit) {
  if (open_file_limit <= kReservedFiles) return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxConnections, open_file_limit - kReservedFiles));
}

ServerLimits default_limits() {
  ServerLimits l;
  l.max_connections = connection_cap(util::open_file_limit());
  return l;
}

BridgeServer::BridgeServer(app::AppHandle app, ServerLimits limits)
    : app_(std::move(app)), acceptor_(app_->executor()), conns_(std::make_shared<ConnTable>(limits)) {
  register_table(conns_);
}

void revoke_connections() {
  close_live_connections();
  std::vector<std::shared_ptr<ConnTable>> tables;
  {
    std::lock_guard lock(g_tables_mu);
    for (const auto& w : g_tables)
      if (auto t = w.lock()) tables.push_back(std::move(t));
  }
  for (const auto& t : tables) t->close_verified();
}

BridgeServer::~BridgeServer() = default;

Result<std::uint16_t> BridgeServer::listen(const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) return fail(ec.message());
  tcp::endpoint ep(addr, port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    return fail(ec.message());
  }
  return acceptor_.local_endpoint().port();
}

asio::awaitable<std::string> BridgeServer::serve() {
  auto self = shared_from_this();
  for (;;) {
    beast::error_code ec;
    tcp::socket s(asio::make_strand(app_->executor()));
    co_await acceptor_.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return std::string();
    if (ec && net::accept_out_of_resources(ec)) {
      // Retrying at once would only spin until something is closed.
      asio::steady_timer pause(acceptor_.get_executor(), net::kAcceptBackoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (ec && net::accept_can_recover(ec)) continue;
    if (ec) co_return ec.message();
    s.set_option(tcp::no_delay(true), ec);
    auto peer = s.remote_endpoint(ec);
    if (ec) continue;  // already gone
    auto c = std::make_shared<Conn>(std::move(s), peer.address());
    if (!conns_->add(c)) {
      c->stream.close();
      continue;
    }
    asio::co_spawn(c->stream.get_executor(), run_conn(app_, conns_, c), asio::detached);
  }
}

void BridgeServer::close() {
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
  });
}

namespace {
std::mutex g_retry_mu;
std::weak_ptr<asio::steady_timer> g_retry;  // the server task's wait before it tries to listen again
}  // namespace

void retry_bridge_listen() {
  std::lock_guard lock(g_retry_mu);
  // On the task's strand: the task waits on nothing else, so this finds it waiting or about to wait.
  if (auto t = g_retry.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
}

asio::awaitable<void> serve_bridge(app::AppHandle app, std::uint16_t port) {
  auto server = std::make_shared<BridgeServer>(app);
  auto retry = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(g_retry_mu);
    g_retry = retry;
  }
  bool enabled = true;
  for (;;) {
    if (enabled) {
      auto bound = server->listen("0.0.0.0", port);
      if (bound) break;
      auto why = util::format("failed to bind 0.0.0.0:{}: {}", port, bound.error());
      if (set_bridge_error(why)) {
        std::cerr << util::format("[bridge] {}\n", why) << std::flush;
        app::watcher_notify(app, "Mobile bridge not listening", why, "error");
      }
    }
    retry->expires_after(kListenRetry);
    beast::error_code ec;
    co_await retry->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto settings = app::load_settings(app);
    enabled = settings.mobile_enabled;
    port = settings.mobile_port;
  }
  set_bridge_error({});
  mark_bridge_started();
  std::cerr << util::format("[bridge] local server listening on 0.0.0.0:{}\n", port) << std::flush;
  advertise_mdns(port);
  auto err = co_await server->serve();
  if (!err.empty()) std::cerr << util::format("[bridge] serve error: {}\n", err) << std::flush;
}

}  // namespace crest::bridge
