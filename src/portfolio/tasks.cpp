#include "portfolio/tasks.h"

#include <mutex>

#include "broker/retry.h"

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
  co_await broker::pause_for(d);
}

void set_sleeper(Sleeper s) {
  std::lock_guard lock(g_mu);
  g_sleeper = std::move(s);
}

}  // namespace crest::portfolio
