#include "ws/feed_time.h"

#include <mutex>

namespace crest::ws {

namespace {
class RealTime final : public FeedTime {
 public:
  std::chrono::milliseconds real(std::chrono::milliseconds nominal, std::string_view) const override { return nominal; }
};
std::mutex g_mu;
std::shared_ptr<const FeedTime> g_time;
}  // namespace

std::chrono::milliseconds feed_wait(std::chrono::milliseconds nominal, std::string_view why) {
  static const auto real = std::make_shared<const RealTime>();
  std::shared_ptr<const FeedTime> t;
  {
    std::lock_guard lock(g_mu);
    t = g_time ? g_time : real;
  }
  return t->real(nominal, why);
}

void set_feed_time(std::shared_ptr<const FeedTime> t) {
  std::lock_guard lock(g_mu);
  g_time = std::move(t);
}

}  // namespace crest::ws
