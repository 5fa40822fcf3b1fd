#pragma once
// The WebSocket client (ws:// and wss://) over Boost.Beast, with the HTTP client's TLS rules.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http_client.h"
#include "util/result.h"

namespace crest::net {

struct WsClientOptions {
  std::string extra_ca_pem;                          // trusted besides the system store (tests)
  std::chrono::milliseconds open_timeout{30000};     // resolve, connect, TLS and upgrade together
  std::size_t max_message = 16 * 1024 * 1024;        // a bigger message ends the connection with an error
  std::vector<Header> headers;                       // added to the upgrade request; sensitive ones never printed
  bool allow_plain = false;                          // ws:// is refused unless to loopback or this is set
  // Above zero: a Ping goes out this often, and a read with no idle limit of its own fails once nothing
  // (the Pong included) arrived for three periods. For peers without a keep-alive of their own.
  std::chrono::milliseconds ping_every{0};
};

enum class WsFrameKind { Text, Binary, Close, End };

struct WsFrame {
  WsFrameKind kind = WsFrameKind::Text;
  std::string data;  // the message; for Close the peer's reason
};

// One open connection. All calls must come from coroutines on executor(); one read and one write may be
// pending at once (a reader and a writer coroutine), never two of either.
class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Opens the connection; the error text names the step that failed and never the URL's query.
  static boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> open(boost::asio::any_io_executor ex,
                                                                            std::string url,
                                                                            WsClientOptions options);

  virtual boost::asio::any_io_executor executor() const = 0;
  // True when the peer's certificate was verified (wss://).
  virtual bool encrypted() const = 0;

  // The next message, or Close / End. Pings are answered with the same payload; pings and pongs count as
  // traffic, so an idle_limit above zero fails the read only when nothing at all arrived for that long.
  // Once the peer's Close frame arrived the read gives Close, however the connection is torn down after it.
  virtual boost::asio::awaitable<Result<WsFrame>> read(std::chrono::milliseconds idle_limit) = 0;
  virtual boost::asio::awaitable<Status> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<Status> send_ping(std::string payload) = 0;
  // A Close frame without code or reason; a failure is ignored.
  virtual boost::asio::awaitable<void> close() = 0;
  // Aborts whatever is pending; the connection is unusable afterwards.
  virtual void abort() = 0;
};

}  // namespace crest::net
