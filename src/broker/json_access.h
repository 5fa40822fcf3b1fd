#pragma once
// Lenient readers over parsed venue replies (nlohmann values) for every adapter: a missing member or one of
// another type reads as null, "" or 0 and never throws. The simdjson counterparts: broker/ondemand_walk.h.
#include <optional>
#include <string>
#include <string_view>

#include "broker/records.h"
#include "json/number_text.h"
#include "util/result.h"

namespace crest::broker::access {

// The member `key` of an object; null for anything else.
inline const Json& member(const Json& v, std::string_view key) {
  static const Json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

// The first element of a non-empty array; null otherwise.
inline const Json& first_of(const Json& v) {
  static const Json kNull;
  return v.is_array() && !v.empty() ? v.front() : kNull;
}

// A string member's text; "" for any other member.
inline std::string text_of(const Json& v, std::string_view key) {
  const Json& m = member(v, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

// A member as a number (venues often send numeric texts): 0 / none when it is not one.
inline double num_of(const Json& v, std::string_view key) { return json::lenient_number(member(v, key)); }
inline std::optional<double> opt_of(const Json& v, std::string_view key) {
  return json::lenient_optional(member(v, key));
}

// The member names of a venue's ticker object (read by walk::ticker_fields).
struct TickerKeys {
  std::string_view ask, bid, last, high, low, volume;
};

// One-line JSON text; invalid UTF-8 is replaced rather than thrown on.
inline std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A body reader (see broker/ondemand_walk.h) applied to a reply that is already parsed: the value is
// written out and read as a body.
template <class Read>
auto read_parsed(const Json& reply, Read&& read) {
  std::string body = compact(reply);
  return read(body);
}

}  // namespace crest::broker::access
