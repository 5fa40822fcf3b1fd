#include "watcher/edit_order.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace crest::watcher {

namespace {

struct Latest {
  std::uint64_t replace = 0;  // the newest update or delete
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

}  // namespace

std::uint64_t arrive_update(std::string_view id) {
  std::lock_guard lock(g_mu);
  return latest(id).replace = ++g_next;
}

void arrive_delete(std::string_view id) {
  std::lock_guard lock(g_mu);
  latest(id).replace = ++g_next;
}

void arrive_toggle(std::string_view id, bool active) {
  std::lock_guard lock(g_mu);
  auto& l = latest(id);
  l.toggle = ++g_next;
  l.active = active;
}

bool may_land(std::string_view id, std::uint64_t ticket, bool& active) {
  std::lock_guard lock(g_mu);
  const auto& l = latest(id);
  if (l.replace > ticket) return false;
  if (l.toggle > ticket) active = l.active;
  return true;
}

}  // namespace crest::watcher
