#pragma once
// The execute relay: one WebSocket to the cloud service's "/rules/live", over which the service asks this
// desktop to place market orders and to write rules; each outcome goes back by HTTP.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/kv_store.h"
#include "cloud/mod.h"
#include "watcher/timing.h"

namespace crest::cloud {

enum class RelayState { AwaitingSignIn, Opening, Listening, BackingOff };

// What the relay is doing now, as cloud_status shows it: its state, the last failure to connect (kept
// while it backs off and opens again), and why requests are refused while they are.
struct RelayReport {
  RelayState state = RelayState::AwaitingSignIn;
  std::optional<std::string> error;
  std::optional<std::string> refusal;
};
RelayReport relay_report();
// {state: "awaiting_sign_in" | "opening" | "listening" | "backing_off", error, refusal}.
OJson relay_report_json();
void reset_relay_report_for_tests();

// "{wss base}/rules/live?token={token}", or none without configuration, token or a secure base URL.
std::optional<std::string> exec_relay_url(const app::AppHandle& app);

// The waits after each failed attempt: 1, 2, 4, ... seconds, at most 60.
class Backoff {
 public:
  unsigned current() const { return seconds_; }
  void reset() { seconds_ = 1; }
  void grow() { seconds_ = seconds_ >= 30 ? 60 : seconds_ * 2; }

 private:
  unsigned seconds_ = 1;
};

inline constexpr std::string_view kRelayRecordFile = "relay_outcomes.json";
// How long the service may still send a request again that it has no outcome for.
inline constexpr std::chrono::hours kResendWindow{24};

// Carries out relay requests, each request_id at most once, across restarts too: the outcomes of the last
// 4,096 ids are kept in the data folder, and a replay answers the recorded outcome. An id is recorded as
// interrupted before it is carried out, so a stop in the middle never leads to a second order.
// A record found damaged is kept aside as "{file}.corrupt-{ms}" and the user told once; a fresh record then
// refuses every request with an id for kResendWindow, since any of them may repeat one already carried out.
class RelayHandler {
 public:
  // The outcome to post for one text message, or none for a message that is dropped.
  boost::asio::awaitable<std::optional<ExecuteResult>> handle(app::AppHandle app, std::string text);

 private:
  static constexpr std::size_t kRemembered = 4096;
  std::shared_ptr<app::KvStore> record_;  // read at the first request with an id
  std::map<std::string, ExecuteResult, std::less<>> done_;
  std::deque<std::string> order_;
  // Set while a damaged record stands in the way: what was wrong, and until when (ms) requests are refused.
  std::optional<std::pair<std::string, std::int64_t>> refused_;
  Status load(const app::AppHandle& app);
  ExecuteResult refuse(const app::AppHandle& app, std::string id, std::string why, std::string cause);
  void note(const ExecuteResult& r);
  Status save(const app::AppHandle& app);
};

// Ends only once the host is gone; while not signed in it checks again every 30 s. A Ping goes out every ping_every; nothing
// received for three periods counts as a lost connection.
boost::asio::awaitable<void> run_execute_relay(std::weak_ptr<app::Host> app, watcher::Timing timing = {},
                                               std::chrono::milliseconds ping_every = std::chrono::seconds(30));

}  // namespace crest::cloud
