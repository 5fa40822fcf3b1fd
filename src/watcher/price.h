#pragma once
// The price watcher: fires active "price_trigger" rules when the ask at the rule's venue meets the
// condition; a latch keeps a rule from firing again until its condition has been false once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "watcher/rules.h"
#include "watcher/store.h"
#include "watcher/timing.h"

namespace crest::watcher {

// Whether a price condition holds at this ask ("price_above", "price_below", "change_pct_up",
// "change_pct_down", "change_pct_any"; any other text never holds).
bool price_condition_holds(const PriceTrigger& trigger, double ask);

// The wait before each pass: max(poll_ms, 1000) ms.
std::chrono::milliseconds price_wait(const app::AppSettings& settings);

class PriceWatcher {
 public:
  // One evaluation of the stored rules with the settings read for this pass (pause is the caller's).
  boost::asio::awaitable<void> pass(app::AppHandle app, const app::AppSettings& settings);
  // The same over rules already loaded, in stored order; the caller keeps them until it is done.
  boost::asio::awaitable<void> evaluate(app::AppHandle app, const app::AppSettings& settings, const std::vector<Rule>& rules);
  bool latched(std::string_view id) const { return fired_ids_.contains(std::string(id)); }

  // What a pass reads of each active price rule with a trigger, made once per list of rules: a pass over
  // many rules then walks this small array instead of every rule's whole record.
  struct Entry {
    std::uint32_t rule = 0;   // index in the list
    std::uint32_t asset = 0;  // index in Index::assets
    std::optional<broker::Platform> named;  // the venue the rule names itself
    std::uint8_t condition = 0;
    double value = 0;
    std::optional<double> baseline;
  };
  struct Index {
    bool any = false;  // any active price rule, with a trigger or not
    std::vector<Entry> entries;
    std::vector<std::string> assets;  // distinct, in rule order
  };

 private:
  boost::asio::awaitable<void> run(app::AppHandle app, const app::AppSettings& settings, const std::vector<Rule>& all,
                                   const Index& index);
  RuleList held_;  // the list index_ was made from
  Index index_;
  std::unordered_set<std::string> fired_ids_;
};

// The task body: settings, wait, pause, pass; forever, until the host is gone.
boost::asio::awaitable<void> run_price_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
