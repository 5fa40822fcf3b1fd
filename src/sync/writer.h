#pragma once
// The sync writer: keeps the cloud copy of the sync document current, uploading within a pass of every
// change (sync_dirty) and at least every 300 s while signed in.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "watcher/timing.h"

namespace crest::sync {

inline constexpr std::int64_t kRefreshMs = 300'000;

// Start of the last pass that attempted an upload (ms since the epoch); 0 at process start.
std::int64_t last_sync_push_ms();
void reset_sync_writer_for_tests();

// One pass: uploads when signed in and the flag was set or the refresh is due. True when it attempted.
boost::asio::awaitable<bool> sync_pass(app::AppHandle app);

// Sleeps 2 s, then a pass, until the host is gone.
boost::asio::awaitable<void> run_sync_writer(std::weak_ptr<app::Host> app, watcher::Timing timing = {});

}  // namespace crest::sync
