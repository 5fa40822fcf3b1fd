#include "watcher/venue_choice.h"

#include <algorithm>

namespace crest::watcher {

std::vector<Rule> filter_rules_by_type(std::vector<Rule> rules, std::string_view type) {
  std::erase_if(rules, [&](const Rule& r) { return !r.active || r.type != type; });
  return rules;
}

std::optional<broker::Platform> FallbackVenue::get() {
  if (!known_) {
    venue_ = broker::first_enabled_platform(settings_);
    known_ = true;
  }
  return venue_;
}

std::optional<broker::Platform> choose_venue(std::initializer_list<const std::optional<std::string>*> named,
                                             FallbackVenue& fallback) {
  for (const auto* text : named)
    if (*text)
      if (auto p = broker::parse_platform(**text)) return p;
  return fallback.get();
}

}  // namespace crest::watcher
