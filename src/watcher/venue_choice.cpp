#include "watcher/venue_choice.h"

#include <algorithm>

namespace crest::watcher {

RuleRefs filter_rules_by_type(const std::vector<Rule>& rules, std::string_view type) {
  RuleRefs out;
  for (const auto& r : rules)
    if (r.active && r.type == type) out.emplace_back(r);
  return out;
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
