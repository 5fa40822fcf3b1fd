#pragma once
// What every JSON reader and writer here shares: the value concept, number and string texts, and the texts
// of type errors.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/format.h"
#include "util/result.h"

namespace crest::json {

#define CREST_JSON_TRY(expr)                                                                   \
  do {                                                                                         \
    if (auto crest_json_st_ = (expr); !crest_json_st_)                                         \
      return std::unexpected(std::move(crest_json_st_.error()));                               \
  } while (0)

template <class J>
concept JsonValue = std::same_as<J, Json> || std::same_as<J, OJson>;

// ---------------------------------------------------------------------------------------------------------
// Texts shared by every reader and writer.

// The shortest text that reads back as the same double; integral values keep ".0" ("65000.0");
// exponent form only outside 1e-5 .. 1e16 ("1e21", "1.5e-7"). NaN and infinities give "NaN", "inf", "-inf"
// (for messages; the writers put null).
std::string double_text(double v);
void append_double(std::string& out, double v);
// What append_double writes for the value of a plain decimal text ("64000.50" -> "64000.5", "7" -> "7.0"),
// made from the text alone; false, with nothing appended, for a text it cannot vouch for that way (an
// exponent, a "+", leading zeros, more than 15 significant digits, a value outside 1e-5 .. 1e16).
bool append_decimal_as_double(std::string& out, std::string_view decimal);
// Appends s between quotation marks with the escapes of our writer.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// How a value found is named in "invalid type" / "invalid value" messages.
template <JsonValue J>
std::string describe(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case J::value_t::number_integer: return util::format("integer `{}`", v.template get<std::int64_t>());
    case J::value_t::number_unsigned: return util::format("integer `{}`", v.template get<std::uint64_t>());
    case J::value_t::number_float: return util::format("floating point `{}`", double_text(v.template get<double>()));
    case J::value_t::string: return "string " + json::quoted(v.template get_ref<const std::string&>());
    case J::value_t::array: return "sequence";
    case J::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace crest::json
