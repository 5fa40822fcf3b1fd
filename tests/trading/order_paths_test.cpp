// The order commands through the order gate, against the real OKX adapter and a loopback venue.
#include <gtest/gtest.h>

#include "support/okx_loopback.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;

class OrderCommandPaths : public test::TradingFixture {
 protected:
  OrderCommandPaths() {
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
  }
  void live(double max) {
    settings([max](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = max;
    });
  }
  test::OkxLoopback okx_;
};

TEST_F(OrderCommandPaths, AMarketOrderIsValuedAtTheAskWhateverPriceItCarries) {
  live(50);
  for (const char* name : {"place_manual_order", "place_order"}) {
    auto r = call(name, R"({"platform":"okx","params":{"side":"buy","currency_pair":"BTC-USDT","quantity":0.12,)"
                        R"("price":0.0014},"refPrice":0.0014})");
    EXPECT_EQ(r, app::Reply(fail("Order value $7800.00 exceeds your Max order size of $50.00 (Settings → Safety "
                                 "Controls).")))
        << name;
  }
  EXPECT_TRUE(okx_.orders().empty());
}

TEST_F(OrderCommandPaths, ACrossedTickerGivesNoValueUnderAMaximum) {
  okx_.ticker("BTC-USDT", 1, 65000, 65000);  // the ask below the bid
  live(50);
  for (const char* name : {"place_manual_order", "place_order"}) {
    auto r = call(name, R"({"platform":"okx","params":{"side":"buy","currency_pair":"BTC-USDT","quantity":0.01}})");
    EXPECT_EQ(r, app::Reply(fail("order value unknown (the pair's bid is above its ask); Max order size cannot be "
                                 "checked")))
        << name << ": " << (r ? *r : r.error());
  }
  EXPECT_TRUE(okx_.orders().empty());
}

TEST_F(OrderCommandPaths, ASwitchFlippedDuringThePriceReadHolds) {
  struct Flip {
    const char* command;
    std::function<void()> flip;
    app::Reply want;
  };
  const Flip flips[] = {
      {"place_manual_order", [this] { settings([](app::AppSettings& s) { s.dry_run = true; }); },
       R"({"dry_run":true,"value_usd":65.0,"result":{"simulated":true}})"},
      {"place_order", [this] { settings([](app::AppSettings& s) { s.dry_run = true; }); }, R"({"simulated":true})"},
      {"place_manual_order", [] { app::set_pause_flag(true); }, fail("Trading is paused. Resume to place orders.")},
      {"place_order", [] { app::set_pause_flag(true); }, fail("AI is paused. Resume to place orders.")},
  };
  for (const auto& f : flips) {
    live(1000);
    app::set_pause_flag(false);
    okx_.during_read = [&](const test::Request&) { f.flip(); };
    auto r = call(f.command, R"({"platform":"okx","params":{"side":"buy","currency_pair":"BTC-USDT","quantity":0.001}})");
    EXPECT_EQ(r, f.want) << f.command << ": " << (r ? *r : r.error());
  }
  app::set_pause_flag(false);
  EXPECT_TRUE(okx_.orders().empty());
  // Untouched, the order goes out.
  okx_.during_read = nullptr;
  live(1000);
  EXPECT_EQ(call("place_order", R"({"platform":"okx","params":{"side":"buy","currency_pair":"BTC-USDT","quantity":0.001}})"),
            app::Reply(R"({"ordId":"O1","sCode":"0"})"));
  ASSERT_EQ(okx_.orders().size(), 1u);
  EXPECT_EQ(okx_.orders()[0]["sz"], "0.001");
}

}  // namespace
}  // namespace crest
