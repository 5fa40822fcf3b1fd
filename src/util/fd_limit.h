#pragma once
// The process's open-file limit. Every socket, file and pipe of the core counts against it.
#include <cstdint>

namespace crest::util {

// Raises the soft limit to the hard one; the soft limit afterwards (unchanged when raising fails).
std::uint64_t raise_open_file_limit();
// The soft limit as it is now.
std::uint64_t open_file_limit();

}  // namespace crest::util
