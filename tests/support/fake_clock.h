#pragma once
#include <atomic>
#include <chrono>
#include <memory>

#include "util/clock.h"

namespace crest::test {

// A clock that stands still until a test moves it.
class FakeClock final : public util::Clock {
 public:
  explicit FakeClock(std::int64_t ms = 1'700'000'000'000) : ms_(ms) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void set_ms(std::int64_t ms) { ms_ = ms; }
  void advance_ms(std::int64_t d) { ms_ += d; }

 private:
  std::atomic<std::int64_t> ms_;
};

// Installs a fake clock for the scope of a test.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(std::int64_t ms = 1'700'000'000'000) : clock_(std::make_shared<FakeClock>(ms)) {
    util::set_clock(clock_);
  }
  ~ScopedFakeClock() { util::set_clock(nullptr); }
  FakeClock& operator*() { return *clock_; }
  FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<FakeClock> clock_;
};

}  // namespace crest::test
