#pragma once
// The pairing token (the bridge's only credential) and the bearer check every route applies.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "app/host.h"
#include "bridge/http.h"
#include "util/result.h"

namespace crest::bridge {

inline constexpr std::string_view kTokenEntry = "mobile_bridge_token";

// 32 random bytes as unpadded base64url (43 characters), stored in the credential store.
Result<std::string> rotate_pairing_token();

// True only for "Bearer " + the stored token exactly; no stored or an empty token refuses everyone.
// The store is read at every call.
bool check_bridge_auth(const boost::beast::http::fields& headers);
// The same test for a token presented on its own (the live stream's query parameter).
bool token_authorises(std::string_view presented);
// Raised after each new token is stored: a check begun under an older value no longer counts.
std::uint64_t token_epoch();
// Whether the request's header check passed and no new token was stored since it began.
bool request_authorised(const Request& req);

// {"ip","port","token","enabled","listening","bridge_error"}; makes a token when none is stored. A store
// read error fails the call rather than replacing the token a paired device holds.
Result<std::string> pairing_info_json(const app::AppHandle& app);

}  // namespace crest::bridge
