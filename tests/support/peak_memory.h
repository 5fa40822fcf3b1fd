#pragma once
// The process's peak resident memory (VmHWM), for tests that bound what a read may hold at once, and the
// heap in use, for those that bound what it keeps after.
#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's runtime keeps the heap
#endif

namespace crest::test {

// A figure of /proc/self/status in bytes ("VmHWM:", "VmRSS:").
inline std::size_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
  return 0;
}

inline std::size_t peak_bytes() { return status_bytes("VmHWM:"); }
inline std::size_t resident_bytes() { return status_bytes("VmRSS:"); }

// Resets the peak to the current use and returns it.
inline std::size_t reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_bytes();
}

// Bytes allocated and not yet freed, the large blocks glibc maps on their own included.
inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

}  // namespace crest::test
