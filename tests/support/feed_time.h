#pragma once
// Shrinks every feed wait by a factor and records the nominal periods asked for, in order.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ws/feed_time.h"

namespace crest::test {

class ScaledFeedTime final : public ws::FeedTime {
 public:
  explicit ScaledFeedTime(int divisor) : divisor_(divisor) {}
  std::chrono::milliseconds real(std::chrono::milliseconds nominal, std::string_view why) const override {
    std::lock_guard lock(mu_);
    waits_.emplace_back(std::string(why), nominal.count());
    int d = divisor_;
    for (const auto& [w, v] : overrides_)
      if (w == why) d = v;
    return std::chrono::milliseconds(std::max<long>(1, nominal.count() / d));
  }
  // Another divisor for one kind of wait.
  void divide(std::string why, int divisor) {
    std::lock_guard lock(mu_);
    overrides_.emplace_back(std::move(why), divisor);
  }
  // Nominal milliseconds of every wait of this kind, in order.
  std::vector<long> waits(std::string_view why) const {
    std::lock_guard lock(mu_);
    std::vector<long> out;
    for (const auto& [w, ms] : waits_)
      if (w == why) out.push_back(ms);
    return out;
  }

 private:
  int divisor_;
  mutable std::mutex mu_;
  mutable std::vector<std::pair<std::string, long>> waits_;
  std::vector<std::pair<std::string, int>> overrides_;
};

class ScopedFeedTime {
 public:
  explicit ScopedFeedTime(int divisor) : t_(std::make_shared<ScaledFeedTime>(divisor)) { ws::set_feed_time(t_); }
  ~ScopedFeedTime() { ws::set_feed_time(nullptr); }
  ScaledFeedTime* operator->() { return t_.get(); }

 private:
  std::shared_ptr<ScaledFeedTime> t_;
};

}  // namespace crest::test
