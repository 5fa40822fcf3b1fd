#pragma once
// A host with the rules store, fake venues behind the adapter factory and helpers to read what was told.
#include <gtest/gtest.h>

#include <map>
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
#include "support/fake_broker.h"
#include "support/fake_clock.h"
#include "support/host_fixture.h"
#include "support/run.h"
#include "watcher/store.h"

namespace crest::test {

class WatcherTest : public HostFixture {
 protected:
  void SetUp() override {
    app::reset_stores_for_tests();
    app::set_pause_flag(false);
    ASSERT_TRUE(watcher::init_rules_store(app_));
    venues().clear();
    for (auto p : broker::kAllPlatforms) broker::override_venue_constructors(p, &fake_ctor, &fake_ctor);
  }
  void TearDown() override {
    for (auto p : broker::kAllPlatforms) broker::override_venue_constructors(p, nullptr, nullptr);
    venues().clear();
    watcher::reset_rules_store_for_tests();
    app::set_pause_flag(false);
    app::reset_stores_for_tests();
  }

  // The fake adapter of a venue; the factory builds it once the venue's credentials are stored.
  FakeBroker& venue(broker::Platform p) {
    auto& slot = venues()[p];
    if (!slot) slot = std::make_shared<FakeBroker>();
    return *slot;
  }
  // Stores the venue's credentials, so it counts as enabled and its adapter builds.
  FakeBroker& enable(broker::Platform p) {
    for (const auto& entry : broker::required_credentials(p)) EXPECT_TRUE(creds_->write(entry, "x"));
    return venue(p);
  }
  void settings(const std::function<void(app::AppSettings&)>& change) { ASSERT_TRUE(app::update_settings(app_, change)); }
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

 private:
  static std::map<broker::Platform, std::shared_ptr<FakeBroker>>& venues() {
    static std::map<broker::Platform, std::shared_ptr<FakeBroker>> v;
    return v;
  }
  static Result<broker::BrokerPtr> fake_ctor(const std::vector<std::string>&, const broker::VenueContext& ctx) {
    auto it = venues().find(ctx.platform);
    if (it == venues().end()) return fail("no fake venue");
    return broker::BrokerPtr(it->second);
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

inline broker::Ticker ticker_at(double ask) { return broker::Ticker{.pair = "", .ask = ask, .bid = ask - 1, .last = ask}; }

}  // namespace crest::test
