#pragma once
// The event watcher: asks the assistant, on a cadence, whether a named announcement has happened with the
// outcome a rule expects, then checks the rule's price guard and carries out its action or rebalance.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "ai/router.h"
#include "app/host.h"
#include "watcher/rules.h"
#include "watcher/timing.h"

namespace crest::watcher {

inline constexpr std::chrono::seconds kEventTick{30};
inline constexpr std::chrono::seconds kEventIdleInterval{900};
inline constexpr std::chrono::seconds kEventWindowInterval{60};

// Both window fields present, the start RFC 3339, and start <= now <= start + duration (both ends included).
bool in_event_window(const EventTrigger& event, std::chrono::system_clock::time_point now);

// The text from the first "{" to the last "}" after it, parsed as JSON; none when that is not one value;
// an error when it names a key twice anywhere (which of the two values the model meant cannot be told).
Result<std::optional<Json>> extract_json_object(std::string_view text);

// The question put to the assistant for one rule.
std::string event_question(const EventTrigger& event);

class EventWatcher {
 public:
  explicit EventWatcher(ai::ChatFn chat = ai::route_chat, Timing timing = {})
      : chat_(std::move(chat)), timing_(std::move(timing)) {}

  // One pass after the tick (the pause flag is the caller's).
  boost::asio::awaitable<void> pass(app::AppHandle app);
  bool latched(const std::string& id) const { return fired_.contains(id); }

 private:
  boost::asio::awaitable<void> evaluate(const app::AppHandle& app, const Rule& rule,
                                        std::chrono::steady_clock::time_point instant,
                                        std::chrono::system_clock::time_point now);
  boost::asio::awaitable<void> act(const app::AppHandle& app, const Rule& rule);
  boost::asio::awaitable<void> rebalance(const app::AppHandle& app, const Rule& rule);

  ai::ChatFn chat_;
  Timing timing_;
  std::unordered_set<std::string> fired_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_asked_;
};

boost::asio::awaitable<void> run_event_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
