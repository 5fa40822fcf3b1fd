#pragma once
// The adapter factory: the only way the rest of the core obtains a Broker.
//
// Plugging in a venue adapter (one row per venue in the table of factory.cpp):
//   1. In src/broker/<venue>.h declare the constructor with the VenueCtor signature, e.g.
//        Result<BrokerPtr> new_okx_broker(const std::vector<std::string>& entries, const VenueContext& ctx);
//   2. In factory.cpp add `#include "broker/<venue>.h"` to the venue include block and put the
//      constructor's name in place of `nullptr` in the venue's row (Coinbase: the API-key constructor
//      in place of the first `nullptr`, the sign-in constructor in place of the second). Nothing else changes.
// `entries` are the stored texts, unchanged, in the row's order:
//   sfox_staging / sfox_prod  {token, "staging" | "production"}   (one constructor for both)
//   coinbase (keys)           {api key name, private key}
//   coinbase (sign-in)        {access token}                      (the row's second constructor)
//   kraken, cryptocom, binance, bitfinex, bitstamp  {key, secret}
//   okx                       {key, secret, passphrase, environment}  ("demo" when not stored)
//   bitget                    {key, secret, passphrase}
//   kalshi                    {key id, private key PEM, environment}  ("demo" when not stored)
// A constructor returns its own error text; the factory wraps it as "adapter build failed: {}".
// Endpoints: ctx.url(default) gives the venue's base URL, injected under the venue's text ("okx",
// "sfox_prod", ...); further hosts of a venue go under "<venue>.<name>" via ctx.url_of. Build the
// HTTP client with ctx.http_options(timeout) so an injected test CA is trusted.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.h"
#include "broker/broker.h"
#include "broker/platform.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "util/result.h"

namespace crest::broker {

struct VenueContext {
  const net::Endpoints& endpoints;
  Platform platform;

  // The venue's main base URL: the injected one under the venue's text, else `fallback`.
  std::string url(std::string_view fallback) const;
  // A further host of the venue, injected under "<venue>.<name>".
  std::string url_of(std::string_view name, std::string_view fallback) const;
  net::HttpClientOptions http_options(std::chrono::milliseconds timeout) const;
};

using VenueCtor = Result<BrokerPtr> (*)(const std::vector<std::string>& entries, const VenueContext& ctx);

// Why no adapter was built; text() is what callers pass on.
struct AdapterError {
  enum class Kind { MissingCredentials, UnknownPlatform, BuildFailed };
  Kind kind;
  std::string value;  // the entry name, the venue text, or the cause

  static AdapterError missing(std::string entry) { return {Kind::MissingCredentials, std::move(entry)}; }
  static AdapterError unknown(std::string venue) { return {Kind::UnknownPlatform, std::move(venue)}; }
  static AdapterError failed(std::string cause) { return {Kind::BuildFailed, std::move(cause)}; }
  // "missing credentials for {}", "unknown platform: {}", "adapter build failed: {}"
  std::string text() const;
};

// A required entry as stored (no trimming): absent -> MissingCredentials, store failure -> BuildFailed.
std::expected<std::string, AdapterError> read_credential(std::string_view name);

// Reads the venue's entries afresh and builds a new adapter; errors are AdapterError texts.
Result<BrokerPtr> build_adapter(const app::AppHandle& app, Platform venue);
// The same from a venue text; a text naming no venue gives "unknown platform: {}".
Result<BrokerPtr> build_adapter(const app::AppHandle& app, std::string_view venue);
std::expected<BrokerPtr, AdapterError> build_adapter_detailed(const app::AppHandle& app, Platform venue);

// Builds from entries the caller read itself (the connection test): Coinbase in API-key mode,
// sFOX with its environment taken from the venue. A constructor error is returned unwrapped.
Result<BrokerPtr> construct_adapter(Platform venue, std::vector<std::string> entries, const net::Endpoints& endpoints);

// The venue's own checks of an order's side and type (and a limit's price; Kalshi's contract count), with
// its texts, as its submit_order runs them first; success for a venue without such checks. Reads nothing.
Status check_venue_order(Platform venue, const OrderParams& params);

// Tests: puts constructors in place of the venue's own (both nullptr: the venue's own again).
void override_venue_constructors(Platform venue, VenueCtor ctor, VenueCtor oauth_ctor = nullptr);

}  // namespace crest::broker
