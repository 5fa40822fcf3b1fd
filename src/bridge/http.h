#pragma once
// What a bridge route sees of a request and what it answers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "app/redact.h"

namespace crest::bridge {

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

struct Request {
  boost::beast::http::fields headers;
  std::string body;
  bool body_too_large = false;  // the body passed the limit and was not read whole
  // The token check of the header, and the token's epoch when it began (see token_epoch()).
  bool authorised = false;
  std::uint64_t token_epoch = 0;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no body, no content type
  std::string body;
};

// Answers quote venue replies, venue errors and request values, any of which may echo a stored secret.
inline Response json_reply(std::string body) { return {200, std::string(kJsonType), app::redact_json_text(std::move(body))}; }
inline Response text_reply(unsigned status, std::string body) {
  return {status, std::string(kTextType), app::redact_secrets(std::move(body))};
}
inline Response empty_reply(unsigned status) { return {status, {}, {}}; }
inline Response unauthorized() { return empty_reply(401); }

}  // namespace crest::bridge
