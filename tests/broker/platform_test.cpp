#include <gtest/gtest.h>

#include "app/credentials.h"
#include "broker/platform.h"
#include "support/fake_credentials.h"

namespace crest::broker {
namespace {

TEST(Platform, NamesRoundTripInIdentifierOrder) {
  std::vector<std::string> expected = {"sfox_staging", "sfox_prod", "coinbase", "kraken",   "cryptocom", "okx",
                                       "binance",      "bitget",    "bitfinex", "bitstamp", "kalshi"};
  ASSERT_EQ(kAllPlatforms.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kAllPlatforms[i]), i);
    EXPECT_EQ(platform_name(kAllPlatforms[i]), expected[i]);
    EXPECT_EQ(parse_platform(expected[i]), kAllPlatforms[i]);
  }
  EXPECT_EQ(platform_names({Platform::Kraken, Platform::SfoxStaging}),
            (std::vector<std::string>{"kraken", "sfox_staging"}));
}

TEST(Platform, ParseIsExact) {
  for (const char* text : {"OKX", "okx ", " okx", "", "sfox", "Kraken", "sfox_prod\n"})
    EXPECT_EQ(parse_platform(text), std::nullopt) << '"' << text << '"';
}

TEST(Platform, UsdSymbols) {
  struct Case {
    const char* asset;
    Platform venue;
    std::optional<std::string> symbol;
  } cases[] = {
      {"btc", Platform::Kraken, "XBTUSD"},        {"eth", Platform::Kraken, "ETHUSD"},
      {"xbt", Platform::Okx, "BTC-USDT"},         {"xbt", Platform::Bitstamp, "btcusd"},
      {"xbt", Platform::Coinbase, "XBT-USD"},     {"Sol", Platform::Bitfinex, "tSOLUSD"},
      {"ETH", Platform::SfoxProd, "ethusd"},      {"BTC", Platform::Cryptocom, "BTC_USDT"},
      {"XBT", Platform::Binance, "BTCUSDT"},      {"sol", Platform::Bitget, "SOLUSDT"},
      {"BTC", Platform::Kalshi, std::nullopt},    {"straße", Platform::Coinbase, "STRASSE-USD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(venue_usd_symbol(c.asset, c.venue), c.symbol) << c.asset << " at " << platform_name(c.venue);
}

class EnabledTest : public ::testing::Test {
 protected:
  void store(std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(app::keychain_set(n, "x"));
  }
  test::ScopedFakeCredentials creds_;
  app::AppSettings settings_ = app::default_settings();
};

TEST_F(EnabledTest, NothingStoredNothingEnabled) {
  EXPECT_TRUE(enabled_platforms(settings_).empty());
  EXPECT_EQ(first_enabled_platform(settings_), std::nullopt);
}

TEST_F(EnabledTest, RequiredEntries) {
  store({"coinbase_api_key", "okx_api_key", "okx_secret_key", "kraken_api_key", "kraken_private_key"});
  // Coinbase lacks its private key, OKX its passphrase.
  EXPECT_EQ(enabled_platforms(settings_), std::vector<Platform>{Platform::Kraken});
  store({"okx_passphrase"});  // the environment entry is never required
  EXPECT_EQ(enabled_platforms(settings_), (std::vector<Platform>{Platform::Kraken, Platform::Okx}));
}

TEST_F(EnabledTest, CoinbaseSignInStandsInForKeys) {
  store({"coinbase_oauth"});
  EXPECT_EQ(enabled_platforms(settings_), std::vector<Platform>{Platform::Coinbase});
}

TEST_F(EnabledTest, StoreFailureCountsAsNotStored) {
  store({"kraken_api_key", "kraken_private_key"});
  creds_->fail_on("kraken_private_key", "locked");
  EXPECT_TRUE(enabled_platforms(settings_).empty());
}

TEST_F(EnabledTest, SwitchedOffByExactKeyOnly) {
  store({"kraken_api_key", "kraken_private_key"});
  settings_.exchanges_enabled = {{"kraken", false}};
  EXPECT_TRUE(enabled_platforms(settings_).empty());
  settings_.exchanges_enabled = {{"Kraken", false}, {"okx", true}};
  EXPECT_EQ(enabled_platforms(settings_), std::vector<Platform>{Platform::Kraken});  // okx: true is not enough
}

TEST_F(EnabledTest, FirstEnabledPrefersAnythingOverStaging) {
  struct Case {
    std::vector<const char*> entries;
    std::optional<Platform> first;
  } cases[] = {
      {{"sfox_staging"}, Platform::SfoxStaging},
      {{"sfox_staging", "bitstamp_api_key", "bitstamp_secret_key"}, Platform::Bitstamp},
      {{"sfox_prod", "kraken_api_key", "kraken_private_key"}, Platform::SfoxProd},
  };
  for (const auto& c : cases) {
    test::ScopedFakeCredentials fresh;
    for (const char* n : c.entries) ASSERT_TRUE(app::keychain_set(n, "x"));
    EXPECT_EQ(first_enabled_platform(settings_), c.first) << c.entries.size();
  }
}

}  // namespace
}  // namespace crest::broker
