#pragma once
// The trading fixture's host and fake venues, with the rules store and helpers to read what was told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/factory.h"
#include "broker/platform.h"
#include "support/fake_clock.h"
#include "support/run.h"
#include "trading/trading_fixture.h"
#include "watcher/store.h"

namespace crest::test {

class WatcherTest : public TradingFixture {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    app::set_pause_flag(false);
    ASSERT_TRUE(watcher::init_rules_store(app_));
  }
  void TearDown() override {
    watcher::reset_rules_store_for_tests();
    app::set_pause_flag(false);
    app::reset_stores_for_tests();
  }

  void store(const std::vector<watcher::Rule>& rules) { ASSERT_TRUE(watcher::save_rules(rules)); }
  watcher::Rule stored(const std::string& id) {
    auto rules = watcher::load_rules();
    EXPECT_TRUE(rules);
    if (rules)
      for (auto& r : *rules)
        if (r.id == id) return r;
    ADD_FAILURE() << "no stored rule " << id;
    return {};
  }

  void safety(bool dry_run, double max_order_usd) {
    settings([&](app::AppSettings& s) {
      s.dry_run = dry_run;
      s.max_order_usd = max_order_usd;
    });
  }

  app::HeadlessHost& host() { return static_cast<app::HeadlessHost&>(*app_); }
  // Every notification so far as "title|body|type", and clears them.
  std::vector<std::string> told() {
    std::vector<std::string> out;
    for (const auto& ev : host().events()) {
      if (ev.name != app::kNotificationEvent) continue;
      auto j = Json::parse(ev.payload_json);
      out.push_back(j["title"].get<std::string>() + "|" + j["body"].get<std::string>() + "|" +
                    j["type"].get<std::string>());
    }
    host().clear_events();
    return out;
  }
  // The payloads of the notifications so far (not cleared).
  std::vector<Json> told_json() {
    std::vector<Json> out;
    for (const auto& ev : host().events())
      if (ev.name == app::kNotificationEvent) out.push_back(Json::parse(ev.payload_json));
    return out;
  }
};

// An active rule of a type, with nothing else set.
inline watcher::Rule active_rule(std::string id, std::string name, std::string type) {
  watcher::Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.type = std::move(type);
  r.active = true;
  return r;
}

// Dry run and the maximum saved while a watcher is busy, for an order worth $100: whether it is sent.
struct SafetyChange {
  const char* what;
  bool dry_before, dry_after;
  double max_before, max_after;
  bool sent;
};
inline constexpr SafetyChange kSafetyChanges[] = {
    {"dry run turned off", true, false, 0, 0, true},
    {"dry run turned on", false, true, 0, 0, false},
    {"maximum lowered below the order", false, false, 0, 50, false},
    {"maximum raised above the order", false, false, 50, 500, true},
};

inline broker::Ticker ticker_at(double ask) { return broker::Ticker{.pair = "", .ask = ask, .bid = ask - 1, .last = ask}; }

}  // namespace crest::test
