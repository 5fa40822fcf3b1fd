#include "watcher/edit_order.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace crest::watcher {

namespace {

struct Latest {
  std::uint64_t on_disk = 0;  // the newest update or delete in the file
  std::uint64_t applied = 0;  // the same, counting the write being prepared
  std::uint64_t toggle = 0;
  bool active = false;
};

std::mutex g_mu;
std::uint64_t g_next = 0;
std::map<std::string, Latest, std::less<>> g_latest;

Latest& latest(std::string_view id) {
  auto it = g_latest.find(id);
  if (it == g_latest.end()) it = g_latest.emplace(std::string(id), Latest{}).first;
  return it->second;
}

std::uint64_t next_ticket() {
  std::lock_guard lock(g_mu);
  return ++g_next;
}

}  // namespace

std::uint64_t arrive_update(std::string_view) { return next_ticket(); }

std::uint64_t arrive_delete(std::string_view) { return next_ticket(); }

void arrive_toggle(std::string_view id, bool active) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  l.toggle = ++g_next;
  l.active = active;
}

bool may_land(std::string_view id, std::uint64_t ticket, bool& active) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  if (l.applied > ticket) return false;
  l.applied = ticket;
  if (l.toggle > ticket) active = l.active;
  return true;
}

bool may_land(std::string_view id, std::uint64_t ticket) {
  bool unused = false;
  return may_land(id, ticket, unused);
}

void settle(std::string_view id, std::uint64_t ticket, bool saved) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  if (saved) l.on_disk = std::max(l.on_disk, ticket);
  l.applied = l.on_disk;
}

}  // namespace crest::watcher
