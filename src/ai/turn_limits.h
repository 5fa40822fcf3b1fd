#pragma once
// What one assistant turn has done so far, for the limits that hold across its rounds: a rule it staged is
// armed only after the user has seen it, news it read cannot lead to an order, and it sends few order legs.
// Used by the turn's own coroutine only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "json/codec.h"

namespace crest::ai {

inline constexpr std::size_t kMaxOrderLegsPerTurn = 20;
inline constexpr std::size_t kMaxToolCallsPerRound = 16;

class TurnLimits {
 public:
  // Why `tool` may not run now, or none; a tool let through is recorded as run.
  std::optional<std::string> admit(std::string_view tool, const Json& input);
  void saved(std::string rule_id) { saved_.insert(std::move(rule_id)); }
  // Takes `count` legs from the turn's allowance; false, taking none, when they do not all fit.
  bool take_legs(std::size_t count);
  bool fits_legs(std::size_t count) const { return count <= kMaxOrderLegsPerTurn - legs_; }
  std::size_t legs() const { return legs_; }

 private:
  bool news_read_ = false;
  std::size_t legs_ = 0;
  std::unordered_set<std::string> saved_;
};

}  // namespace crest::ai
