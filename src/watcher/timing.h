#pragma once
// Waiting and the monotonic clock of the background watchers, injectable so tests drive them pass by pass.
#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace crest::watcher {

using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
using MonotonicFn = std::function<std::chrono::steady_clock::time_point()>;

// No wait is longer than this: a huge stored period must not overflow into a wait of zero.
inline constexpr std::chrono::seconds kLongestWait{30 * 24 * 3600};

struct Timing {
  SleepFn sleep;          // empty: a timer on the calling coroutine's executor
  MonotonicFn monotonic;  // empty: std::chrono::steady_clock
};

boost::asio::awaitable<void> sleep_for(const Timing& timing, std::chrono::milliseconds d);
std::chrono::steady_clock::time_point monotonic_now(const Timing& timing);

}  // namespace crest::watcher
