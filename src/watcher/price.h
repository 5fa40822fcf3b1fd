#pragma once
// The price watcher: fires active "price_trigger" rules when the ask at the rule's venue meets the
// condition; a latch keeps a rule from firing again until its condition has been false once.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/settings.h"
#include "watcher/rules.h"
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
  // The same over rules already loaded, in stored order.
  boost::asio::awaitable<void> evaluate(app::AppHandle app, const app::AppSettings& settings, std::vector<Rule> rules);
  bool latched(std::string_view id) const { return fired_ids_.contains(std::string(id)); }

 private:
  std::unordered_set<std::string> fired_ids_;
};

// The task body: settings, wait, pause, pass; forever, until the host is gone.
boost::asio::awaitable<void> run_price_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
