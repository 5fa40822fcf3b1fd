// POST "/order" through the order gate, against the real OKX adapter and a loopback venue: valued and
// sized at the ask, never at the last trade, and dry run switched on while the venue holds the read holds.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "support/okx_loopback.h"

namespace crest {
namespace {

using broker::Platform;

class BridgeOrderGate : public test::BridgeFixture {
 protected:
  BridgeOrderGate() {
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
    settings([](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = 1000;
    });
  }
  test::OkxLoopback okx_;
};

TEST_F(BridgeOrderGate, ValuedAndSizedAtTheAsk) {
  auto base = post("/order", R"({"lp":"okx","pair":"BTC-USDT","side":"buy","size":0.005})");
  EXPECT_EQ(base.status, 200u) << base.body;
  EXPECT_EQ(Json::parse(base.body)["value_usd"], 325);
  auto in_quote = post("/order", R"({"lp":"okx","pair":"BTC-USDT","side":"buy","size":65,"size_unit":"quote"})");
  EXPECT_EQ(in_quote.status, 200u) << in_quote.body;
  ASSERT_EQ(okx_.orders().size(), 2u);
  EXPECT_EQ(okx_.orders()[0]["sz"], "0.005");
  EXPECT_EQ(okx_.orders()[1]["sz"], "0.001");
}

TEST_F(BridgeOrderGate, DryRunSwitchedOnDuringTheReadHolds) {
  okx_.during_read = [this](const test::Request&) {
    (void)app::update_settings(app_, [](app::AppSettings& s) { s.dry_run = true; });
  };
  auto r = post("/order", R"({"lp":"okx","pair":"BTC-USDT","side":"buy","size":0.001})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"dry_run":true,"ok":true,"result":{"simulated":true},"value_usd":65.0})");
  EXPECT_TRUE(okx_.orders().empty());
}

}  // namespace
}  // namespace crest
