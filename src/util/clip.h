#pragma once
// A value quoted back in an error text: its start only, so an answer never grows with what was sent.
#include <cstddef>
#include <string>
#include <string_view>

namespace crest::util {

inline constexpr std::size_t kQuotedBytes = 64;

// The text when it is short, else its first bytes up to a character boundary followed by "...".
inline std::string clip(std::string_view s, std::size_t max_bytes = kQuotedBytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "...";
}

}  // namespace crest::util
