#pragma once
// The connection task every feed runs: connect, subscribe everything counted, keep alive, read, report its
// state, and wait with a growing delay before connecting again. The venue parts plug in below.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host.h"
#include "ws/registry.h"

namespace crest::ws {

struct Outgoing {
  enum class Kind { Text, Ping };
  Kind kind = Kind::Text;
  std::string data;
};
using Outbox = std::vector<Outgoing>;

// The per-connection part of a venue: made afresh for every connection, owned by the task alone.
class FeedSession {
 public:
  virtual ~FeedSession() = default;
  // Sent right after connecting, before any subscription; an error ends the attempt with that text.
  virtual Status opening(bool encrypted, Outbox& out) {
    (void)encrypted;
    (void)out;
    return {};
  }
  // initial: the subscription of every counted key right after connecting.
  virtual void subscribe(const std::vector<std::string>& keys, bool initial, Outbox& out) = 0;
  // Drops the state of those keys, then asks the venue to stop.
  virtual void unsubscribe(const std::vector<std::string>& keys, Outbox& out) = 0;
  // One text frame (padded for the parser in place); replies to send go into out.
  virtual void on_text(app::Host& app, std::string& text, Outbox& out) = 0;
};

struct KeepAlive {
  std::chrono::milliseconds period;
  Outgoing frame;
};

// Before each attempt: a session, or a status to show and how long to wait before trying again.
struct NotReady {
  std::string state;
  std::optional<std::string> message;
  std::chrono::milliseconds retry;
};
using Prepare = std::function<std::expected<std::unique_ptr<FeedSession>, NotReady>()>;

struct FeedVenue {
  std::string platform;      // identifier text of every event
  std::string endpoint;      // net::Endpoints name
  std::string default_url;   // the real endpoint
  std::optional<KeepAlive> keepalive;
  // Nothing at all received for this long (data, pong or heartbeat) counts as a lost connection; zero
  // leaves it to the WebSocket Pings below.
  std::chrono::milliseconds idle_limit;
  Prepare prepare;
  // For venues without a keep-alive of their own: a WebSocket Ping this often, and the connection lost
  // only when nothing arrived for three periods.
  std::chrono::milliseconds ws_ping{0};
};

// The task of one feed; runs until the command channel closes.
void start_feed_task(const app::AppHandle& app, std::shared_ptr<const FeedVenue> venue, FeedRegistry& registry,
                     CommandReceiver rx);

// A registry whose first subscription starts the task of `venue`; R is FeedRegistry or a venue's own kind.
template <class R = FeedRegistry>
std::unique_ptr<R> make_feed_registry(FeedVenue venue) {
  auto v = std::make_shared<const FeedVenue>(std::move(venue));
  auto self = std::make_shared<R*>(nullptr);
  auto r = std::make_unique<R>(
      [v, self](const app::AppHandle& app, CommandReceiver rx) { start_feed_task(app, v, **self, std::move(rx)); });
  *self = r.get();
  return r;
}

// For venues that need nothing before connecting.
inline Prepare fresh_session(std::unique_ptr<FeedSession> (*make)()) {
  return [make] { return std::expected<std::unique_ptr<FeedSession>, NotReady>(make()); };
}

inline constexpr std::chrono::milliseconds kFirstDelay{1000};
inline constexpr std::chrono::milliseconds kMaxDelay{30000};

}  // namespace crest::ws
