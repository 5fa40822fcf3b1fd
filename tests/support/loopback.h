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
#include <boost/asio/use_awaitable.hpp>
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

}  // namespace crest::test::loopback
