#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;

class AggregatesTest : public test::TradingFixture {};

broker::Balance bal(std::string currency, double amount) { return {std::move(currency), amount, amount, "other"}; }

TEST_F(AggregatesTest, ListsFollowVenueOrderAndSkipFailures) {
  connect(Platform::Okx).balances = [] { return std::vector<broker::Balance>{bal("USDT", 5)}; };
  connect(Platform::Kraken).balances = [] { return std::vector<broker::Balance>{bal("XBT", 1), bal("ETH", 0)}; };
  connect(Platform::SfoxProd).balances = [] { return std::vector<broker::Balance>{bal("USD", 2)}; };
  connect(Platform::SfoxStaging).balances = [] { return std::vector<broker::Balance>{bal("USD", 3)}; };
  connect(Platform::Binance).balances = []() -> Result<std::vector<broker::Balance>> { return fail("Binance HTTP 500"); };
  connect(Platform::Bitget);
  test::fake_venues().erase(Platform::Bitget);  // credentials stored, but its adapter cannot be built
  auto r = call("aggregated_balances");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"([{"currency":"USD","balance":3.0,"available":3.0,"platform":"sfox_staging"},)"
                R"({"currency":"USD","balance":2.0,"available":2.0,"platform":"sfox_prod"},)"
                R"({"currency":"XBT","balance":1.0,"available":1.0,"platform":"kraken"},)"
                R"({"currency":"ETH","balance":0.0,"available":0.0,"platform":"kraken"},)"
                R"({"currency":"USDT","balance":5.0,"available":5.0,"platform":"okx"}])");

  // A venue switched off is not asked; one without positions of its own contributes nothing.
  settings([](app::AppSettings& s) { s.exchanges_enabled["kraken"] = false; });
  fake(Platform::Okx).orders = [](const std::string& status) {
    broker::Order o;
    o.id = status;
    return std::vector<broker::Order>{o};
  };
  auto orders = call("aggregated_orders", R"({"status":"open"})");
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_NE(orders->find(R"("id":"open")"), std::string::npos);
  EXPECT_NE(orders->find(R"("platform":"okx")"), std::string::npos);
  EXPECT_EQ(call("aggregated_positions"), Result<std::string>("[]"));
  EXPECT_TRUE(fake(Platform::Kraken).calls() == std::vector<std::string>{"fetch_balances"});
  EXPECT_EQ(call("aggregated_orders"), Result<std::string>(fail(
      "invalid args `status` for command `aggregated_orders`: command aggregated_orders missing required key status")));
}

TEST_F(AggregatesTest, KeyedReadsAskOnlyNamedEnabledVenues) {
  auto& okx = connect(Platform::Okx);
  auto& kraken = connect(Platform::Kraken);
  okx.ticker = [](const std::string& s) { return broker::Ticker{s, 2, 1, 1.5, {}, {}, {}}; };
  okx.funding_rate = [](const std::string& s) { return std::optional<broker::FundingRate>({s, 0.0001, 1700000000000}); };
  kraken.funding_rate = [](const std::string&) { return std::optional<broker::FundingRate>(); };
  okx.candles = [](const std::string&, const std::string& tf) {
    return std::vector<broker::Candle>{{1, 2, 3, 0.5, std::stod(tf)}};
  };
  kraken.candles = [](const std::string&, const std::string&) { return std::vector<broker::Candle>{}; };

  EXPECT_EQ(call("aggregated_ticker", R"({"pairs":{}})"), Result<std::string>("{}"));
  EXPECT_EQ(call("aggregated_ticker", R"({"pairs":{"okx":"BTC-USDT","binance":"BTCUSDT","nope":"x"}})"),
            Result<std::string>(R"({"okx":{"pair":"BTC-USDT","ask":2.0,"bid":1.0,"last":1.5}})"));
  EXPECT_EQ(call("aggregated_funding_rates", R"({"pairs":{"okx":"BTC-USDT-SWAP","kraken":"PF_XBTUSD"}})"),
            Result<std::string>(R"({"okx":{"pair":"BTC-USDT-SWAP","rate":0.0001,"next_funding_time":1700000000000}})"));
  EXPECT_EQ(call("aggregated_ohlcv", R"({"pairs":{"okx":"BTC-USDT","kraken":"XBTUSD"},"timeframe":"4"})"),
            Result<std::string>(R"({"okx":[[1.0,2.0,3.0,0.5,4.0]]})"));
  EXPECT_EQ(call("aggregated_ticker", R"({"pairs":{"okx":"BTC-USDT","kraken":1}})"),
            Result<std::string>(fail("invalid args `pairs` for command `aggregated_ticker`: invalid type: integer `1`, expected a string")));
  EXPECT_EQ(kraken.calls(), (std::vector<std::string>{"fetch_funding_rate PF_XBTUSD", "fetch_candles XBTUSD 4"}));
}

TEST_F(AggregatesTest, PerpRoiSnapshotOverAllVenues) {
  EXPECT_EQ(call("perp_roi_snapshot"), Result<std::string>(fail(R"({"reason":"no_positions"})")));
  auto pos = [](std::string pair, std::optional<double> pnl, std::optional<double> margin) {
    broker::Position p;
    p.pair = std::move(pair);
    p.pnl_usd = pnl;
    p.margin_usd = margin;
    return p;
  };
  connect(Platform::Okx).positions = [&] { return std::vector<broker::Position>{pos("BTC-USDT-SWAP", 10, 100)}; };
  connect(Platform::Kraken).positions = []() -> Result<std::vector<broker::Position>> { return fail("down"); };
  auto& cdc = connect(Platform::Cryptocom);
  cdc.positions = [&] { return std::vector<broker::Position>{pos("BTCUSD-PERP", -4, 50)}; };
  EXPECT_EQ(call("perp_roi_snapshot"),
            Result<std::string>(R"({"total_pnl_usd":6.0,"total_margin_usd":150.0,"roi_pct":4.0,"position_count":2})"));
  cdc.positions = [&] { return std::vector<broker::Position>{pos("BTCUSD-PERP", -4, std::nullopt)}; };
  EXPECT_EQ(call("perp_roi_snapshot"),
            Result<std::string>(fail(R"({"positions":["cryptocom:BTCUSD-PERP"],"reason":"incomplete_data"})")));
}

}  // namespace
}  // namespace crest
