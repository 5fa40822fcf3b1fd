#pragma once
// Venue identifiers and the small tables hung on them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"

namespace crest::broker {

// Identifier order matters: every venue list is produced in it and the default venue depends on it.
enum class Platform : std::uint8_t {
  SfoxStaging,
  SfoxProd,
  Coinbase,
  Kraken,
  Cryptocom,
  Okx,
  Binance,
  Bitget,
  Bitfinex,
  Bitstamp,
  Kalshi,
};

inline constexpr std::array<Platform, 11> kAllPlatforms = {
    Platform::SfoxStaging, Platform::SfoxProd, Platform::Coinbase, Platform::Kraken,
    Platform::Cryptocom,   Platform::Okx,      Platform::Binance,  Platform::Bitget,
    Platform::Bitfinex,    Platform::Bitstamp, Platform::Kalshi,
};

// "sfox_staging", "sfox_prod", "coinbase", ...
std::string_view platform_name(Platform p);

// Exact, case-sensitive comparison of the whole text; no venue for anything else.
std::optional<Platform> parse_platform(std::string_view text);

std::vector<std::string> platform_names(const std::vector<Platform>& platforms);

// The venue's symbol of the asset quoted in dollars (or its dollar stablecoin); none at kalshi.
std::optional<std::string> venue_usd_symbol(std::string_view asset, Platform venue);

// The credential entries that must all exist for the venue to count as configured, in check order.
// Coinbase: a stored "coinbase_oauth" stands in for both of its entries.
const std::vector<std::string>& required_credentials(Platform venue);

inline constexpr std::string_view kCoinbaseOAuthEntry = "coinbase_oauth";

// Reads the credential store afresh on every call; never fails (a store failure reads as "not stored").
bool is_platform_enabled(const app::AppSettings& settings, Platform venue);
std::vector<Platform> enabled_platforms(const app::AppSettings& settings);
// The first enabled venue other than sfox_staging, else sfox_staging when it is enabled.
std::optional<Platform> first_enabled_platform(const app::AppSettings& settings);
// The same choice among venues already known to be enabled, in their order.
std::optional<Platform> first_enabled_platform(const std::vector<Platform>& enabled);

}  // namespace crest::broker
