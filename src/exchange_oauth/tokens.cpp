#include "exchange_oauth/tokens.h"

#include <limits>

#include <boost/url/parse.hpp>

#include "app/credentials.h"
#include "app/settings.h"
#include "app/text.h"
#include "json/codec.h"
#include "util/clock.h"
#include "util/format.h"

namespace crest::json {

template <>
struct Record<exchange_oauth::TokenResponse> {
  using T = exchange_oauth::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static inline const auto fields = std::tuple{
      optional("access_token", &T::access_token), optional("refresh_token", &T::refresh_token),
      optional("expires_in", &T::expires_in),     optional("scope", &T::scope),
      optional("error", &T::error),               optional("error_description", &T::error_description),
  };
};

template <>
struct Record<exchange_oauth::TokenSet> {
  using T = exchange_oauth::TokenSet;
  static constexpr std::string_view name = "TokenSet";
  static inline const auto fields = std::tuple{
      required("access_token", &T::access_token),
      optional("refresh_token", &T::refresh_token).write_null(),
      required("expires_at", &T::expires_at),
      defaulted("scopes", &T::scopes),
  };
};

}  // namespace crest::json

namespace crest::exchange_oauth {

namespace {

constexpr std::string_view kCoinbaseScopes =
    "wallet:accounts:read wallet:trades:read wallet:trades:create offline_access";
constexpr std::string_view kGeminiScopes = "balances:read orders:read orders:create history:read";

// Reader messages quote the text they found; a damaged token entry may hold a token there.
std::string redact_strings(std::string_view msg) {
  std::string out;
  for (std::size_t i = 0; i < msg.size();) {
    if (msg.compare(i, 8, "string \"") == 0) {
      out += "a string";
      std::size_t j = i + 8;
      while (j < msg.size() && msg[j] != '"') j += msg[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    out += msg[i++];
  }
  return out;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<OAuthProvider> find_oauth_provider(std::string_view id, const net::Endpoints& endpoints) {
  auto client_id = [&](std::string_view pid) { return endpoints.url(util::format("{}_oauth_client_id", pid), ""); };
  if (id == "coinbase") {
    auto origin = strip_trailing_slashes(endpoints.url("coinbase_oauth", "https://login.coinbase.com"));
    return OAuthProvider{"coinbase", origin + "/oauth2/auth", origin + "/oauth2/token", std::string(kCoinbaseScopes),
                         client_id(id), true};
  }
  if (id == "gemini") {
    auto origin = strip_trailing_slashes(endpoints.url("gemini_oauth", "https://exchange.gemini.com"));
    return OAuthProvider{"gemini", origin + "/auth", origin + "/auth/token", std::string(kGeminiScopes),
                         client_id(id), false};
  }
  return fail(util::format("OAuth connect is not supported for '{}'", id));
}

Result<std::string> oauth_server_base(const app::AppHandle& app) {
  if (auto it = app->endpoints().urls.find("oauth_relay"); it != app->endpoints().urls.end())
    return strip_trailing_slashes(it->second);
  auto settings = app::load_settings(app);
  auto base = strip_trailing_slashes(app::trim_unicode(settings.cloud_server_url));
  if (base.empty()) return std::string(kDefaultRelayBase);
  // The relay receives the authorization code and the PKCE verifier: never over plain http.
  auto url = boost::urls::parse_absolute_uri(base);
  if (!url || url->scheme_id() != boost::urls::scheme::https || url->host().empty())
    return fail(util::format("the OAuth relay address must be an https URL: {}", base));
  return base;
}

Result<TokenSet> parse_token_response(const TokenResponse& response, std::string_view requested_scopes) {
  if (response.error)
    return fail(util::format("token endpoint error: {} {}", *response.error, response.error_description.value_or("")));
  if (!response.access_token) return fail("no access_token in token response");
  std::uint64_t lifetime = response.expires_in.value_or(3600);
  auto now = static_cast<std::uint64_t>(util::now_ms() / 1000);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  TokenSet out;
  out.access_token = *response.access_token;
  out.refresh_token = response.refresh_token;
  out.expires_at = lifetime > kMax - now ? kMax : now + lifetime;
  out.scopes = response.scope ? *response.scope : std::string(requested_scopes);
  return out;
}

Result<TokenResponse> read_token_response(std::string_view body) { return json::from_text<TokenResponse>(body); }

std::string token_set_json(const TokenSet& tokens) { return json::to_compact(tokens); }

Result<TokenSet> read_token_set(std::string_view text) { return json::from_text<TokenSet>(text); }

std::string oauth_entry_name(std::string_view id) { return util::format("{}_oauth", id); }

Status store_oauth_tokens(std::string_view id, const TokenSet& tokens) {
  return app::keychain_set(oauth_entry_name(id), token_set_json(tokens));
}

Result<std::optional<TokenSet>> load_oauth_tokens(std::string_view id) {
  auto stored = app::keychain_get(oauth_entry_name(id));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::optional<TokenSet>{};
  auto tokens = read_token_set(**stored);
  if (!tokens) return fail(redact_strings(tokens.error()));
  return std::optional<TokenSet>(std::move(*tokens));
}

}  // namespace crest::exchange_oauth
