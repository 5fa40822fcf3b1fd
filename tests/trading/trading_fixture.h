#pragma once
// A headless host whose venues are fake brokers: `connect(venue)` stores its credentials (so it counts as
// enabled) and `fake(venue)` is the adapter every build of that venue hands out.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/settings.h"
#include "broker/factory.h"
#include "broker/platform.h"
#include "support/fake_broker.h"
#include "support/host_fixture.h"

namespace crest::test {

inline std::map<broker::Platform, std::shared_ptr<FakeBroker>>& fake_venues() {
  static std::map<broker::Platform, std::shared_ptr<FakeBroker>> m;
  return m;
}

template <broker::Platform P>
Result<broker::BrokerPtr> fake_ctor(const std::vector<std::string>&, const broker::VenueContext&) {
  auto it = fake_venues().find(P);
  if (it == fake_venues().end()) return fail("no fake for this venue");
  return broker::BrokerPtr(it->second);
}

class TradingFixture : public HostFixture {
 protected:
  TradingFixture() {
    fake_venues().clear();
    install(std::make_index_sequence<broker::kAllPlatforms.size()>{});
  }
  ~TradingFixture() override {
    for (auto p : broker::kAllPlatforms) broker::override_venue_constructors(p, nullptr);
    fake_venues().clear();
  }

  // Stores the venue's credentials and gives its fake adapter.
  FakeBroker& connect(broker::Platform p) {
    for (const auto& e : broker::required_credentials(p)) EXPECT_TRUE(app::keychain_set(e, "x"));
    return fake(p);
  }
  FakeBroker& fake(broker::Platform p) {
    auto& slot = fake_venues()[p];
    if (!slot) slot = std::make_shared<FakeBroker>();
    return *slot;
  }
  void settings(const std::function<void(app::AppSettings&)>& change) {
    ASSERT_TRUE(app::update_settings(app_, change));
  }

 private:
  template <std::size_t... I>
  static void install(std::index_sequence<I...>) {
    (broker::override_venue_constructors(broker::kAllPlatforms[I], fake_ctor<broker::kAllPlatforms[I]>,
                                         fake_ctor<broker::kAllPlatforms[I]>),
     ...);
  }
};

}  // namespace crest::test
