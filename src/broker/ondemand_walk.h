#pragma once
// Small helpers for walking venue replies with simdjson On-Demand straight into records. A member of an
// unexpected type is passed over (the record keeps its default); only malformed JSON is an error.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "broker/records.h"
#include "json/number_text.h"

namespace crest::broker::walk {

namespace od = simdjson::ondemand;

template <class V>
bool is_type(V& v, od::json_type t) {
  od::json_type found;
  return !v.type().get(found) && found == t;
}

// A string value's text; any other type gives the empty text.
template <class V>
std::string text_value(V& v) {
  std::string_view s;
  if (v.get_string().get(s)) return {};
  return std::string(s);
}

// A JSON integer within the signed 64-bit range; a fraction, an exponent form, a string or anything else
// gives none.
template <class V>
std::optional<std::int64_t> json_int64(V& v) {
  od::number_type nt;
  if (!is_type(v, od::json_type::number) || v.get_number_type().get(nt) || nt != od::number_type::signed_integer)
    return std::nullopt;
  std::int64_t i = 0;
  if (v.get_int64().get(i)) return std::nullopt;
  return i;
}

// Milliseconds given as a JSON integer, as RFC 3339 text; anything else, or a date out of range, gives "".
template <class V>
std::string millis_text(V& v) {
  auto ms = json_int64(v);
  return ms ? json::rfc3339_ms(*ms) : std::string();
}

// A string value's view (valid while the reply is read) into `out`; another type gives none. An escape that
// does not decode is the reply's error, as it is for a tree reader.
template <class V>
simdjson::error_code optional_text(V& v, std::optional<std::string_view>& out) {
  std::string_view s;
  auto err = v.get_string().get(s);
  if (err == simdjson::INCORRECT_TYPE) {
    out.reset();
    return simdjson::SUCCESS;
  }
  if (!err) out = s;
  return err;
}

// A venue number: a JSON number, or a string holding a decimal number; anything else gives none. Plain
// numeric strings are read in place; other forms (".5", "+1", escapes) go through the decimal reader.
inline std::optional<double> number_opt(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return std::nullopt;
  double d = 0;
  if (t == od::json_type::string) {
    if (!v.get_double_in_string().get(d)) return d;
    std::string_view s;
    if (v.get_string().get(s)) return std::nullopt;
    return json::parse_decimal(s);
  }
  if (t != od::json_type::number || v.get_double().get(d)) return std::nullopt;
  // A tree reader takes "-0" for the integer 0.
  if (d == 0 && std::signbit(d) && v.raw_json_token().find_first_of(".eE") == std::string_view::npos) return 0.0;
  return d;
}
inline double number(od::value& v) {
  return number_opt(v).value_or(0.0);
}

// An id as the venue wrote it: a number in decimal, a string as it is, anything else empty.
inline std::string text_or_number(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return {};
  if (t == od::json_type::string) return text_value(v);
  if (t != od::json_type::number) return {};
  od::number_type nt;
  if (v.get_number_type().get(nt)) nt = od::number_type::floating_point_number;
  if (nt == od::number_type::signed_integer) {
    std::int64_t i = 0;
    if (!v.get_int64().get(i)) return std::to_string(i);
  }
  if (nt == od::number_type::unsigned_integer) {
    std::uint64_t u = 0;
    if (!v.get_uint64().get(u)) return std::to_string(u);
  }
  // A fraction, an exponent, or a whole number past 64 bits: as a double, like a tree reader.
  double d = 0;
  return v.get_double().get(d) ? std::string() : json::number_text(d);
}

// A member's key: the raw text when it holds no escape (the common case, no copy), else unescaped.
inline simdjson::simdjson_result<std::string_view> key_of(od::field& field) {
  const char* raw = field.key().raw();
  const char* p = raw;
  while (*p != '"') {
    if (*p == '\\') return field.unescaped_key();
    ++p;
  }
  return std::string_view(raw, static_cast<std::size_t>(p - raw));
}

// f(key, value) for each member of an object value; a non-object has no members.
template <class V, class F>
simdjson::error_code each_field(V& v, F&& f) {
  od::object obj;
  if (auto err = v.get_object().get(obj)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) return err;
    std::string_view key;
    if (auto err = key_of(field).get(key)) return err;
    if (auto err = f(key, field.value())) return err;
  }
  return simdjson::SUCCESS;
}

// f(value) for each element of an array value; a non-array has no elements.
template <class V, class F>
simdjson::error_code each_element(V& v, F&& f) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    if (auto err = f(value)) return err;
  }
  return simdjson::SUCCESS;
}

// each_element, with room made in `out` for one record per element first.
template <class V, class T, class F>
simdjson::error_code each_element_into(V& v, std::vector<T>& out, F&& f) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  std::size_t count = 0;
  if (auto err = arr.count_elements().get(count)) return err;
  out.reserve(out.size() + count);
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    if (auto err = f(value)) return err;
  }
  return simdjson::SUCCESS;
}

// f(first element) of an array value; the other elements are passed over, and a non-array has none.
template <class V, class F>
simdjson::error_code first_element(V& v, F&& f) {
  bool first = true;
  return each_element(v, [&](od::value& element) -> simdjson::error_code {
    if (!first) return simdjson::SUCCESS;
    first = false;
    return f(element);
  });
}

// Book levels given as arrays of at least [price, quantity]; shorter arrays and other values are skipped.
inline simdjson::error_code array_levels(od::value& side, std::vector<BookLevel>& out) {
  return each_element_into(side, out, [&](od::value& level) -> simdjson::error_code {
    od::array items;
    if (auto err = level.get_array().get(items)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
    BookLevel l;
    int n = 0;
    for (auto item : items) {
      od::value v;
      if (auto err = item.get(v)) return err;
      if (n == 0) l.price = number(v);
      else if (n == 1) l.quantity = number(v);
      ++n;
    }
    if (n >= 2) out.push_back(std::move(l));
    return simdjson::SUCCESS;
  });
}

// The "bids" and "asks" members of a book object, each read by `levels` (a repeated side keeps its last
// copy); `other(key, value)` sees every other member.
template <class V, class Levels, class Other>
simdjson::error_code book_sides(V& book, std::vector<BookLevel>& bids, std::vector<BookLevel>& asks, Levels&& levels,
                                Other&& other) {
  return each_field(book, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "bids" || key == "asks") {
      auto& side = key == "bids" ? bids : asks;
      side.clear();
      return levels(v, side);
    }
    return other(key, v);
  });
}

template <class V>
simdjson::error_code book_sides(V& book, std::vector<BookLevel>& bids, std::vector<BookLevel>& asks) {
  return book_sides(book, bids, asks, array_levels, [](std::string_view, od::value&) { return simdjson::SUCCESS; });
}

}  // namespace crest::broker::walk
