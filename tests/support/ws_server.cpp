#include "support/ws_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/loopback.h"

namespace crest::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct SessionBase {
  virtual ~SessionBase() = default;
  virtual void push(std::string message) = 0;
  virtual void ping(std::size_t n) = 0;
  virtual void close(Teardown how) = 0;
  virtual void drop() = 0;
};
}  // namespace

struct WsServer::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  MessageHandler message_handler;
  ConnectHandler connect_handler;
  std::vector<Request> handshakes;
  std::vector<std::string> messages;
  std::set<std::shared_ptr<SessionBase>> open;
  std::size_t accepted = 0;
  std::size_t pings = 0;
  std::size_t pongs = 0;
  unsigned refuse_status = 0;
  bool deaf = false;
  Handler http;
  std::unique_ptr<ssl::context> tls;
  std::thread thread;
  // Last, so it goes first: the sessions it destroys still find the state above.
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};

  template <class Ws>
  struct Session : SessionBase, std::enable_shared_from_this<Session<Ws>> {
    Impl& impl;
    Ws ws;
    struct Pings {
      std::size_t n;
    };
    std::deque<std::variant<std::string, Teardown, Pings>> outbox;
    asio::steady_timer wake;
    bool done = false;

    template <class... Args>
    Session(Impl& i, Args&&... args) : impl(i), ws(std::forward<Args>(args)...), wake(i.ctx) {}

    void enqueue(std::variant<std::string, Teardown, Pings> m) {
      outbox.push_back(std::move(m));
      wake.cancel();
    }
    void push(std::string message) override {
      asio::post(impl.ctx, [self = this->shared_from_this(), m = std::move(message)]() mutable { self->enqueue(std::move(m)); });
    }
    void ping(std::size_t n) override {
      asio::post(impl.ctx, [self = this->shared_from_this(), n] { self->enqueue(Pings{n}); });
    }
    void close(Teardown how) override {
      asio::post(impl.ctx, [self = this->shared_from_this(), how] { self->enqueue(how); });
    }
    void drop() override {
      asio::post(impl.ctx, [self = this->shared_from_this()] {
        beast::get_lowest_layer(self->ws).close();
      });
    }

    asio::awaitable<void> writer() {
      auto self = this->shared_from_this();
      for (;;) {
        while (outbox.empty() && !done) {
          wake.expires_at(asio::steady_timer::time_point::max());
          co_await wake.async_wait(use_tuple);
        }
        if (done) co_return;
        auto m = std::move(outbox.front());
        outbox.pop_front();
        if (auto* how = std::get_if<Teardown>(&m)) {
          co_await close_with(*how);
          co_return;
        }
        if (auto* pings = std::get_if<Pings>(&m)) {
          // Below the WebSocket layer, in one write: empty unmasked Pings.
          std::string frames;
          for (std::size_t i = 0; i < pings->n; ++i) frames += std::string("\x89\0", 2);
          auto [ec, n] = co_await asio::async_write(ws.next_layer(), asio::buffer(frames), use_tuple);
          if (ec) co_return;
          continue;
        }
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(std::get<std::string>(m)), use_tuple);
        if (ec) co_return;
      }
    }

    asio::awaitable<void> close_with(Teardown how) {
      if (how == Teardown::Handshake) {
        co_await ws.async_close(websocket::close_code::normal, use_tuple);
        co_return;
      }
      // The frame goes out below the WebSocket layer, so nothing waits for the peer's answer.
      static constexpr unsigned char kClose[] = {0x88, 0x02, 0x03, 0xe8};  // FIN + Close, code 1000, unmasked
      co_await asio::async_write(ws.next_layer(), asio::buffer(kClose), use_tuple);
      auto& sock = beast::get_lowest_layer(ws).socket();
      boost::system::error_code ignored;
      if (how == Teardown::Reset) sock.set_option(tcp::socket::linger(true, 0), ignored);
      sock.close(ignored);
    }

    asio::awaitable<void> run(Request handshake, http::request<http::string_body> req) {
      auto self = this->shared_from_this();
      if (impl.refuse_status) {
        http::response<http::string_body> res{static_cast<http::status>(impl.refuse_status), req.version()};
        res.body() = "refused";
        res.prepare_payload();
        co_await http::async_write(ws.next_layer(), res, use_tuple);
        co_return;
      }
      ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) return;
        {
          std::lock_guard lock(impl.mu);
          ++(kind == websocket::frame_type::ping ? impl.pings : impl.pongs);
        }
        impl.cv.notify_all();
      });
      auto [aec] = co_await ws.async_accept(req, use_tuple);
      if (aec) co_return;
      ConnectHandler on_connect;
      {
        std::lock_guard lock(impl.mu);
        impl.handshakes.push_back(handshake);
        impl.open.insert(self);
        on_connect = impl.connect_handler;
      }
      impl.cv.notify_all();
      if (on_connect)
        for (auto& m : on_connect(handshake)) enqueue(std::move(m));
      asio::co_spawn(impl.ctx, writer(), asio::detached);
      // Deaf: holds the connection until the server stops, reading nothing.
      for (asio::steady_timer idle(impl.ctx); impl.deaf;) {
        idle.expires_after(std::chrono::seconds(1));
        co_await idle.async_wait(use_tuple);
      }
      for (;;) {
        beast::flat_buffer in;
        auto [ec, n] = co_await ws.async_read(in, use_tuple);
        if (ec) break;
        std::string text = beast::buffers_to_string(in.data());
        MessageHandler handler;
        {
          std::lock_guard lock(impl.mu);
          impl.messages.push_back(text);
          handler = impl.message_handler;
        }
        impl.cv.notify_all();
        if (handler)
          for (auto& m : handler(text)) enqueue(std::move(m));
      }
      done = true;
      wake.cancel();
      {
        std::lock_guard lock(impl.mu);
        impl.open.erase(self);
      }
      impl.cv.notify_all();
    }
  };

  asio::awaitable<void> accept_loop() {
    co_await loopback::accept_each(acceptor, [this](tcp::socket sock) {
      {
        std::lock_guard lock(mu);
        ++accepted;
      }
      cv.notify_all();
      asio::co_spawn(ctx, handshake(std::move(sock)), asio::detached);
    });
  }

  asio::awaitable<void> handshake(tcp::socket sock) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    if (tls) {
      auto s = std::make_shared<Session<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>>(
          *this, beast::tcp_stream(std::move(sock)), *tls);
      auto [hec] = co_await s->ws.next_layer().async_handshake(ssl::stream_base::server, use_tuple);
      if (hec) co_return;
      if (!co_await read_upgrade(s->ws.next_layer(), buf, req)) co_return;
      Request r = loopback::request_head(req);
      co_await s->run(std::move(r), std::move(req));
    } else {
      auto s = std::make_shared<Session<websocket::stream<beast::tcp_stream>>>(*this, std::move(sock));
      if (!co_await read_upgrade(s->ws.next_layer(), buf, req)) co_return;
      Request r = loopback::request_head(req);
      co_await s->run(std::move(r), std::move(req));
    }
  }

  // Answers plain requests with the http handler until an upgrade request arrives (true) or the
  // connection ends (false).
  template <class Stream>
  asio::awaitable<bool> read_upgrade(Stream& s, beast::flat_buffer& buf, http::request<http::string_body>& req) {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u * 1024 * 1024);
      auto [rec, n] = co_await http::async_read(s, buf, parser, use_tuple);
      if (rec) co_return false;
      req = parser.release();
      if (websocket::is_upgrade(req)) co_return true;
      if (!http) co_return false;
      Request r = loopback::request_head(req);
      r.body = req.body();
      Reply reply;
      try {
        reply = http(r);
      } catch (const std::exception& e) {
        reply = Reply::text(500, std::string("test handler threw: ") + e.what());
      }
      if (!co_await loopback::write_reply(s, reply, req.keep_alive())) co_return false;
    }
  }

  template <class F>
  void each_open(F f) {
    std::vector<std::shared_ptr<SessionBase>> list;
    {
      std::lock_guard lock(mu);
      list.assign(open.begin(), open.end());
    }
    for (auto& s : list) f(*s);
  }
};

WsServer::WsServer(WsOptions options) : impl_(std::make_unique<Impl>()), tls_(options.tls) {
  impl_->refuse_status = options.refuse_status;
  impl_->deaf = options.deaf;
  impl_->http = std::move(options.http);
  if (tls_) impl_->tls = loopback::tls_context(options.cert);
  port_ = loopback::listen(impl_->acceptor);
  asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ctx.run(); });
}

WsServer::~WsServer() { stop(); }

void WsServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ctx.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mu);
  impl_->open.clear();
}

void WsServer::on_message(MessageHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->message_handler = std::move(handler);
}

void WsServer::on_connect(ConnectHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->connect_handler = std::move(handler);
}

void WsServer::send_all(std::string message) {
  impl_->each_open([&](SessionBase& s) { s.push(message); });
}
void WsServer::ping_all(std::size_t n) {
  impl_->each_open([n](SessionBase& s) { s.ping(n); });
}
void WsServer::close_all(Teardown how) {
  impl_->each_open([how](SessionBase& s) { s.close(how); });
}
void WsServer::drop_all() {
  impl_->each_open([](SessionBase& s) { s.drop(); });
}

std::string WsServer::base_url() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_);
}
std::string WsServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<Request> WsServer::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}
std::vector<std::string> WsServer::messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages;
}
std::size_t WsServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}
std::size_t WsServer::pongs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pongs;
}

std::size_t WsServer::pings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pings;
}
std::size_t WsServer::open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open.size();
}

bool WsServer::wait_for_messages(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->messages.size() >= n; });
}
bool WsServer::wait_for_connections(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->accepted >= n; });
}
bool WsServer::wait_for_pings(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->pings >= n; });
}
bool WsServer::wait_for_open(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, bound, [&] { return impl_->open.size() >= n; });
}

}  // namespace crest::test
