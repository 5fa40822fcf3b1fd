#pragma once
// Case mapping for venue words and pairs. Full Unicode, root locale, so the result never depends on the
// user's language (Turkish dotted i); plain ASCII takes a fast path.
#include <string>
#include <string_view>

namespace crest::broker {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);
// Only A-Z change; every other byte stays.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace crest::broker
