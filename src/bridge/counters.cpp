#include "bridge/counters.h"

#include <atomic>
#include <mutex>

#include "util/clock.h"

namespace crest::bridge {

namespace {
std::atomic<std::uint64_t> g_live_clients{0};
std::atomic<std::uint64_t> g_live_dropped{0};
std::atomic<bool> g_bridge_started{false};
std::mutex g_error_mu;
std::string g_error;
}  // namespace

void live_client_raise() { g_live_clients.fetch_add(1, std::memory_order_acq_rel); }

void live_client_lower() {
  auto n = g_live_clients.load(std::memory_order_acquire);
  while (n > 0 && !g_live_clients.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
}

std::uint64_t live_client_count() { return g_live_clients.load(std::memory_order_acquire); }

void live_dropped_add(std::uint64_t n) { g_live_dropped.fetch_add(n, std::memory_order_relaxed); }
std::uint64_t live_dropped_count() { return g_live_dropped.load(std::memory_order_relaxed); }

std::uint64_t bridge_started_at() {
  static const std::uint64_t at = static_cast<std::uint64_t>(util::now_ms());
  return at;
}

bool mark_bridge_started() { return !g_bridge_started.exchange(true, std::memory_order_acq_rel); }
bool bridge_started() { return g_bridge_started.load(std::memory_order_acquire); }

bool set_bridge_error(std::string text) {
  std::lock_guard lock(g_error_mu);
  if (g_error == text) return false;
  g_error = std::move(text);
  return true;
}

std::string bridge_error() {
  std::lock_guard lock(g_error_mu);
  return g_error;
}

}  // namespace crest::bridge
