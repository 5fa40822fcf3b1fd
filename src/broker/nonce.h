#pragma once
// Process-wide request counters that follow the clock: each value is the clock reading or one more than
// the last value handed out, whichever is greater, so nonces keep rising when the clock stands still or
// steps back, and concurrent requests never share one.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace crest::broker {

inline std::uint64_t next_clock_nonce(std::atomic<std::uint64_t>& last_issued, std::uint64_t clock_value) {
  std::uint64_t last = last_issued.load(std::memory_order_relaxed);
  for (;;) {
    std::uint64_t next = std::max(clock_value, last + 1);
    if (last_issued.compare_exchange_weak(last, next, std::memory_order_relaxed)) return next;
  }
}

}  // namespace crest::broker
