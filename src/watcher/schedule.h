#pragma once
// The schedule watcher: once a minute, fires every active "schedule_trigger" rule whose cron expression has
// an occurrence in the stretch since the previous tick, once however many it holds.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "watcher/rules.h"
#include "watcher/timing.h"

namespace crest::watcher {

inline constexpr std::chrono::seconds kScheduleTick{60};

class ScheduleWatcher {
 public:
  explicit ScheduleWatcher(std::chrono::system_clock::time_point start) : last_tick_(start) {}

  // A tick at `now` over the window (last tick, now]; the window is used up whatever happens.
  boost::asio::awaitable<void> tick(app::AppHandle app, std::chrono::system_clock::time_point now);
  // A paused tick: occurrences up to `now` are dropped.
  void skip(std::chrono::system_clock::time_point now) { last_tick_ = now; }

 private:
  boost::asio::awaitable<void> fire(const app::AppHandle& app, const Rule& rule);
  std::chrono::system_clock::time_point last_tick_;
};

boost::asio::awaitable<void> run_schedule_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
