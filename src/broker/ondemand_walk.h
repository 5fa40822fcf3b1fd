#pragma once
// Small helpers for walking venue replies with simdjson On-Demand straight into records. A member of an
// unexpected type is passed over (the record keeps its default); only malformed JSON is an error.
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
  if (!is_type(v, od::json_type::string) || v.get_string().get(s)) return {};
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

// f(key, value) for each member of an object value; a non-object has no members.
template <class V, class F>
simdjson::error_code each_field(V& v, F&& f) {
  if (!is_type(v, od::json_type::object)) return simdjson::SUCCESS;
  od::object obj;
  if (auto err = v.get_object().get(obj)) return err;
  for (auto field : obj) {
    std::string_view key;
    od::value value;
    if (auto err = field.unescaped_key().get(key)) return err;
    if (auto err = field.value().get(value)) return err;
    if (auto err = f(key, value)) return err;
  }
  return simdjson::SUCCESS;
}

// f(value) for each element of an array value; a non-array has no elements.
template <class V, class F>
simdjson::error_code each_element(V& v, F&& f) {
  if (!is_type(v, od::json_type::array)) return simdjson::SUCCESS;
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err;
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    if (auto err = f(value)) return err;
  }
  return simdjson::SUCCESS;
}

// Book levels given as arrays of at least [price, quantity]; shorter arrays and other values are skipped.
inline simdjson::error_code array_levels(od::value& side, std::vector<BookLevel>& out) {
  return each_element(side, [&](od::value& level) -> simdjson::error_code {
    if (!is_type(level, od::json_type::array)) return simdjson::SUCCESS;
    od::array items;
    if (auto err = level.get_array().get(items)) return err;
    BookLevel l;
    int n = 0;
    for (auto item : items) {
      od::value v;
      if (auto err = item.get(v)) return err;
      if (n == 0) l.price = json::lenient_number(v);
      else if (n == 1) l.quantity = json::lenient_number(v);
      ++n;
    }
    if (n >= 2) out.push_back(l);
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
