#include "support/endless_server.h"

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "util/format.h"

namespace crest::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct EndlessServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port = acceptor.local_endpoint().port();
  std::string chunk;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // One connection at a time: each is fed until its client closes it.
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock(io);
      acceptor.accept(sock, ec);
      if (stopping) return;
      if (ec) continue;
      asio::streambuf head;
      asio::read_until(sock, head, "\r\n\r\n", ec);
      if (ec) continue;
      const std::string reply_head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
      asio::write(sock, asio::buffer(reply_head), ec);
      while (!ec) asio::write(sock, asio::buffer(chunk), ec);
    }
  }
};

EndlessServer::EndlessServer(std::string chunk) : impl_(std::make_unique<Impl>()) {
  impl_->chunk = std::move(chunk);
  impl_->thread = std::thread([this] { impl_->serve(); });
}

EndlessServer::~EndlessServer() {
  impl_->stopping = true;
  {
    // Wakes the blocking accept, which then sees the flag.
    boost::system::error_code ignored;
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ignored);
  }
  impl_->thread.join();
}

std::string EndlessServer::url(std::string_view path) const {
  return util::format("http://127.0.0.1:{}{}", impl_->port, path);
}

}  // namespace crest::test
