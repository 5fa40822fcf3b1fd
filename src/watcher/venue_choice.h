#pragma once
// What every watcher does first with the stored rules: keep its own active ones and pick each rule's venue.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "broker/platform.h"
#include "watcher/rules.h"

namespace crest::watcher {

// The active rules of exactly this type, in stored order: references into `rules`, which must outlive them.
using RuleRefs = std::vector<std::reference_wrapper<const Rule>>;
RuleRefs filter_rules_by_type(const std::vector<Rule>& rules, std::string_view type);

// The venue used when a rule names none: the first enabled venue other than sfox_staging, else
// sfox_staging when enabled. Read from the credential store at most once per pass.
class FallbackVenue {
 public:
  explicit FallbackVenue(const app::AppSettings& settings) : settings_(settings) {}
  std::optional<broker::Platform> get();

 private:
  const app::AppSettings& settings_;
  bool known_ = false;
  std::optional<broker::Platform> venue_;
};

// The first of `named` that names a venue (even one that is not enabled), else the fallback.
std::optional<broker::Platform> choose_venue(std::initializer_list<const std::optional<std::string>*> named,
                                             FallbackVenue& fallback);
inline std::optional<broker::Platform> rule_venue(const Rule& rule, FallbackVenue& fallback) {
  return choose_venue({&rule.platform}, fallback);
}
// The venue the rule names itself, when it names one: rule_venue without the fallback.
inline std::optional<broker::Platform> named_venue(const Rule& rule) {
  return rule.platform ? broker::parse_platform(*rule.platform) : std::nullopt;
}

}  // namespace crest::watcher
