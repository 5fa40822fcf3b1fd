#pragma once
// Fake venues (trading fixture), pauses recorded instead of waited for, and HOME in a temp folder so
// logs and exports stay inside the test.
#include <memory>
#include <mutex>
#include <vector>

#include "app/pause.h"
#include "home_fixture.h"
#include "portfolio/tasks.h"
#include "trading/trading_fixture.h"
#include "util/fs.h"

namespace crest::test {

class RebalanceFixture : public TradingFixture {
 protected:
  RebalanceFixture() {
    portfolio::set_sleeper([this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      std::lock_guard lock(pauses_mu_);
      pauses_.push_back(d.count());
      co_return;
    });
    app::set_pause_flag(false);
  }
  ~RebalanceFixture() override {
    portfolio::set_sleeper(nullptr);
    app::set_pause_flag(false);
  }
  // A connected venue and its fake adapter.
  std::shared_ptr<FakeBroker> venue(broker::Platform p) {
    connect(p);
    return fake_venues()[p];
  }
  void safety(bool dry_run, double max_order_usd = 0) {
    settings([&](app::AppSettings& s) {
      s.dry_run = dry_run;
      s.max_order_usd = max_order_usd;
    });
  }
  std::vector<long> pauses() {
    std::lock_guard lock(pauses_mu_);
    return pauses_;
  }
  std::string log_text(const std::string& id) {
    auto t = util::read_file(home_.path() / "zorve" / "logs" / ("rebalance-" + id + ".log"));
    return t ? *t : std::string();
  }

  ScopedHome home_;
  std::mutex pauses_mu_;
  std::vector<long> pauses_;
};

}  // namespace crest::test
