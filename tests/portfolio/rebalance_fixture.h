#pragma once
// Every venue's adapter is one fake broker per venue; pauses are recorded instead of waited for; HOME
// is a temp folder, so logs and exports stay inside the test.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/credentials.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/factory.h"
#include "home_fixture.h"
#include "portfolio/tasks.h"
#include "support/fake_broker.h"
#include "util/fs.h"

namespace crest::test {

inline std::mutex g_fakes_mu;
inline std::map<broker::Platform, std::shared_ptr<FakeBroker>> g_fakes;

template <broker::Platform P>
Result<broker::BrokerPtr> fake_venue(const std::vector<std::string>&, const broker::VenueContext&) {
  std::lock_guard lock(g_fakes_mu);
  auto it = g_fakes.find(P);
  if (it == g_fakes.end()) return fail("no fake for this venue");
  return it->second;
}

class RebalanceFixture : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    broker::override_venue_constructors(broker::Platform::Kraken, fake_venue<broker::Platform::Kraken>);
    broker::override_venue_constructors(broker::Platform::Okx, fake_venue<broker::Platform::Okx>);
    broker::override_venue_constructors(broker::Platform::Coinbase, fake_venue<broker::Platform::Coinbase>);
    portfolio::set_sleeper([this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      std::lock_guard lock(pauses_mu_);
      pauses_.push_back(d.count());
      co_return;
    });
    app::set_pause_flag(false);
  }
  void TearDown() override {
    portfolio::set_sleeper(nullptr);
    for (auto p : {broker::Platform::Kraken, broker::Platform::Okx, broker::Platform::Coinbase})
      broker::override_venue_constructors(p, nullptr);
    std::lock_guard lock(g_fakes_mu);
    g_fakes.clear();
    app::set_pause_flag(false);
    HomeFixture::TearDown();
  }
  // A connected venue with its fake adapter.
  std::shared_ptr<FakeBroker> venue(broker::Platform p) {
    for (const auto& e : broker::required_credentials(p)) EXPECT_TRUE(app::keychain_set(e, "x"));
    auto fake = std::make_shared<FakeBroker>();
    std::lock_guard lock(g_fakes_mu);
    g_fakes[p] = fake;
    return fake;
  }
  void settings(bool dry_run, double max_order_usd = 0) {
    ASSERT_TRUE(app::update_settings(app_, [&](app::AppSettings& s) {
      s.dry_run = dry_run;
      s.max_order_usd = max_order_usd;
    }));
  }
  std::vector<long> pauses() {
    std::lock_guard lock(pauses_mu_);
    return pauses_;
  }
  std::string log_text(const std::string& id) {
    auto t = util::read_file(home_.path() / "zorve" / "logs" / ("rebalance-" + id + ".log"));
    return t ? *t : std::string();
  }

  std::mutex pauses_mu_;
  std::vector<long> pauses_;
};

}  // namespace crest::test
