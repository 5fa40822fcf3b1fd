#pragma once
// The process's peak resident memory (VmHWM), for tests that bound what a read may hold at once.
#include <cstddef>
#include <fstream>
#include <string>

namespace crest::test {

inline std::size_t peak_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Resets the peak to the current use and returns it.
inline std::size_t reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_bytes();
}

}  // namespace crest::test
