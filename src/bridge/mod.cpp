#include "bridge/mod.h"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/settings.h"
#include "bridge/counters.h"
#include "bridge/feed.h"
#include "bridge/server.h"
#include "market/state.h"

namespace crest::bridge {

void start_bridge(const app::AppHandle& app, std::uint16_t port) {
  static std::atomic<bool> spawned{false};
  if (spawned.exchange(true)) {
    retry_bridge_listen();
    return;
  }
  (void)bridge_started_at();
  (void)market::market_broadcast();
  boost::asio::co_spawn(app->executor(), run_bridge_feed(app), boost::asio::detached);
  boost::asio::co_spawn(boost::asio::make_strand(app->executor()), serve_bridge(app, port), boost::asio::detached);
}

}  // namespace crest::bridge
