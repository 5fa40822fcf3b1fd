// Rebalance legs and their retries through the order gate, against the real OKX adapter and a loopback
// venue: a buy is valued at the ask, not at the plan's price or its old limit, and dry run switched on while
// the venue holds a read holds.
#include <gtest/gtest.h>

#include "portfolio/executor.h"
#include "portfolio/planner.h"
#include "portfolio/session_log.h"
#include "portfolio/session_store.h"
#include "rebalance_fixture.h"
#include "support/command_call.h"
#include "support/okx_loopback.h"
#include "support/run.h"

namespace crest::portfolio {
namespace {

using broker::Platform;

class RebalancePaths : public test::RebalanceFixture {
 protected:
  RebalancePaths() {
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
    okx_.balance("USDT", 100000);
  }
  // A market buy of BTC planned at the last trade's price.
  LegRequest buy_leg(double qty) {
    LegRequest l;
    l.platform = "okx";
    l.venue = Platform::Okx;
    l.fee_rate = estimated_fee_rate("okx");
    l.order = {"BUY", "BTC", "crypto", qty, qty * 6500, 6500, 0, 0, 0, false};
    l.log_path = rebalance_log_path("rb_1");
    l.dry_run = app::load_settings(app_).dry_run;
    return l;
  }
  test::OkxLoopback okx_;
};

TEST_F(RebalancePaths, ABuyLegIsValuedAtTheAskNotAtThePlansPrice) {
  safety(false, 50);
  auto rec = test::run(execute_rebalance_order(app_, buy_leg(0.007)));
  EXPECT_EQ(rec.status, "failed");
  EXPECT_EQ(rec.error, "notional $455.00 exceeds max order size $50.00");
  EXPECT_TRUE(okx_.orders().empty());
}

TEST_F(RebalancePaths, DryRunSwitchedOnDuringTheBalanceReadHolds) {
  safety(false, 0);
  okx_.during_read = [this](const test::Request& r) {
    if (r.path == "/api/v5/account/balance") safety(true, 0);
  };
  auto rec = test::run(execute_rebalance_order(app_, buy_leg(0.001)));
  EXPECT_EQ(rec.status, "filled");
  EXPECT_EQ(rec.exchange_order_id, "DRYRUN");
  EXPECT_TRUE(okx_.orders().empty());
  // And a leg sized in dry run is never sent live when dry run is switched off before its send.
  okx_.during_read = nullptr;
  safety(true, 1000);
  auto sized_dry = buy_leg(0.001);
  okx_.during_read = [this](const test::Request& r) {
    if (r.path == "/api/v5/market/ticker") safety(false, 1000);
  };
  auto held = test::run(execute_rebalance_order(app_, sized_dry));
  EXPECT_EQ(held.status, "failed");
  EXPECT_EQ(held.error, "dry run was switched off while the leg was prepared; not placed");
  EXPECT_TRUE(okx_.orders().empty());
}

TEST_F(RebalancePaths, ALegRetriedAsMarketIsValuedAtTheAskNotItsOldLimit) {
  RebalanceSession s{.id = "rb_9", .template_id = "t", .template_name = "n", .started_at = "2025", .status = "partial"};
  AccountResult a{.platform = "okx", .status = "partial"};
  a.orders.push_back({.action = "BUY", .symbol = "BTC", .asset_type = "crypto", .qty_ordered = 0.007,
                      .notional_usd = 45.5, .limit_price = 6500, .status = "failed", .error = "did not fill"});
  s.accounts.push_back(a);
  ASSERT_TRUE(save_rebalance_session(app_, s));
  safety(false, 50);
  const char* args = R"({"sessionId":"rb_9","platform":"okx","symbol":"BTC","action":"BUY","asMarket":true})";
  EXPECT_EQ(test::call_command(app_, "retry_rebalance_order", args),
            app::Reply(fail("notional $455.00 exceeds max order size $50.00")));
  EXPECT_TRUE(okx_.orders().empty());
  // Dry run switched on while the venue holds the price read: simulated, nothing sent.
  safety(false, 1000);
  okx_.during_read = [this](const test::Request&) { safety(true, 1000); };
  auto r = test::call_command(app_, "retry_rebalance_order", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r)["accounts"][0]["orders"][0]["status"], "filled");
  EXPECT_TRUE(okx_.orders().empty());
}

}  // namespace
}  // namespace crest::portfolio
