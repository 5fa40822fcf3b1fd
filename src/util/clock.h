#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace crest::util {

// Time and randomness come through these, so tests never wait for real periods.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The process clock; tests install a fake and reset it with set_clock(nullptr).
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> c);

// Milliseconds since the Unix epoch from the process clock; 0 when the clock is earlier.
std::int64_t now_ms();

}  // namespace crest::util
