#include "watcher/tasks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "util/format.h"
#include "watcher/event.h"
#include "watcher/pnl.h"
#include "watcher/price.h"
#include "watcher/schedule.h"
#include "watcher/spread.h"

namespace crest::watcher {

void start_watchers(const app::AppHandle& app, const Timing& timing) {
  std::weak_ptr<app::Host> weak = app;
  auto ex = app->executor();
  boost::asio::co_spawn(ex, run_price_watcher(weak, timing), boost::asio::detached);
  boost::asio::co_spawn(ex, run_schedule_watcher(weak, timing), boost::asio::detached);
  boost::asio::co_spawn(ex, run_spread_watcher(weak, timing), boost::asio::detached);
  boost::asio::co_spawn(ex, run_pnl_watcher(weak, timing), boost::asio::detached);
  boost::asio::co_spawn(ex, run_event_watcher(weak, timing), boost::asio::detached);
}

namespace {

// Drops handles off the runtime's threads. Whether a hold is the last cannot be known before dropping it
// (another thread may drop its own meanwhile), so every hold goes here and the host, when it is the last,
// is torn down on this thread. Made once and never destroyed, so the process's exit does not wait on it.
class HostReaper {
 public:
  HostReaper() { std::thread([this] { run(); }).detach(); }
  void take(app::AppHandle app) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(app));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !queue_.empty(); });
      auto batch = std::move(queue_);
      queue_.clear();
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<app::AppHandle> queue_;
};

}  // namespace

void release_host(app::AppHandle& app) {
  if (!app) return;
  static HostReaper* reaper = new HostReaper;
  reaper->take(std::move(app));
  app.reset();
}

boost::asio::awaitable<void> guarded_pass(std::string_view component, boost::asio::awaitable<void> pass) {
  std::string error;
  try {
    co_await std::move(pass);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) std::cerr << util::format("{}pass failed: {}\n", component, error);
}

}  // namespace crest::watcher
