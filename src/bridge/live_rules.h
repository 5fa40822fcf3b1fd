#pragma once
// What the live stream needs of one rules list: the active price rules grouped by their normalised asset,
// made once per list, and per pair the matching rules' messages written once around the price. A ticker
// then costs what its own rules cost, whatever else the list holds.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "watcher/store.h"

namespace crest::bridge {

// Letters and digits of any script only.
std::string keep_alphanumeric(std::string_view text);

class LiveRules {
 public:
  explicit LiveRules(watcher::RuleList rules);
  // Over a list the caller keeps for the index's life.
  explicit LiveRules(const std::vector<watcher::Rule>& rules);

  const watcher::RuleList& list() const { return list_; }
  // One compact "rule_update" object per active price rule whose asset and the pair contain one another,
  // in list order. Safe from any thread.
  std::vector<std::string> updates(std::string_view pair, double last) const;

 private:
  // A rule's message around its delta to the trigger.
  struct Piece {
    double value = 0;
    std::string head;  // up to the delta's value
    std::string tail;  // after it
  };
  using Pieces = std::shared_ptr<const std::vector<Piece>>;
  struct Asset {
    std::string name;                  // normalised, not empty
    std::vector<std::uint32_t> rules;  // indices in the list, ascending
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void index();
  Pieces pieces_for(std::string_view pair) const;

  watcher::RuleList list_;
  std::vector<Asset> assets_;
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, Pieces, TextHash, std::equal_to<>> by_pair_;
};

}  // namespace crest::bridge
