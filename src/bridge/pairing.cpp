#include "bridge/pairing.h"

#include <atomic>

#include <boost/beast/http/field.hpp>

#include "app/credentials.h"
#include "app/settings.h"
#include "bridge/counters.h"
#include "bridge/mdns.h"
#include "crypto/crypto.h"
#include "json/codec.h"
#include "net/local_address.h"

namespace crest::bridge {

namespace {

std::atomic<std::uint64_t> g_token_epoch{0};

// Empty when there is no usable token: nobody passes then.
std::string stored_token() {
  auto t = app::keychain_get(kTokenEntry);
  if (!t || !*t) return {};
  return std::move(**t);
}

}  // namespace

Result<std::string> rotate_pairing_token() {
  auto bytes = crypto::random_bytes(32);
  if (!bytes) return fail(std::move(bytes.error()));
  auto token = crypto::base64url_nopad(*bytes);
  if (auto st = app::keychain_set(kTokenEntry, token); !st) return fail(std::move(st.error()));
  ++g_token_epoch;  // after the write: a check that read the old token began before this
  return token;
}

std::uint64_t token_epoch() { return g_token_epoch.load(); }

bool request_authorised(const Request& req) { return req.authorised && req.token_epoch == token_epoch(); }

bool token_authorises(std::string_view presented) {
  auto token = stored_token();
  if (token.empty() || presented.size() != token.size()) return false;
  return crypto::constant_time_equal(presented, token);
}

bool check_bridge_auth(const boost::beast::http::fields& headers) {
  auto it = headers.find(boost::beast::http::field::authorization);
  if (it == headers.end()) return false;
  std::string_view v = it->value();
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  constexpr std::string_view kPrefix = "Bearer ";
  if (!v.starts_with(kPrefix)) return false;
  return token_authorises(v.substr(kPrefix.size()));
}

Result<std::string> pairing_info_json(const app::AppHandle& app) {
  const auto settings = app::load_settings(app);
  auto ip = net::local_ipv4_address().value_or("127.0.0.1");
  auto stored = app::keychain_get(kTokenEntry);
  if (!stored) return fail(std::move(stored.error()));
  std::string token;
  if (*stored && !(*stored)->empty()) {
    token = std::move(**stored);
  } else {
    auto made = rotate_pairing_token();
    if (!made) return fail(std::move(made.error()));
    token = std::move(*made);
  }
  json::Writer w(false);
  w.begin_object();
  w.key("ip");
  w.string(ip);
  w.key("port");
  w.integer(std::uint64_t{settings.mobile_port});
  w.key("token");
  w.string(token);
  w.key("enabled");
  w.boolean(settings.mobile_enabled);
  // What the server does with the setting: listening, or why it cannot.
  w.key("listening");
  w.boolean(bridge_started());
  w.key("bridge_error");
  if (auto why = bridge_error(); why.empty()) w.null();
  else w.string(why);
  w.end_object();
  return w.take();
}

}  // namespace crest::bridge
