#pragma once
// Pieces both loopback servers share: the server TLS context, the listening socket, the accept loop and the
// recorded request head.
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "support/http_server.h"
#include "support/test_ca.h"

namespace crest::test::loopback {

// A server context for `cert`, or for TestCa's loopback leaf when none is given.
std::unique_ptr<boost::asio::ssl::context> tls_context(const std::optional<CertKey>& cert);

// Opens `acceptor` on 127.0.0.1 at a free port and returns the port.
std::uint16_t listen(boost::asio::ip::tcp::acceptor& acceptor);

// Method, target, path, query and headers as received; body and connection are the caller's.
Request request_head(const boost::beast::http::request<boost::beast::http::string_body>& req);

// on_socket(socket) for every accepted connection (Nagle off) until the acceptor closes.
template <class F>
boost::asio::awaitable<void> accept_each(boost::asio::ip::tcp::acceptor& acceptor, F on_socket) {
  using tcp = boost::asio::ip::tcp;
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      if (ec == boost::asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    on_socket(std::move(sock));
  }
}

bool same_name(std::string_view a, std::string_view b);  // ASCII case-insensitive

// Writes one scripted reply (its delay, drop and partial-body forms included). False when the connection
// has to end after it.
template <class Stream>
boost::asio::awaitable<bool> write_reply(Stream& s, const Reply& reply, bool keep_alive) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  if (reply.delay.count() > 0) {
    asio::steady_timer t(co_await asio::this_coro::executor, reply.delay);
    co_await t.async_wait(use_tuple);
  }
  if (reply.close_before_reply) co_return false;
  if (reply.raw) {
    auto [wec, wn] = co_await asio::async_write(s, asio::buffer(*reply.raw), use_tuple);
    co_return !(wec || reply.close_after || !keep_alive);
  }

  http::response<http::string_body> res;
  res.version(11);
  res.result(reply.status);
  bool has_length = false;
  for (const auto& [k, v] : reply.headers) {
    res.insert(k, v);
    if (same_name(k, "Content-Length") || same_name(k, "Transfer-Encoding")) has_length = true;
  }
  if (reply.partial_body) {
    if (!has_length) res.insert(http::field::content_length, std::to_string(reply.body.size()));
    http::response_serializer<http::string_body> sr(res);
    auto [wec, wn] = co_await http::async_write_header(s, sr, use_tuple);
    if (wec) co_return false;
    std::size_t part = std::min(*reply.partial_body, reply.body.size());
    co_await asio::async_write(s, asio::buffer(reply.body.data(), part), use_tuple);
    co_return false;
  }
  res.body() = reply.body;
  if (reply.chunked) res.chunked(true);
  else if (!has_length) res.content_length(reply.body.size());
  auto [wec, wn] = co_await http::async_write(s, res, use_tuple);
  co_return !(wec || reply.close_after || !keep_alive);
}

}  // namespace crest::test::loopback
