#pragma once
// Exchange sign-in: authorization code with PKCE (S256) through the default browser and a one-shot
// loopback listener, then the token exchange at the provider or through the relay.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/host.h"
#include "exchange_oauth/tokens.h"
#include "util/result.h"

namespace crest::exchange_oauth {

// RFC 3986's unreserved characters.
inline constexpr std::string_view kPkceAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// `count` characters drawn uniformly from the alphabet with the system's secure random source.
Result<std::string> random_pkce_string(std::size_t count);
// base64url without padding of SHA-256(verifier).
std::string code_challenge(std::string_view verifier);
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

// "+" is a blank, "%XX" its byte, any other "%" stays; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);
// Splits at the first "=" and decodes both sides; none without "=".
std::optional<std::pair<std::string, std::string>> split_query_pair(std::string_view piece);

std::string oauth_result_page(bool success);

// Opens the URL in the default browser without waiting; a launch failure is printed with the URL.
using BrowserLauncher = std::function<void(const std::string& url)>;
void open_browser(const std::string& url);
// Tests follow the authorization address themselves; an empty launcher restores open_browser.
void set_browser_launcher(BrowserLauncher launcher);

struct ConnectOptions {
  std::chrono::milliseconds wait{std::chrono::minutes(5)};          // for the browser's redirect
  std::chrono::milliseconds exchange_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};  // per redirect connection
  BrowserLauncher launcher;  // empty: the process-wide one
};

// Serves the listener until a request on "/" carries a `state`: a matching one gives the code (or the
// provider's refusal), a different one fails. Other requests get the failure page and are passed over.
// The listener is closed when this ends, also after `wait` ran out.
boost::asio::awaitable<Result<std::string>> serve_oauth_redirect(boost::asio::ip::tcp::acceptor listener,
                                                                 std::string expected_state,
                                                                 std::chrono::milliseconds wait,
                                                                 std::chrono::milliseconds read_timeout);

// The whole sign-in; on success the token set is stored under "{id}_oauth" and the sync flag raised.
boost::asio::awaitable<Status> oauth_connect(app::AppHandle app, std::string provider_id, ConnectOptions options = {});

}  // namespace crest::exchange_oauth
