#pragma once
// Number and time texts shared by the venue adapters: what we send (shortest
// round-trip decimals, fixed digits, RFC 3339) and how we read venue numbers
// (leniently: a JSON number, or a string holding a decimal number).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace crest::json {

// ---- writing numbers ----
// Shortest decimal text that reads back as the same double, never in exponent
// form, no point when whole (1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001").
// -0 gives "0". Non-finite values give "NaN", "inf", "-inf" (no decimal form;
// callers that send numbers check finiteness first).
std::string number_text(double v);

// Exactly `digits` digits after the point (0 to 17; 0 writes no point), rounded
// from the double's exact value, ties to even. A result of zero has no sign.
std::string fixed_text(double v, int digits);
inline std::string fixed8(double v) { return fixed_text(v, 8); }

// ---- reading numbers ----
// The whole text must be a decimal number: optional sign, digits with an
// optional point (".5" and "5." are fine), optional exponent. No white space,
// no "inf"/"nan", no hex; a value beyond the double range does not parse.
std::optional<double> parse_decimal(std::string_view text);
// Optional sign then decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_int64(std::string_view text);

// A JSON number as a double, a string through parse_decimal; anything else
// (or a string that does not parse) gives 0 / no value.
double lenient_number(const Json& v);
std::optional<double> lenient_optional(const Json& v);

// The same over simdjson On-Demand values (ondemand::value, document, or the
// simdjson_result of a field lookup, where a missing field gives 0 / no value).
// Each value is read once, as On-Demand requires. A failed get_double leaves
// the value unconsumed, so the string attempt that follows is sound.
template <class V>
  requires requires(V& v) { v.get_double(); v.get_string(); }
std::optional<double> lenient_optional(V&& v) {
  double d = 0;
  if (!v.get_double().get(d)) return d;
  std::string_view s;
  if (!v.get_string().get(s)) return parse_decimal(s);
  return std::nullopt;
}
template <class V>
  requires requires(V& v) { v.get_double(); v.get_string(); }
double lenient_number(V&& v) {
  return lenient_optional(std::forward<V>(v)).value_or(0.0);
}

// ---- times ----
// "2024-01-02T03:04:05.678Z" (UTC, exactly three fraction digits). Years 0000
// to 9999 are representable; any other instant gives the empty text.
std::string rfc3339_ms(std::int64_t unix_ms);
// UTC with the offset "+00:00" and a fraction of 3, 6 or 9 digits only when
// the sub-second part is not zero (the fewest that show it exactly).
std::string rfc3339_ns(std::int64_t unix_ns);

// Reads "YYYY-MM-DD(T|t| )hh:mm:ss[.frac](Z|z|±hh:mm)" (the sign may also be
// U+2212) into milliseconds since the epoch, the fraction floored to the
// millisecond. A second of 60 is a leap second, counted as 59 plus one.
// Nothing may follow the offset. Gives no value for anything else.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace crest::json
