#pragma once
// Exchange sign-in records, the provider table and the token store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/host.h"
#include "net/endpoints.h"
#include "util/result.h"

namespace crest::exchange_oauth {

// A token endpoint's (or the relay's) answer.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The tokens kept for one exchange in its "{}_oauth" entry. Never refreshed; expires_at is not checked.
struct TokenSet {
  std::string access_token;
  std::optional<std::string> refresh_token;  // written as null when none
  std::uint64_t expires_at = 0;              // Unix seconds
  std::string scopes;                        // space-separated

  bool operator==(const TokenSet&) const = default;
};

struct OAuthProvider {
  std::string id;
  std::string authorize_url;
  std::string token_url;
  std::string scopes;
  std::string client_id;  // empty: not configured
  bool via_relay = false;
};

// Deployment configuration read from the endpoints (empty in production until the values are known):
//   "<id>_oauth"            origin of the provider's sign-in service (default: the real one)
//   "<id>_oauth_client_id"  the application's client id at the provider
//   "oauth_relay"           base of the token relay; the only way to point it at plain loopback http
inline constexpr std::string_view kDefaultRelayBase = "https://cloud.zorve.app";

// "coinbase" and "gemini"; anything else: "OAuth connect is not supported for '{}'".
Result<OAuthProvider> find_oauth_provider(std::string_view id, const net::Endpoints& endpoints = {});

// The relay base without trailing "/": the injected one, else the trimmed `cloud_server_url`, else the
// built-in default. A configured address that is not https is refused.
Result<std::string> oauth_server_base(const app::AppHandle& app);

// The token answer as a token set; a refusal or an answer without a token fails (nothing to store).
Result<TokenSet> parse_token_response(const TokenResponse& response, std::string_view requested_scopes);

Result<TokenResponse> read_token_response(std::string_view body);
std::string token_set_json(const TokenSet& tokens);  // compact, all four keys
Result<TokenSet> read_token_set(std::string_view text);

std::string oauth_entry_name(std::string_view id);  // "{}_oauth"
Status store_oauth_tokens(std::string_view id, const TokenSet& tokens);
// None when nothing is stored; a damaged entry gives the reader's error.
Result<std::optional<TokenSet>> load_oauth_tokens(std::string_view id);

}  // namespace crest::exchange_oauth
