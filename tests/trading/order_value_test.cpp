#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_broker.h"
#include "support/run.h"
#include "trading/order_value.h"

namespace crest {
namespace {

using broker::Platform;

TEST(OrderValueUsd, Table) {
  struct Case {
    const char* what;
    Platform venue;
    const char* side;
    const char* pair;
    double qty;
    std::optional<double> price;
    std::optional<double> usd;  // none: unknown
    std::vector<std::string> reads;
    bool may_read = true;
  };
  // Tickers: BTC at 60000 (bid 59990), ETH-BTC at 0.05, EUR at 1.1; anything else is down.
  const std::vector<Case> cases = {
      {"ETH-BTC under a dollar cap is worth BTC in dollars", Platform::Coinbase, "buy", "ETH-BTC", 100, 0.05, 300000,
       {"BTC-USD"}},
      {"the pair written without a separator", Platform::Binance, "buy", "ethbtc", 100, 0.05, 300000, {"BTCUSDT"}},
      {"limit sell below the market fills at the bid", Platform::Coinbase, "sell", "BTC-USD", 10, 1, 599900,
       {"BTC-USD"}},
      {"limit sell above the bid at its price", Platform::Coinbase, "sell", "BTC-USD", 1, 70000, 70000, {"BTC-USD"}},
      {"market sell at the bid", Platform::Okx, "SELL", "BTC-USDT", 2, std::nullopt, 119980, {"BTC-USDT"}},
      {"market buy at the ask", Platform::Okx, "buy", "BTC-USDT", 2, std::nullopt, 120000, {"BTC-USDT"}},
      {"USDT quote needs no read", Platform::Okx, "buy", "SOL-USDT", 3, 100, 300, {}},
      {"USDC quote needs no read", Platform::Coinbase, "buy", "SOLUSDC", 3, 100, 300, {}},
      {"other dollar stablecoins", Platform::Binance, "buy", "BTCFDUSD", 1, 50, 50, {}},
      {"euro quote through the venue's dollar pair", Platform::Kraken, "buy", "XBT/EUR", 1, 100, 110, {"EURUSD"}},
      {"dollar price of the quote unknown", Platform::Coinbase, "buy", "ETH-SOL", 1, 5, std::nullopt, {"SOL-USD"}},
      {"quote not told by the pair", Platform::Coinbase, "buy", "ETHXYZ", 1, 5, std::nullopt, {}},
      {"pair ticker down", Platform::Coinbase, "sell", "DOGE-USD", 1, 5, std::nullopt, {"DOGE-USD"}},
      {"a price that is no price", Platform::Coinbase, "buy", "BTC-USD", 1, 0, std::nullopt, {}},
      {"prediction contracts are in dollars", Platform::Kalshi, "buy", "KXBTC-26DEC31-B60000", 10, 0.4, 4, {}},
      {"nothing may be read: a dollar buy", Platform::Coinbase, "buy", "BTC-USD", 2, 10, 20, {}, false},
      {"nothing may be read: a sell at its price", Platform::Coinbase, "sell", "BTC-USD", 2, 10, 20, {}, false},
      {"nothing may be read: no conversion", Platform::Coinbase, "buy", "ETH-BTC", 1, 0.05, std::nullopt, {}, false},
      {"nothing may be read: no price", Platform::Coinbase, "buy", "BTC-USD", 1, std::nullopt, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeBroker venue;
    std::vector<std::string> reads;
    venue.ticker = [&](const std::string& pair) -> Result<broker::Ticker> {
      reads.push_back(pair);
      if (pair == "BTC-USD" || pair == "BTCUSDT" || pair == "BTC-USDT")
        return broker::Ticker{.pair = pair, .ask = 60000, .bid = 59990, .last = 60000};
      if (pair == "EURUSD") return broker::Ticker{.pair = pair, .ask = 1.1, .bid = 1.09, .last = 1.1};
      return fail("ticker down");
    };
    trading::OrderToValue order{c.side, c.pair, c.qty, c.price};
    auto v = test::run(trading::order_value_usd(c.may_read ? &venue : nullptr, c.venue, order));
    if (c.usd) {
      ASSERT_TRUE(v.usd) << v.why_unknown;
      EXPECT_NEAR(*v.usd, *c.usd, 1e-6);
    } else {
      EXPECT_FALSE(v.usd) << *v.usd;
      EXPECT_FALSE(v.why_unknown.empty());
    }
    EXPECT_EQ(reads, c.reads);
  }
}

TEST(QuoteCurrency, Forms) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"ETH-BTC", "BTC"}, {"eth/btc", "BTC"},      {"ETH_USDT", "USDT"}, {"BTC-USDT-SWAP", "USDT"},
      {"btcusd", "USD"},  {"BTCUSDT", "USDT"},     {"tBTCUSD", "USD"},   {"XXBTZEUR", "EUR"},
      {"ETHXYZ", std::nullopt}, {"-USD", std::nullopt}, {"BTC-", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [pair, quote] : cases) EXPECT_EQ(trading::quote_currency(pair), quote) << pair;
}

}  // namespace
}  // namespace crest
