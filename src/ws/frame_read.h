#pragma once
// Reading venue frames with simdjson On-Demand: the walkers of the REST readers plus what the feeds add.
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "broker/ondemand_walk.h"
#include "util/result.h"
#include "ws/message.h"

namespace crest::ws {

namespace od = simdjson::ondemand;

namespace read {

using broker::walk::each_element;
using broker::walk::each_field;
using broker::walk::is_type;

// Parses a whole frame (nothing may follow the value); false when it is not JSON. Walk it with each_field,
// which gives no members for anything but an object, and rewind() it for a second pass.
bool open_frame(std::string& text, od::document& doc);

// A string value's text; none for any other type.
template <class V>
std::optional<std::string> string_value(V& v) {
  std::string_view s;
  if (!is_type(v, od::json_type::string) || v.get_string().get(s)) return std::nullopt;
  return std::string(s);
}

// f(first element) when v is a non-empty array.
template <class F>
simdjson::error_code first_element(od::value& v, F&& f) {
  if (!is_type(v, od::json_type::array)) return simdjson::SUCCESS;
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err;
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    return f(value);
  }
  return simdjson::SUCCESS;
}

// Appends [{"price","quantity"},...] for the elements of `side` that read_level(level) turns into a
// (price, quantity); elements it gives none for are skipped. A side that is no array gives [].
template <class ReadLevel>
simdjson::error_code append_levels(od::value& side, std::string& out, ReadLevel&& read_level) {
  out += '[';
  bool first = true;
  auto err = each_element(side, [&](od::value& level) -> simdjson::error_code {
    std::optional<std::pair<double, double>> l;
    if (auto e = read_level(level, l)) return e;
    if (!l) return simdjson::SUCCESS;
    if (!first) out += ',';
    first = false;
    append_level(out, l->first, l->second);
    return simdjson::SUCCESS;
  });
  out += ']';
  return err;
}

// The first two elements of an array level through read_item (each giving an optional number); none
// when the level is no array, is shorter, or either number is missing.
template <class ReadItem>
simdjson::error_code pair_level(od::value& level, std::optional<std::pair<double, double>>& out, ReadItem&& read_item) {
  if (!is_type(level, od::json_type::array)) return simdjson::SUCCESS;
  std::optional<double> v[2];
  int n = 0;
  auto err = each_element(level, [&](od::value& item) -> simdjson::error_code {
    if (n < 2) v[n] = read_item(item);
    ++n;
    return simdjson::SUCCESS;
  });
  if (!err && n >= 2 && v[0] && v[1]) out.emplace(*v[0], *v[1]);
  return err;
}

// The value as compact JSON with object keys in ascending order (for values passed on as they came).
simdjson::error_code sorted_raw(od::value& v, std::string& out);

}  // namespace read

}  // namespace crest::ws
