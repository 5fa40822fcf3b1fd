#pragma once
#include <string>
#include <string_view>

namespace crest::util {

// Outside bytes made into text: every ill-formed sequence (each maximal subpart, as the Unicode
// standard counts them) becomes U+FFFD; well-formed text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace crest::util
