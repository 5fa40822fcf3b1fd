#include "support/http_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "support/loopback.h"

namespace crest::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ieq(k, name)) return &v;
  return nullptr;
}

std::vector<std::string> Request::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return std::nullopt;
  for (auto p : u->params())
    if (p.key == name) return p.has_value ? p.value : std::string();
  return std::nullopt;
}

Reply Reply::json(unsigned status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Reply Reply::text(unsigned status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = std::move(body);
  return r;
}

struct HttpServer::Impl {
  mutable std::mutex mu;
  std::deque<Reply> queue;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback;
  std::vector<Request> seen;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> closed{0};
  std::unique_ptr<ssl::context> tls;
  std::thread thread;
  // Last, so it goes first: the sessions it destroys still find the state above.
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};

  Reply pick(Request r) {
    Handler h;
    {
      std::lock_guard lock(mu);
      seen.push_back(r);
      if (!queue.empty()) {
        Reply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
      }
      auto it = routes.find({r.method, r.path});
      if (it != routes.end()) h = it->second;
      else h = fallback;
    }
    if (!h) return Reply::text(404, "no route for " + r.method + " " + r.path);
    try {
      return h(r);
    } catch (const std::exception& e) {
      // A throwing handler is a test fault; answer so the test sees it rather than hang.
      return Reply::text(500, std::string("test handler threw: ") + e.what());
    }
  }

  asio::awaitable<void> accept_loop() {
    co_await loopback::accept_each(acceptor, [this](tcp::socket sock) {
      std::size_t n = ++accepted;
      asio::co_spawn(ctx, session(std::move(sock), n), asio::detached);
    });
  }

  asio::awaitable<void> session(tcp::socket sock, std::size_t n) {
    if (!tls) {
      co_await serve(sock, n);
    } else {
      beast::ssl_stream<tcp::socket> s(std::move(sock), *tls);
      auto [ec] = co_await s.async_handshake(ssl::stream_base::server, use_tuple);
      if (!ec) co_await serve(s, n);
      sock = std::move(s.next_layer());
    }
    boost::system::error_code ignored;
    sock.close(ignored);
    ++closed;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& s, std::size_t n) {
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256u * 1024 * 1024);
      auto [ec, got] = co_await http::async_read(s, buf, parser, use_tuple);
      if (ec) co_return;
      auto& msg = parser.get();
      Request r = loopback::request_head(msg);
      r.body = msg.body();
      r.connection = n;
      bool keep_alive = parser.keep_alive();
      Reply reply = pick(std::move(r));

      if (reply.delay.count() > 0) {
        asio::steady_timer t(ctx, reply.delay);
        co_await t.async_wait(use_tuple);
      }
      if (reply.close_before_reply) co_return;
      if (reply.raw) {
        auto [wec, wn] = co_await asio::async_write(s, asio::buffer(*reply.raw), use_tuple);
        if (wec || reply.close_after || !keep_alive) co_return;
        continue;
      }

      http::response<http::string_body> res;
      res.version(11);
      res.result(reply.status);
      bool has_length = false;
      for (const auto& [k, v] : reply.headers) {
        res.insert(k, v);
        if (ieq(k, "Content-Length") || ieq(k, "Transfer-Encoding")) has_length = true;
      }
      if (reply.partial_body) {
        if (!has_length) res.insert(http::field::content_length, std::to_string(reply.body.size()));
        http::response_serializer<http::string_body> sr(res);
        auto [wec, wn] = co_await http::async_write_header(s, sr, use_tuple);
        if (wec) co_return;
        std::size_t part = std::min(*reply.partial_body, reply.body.size());
        co_await asio::async_write(s, asio::buffer(reply.body.data(), part), use_tuple);
        co_return;
      }
      res.body() = reply.body;
      if (reply.chunked) res.chunked(true);
      else if (!has_length) res.content_length(reply.body.size());
      auto [wec, wn] = co_await http::async_write(s, res, use_tuple);
      if (wec || reply.close_after || !keep_alive) co_return;
    }
  }
};

HttpServer::HttpServer(ServerOptions options) : impl_(std::make_unique<Impl>()), tls_(options.tls) {
  if (tls_) impl_->tls = loopback::tls_context(options.cert);
  port_ = loopback::listen(impl_->acceptor);
  asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ctx.run(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->ctx.stop();
  impl_->thread.join();
}

void HttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

void HttpServer::push(Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

void HttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::string HttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen.size();
}

Request HttpServer::last_request() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen.empty() ? Request{} : impl_->seen.back();
}

std::size_t HttpServer::connections() const { return impl_->accepted.load(); }
std::size_t HttpServer::closed_connections() const { return impl_->closed.load(); }

}  // namespace crest::test
