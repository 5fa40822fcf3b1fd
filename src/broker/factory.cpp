#include "broker/factory.h"

#include <array>
#include <mutex>

#include "app/credentials.h"
#include "exchange_oauth/tokens.h"
#include "util/format.h"

// Venue adapters: one include per venue (see factory.h).
#include "broker/binance.h"
#include "broker/bitfinex.h"
#include "broker/bitget.h"
#include "broker/bitstamp.h"
#include "broker/coinbase.h"
#include "broker/cryptocom.h"
#include "broker/kalshi.h"
#include "broker/kraken.h"
#include "broker/okx.h"
#include "broker/sfox.h"

namespace crest::broker {

namespace {

using OrderCheck = Status (*)(const OrderParams& params);

// A venue's own order check as an OrderCheck.
template <auto Check>
Status order_check(const OrderParams& params) {
  auto kind = Check(params);
  if (!kind) return fail(std::move(kind.error()));
  return {};
}

struct VenueRow {
  Platform platform;
  std::string_view adapter;           // named when the adapter is not built in
  std::vector<std::string> entries;   // required, read in this order
  std::string_view environment_entry;  // optional, "demo" when not stored
  std::string_view fixed_environment;  // sFOX: from the venue value alone
  OrderCheck order_check;              // the side and type checks its submit_order runs first; none for sFOX
  VenueCtor ctor;
  VenueCtor oauth_ctor = nullptr;  // Coinbase sign-in
};

const std::vector<VenueRow>& venue_table() {
  static const std::vector<VenueRow> rows = {
      {Platform::SfoxStaging, "sFOX", {"sfox_staging"}, "", "staging", nullptr, new_sfox_broker},
      {Platform::SfoxProd, "sFOX", {"sfox_prod"}, "", "production", nullptr, new_sfox_broker},
      {Platform::Coinbase, "Coinbase", {"coinbase_api_key", "coinbase_private_key"}, "", "", order_check<coinbase_order_kind>, new_coinbase_key_broker, new_coinbase_oauth_broker},
      {Platform::Kraken, "Kraken", {"kraken_api_key", "kraken_private_key"}, "", "", order_check<kraken_order_kind>, kraken::new_key_secret_broker},
      {Platform::Cryptocom, "Crypto.com", {"cryptocom_api_key", "cryptocom_secret_key"}, "", "", order_check<cryptocom_order_kind>, cryptocom::new_key_secret_broker},
      {Platform::Okx, "OKX", {"okx_api_key", "okx_secret_key", "okx_passphrase"}, "okx_environment", "", order_check<okx_order_kind>, new_okx_broker},
      {Platform::Binance, "Binance", {"binance_api_key", "binance_secret_key"}, "", "", order_check<binance_order_kind>, binance::new_key_secret_broker},
      {Platform::Bitget, "Bitget", {"bitget_api_key", "bitget_secret_key", "bitget_passphrase"}, "", "", order_check<bitget_order_kind>, new_bitget_broker},
      {Platform::Bitfinex, "Bitfinex", {"bitfinex_api_key", "bitfinex_secret_key"}, "", "", order_check<bitfinex_order_kind>, new_bitfinex_broker},
      {Platform::Bitstamp, "Bitstamp", {"bitstamp_api_key", "bitstamp_secret_key"}, "", "", order_check<bitstamp_order_kind>, bitstamp::new_key_secret_broker},
      {Platform::Kalshi, "Kalshi", {"kalshi_api_key_id", "kalshi_private_key_pem"}, "kalshi_environment", "", order_check<kalshi_order_kind>, new_kalshi_broker},
  };
  return rows;
}

std::mutex g_override_mu;
std::array<std::pair<VenueCtor, VenueCtor>, kAllPlatforms.size()> g_overrides{};

// The venue's row, with any constructors a test put in place.
VenueRow row_of(Platform p) {
  VenueRow row = venue_table()[static_cast<std::size_t>(p)];
  std::lock_guard lock(g_override_mu);
  auto [ctor, oauth_ctor] = g_overrides[static_cast<std::size_t>(p)];
  if (ctor || oauth_ctor) {
    row.ctor = ctor;
    row.oauth_ctor = oauth_ctor;
  }
  return row;
}

Result<BrokerPtr> call_ctor(VenueCtor ctor, std::string_view adapter, const std::vector<std::string>& entries,
                            const VenueContext& ctx) {
  if (!ctor) return fail(util::format("the {} adapter is not part of this build", adapter));
  auto built = ctor(entries, ctx);
  if (built && !*built) return fail(util::format("the {} adapter could not be created", adapter));
  return built;
}

std::expected<BrokerPtr, AdapterError> construct(VenueCtor ctor, std::string_view adapter,
                                                 const std::vector<std::string>& entries, const VenueContext& ctx) {
  auto built = call_ctor(ctor, adapter, entries, ctx);
  if (!built) return std::unexpected(AdapterError::failed(std::move(built.error())));
  return std::move(*built);
}

std::expected<std::vector<std::string>, AdapterError> read_entries(const VenueRow& row) {
  std::vector<std::string> values;
  for (const auto& name : row.entries) {
    auto v = read_credential(name);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  if (!row.environment_entry.empty()) {
    auto env = app::keychain_get(row.environment_entry);
    if (!env) return std::unexpected(AdapterError::failed(std::move(env.error())));
    values.push_back(env->value_or("demo"));
  }
  if (!row.fixed_environment.empty()) values.emplace_back(row.fixed_environment);
  return values;
}

bool coinbase_keys_stored() {
  for (const auto& name : venue_table()[static_cast<std::size_t>(Platform::Coinbase)].entries)
    if (!app::keychain_has(name)) return false;
  return true;
}

}  // namespace

Status check_venue_order(Platform venue, const OrderParams& params) {
  auto check = venue_table()[static_cast<std::size_t>(venue)].order_check;
  return check ? check(params) : Status{};
}

void override_venue_constructors(Platform venue, VenueCtor ctor, VenueCtor oauth_ctor) {
  std::lock_guard lock(g_override_mu);
  g_overrides[static_cast<std::size_t>(venue)] = {ctor, oauth_ctor};
}

std::string VenueContext::url(std::string_view fallback) const { return endpoints.url(platform_name(platform), fallback); }

std::string VenueContext::url_of(std::string_view name, std::string_view fallback) const {
  return endpoints.url(util::format("{}.{}", platform_name(platform), name), fallback);
}

net::HttpClientOptions VenueContext::http_options(std::chrono::milliseconds timeout) const {
  net::HttpClientOptions o;
  o.timeout = timeout;
  o.extra_ca_pem = endpoints.extra_ca_pem;
  return o;
}

std::string AdapterError::text() const {
  switch (kind) {
    case Kind::MissingCredentials: return util::format("missing credentials for {}", value);
    case Kind::UnknownPlatform: return util::format("unknown platform: {}", value);
    case Kind::BuildFailed: break;
  }
  return util::format("adapter build failed: {}", value);
}

std::expected<std::string, AdapterError> read_credential(std::string_view name) {
  auto v = app::keychain_get(name);
  if (!v) return std::unexpected(AdapterError::failed(std::move(v.error())));
  if (!*v) return std::unexpected(AdapterError::missing(std::string(name)));
  return std::move(**v);
}

std::expected<BrokerPtr, AdapterError> build_adapter_detailed(const app::AppHandle& app, Platform venue) {
  const VenueRow row = row_of(venue);
  VenueContext ctx{app->endpoints(), venue};

  if (venue == Platform::Coinbase && app::keychain_has(kCoinbaseOAuthEntry)) {
    auto tokens = exchange_oauth::load_oauth_tokens("coinbase");
    if (tokens && *tokens) return construct(row.oauth_ctor, "Coinbase sign-in", {(*tokens)->access_token}, ctx);
    if (tokens) return std::unexpected(AdapterError::missing(std::string(kCoinbaseOAuthEntry)));
    // A damaged token set must not lock out API keys stored for the same account.
    if (!coinbase_keys_stored())
      return std::unexpected(AdapterError::failed(
          util::format("stored Coinbase sign-in is unreadable ({}); connect again or disconnect", tokens.error())));
  }

  auto entries = read_entries(row);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return construct(row.ctor, row.adapter, *entries, ctx);
}

Result<BrokerPtr> build_adapter(const app::AppHandle& app, Platform venue) {
  auto built = build_adapter_detailed(app, venue);
  if (!built) return fail(built.error().text());
  return std::move(*built);
}

Result<BrokerPtr> build_adapter(const app::AppHandle& app, std::string_view venue) {
  auto p = parse_platform(venue);
  if (!p) return fail(AdapterError::unknown(std::string(venue)).text());
  return build_adapter(app, *p);
}

Result<BrokerPtr> construct_adapter(Platform venue, std::vector<std::string> entries, const net::Endpoints& endpoints) {
  const VenueRow row = row_of(venue);
  if (!row.fixed_environment.empty()) entries.emplace_back(row.fixed_environment);
  return call_ctor(row.ctor, row.adapter, entries, VenueContext{endpoints, venue});
}

}  // namespace crest::broker
