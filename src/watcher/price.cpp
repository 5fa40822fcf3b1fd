#include "watcher/price.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/notify.h"
#include "app/pause.h"
#include "trading/frame.h"
#include "util/clock.h"
#include "util/format.h"
#include "watcher/executor.h"
#include "watcher/store.h"
#include "watcher/tasks.h"
#include "watcher/venue_choice.h"

namespace crest::watcher {

namespace {

struct VenuePass {
  bool wanted = false;
  broker::BrokerPtr adapter;
  std::vector<const std::string*> assets;                          // distinct, in rule order
  std::unordered_map<std::string, std::optional<double>> prices;  // none: no usable price this pass
};

std::string_view highlight_side(std::string_view condition) {
  return condition == "price_below" || condition == "change_pct_down" ? "bid" : "ask";
}

}  // namespace

bool price_condition_holds(const PriceTrigger& t, double ask) {
  const std::string& c = t.condition;
  if (c == "price_above") return ask >= t.value;
  if (c == "price_below") return ask <= t.value;
  if (c != "change_pct_up" && c != "change_pct_down" && c != "change_pct_any") return false;
  if (!t.baseline_price || !(*t.baseline_price > 0)) return false;
  const double base = *t.baseline_price;
  if (c == "change_pct_up") return (ask - base) / base * 100 >= t.value;
  if (c == "change_pct_down") return (base - ask) / base * 100 >= t.value;
  return std::abs(ask - base) / base * 100 >= t.value;
}

std::chrono::milliseconds price_wait(const app::AppSettings& settings) {
  const auto longest = static_cast<std::uint64_t>(std::chrono::milliseconds(kLongestWait).count());
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(settings.poll_ms, 1000, longest));
}

boost::asio::awaitable<void> PriceWatcher::pass(app::AppHandle app, const app::AppSettings& settings) {
  auto loaded = load_rules();
  if (!loaded) co_return;
  co_await evaluate(std::move(app), settings, std::move(*loaded));
}

boost::asio::awaitable<void> PriceWatcher::evaluate(app::AppHandle app, const app::AppSettings& settings,
                                                    std::vector<Rule> all) {
  auto rules = filter_rules_by_type(std::move(all), "price_trigger");
  if (rules.empty()) {
    fired_ids_.clear();
    co_return;
  }

  FallbackVenue fallback(settings);
  std::vector<std::optional<broker::Platform>> rule_venues;
  rule_venues.reserve(rules.size());
  std::array<VenuePass, broker::kAllPlatforms.size()> venues;
  for (const auto& rule : rules) {
    auto venue = rule_venue(rule, fallback);
    rule_venues.push_back(venue);
    if (!venue || !rule.trigger) continue;
    auto& v = venues[static_cast<std::size_t>(*venue)];
    v.wanted = true;
    if (v.prices.try_emplace(rule.trigger->asset).second) v.assets.push_back(&rule.trigger->asset);
  }

  for (auto p : broker::kAllPlatforms) {
    auto& v = venues[static_cast<std::size_t>(p)];
    if (!v.wanted) continue;
    auto adapter = trading::adapter_for_platform(app, p);
    if (!adapter) continue;  // the venue's rules go unpriced this pass
    v.adapter = std::move(*adapter);
    for (const std::string* asset : v.assets) {
      auto ticker = co_await v.adapter->fetch_ticker(*asset);
      // A zero or broken ask is no price: acting on it would fire every "below" rule.
      if (ticker && std::isfinite(ticker->ask) && ticker->ask > 0) v.prices[*asset] = ticker->ask;
    }
  }

  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (app::pause_flag()) break;  // paused mid-pass: no order leaves, no latch moves
    const Rule& rule = rules[i];
    if (!rule_venues[i] || !rule.trigger) continue;
    auto& v = venues[static_cast<std::size_t>(*rule_venues[i])];
    if (!v.adapter) continue;
    auto price = v.prices.find(rule.trigger->asset);
    if (price == v.prices.end() || !price->second) continue;
    const double ask = *price->second;

    if (!price_condition_holds(*rule.trigger, ask)) {
      fired_ids_.erase(rule.id);
      continue;
    }
    if (!fired_ids_.insert(rule.id).second) continue;
    if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", false}});
    if (!rule.action) continue;

    std::optional<std::vector<app::NotificationHighlight>> highlights;
    if (rule.action->type == "notify") {
      app::NotificationHighlight h;
      h.platform = std::string(broker::platform_name(*rule_venues[i]));
      h.side = std::string(highlight_side(rule.trigger->condition));
      h.price = ask;
      h.is_perp = is_perp_symbol(rule.trigger->asset);
      highlights.emplace().push_back(std::move(h));
    }
    auto outcome =
        co_await execute_rule_action(std::move(highlights), app, *v.adapter, *rule_venues[i], *rule.action, rule.name, ask);
    if (outcome && *outcome) {
      (void)patch_rule(app, rule.id, Json{{"triggeredAt", util::now_ms()}, {"lastTriggerPrice", ask}});
      continue;
    }
    if (!outcome) app::watcher_notify(app, "Order Failed", util::format("{}: {}", rule.name, outcome.error()), "error");
    if (rule.one_shot) (void)patch_rule(app, rule.id, Json{{"active", true}});
  }
}

boost::asio::awaitable<void> run_price_watcher(std::weak_ptr<app::Host> weak, Timing timing) {
  PriceWatcher watcher;
  while (true) {
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    const auto wait = price_wait(app::load_settings(app));
    release_host(app);
    co_await sleep_for(timing, wait);
    if (app::pause_flag()) continue;
    app = weak.lock();
    if (!app) co_return;
    // Read after the wait: a change saved meanwhile holds for this pass.
    co_await guarded_pass("[price] ", watcher.pass(app, app::load_settings(app)));
    release_host(app);
  }
}

}  // namespace crest::watcher
