#pragma once
// The trading fixture's host pointed at a loopback cloud service, plus the tools to drive the cloud's
// background loops turn by turn.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "app/sync_flag.h"
#include "cloud/exec_ws.h"
#include "cloud/mod.h"
#include "support/fake_cloud.h"
#include "support/run.h"
#include "trading/trading_fixture.h"
#include "watcher/store.h"
#include "watcher/timing.h"

namespace crest::test {

// Thrown by a scripted sleep to end a loop that never returns.
struct StopLoop {};

class CloudFixture : public TradingFixture {
 protected:
  CloudFixture() {
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2, FakeCloud::endpoints());
    EXPECT_TRUE(watcher::init_rules_store(app_));
    app::take_sync_dirty();
    cloud::reset_relay_report_for_tests();
  }
  ~CloudFixture() override { watcher::reset_rules_store_for_tests(); }

  void set_server(std::string url) {
    settings([&](app::AppSettings& s) { s.cloud_server_url = std::move(url); });
  }
  // Configured for the fake service and holding a session token.
  void sign_in(std::string token = "session-1") {
    set_server(cloud_.base_url());
    ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, token));
  }

  // The relay's part of cloud_status.
  Json relay_status() { return Json::parse(call("cloud_status").value()).at("relay"); }

  // A sleep that records each wait, runs `between` after it, and ends the loop after `turns` waits.
  watcher::Timing turns(std::size_t n, std::function<void(std::size_t)> between = {}) {
    watcher::Timing t;
    t.sleep = [this, n, between](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      waits_.push_back(d);
      if (waits_.size() >= n) throw StopLoop{};
      if (between) between(waits_.size());
      co_return;
    };
    return t;
  }
  // Runs a loop until its scripted sleep stops it.
  void run_loop(boost::asio::awaitable<void> loop) {
    try {
      run(std::move(loop));
      ADD_FAILURE() << "the loop returned";
    } catch (const StopLoop&) {
    }
  }

  std::vector<std::chrono::milliseconds> waits_;
  FakeCloud cloud_;
};

}  // namespace crest::test
