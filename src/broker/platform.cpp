#include "broker/platform.h"

#include "app/credentials.h"
#include "broker/text_case.h"

namespace crest::broker {

namespace {

constexpr std::array<std::string_view, 11> kNames = {
    "sfox_staging", "sfox_prod", "coinbase", "kraken",   "cryptocom", "okx",
    "binance",      "bitget",    "bitfinex", "bitstamp", "kalshi",
};

}  // namespace

std::string_view platform_name(Platform p) { return kNames[static_cast<std::size_t>(p)]; }

std::optional<Platform> parse_platform(std::string_view text) {
  for (auto p : kAllPlatforms)
    if (platform_name(p) == text) return p;
  return std::nullopt;
}

std::vector<std::string> platform_names(const std::vector<Platform>& platforms) {
  std::vector<std::string> out;
  out.reserve(platforms.size());
  for (auto p : platforms) out.emplace_back(platform_name(p));
  return out;
}

std::optional<std::string> venue_usd_symbol(std::string_view asset, Platform venue) {
  std::string lower = unicode_lower(asset);
  std::string upper = unicode_upper(asset);
  std::string normalised = lower == "xbt" ? std::string("BTC") : upper;
  switch (venue) {
    case Platform::SfoxStaging:
    case Platform::SfoxProd: return lower + "usd";
    case Platform::Coinbase: return upper + "-USD";
    case Platform::Kraken: return (lower == "btc" ? std::string("XBT") : upper) + "USD";
    case Platform::Cryptocom: return upper + "_USDT";
    case Platform::Okx: return normalised + "-USDT";
    case Platform::Binance:
    case Platform::Bitget: return normalised + "USDT";
    case Platform::Bitfinex: return "t" + normalised + "USD";
    case Platform::Bitstamp: return (lower == "xbt" ? std::string("btc") : lower) + "usd";
    case Platform::Kalshi: return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<std::string>& required_credentials(Platform venue) {
  static const std::array<std::vector<std::string>, 11> table = {{
      {"sfox_staging"},
      {"sfox_prod"},
      {"coinbase_api_key", "coinbase_private_key"},
      {"kraken_api_key", "kraken_private_key"},
      {"cryptocom_api_key", "cryptocom_secret_key"},
      {"okx_api_key", "okx_secret_key", "okx_passphrase"},
      {"binance_api_key", "binance_secret_key"},
      {"bitget_api_key", "bitget_secret_key", "bitget_passphrase"},
      {"bitfinex_api_key", "bitfinex_secret_key"},
      {"bitstamp_api_key", "bitstamp_secret_key"},
      {"kalshi_api_key_id", "kalshi_private_key_pem"},
  }};
  return table[static_cast<std::size_t>(venue)];
}

bool is_platform_enabled(const app::AppSettings& settings, Platform venue) {
  bool signed_in = venue == Platform::Coinbase && app::keychain_has(kCoinbaseOAuthEntry);
  if (!signed_in)
    for (const auto& entry : required_credentials(venue))
      if (!app::keychain_has(entry)) return false;
  auto it = settings.exchanges_enabled.find(std::string(platform_name(venue)));
  return it == settings.exchanges_enabled.end() || it->second;
}

std::vector<Platform> enabled_platforms(const app::AppSettings& settings) {
  std::vector<Platform> out;
  for (auto p : kAllPlatforms)
    if (is_platform_enabled(settings, p)) out.push_back(p);
  return out;
}

std::optional<Platform> first_enabled_platform(const app::AppSettings& settings) {
  return first_enabled_platform(enabled_platforms(settings));
}

std::optional<Platform> first_enabled_platform(const std::vector<Platform>& enabled) {
  for (auto p : enabled)
    if (p != Platform::SfoxStaging) return p;
  if (!enabled.empty()) return enabled.front();
  return std::nullopt;
}

}  // namespace crest::broker
