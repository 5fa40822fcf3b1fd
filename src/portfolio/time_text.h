#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/number_text.h"
#include "util/clock.h"

namespace crest::portfolio {

// The process clock's UTC time as RFC 3339 text with "+00:00" and only the fraction digits it needs.
inline std::string now_rfc3339() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(util::clock().now().time_since_epoch()).count();
  return json::rfc3339_ns(ns);
}

// prefix + milliseconds of the process clock; a later millisecond when this one was already given out,
// so two records made in the same millisecond never share an id.
inline std::string next_clock_id(std::string_view prefix) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t prev = last.load();
  std::int64_t next = 0;
  do {
    next = std::max<std::int64_t>(util::now_ms(), prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return std::string(prefix) + std::to_string(next);
}

}  // namespace crest::portfolio
