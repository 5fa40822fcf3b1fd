#pragma once
// The bridge's HTTP/1.1 server: route table, request readers, bearer check, and the WebSocket upgrade of
// "/live". An idle or slow client cannot hold it: a header must arrive within kHeaderTime, a body within
// kBodyTime, an answer must be taken within kWriteTime. A connection counts as the paired device's once a
// request on it carried the token; until then it may be closed to make room whatever it is doing: at the
// connection cap the one idle longest since it last sent or took a request goes, and a host at its share
// of such connections loses its own idle-longest one. A request without the token makes its connection
// one without it again, and a new token closes every connection the old one let in. Live streams count
// against the cap, within their share.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/host.h"
#include "bridge/http.h"
#include "util/result.h"

namespace crest::bridge {

inline constexpr auto kHeaderTime = std::chrono::seconds(10);
inline constexpr auto kBodyTime = std::chrono::seconds(30);
inline constexpr auto kWriteTime = std::chrono::seconds(30);
inline constexpr std::size_t kMaxConnections = 4096;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Descriptors left to the rest of the core (rules store, venue connections, feeds) at the cap.
inline constexpr std::size_t kReservedFiles = 256;

// The connection cap under a soft open-file limit.
std::size_t connection_cap(std::uint64_t open_file_limit);

// Connections without the token one peer address may hold.
inline constexpr std::size_t kMaxUnverifiedPerPeer = 64;
// Body bytes all requests without the token may hold at once; past it such a request is refused from its
// header. The device's requests are not counted.
inline constexpr std::size_t kMaxUnverifiedBodyBytes = 32 * 1024 * 1024;

// The part of the connection cap live streams may take.
std::size_t live_share(std::size_t max_connections);

struct ServerLimits {
  std::size_t max_connections = kMaxConnections;
  std::size_t max_unverified_per_peer = kMaxUnverifiedPerPeer;
  std::size_t unverified_body_bytes = kMaxUnverifiedBodyBytes;
  std::chrono::milliseconds write_time = kWriteTime;
};
// The limits under the process's open-file limit as it is now.
ServerLimits default_limits();

class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
 public:
  explicit BridgeServer(app::AppHandle app, ServerLimits limits = default_limits());
  ~BridgeServer();
  // Binds and listens; the port actually bound (useful with 0), or the system's error text.
  Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
  // Accepts until the acceptor is closed or fails; the failure's text, or empty after close().
  boost::asio::awaitable<std::string> serve();
  void close();

  struct Conn;

 private:
  app::AppHandle app_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<struct ConnTable> conns_;
};

// Ends every connection the pairing token let in, in every server: its live streams and the connections
// verified with it. Called once a new token is stored.
void revoke_connections();

// How long a server that could not listen waits before it tries again.
inline constexpr auto kListenRetry = std::chrono::seconds(10);

// The bridge's server task, on a strand of its own: binds 0.0.0.0:port, logs, advertises by mDNS, serves
// until the process exits. While it cannot bind it says why (stderr, a notice, `bridge_error`) and tries
// again every kListenRetry or when woken, on the port saved then while the bridge is enabled.
boost::asio::awaitable<void> serve_bridge(app::AppHandle app, std::uint16_t port);
// Wakes a server task waiting to try again; nothing otherwise.
void retry_bridge_listen();

}  // namespace crest::bridge
