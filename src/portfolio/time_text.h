#pragma once
#include <chrono>
#include <string>

#include "json/number_text.h"
#include "util/clock.h"

namespace crest::portfolio {

// The process clock's UTC time as RFC 3339 text with "+00:00" and only the fraction digits it needs.
inline std::string now_rfc3339() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(util::clock().now().time_since_epoch()).count();
  return json::rfc3339_ns(ns);
}

}  // namespace crest::portfolio
