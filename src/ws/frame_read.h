#pragma once
// Reading venue frames with simdjson On-Demand: the walkers of the REST readers plus what the feeds add.
#include <array>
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

// One frame read in place. Walk doc with each_field, which gives no members for anything but an object,
// and rewind() it for a second pass; act on it only when whole() holds after the first full walk.
struct Frame {
  od::document doc;
  // False when the text is not JSON. An object is checked for what follows it after the walk, so the
  // frame is gone through once; anything else is checked here.
  bool open(std::string& text);
  // Nothing but white space follows the value; call once every member of the root has been walked.
  bool whole();

 private:
  bool checked_ = false;
};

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

// Which values a level's price and quantity may be.
enum class LevelNumbers {
  Texts,          // numeric strings only; any other level is skipped
  TextsOrNumbers, // a JSON number or a numeric string; any other level is skipped
  Lenient,        // as TextsOrNumbers, but a value that does not read counts as 0
};

// Appends [{"price","quantity"},...] for the elements of `side` that are arrays whose first two values read
// under `numbers`; other elements are skipped. A side that is no array gives []. A number the venue wrote
// the way append_number would is copied as it stands.
simdjson::error_code append_levels(od::value& side, std::string& out, LevelNumbers numbers);

// A scalar's text as it stands in the frame, without the white space after it; empty on failure.
std::string_view trimmed_token(od::value& v);

// A ticker value by the number rule (a JSON number, or a string read as a decimal; 0 otherwise), and the
// venue's text of it for set_ticker.
void ticker_value(od::value& v, double& value, std::string_view& text);

// The venue's member names of ask, bid, high, last, low and volume.
using TickerNames = std::array<std::string_view, 6>;
// Reads v into its place in t and texts when key is one of names.
void ticker_field(std::string_view key, od::value& v, const TickerNames& names, FeedTicker& t, FeedTickerTexts& texts);

// The value as compact JSON with object keys in ascending order (for values passed on as they came).
simdjson::error_code sorted_raw(od::value& v, std::string& out);

}  // namespace read

}  // namespace crest::ws
