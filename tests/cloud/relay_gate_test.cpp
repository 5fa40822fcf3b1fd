// Relayed orders through the order gate, against the real OKX adapter and a loopback venue.
#include <gtest/gtest.h>

#include "cloud/exec_ws.h"
#include "cloud/mod.h"
#include "cloud_fixture.h"
#include "support/okx_loopback.h"

namespace crest {
namespace {

using broker::Platform;

class RelayGate : public test::CloudFixture {
 protected:
  RelayGate() {
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
    settings([](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = 1000;  // the order is valued, so the gate reads the venue before it sends
    });
  }
  std::optional<cloud::ExecuteResult> handle(const std::string& id) {
    return test::run(handler_.handle(
        app_, R"({"type":"execute_request","request_id":")" + id + R"(","lp":"okx","pair":"BTC-USDT","size":0.001})"));
  }
  test::OkxLoopback okx_;
  cloud::RelayHandler handler_;
};

TEST_F(RelayGate, ASignOutDuringTheValueReadDropsTheOrder) {
  okx_.during_read = [](const test::Request&) { cloud::session_changed(); };
  EXPECT_FALSE(handle("r1")) << "dropped: nothing is posted to whoever signs in next";
  EXPECT_TRUE(okx_.orders().empty());
  // The record keeps what became of it, so a replay places nothing either.
  okx_.during_read = nullptr;
  auto replay = handle("r1");
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, "failed");
  EXPECT_EQ(replay->error,
            "Not carried out: the session ended (signed out) before the order was sent; nothing was sent.");
  EXPECT_TRUE(okx_.orders().empty());
  auto fresh = handle("r2");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, "filled");
  EXPECT_EQ(okx_.orders().size(), 1u);
}

TEST_F(RelayGate, DryRunSwitchedOnDuringTheValueReadHolds) {
  okx_.during_read = [this](const test::Request&) {
    (void)app::update_settings(app_, [](app::AppSettings& s) { s.dry_run = true; });
  };
  auto r = handle("r3");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "failed");
  EXPECT_EQ(r->error, "Dry run is on: BUY 0.001 BTC-USDT was simulated and not sent to the venue.");
  EXPECT_TRUE(okx_.orders().empty());
}

}  // namespace
}  // namespace crest
