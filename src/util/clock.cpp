#include "util/clock.h"

#include <atomic>
#include <mutex>

namespace crest::util {

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
std::mutex g_mu;
std::shared_ptr<const Clock> g_clock;
}  // namespace

const Clock& clock() {
  static const SystemClock system;
  std::lock_guard lock(g_mu);
  return g_clock ? *g_clock : system;
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::lock_guard lock(g_mu);
  g_clock = std::move(c);
}

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace crest::util
