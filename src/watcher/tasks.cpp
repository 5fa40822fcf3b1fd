#include "watcher/tasks.h"

#include <exception>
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

void release_host(app::AppHandle& app) {
  if (app && app.use_count() == 1) {
    std::thread([last = std::move(app)]() mutable { last.reset(); }).detach();
    return;
  }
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
