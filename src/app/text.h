#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace crest::app {

// Trims Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// Number of Unicode scalar values in UTF-8 text (a stray byte counts as one).
std::size_t utf8_length(std::string_view s);

// The first n scalar values of UTF-8 text.
std::string_view utf8_prefix(std::string_view s, std::size_t n);

bool valid_utf8(std::string_view s);

}  // namespace crest::app
