#include "portfolio/tasks.h"

#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace crest::portfolio {

namespace {
std::mutex g_mu;
Sleeper g_sleeper;
}  // namespace

boost::asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  Sleeper s;
  {
    std::lock_guard lock(g_mu);
    s = g_sleeper;
  }
  if (s) {
    co_await s(d);
    co_return;
  }
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void set_sleeper(Sleeper s) {
  std::lock_guard lock(g_mu);
  g_sleeper = std::move(s);
}

}  // namespace crest::portfolio
