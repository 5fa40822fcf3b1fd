#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/instruments.h"
#include "support/fake_clock.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;

class InstrumentsTest : public test::TradingFixture {
 protected:
  InstrumentsTest() { commands::reset_instrument_cache(); }
  ~InstrumentsTest() override { commands::reset_instrument_cache(); }
  test::ScopedFakeClock clock_{1'000'000};
};

std::vector<broker::Instrument> one(std::string symbol) { return {{symbol, "BTC", "USD", "spot", "mine"}}; }

TEST_F(InstrumentsTest, CachedForAnHourPerVenue) {
  auto& kraken = connect(Platform::Kraken);
  int asked = 0;
  kraken.instruments = [&] { return one("XBTUSD" + std::to_string(++asked)); };
  const std::string first = R"([{"symbol":"XBTUSD1","base":"BTC","quote":"USD","kind":"spot","platform":"kraken"}])";
  EXPECT_EQ(call("list_instruments", R"({"platform":"kraken"})"), Result<std::string>(first));
  clock_->advance_ms(3'599'999);
  EXPECT_EQ(call("list_instruments", R"({"platform":"kraken"})"), Result<std::string>(first));
  EXPECT_EQ(asked, 1);
  clock_->advance_ms(1);  // an hour old: stale
  auto r = call("list_instruments", R"({"platform":"kraken"})");
  EXPECT_NE(r->find("XBTUSD2"), std::string::npos) << *r;

  // A failed fetch stores nothing, so the next call asks again at once.
  clock_->advance_ms(3'600'000);
  kraken.instruments = []() -> Result<std::vector<broker::Instrument>> { return fail("Kraken HTTP 503"); };
  EXPECT_EQ(call("list_instruments", R"({"platform":"kraken"})"), Result<std::string>(fail("Kraken HTTP 503")));
  kraken.instruments = [&] { return one("LATE"); };
  EXPECT_NE(call("list_instruments", R"({"platform":"kraken"})")->find("LATE"), std::string::npos);

  EXPECT_EQ(call("list_instruments", R"({"platform":"Kraken"})"), Result<std::string>(fail("Unknown platform: Kraken")));
  EXPECT_EQ(call("list_instruments", R"({"platform":"okx"})"), Result<std::string>(fail("missing credentials for okx_api_key")));
}

TEST_F(InstrumentsTest, AggregatedSkipsFailingVenues) {
  connect(Platform::Coinbase).instruments = []() -> Result<std::vector<broker::Instrument>> { return fail("no"); };
  connect(Platform::Okx).instruments = [] { return one("BTC-USDT"); };
  connect(Platform::Bitstamp);  // keeps the default: an empty list, cached like any other
  EXPECT_EQ(call("aggregated_instruments"),
            Result<std::string>(R"([{"symbol":"BTC-USDT","base":"BTC","quote":"USD","kind":"spot","platform":"okx"}])"));
  call("aggregated_instruments");
  EXPECT_EQ(fake(Platform::Coinbase).calls().size(), 2u);
  EXPECT_EQ(fake(Platform::Okx).calls().size(), 1u);
  EXPECT_EQ(fake(Platform::Bitstamp).calls().size(), 1u);
}

TEST_F(InstrumentsTest, MarketsOfAnyConnectedVenue) {
  auto& kalshi = connect(Platform::Kalshi);
  std::vector<std::string> seen;
  kalshi.markets = [&](const broker::MarketFilter& f) {
    seen.push_back(f.category.value_or("-") + "/" + (f.limit ? std::to_string(*f.limit) : "-"));
    broker::PredictionMarket m;
    m.id = "KX";
    m.title = "t";
    m.status = "open";
    return std::vector<broker::PredictionMarket>{m};
  };
  // Switched off in the settings, but its credentials are there: it still answers.
  settings([](app::AppSettings& s) { s.exchanges_enabled["kalshi"] = false; });
  const Result<std::string> want(R"([{"id":"KX","title":"t","status":"open","platform":"kalshi"}])");
  EXPECT_EQ(call("list_markets", R"({"platform":"kalshi"})"), want);
  EXPECT_EQ(call("list_markets", R"({"platform":"kalshi","filter":null})"), want);
  EXPECT_EQ(call("list_markets", R"({"platform":"kalshi","filter":{"category":"Crypto","limit":5}})"), want);
  EXPECT_EQ(seen, (std::vector<std::string>{"-/-", "-/-", "Crypto/5"}));
  EXPECT_EQ(call("list_markets", R"({"platform":"okx"})"), Result<std::string>(fail("missing credentials for okx_api_key")));
  EXPECT_EQ(call("list_markets", R"({"platform":"Kalshi"})"), Result<std::string>(fail("Unknown platform: Kalshi")));
  connect(Platform::Okx);
  EXPECT_EQ(call("list_markets", R"({"platform":"okx"})"), Result<std::string>("[]"));  // no listing of its own
}

}  // namespace
}  // namespace crest
