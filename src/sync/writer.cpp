#include "sync/writer.h"

#include <atomic>
#include <chrono>

#include "app/sync_flag.h"
#include "cloud/mod.h"
#include "sync/mod.h"
#include "util/clock.h"
#include "watcher/tasks.h"

namespace crest::sync {

namespace {
constexpr std::chrono::seconds kPassEvery{2};
std::atomic<std::int64_t> g_last_push{0};
}  // namespace

std::int64_t last_sync_push_ms() { return g_last_push.load(); }
void reset_sync_writer_for_tests() { g_last_push.store(0); }

boost::asio::awaitable<bool> sync_pass(app::AppHandle app) {
  auto cfg = cloud::load_cloud_config(app);
  // Signed out: the flag stays as it is, so a change made meanwhile goes up after sign-in.
  if (!cfg || !cfg->session_token) co_return false;
  const std::int64_t now = util::now_ms();
  const std::int64_t last = g_last_push.load();
  const bool dirty = app::take_sync_dirty();
  if (!dirty && now - last < kRefreshMs) co_return false;

  auto doc = co_await build_sync_snapshot(app);
  auto uploaded = co_await cloud::put_sync(app, snapshot_to_sorted_text(doc));
  // A failed upload keeps the change pending, so the next pass tries again.
  if (!uploaded && dirty) app::mark_sync_dirty();
  g_last_push.store(now);
  co_return true;
}

boost::asio::awaitable<void> run_sync_writer(std::weak_ptr<app::Host> weak, watcher::Timing timing) {
  for (;;) {
    co_await watcher::sleep_for(timing, kPassEvery);
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    co_await sync_pass(app);
    watcher::release_host(app);
  }
}

}  // namespace crest::sync
