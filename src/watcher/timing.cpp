#include "watcher/timing.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace crest::watcher {

boost::asio::awaitable<void> sleep_for(const Timing& timing, std::chrono::milliseconds d) {
  if (timing.sleep) {
    co_await timing.sleep(d);
    co_return;
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::chrono::steady_clock::time_point monotonic_now(const Timing& timing) {
  return timing.monotonic ? timing.monotonic() : std::chrono::steady_clock::now();
}

}  // namespace crest::watcher
