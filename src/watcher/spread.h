#pragma once
// The spread watcher: active "spread_trigger" rules over one order book (spread thresholds, a crossed
// book) or two (cross-pair arbitrage), each behind a poll gate and a cooldown; a firing alerts or places
// the rule's legs one after the other.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/notify.h"
#include "app/settings.h"
#include "broker/broker.h"
#include "watcher/rules.h"
#include "watcher/timing.h"

namespace crest::watcher {

inline constexpr std::chrono::seconds kSpreadPassWait{1};
inline constexpr std::chrono::seconds kSpreadIdleExtraWait{4};

struct SpreadHighlight {
  std::string side;  // "bid" or "ask"
  double price = 0;
  bool second_book = false;
  bool is_perp = false;
};

struct SpreadEvaluation {
  bool holds = false;
  std::string detail;
  std::vector<SpreadHighlight> highlights;
};

// Reads book A on `first` (and book B for "cross_pair_arb", on `second` when given, else on `first`).
boost::asio::awaitable<Result<SpreadEvaluation>> evaluate_spread(const SpreadTrigger& trigger, broker::Broker& first,
                                                                 broker::Broker* second);

// "Some(2.0)" / "None": how book values are written in a firing's detail.
std::string optional_number_text(const std::optional<double>& v);

class SpreadWatcher {
 public:
  explicit SpreadWatcher(Timing timing = {}) : timing_(std::move(timing)) {}
  // One pass (pause is the caller's). False when no spread rule is active.
  boost::asio::awaitable<bool> pass(app::AppHandle app);

 private:
  boost::asio::awaitable<void> fire(const app::AppHandle& app, const app::AppSettings& settings, const Rule& rule,
                                    broker::Platform venue, const SpreadEvaluation& eval,
                                    std::chrono::steady_clock::time_point at);
  Timing timing_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_eval_, last_fire_;
};

boost::asio::awaitable<void> run_spread_watcher(std::weak_ptr<app::Host> app, Timing timing);

}  // namespace crest::watcher
