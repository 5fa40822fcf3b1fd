#include "watcher/edit_order.h"

#include <map>
#include <mutex>
#include <string>

namespace crest::watcher {

namespace {

struct Toggle {
  std::uint64_t ticket = 0;
  bool active = false;
};

// Per id: what is on disk, and the same counting the write being prepared.
struct Latest {
  std::uint64_t whole_on_disk = 0, whole_applied = 0;
  Toggle toggle_on_disk, toggle_applied;
};

std::mutex g_mu;
std::uint64_t g_next = 0;
std::map<std::string, Latest, std::less<>> g_latest;

Latest& latest(std::string_view id) {
  auto it = g_latest.find(id);
  if (it == g_latest.end()) it = g_latest.emplace(std::string(id), Latest{}).first;
  return it->second;
}

}  // namespace

std::uint64_t next_edit_ticket() {
  std::lock_guard lock(g_mu);
  return ++g_next;
}

bool may_land(std::string_view id, Arrival at, bool* active) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  if (l.whole_applied > at.ticket) return false;
  l.whole_applied = at.ticket;
  if (active && l.toggle_applied.ticket > at.ticket) *active = l.toggle_applied.active;
  return true;
}

bool may_land_toggle(std::string_view id, Arrival at, bool active) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  if (l.whole_applied > at.ticket || l.toggle_applied.ticket > at.ticket) return false;
  l.toggle_applied = {at.ticket, active};
  return true;
}

void settle(std::string_view id, bool saved) {
  std::lock_guard lock(g_mu);
  auto it = g_latest.find(id);
  if (it == g_latest.end()) return;
  auto& l = it->second;
  if (saved) {
    l.whole_on_disk = l.whole_applied;
    l.toggle_on_disk = l.toggle_applied;
  } else {
    l.whole_applied = l.whole_on_disk;
    l.toggle_applied = l.toggle_on_disk;
  }
}

void reset_edit_order_for_tests() {
  std::lock_guard lock(g_mu);
  g_latest.clear();
}

}  // namespace crest::watcher
