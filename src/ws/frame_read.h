#pragma once
// Reading venue frames with simdjson On-Demand: the walkers of the REST readers plus what the feeds add.
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "broker/ondemand_walk.h"
#include "util/result.h"

namespace crest::ws {

namespace od = simdjson::ondemand;

namespace read {

using broker::walk::each_element;
using broker::walk::each_field;
using broker::walk::is_type;

// f(key, value) for each member of an open object.
template <class F>
simdjson::error_code each_field(od::object& obj, F&& f) {
  for (auto field : obj) {
    std::string_view key;
    od::value value;
    if (auto err = field.unescaped_key().get(key)) return err;
    if (auto err = field.value().get(value)) return err;
    if (auto err = f(key, value)) return err;
  }
  return simdjson::SUCCESS;
}

// Parses a whole frame that must be one JSON object (nothing after it); false for anything else.
bool open_object(std::string& text, od::document& doc, od::object& obj);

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

// The value as compact JSON with object keys in ascending order (for values passed on as they came).
simdjson::error_code sorted_raw(od::value& v, std::string& out);

}  // namespace read

}  // namespace crest::ws
