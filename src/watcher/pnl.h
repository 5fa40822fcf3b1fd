#pragma once
// The PnL watcher: compares the aggregate return on margin of all open perpetual positions on all enabled
// venues with each active "pnl_trigger" rule and, when one is crossed, closes those positions.
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "watcher/timing.h"

namespace crest::watcher {

inline constexpr std::chrono::seconds kPnlIdleInterval{5};

class PnlWatcher {
 public:
  // One pass (pause is the caller's); sets the interval before the next.
  boost::asio::awaitable<void> pass(app::AppHandle app);
  std::chrono::seconds interval() const { return interval_; }
  bool latched(const std::string& id) const { return fired_.contains(id); }

 private:
  std::chrono::seconds interval_ = kPnlIdleInterval;
  std::unordered_set<std::string> fired_;
  bool incomplete_notice_sent_ = false;
};

boost::asio::awaitable<void> run_pnl_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
