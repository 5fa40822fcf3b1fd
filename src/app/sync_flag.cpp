#include "app/sync_flag.h"

#include <atomic>

namespace crest::app {

namespace {
std::atomic<bool>& flag() {
  static std::atomic<bool> f{false};
  return f;
}
}  // namespace

void mark_sync_dirty() { flag().exchange(true); }
bool take_sync_dirty() { return flag().exchange(false); }
bool sync_dirty() { return flag().load(); }

}  // namespace crest::app
