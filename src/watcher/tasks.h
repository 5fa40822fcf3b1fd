#pragma once
// The background watchers as long-lived tasks of the host's runtime. Each holds the host only weakly
// between passes and ends once the host is gone, so a host can be torn down while they run.
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "watcher/timing.h"

namespace crest::watcher {

// Starts the price, schedule, spread, PnL and event watchers, in that order, each once.
void start_watchers(const app::AppHandle& app, const Timing& timing = {});

// Drops a pass's hold on the host. The last hold must not tear the host (and its runtime, whose thread
// this is) down on this thread; a thread of its own does it.
void release_host(app::AppHandle& app);

// Runs one pass of a watcher, reporting anything thrown on standard error: a watcher never dies of a pass.
boost::asio::awaitable<void> guarded_pass(std::string_view component, boost::asio::awaitable<void> pass);

}  // namespace crest::watcher
