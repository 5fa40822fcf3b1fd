#pragma once
// A loopback WebSocket server (ws:// or wss://) for tests: scripted answers, pushes, every message recorded.
//
//   test::WsServer ws({.tls = true});
//   ws.on_message([](const std::string& m) { return std::vector<std::string>{R"({"event":"subscribed"})"}; });
//   ... connect a client to ws.url("/ws/v5/public") ...
//   ws.wait_for_messages(1);
//   ws.send_all(R"({"data":[...]})");
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.h"
#include "support/test_ca.h"

namespace crest::test {

struct WsOptions {
  bool tls = false;
  std::optional<CertKey> cert;  // default: TestCa's loopback leaf
  unsigned refuse_status = 0;   // above 0: every upgrade is answered with this HTTP status instead
  Handler http;                 // answers plain HTTP requests on the same port (keep-alive); none: they are dropped
  bool deaf = false;            // never reads after the handshake, so Pings go unanswered (a half-open link)
};

// How close_all ends each connection.
enum class Teardown {
  Handshake,     // a Close frame, then the closing handshake
  Reset,         // a Close frame, then the TCP connection reset at once
  NoCloseNotify  // a Close frame, then the TCP connection closed without ending TLS
};

class WsServer {
 public:
  // Answers to one message from a client, sent back on the same connection in order.
  using MessageHandler = std::function<std::vector<std::string>(const std::string& message)>;
  // Messages sent to each client right after its handshake.
  using ConnectHandler = std::function<std::vector<std::string>(const Request& handshake)>;

  explicit WsServer(WsOptions options = {});
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  void on_message(MessageHandler handler);
  void on_connect(ConnectHandler handler);

  void send_all(std::string message);  // a text frame to every open connection
  void ping_all(std::size_t n);        // n Pings to every open connection, written at once
  void close_all(Teardown how = Teardown::Handshake);  // a close frame to every open connection
  void drop_all();                     // cut every connection without a close frame

  std::uint16_t port() const { return port_; }
  std::string base_url() const;                  // "wss://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // base_url() + path

  std::vector<Request> handshakes() const;   // the upgrade requests, headers in order
  std::vector<std::string> messages() const; // every text or binary message received, in order
  std::size_t connections() const;           // accepted so far
  std::size_t pings() const;                 // Ping frames received from clients
  std::size_t pongs() const;                 // Pong frames received from clients
  std::size_t open_connections() const;

  // Waits (bounded) until this many messages / open connections are there; false when the bound passed.
  bool wait_for_messages(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  bool wait_for_open(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  bool wait_for_pings(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace crest::test
