#include "net/ws_client.h"

#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/ping_gate.h"
#include "net/tls.h"
#include "net/url_parts.h"
#include "util/format.h"

namespace crest::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Target : UrlParts {
  std::string where() const { return util::format("{}:{}", host, port); }
};

Result<Target> parse_target(const std::string& url, bool allow_plain) {
  auto parts = url_parts(url, boost::urls::scheme::wss, boost::urls::scheme::ws);
  if (!parts) return fail(parts.error());
  if (!parts->tls && !allow_plain && !parts->loopback) return fail("plain ws is refused");
  Target t;
  static_cast<UrlParts&>(t) = std::move(*parts);
  return t;
}

std::string describe(const error_code& ec) {
  if (ec == beast::error::timeout) return "operation timed out";
  if (ec == websocket::error::message_too_big) return "message too big";
  return ec.message();
}

template <class Ws>
class Connection final : public WsConnection, public std::enable_shared_from_this<Connection<Ws>> {
 public:
  template <class... Args>
  Connection(asio::any_io_executor strand, bool tls, Args&&... args)
      : strand_(strand), tls_(tls), ws_(std::forward<Args>(args)...), idle_(strand), pinger_(strand) {}

  Ws& ws() { return ws_; }
  void keep(std::shared_ptr<void> p) { keep_ = std::move(p); }
  asio::any_io_executor executor() const override { return strand_; }
  bool encrypted() const override { return tls_; }

  // After the upgrade: pings and pongs keep the idle deadline alive.
  void opened(std::chrono::milliseconds ping_every) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
      else touch();
    });
    ping_every_ = ping_every;
    if (ping_every_.count() > 0) schedule_ping();
  }

  asio::awaitable<Result<WsFrame>> read(std::chrono::milliseconds idle_limit) override {
    auto self = this->shared_from_this();
    if (idle_limit.count() <= 0 && ping_every_.count() > 0) idle_limit = 3 * ping_every_;
    limit_ = idle_limit;
    timed_out_ = false;
    if (limit_.count() > 0) {
      touch();
      arm();
    }
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws_.async_read(buf, use_tuple);
    limit_ = std::chrono::milliseconds::zero();
    idle_.cancel();
    if (timed_out_) co_return fail(util::format("no frame received within {} ms", idle_limit.count()));
    // The close handshake's own teardown (a reset, TLS ended without close_notify) changes nothing then.
    if (ec == websocket::error::closed || (ec && close_received_)) {
      WsFrame f{WsFrameKind::Close, std::string(ws_.reason().reason.c_str())};
      co_return f;
    }
    if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated) {
      WsFrame f{WsFrameKind::End, {}};
      co_return f;
    }
    if (ec) co_return fail(util::format("read failed: {}", describe(ec)));
    WsFrame f{ws_.got_text() ? WsFrameKind::Text : WsFrameKind::Binary, beast::buffers_to_string(buf.data())};
    co_return f;
  }

  asio::awaitable<Status> send_text(std::string text) override {
    auto self = this->shared_from_this();
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
    if (ec) co_return fail(util::format("send failed: {}", describe(ec)));
    co_return Status{};
  }

  asio::awaitable<Status> send_ping(std::string payload) override {
    auto self = this->shared_from_this();
    // One Ping in flight at a time: wait out the connection's own.
    while (pinging_) co_await asio::post(strand_, asio::use_awaitable);
    pinging_ = true;
    websocket::ping_data data(payload.substr(0, websocket::ping_data::static_capacity));
    auto [ec] = co_await ws_.async_ping(data, use_tuple);
    pinging_ = false;
    if (ec) co_return fail(util::format("send failed: {}", describe(ec)));
    co_return Status{};
  }

  asio::awaitable<void> close() override {
    auto self = this->shared_from_this();
    if (!ws_.is_open()) co_return;
    websocket::close_reason none;
    auto [ec] = co_await ws_.async_close(none, use_tuple);
    (void)ec;
  }

  void abort() override {
    aborted_ = true;
    pinger_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).cancel();
  }

 private:
  void touch() { deadline_ = SteadyClock::now() + limit_; }

  // A failed Ping is left to the reads: they see the broken connection or its silence.
  void schedule_ping() {
    pinger_.expires_after(ping_every_);
    pinger_.async_wait([w = this->weak_from_this()](error_code ec) {
      auto self = w.lock();
      if (!self || ec || self->aborted_ || !self->ws_.is_open()) return;
      if (!self->pinging_) {
        self->pinging_ = true;
        self->ws_.async_ping({}, [self](error_code) { self->pinging_ = false; });
      }
      self->schedule_ping();
    });
  }

  void arm() {
    if (waiting_) return;
    waiting_ = true;
    idle_.expires_at(deadline_);
    idle_.async_wait([w = this->weak_from_this()](error_code) {
      auto self = w.lock();
      if (!self) return;
      self->waiting_ = false;
      if (self->limit_.count() <= 0) return;
      if (SteadyClock::now() < self->deadline_) {
        self->arm();
        return;
      }
      self->timed_out_ = true;
      self->abort();
    });
  }

  asio::any_io_executor strand_;
  bool tls_;
  std::shared_ptr<void> keep_;  // the TLS context, kept as long as the stream
  Ws ws_;
  asio::steady_timer idle_;
  std::chrono::milliseconds limit_{0};
  SteadyClock::time_point deadline_{};
  bool waiting_ = false;
  bool timed_out_ = false;
  bool close_received_ = false;
  asio::steady_timer pinger_;
  std::chrono::milliseconds ping_every_{0};
  bool pinging_ = false;
  bool aborted_ = false;
};

// Only a few Pings a second are answered; the rest are dropped below the WebSocket.
using PlainWs = websocket::stream<PingGate<beast::tcp_stream>>;
using TlsWs = websocket::stream<PingGate<beast::ssl_stream<beast::tcp_stream>>>;

template <class Conn>
asio::awaitable<Status> upgrade(Conn& c, const Target& t, const WsClientOptions& o,
                                const std::vector<tcp::endpoint>& eps) {
  auto& ws = c.ws();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_after(o.open_timeout);
  auto [cec, ep] = co_await tcp_layer.async_connect(eps, use_tuple);
  if (cec) co_return fail(util::format("connect to {} failed: {}", t.where(), describe(cec)));
  error_code ignored;
  tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
  if constexpr (std::is_same_v<Conn, Connection<TlsWs>>) {
    auto& tls = ws.next_layer().next_layer();
    SSL* ssl = tls.native_handle();
    expect_peer(ssl, t.host, t.host_is_ip);
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    if (hec) co_return fail(util::format("TLS handshake with {} failed: {}", t.where(), handshake_failure(ssl, hec)));
  }
  tcp_layer.expires_never();
  websocket::stream_base::timeout to{};
  to.handshake_timeout = o.open_timeout;
  to.idle_timeout = websocket::stream_base::none();
  to.keep_alive_pings = false;
  ws.set_option(to);
  ws.read_message_max(o.max_message);
  auto headers = o.headers;
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
    for (const auto& h : headers) r.set(h.name, h.value);
  }));
  websocket::response_type res;
  ws.next_layer().expect_http_head();  // the upgrade reply comes before the frames
  auto [uec] = co_await ws.async_handshake(res, t.host_header, t.target, use_tuple);
  if (uec) {
    if (uec == websocket::error::upgrade_declined && res.result_int() != 0)
      co_return fail(util::format("WebSocket upgrade refused by {}: HTTP {}", t.where(), status_text(res.result_int())));
    co_return fail(util::format("WebSocket upgrade with {} failed: {}", t.where(), describe(uec)));
  }
  c.opened(o.ping_every);
  co_return Status{};
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<WsConnection>>> WsConnection::open(asio::any_io_executor ex, std::string url,
                                                                          WsClientOptions options) {
  auto target = parse_target(url, options.allow_plain);
  if (!target) co_return fail(target.error());
  const Target& t = *target;

  std::vector<tcp::endpoint> eps;
  if (t.host_is_ip) {
    eps.emplace_back(asio::ip::make_address(t.host), t.port);
  } else {
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, options.open_timeout);
    timer.async_wait([&resolver](error_code ec) {
      if (!ec) resolver.cancel();
    });
    auto [ec, results] = co_await resolver.async_resolve(t.host, std::to_string(t.port), use_tuple);
    timer.cancel();
    if (ec) co_return fail(util::format("failed to resolve {}: {}", t.host, describe(ec)));
    for (const auto& r : results)
      if (t.tls || options.allow_plain || r.endpoint().address().is_loopback()) eps.push_back(r.endpoint());
    if (eps.empty()) co_return fail(util::format("no usable address for {}", t.host));
  }

  auto strand = asio::make_strand(ex);
  if (t.tls) {
    auto ctx = client_tls_context(options.extra_ca_pem);
    if (!ctx) co_return fail(util::format("TLS setup failed: {}", ctx.error()));
    // The context must outlive the stream: the connection keeps it.
    auto shared_ctx = std::move(*ctx);
    auto c = std::make_shared<Connection<TlsWs>>(strand, true, beast::tcp_stream(strand), *shared_ctx);
    c->keep(shared_ctx);
    auto st = co_await upgrade(*c, t, options, eps);
    if (!st) co_return fail(st.error());
    co_return std::shared_ptr<WsConnection>(c);
  }
  auto c = std::make_shared<Connection<PlainWs>>(strand, false, beast::tcp_stream(strand));
  auto st = co_await upgrade(*c, t, options, eps);
  if (!st) co_return fail(st.error());
  co_return std::shared_ptr<WsConnection>(c);
}

}  // namespace crest::net
