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
  std::vector<std::uint32_t> assets;          // distinct, in rule order
  std::vector<char> asked;                    // by asset: already in `assets`
  std::vector<std::optional<double>> prices;  // by asset; none: no usable price this pass
};

std::string_view highlight_side(std::string_view condition) {
  return condition == "price_below" || condition == "change_pct_down" ? "bid" : "ask";
}

enum Condition : std::uint8_t { kNever, kAbove, kBelow, kUpPct, kDownPct, kAnyPct };

Condition condition_of(std::string_view c) {
  if (c == "price_above") return kAbove;
  if (c == "price_below") return kBelow;
  if (c == "change_pct_up") return kUpPct;
  if (c == "change_pct_down") return kDownPct;
  if (c == "change_pct_any") return kAnyPct;
  return kNever;
}

bool holds(std::uint8_t c, double value, const std::optional<double>& baseline, double ask) {
  if (c == kAbove) return ask >= value;
  if (c == kBelow) return ask <= value;
  if (c == kNever) return false;
  if (!baseline || !(*baseline > 0)) return false;
  const double base = *baseline;
  if (c == kUpPct) return (ask - base) / base * 100 >= value;
  if (c == kDownPct) return (base - ask) / base * 100 >= value;
  return std::abs(ask - base) / base * 100 >= value;
}

PriceWatcher::Index make_index(const std::vector<Rule>& all) {
  PriceWatcher::Index index;
  std::unordered_map<std::string_view, std::uint32_t> asset_ids;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Rule& rule = all[i];
    if (!rule.active || rule.type != "price_trigger") continue;
    index.any = true;
    if (!rule.trigger) continue;
    const auto [it, added] = asset_ids.try_emplace(rule.trigger->asset, static_cast<std::uint32_t>(index.assets.size()));
    if (added) index.assets.push_back(rule.trigger->asset);
    index.entries.push_back({static_cast<std::uint32_t>(i), it->second, named_venue(rule),
                             condition_of(rule.trigger->condition), rule.trigger->value, rule.trigger->baseline_price});
  }
  return index;
}

}  // namespace

bool price_condition_holds(const PriceTrigger& t, double ask) {
  return holds(condition_of(t.condition), t.value, t.baseline_price, ask);
}

std::chrono::milliseconds price_wait(const app::AppSettings& settings) {
  const auto longest = static_cast<std::uint64_t>(std::chrono::milliseconds(kLongestWait).count());
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(settings.poll_ms, 1000, longest));
}

boost::asio::awaitable<void> PriceWatcher::pass(app::AppHandle app, const app::AppSettings& settings) {
  auto loaded = rules_snapshot();
  if (!loaded) co_return;
  // The list is shared and never changes, so its index is made again only when the store has a new one.
  if (*loaded != held_) {
    held_ = std::move(*loaded);
    index_ = make_index(*held_);
  }
  const RuleList rules = held_;  // held for the whole pass
  co_await run(std::move(app), settings, *rules, index_);
}

boost::asio::awaitable<void> PriceWatcher::evaluate(app::AppHandle app, const app::AppSettings& settings,
                                                    const std::vector<Rule>& all) {
  const Index index = make_index(all);
  co_await run(std::move(app), settings, all, index);
}

boost::asio::awaitable<void> PriceWatcher::run(app::AppHandle app, const app::AppSettings& settings,
                                               const std::vector<Rule>& all, const Index& index) {
  if (!index.any) {
    fired_ids_.clear();
    co_return;
  }
  const auto& entries = index.entries;

  FallbackVenue fallback(settings);
  std::vector<std::optional<broker::Platform>> rule_venues;
  rule_venues.reserve(entries.size());
  std::array<VenuePass, broker::kAllPlatforms.size()> venues;
  for (const auto& e : entries) {
    auto venue = e.named ? e.named : fallback.get();
    rule_venues.push_back(venue);
    if (!venue) continue;
    auto& v = venues[static_cast<std::size_t>(*venue)];
    if (!v.wanted) {
      v.wanted = true;
      v.asked.assign(index.assets.size(), 0);
      v.prices.assign(index.assets.size(), std::nullopt);
    }
    if (!v.asked[e.asset]) {
      v.asked[e.asset] = 1;
      v.assets.push_back(e.asset);
    }
  }

  for (auto p : broker::kAllPlatforms) {
    auto& v = venues[static_cast<std::size_t>(p)];
    if (!v.wanted) continue;
    auto adapter = trading::adapter_for_platform(app, p);
    if (!adapter) continue;  // the venue's rules go unpriced this pass
    v.adapter = std::move(*adapter);
    for (const std::uint32_t asset : v.assets) {
      auto ticker = co_await v.adapter->fetch_ticker(index.assets[asset]);
      // A zero or broken ask is no price: acting on it would fire every "below" rule.
      if (ticker && std::isfinite(ticker->ask) && ticker->ask > 0) v.prices[asset] = ticker->ask;
    }
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (app::pause_flag()) break;  // paused mid-pass: no order leaves, no latch moves
    const Entry& e = entries[i];
    if (!rule_venues[i]) continue;
    auto& v = venues[static_cast<std::size_t>(*rule_venues[i])];
    if (!v.adapter || !v.prices[e.asset]) continue;
    const double ask = *v.prices[e.asset];
    const Rule& rule = all[e.rule];

    if (!holds(e.condition, e.value, e.baseline, ask)) {
      if (!fired_ids_.empty()) fired_ids_.erase(rule.id);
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
