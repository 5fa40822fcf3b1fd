#include "ws/frame_read.h"

#include "broker/venue_http.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "util/result.h"

namespace crest::ws::read {

bool Frame::open(std::string& text) {
  // Apart from the REST readers' parser: a feed may deliver (and the bridge parse) while a frame is open.
  thread_local od::parser parser;
  if (parser.iterate(broker::venue::detail::padded(text)).get(doc)) return false;
  od::json_type t;
  if (!doc.type().get(t) && t == od::json_type::object) return true;
  std::string_view whole_text;
  if (doc.raw_json().get(whole_text) || !broker::venue::detail::only_space_after(text, whole_text)) return false;
  doc.rewind();
  checked_ = true;
  return true;
}

bool Frame::whole() {
  const char* next = nullptr;
  return checked_ || doc.current_location().get(next) == simdjson::OUT_OF_BOUNDS;
}

std::string_view trimmed_token(od::value& v) {
  std::string_view t = v.raw_json_token();
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

void ticker_value(od::value& v, double& value, std::string_view& text) {
  value = 0;
  text = {};
  od::json_type t;
  if (v.type().get(t)) return;
  if (t == od::json_type::string) {
    std::string_view s;
    if (v.get_string().get(s)) return;
    text = s;
    value = json::parse_decimal(s).value_or(0.0);
  } else if (t == od::json_type::number) {
    text = trimmed_token(v);
    if (v.get_double().get(value)) {
      value = 0;
      text = {};
    }
  }
}

void ticker_field(std::string_view key, od::value& v, const TickerNames& names, FeedTicker& t, FeedTickerTexts& texts) {
  static constexpr double FeedTicker::* kPlaces[6] = {&FeedTicker::ask,  &FeedTicker::bid, &FeedTicker::high,
                                                       &FeedTicker::last, &FeedTicker::low, &FeedTicker::volume};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (key == names[i]) return ticker_value(v, t.*kPlaces[i], texts[i]);
}

namespace {

// Writes one value as append_number would; false when it does not read under `numbers`.
bool append_level_number(od::value& v, LevelNumbers numbers, std::string& out) {
  od::json_type t;
  if (v.type().get(t)) return false;
  std::optional<double> value;
  if (t == od::json_type::string) {
    std::string_view s;
    if (!v.get_string().get(s)) {
      if (json::append_decimal_as_double(out, s)) return true;
      value = json::parse_decimal(s);
    }
  } else if (t == od::json_type::number && numbers != LevelNumbers::Texts) {
    if (json::append_decimal_as_double(out, trimmed_token(v))) return true;
    double d = 0;
    if (!v.get_double().get(d)) value = d;
  }
  if (!value) {
    if (numbers != LevelNumbers::Lenient) return false;
    value = 0.0;
  }
  append_number(out, *value);
  return true;
}

}  // namespace

simdjson::error_code append_levels(od::value& side, std::string& out, LevelNumbers numbers) {
  out += '[';
  bool first = true;
  auto err = each_element(side, [&](od::value& level) -> simdjson::error_code {
    if (!is_type(level, od::json_type::array)) return simdjson::SUCCESS;
    const auto mark = out.size();
    out += first ? "{\"price\":" : ",{\"price\":";
    int n = 0;
    bool ok = true;
    auto e = each_element(level, [&](od::value& item) -> simdjson::error_code {
      if (n == 1) out += ",\"quantity\":";
      if (n < 2 && ok) ok = append_level_number(item, numbers, out);
      ++n;
      return simdjson::SUCCESS;
    });
    if (e) return e;
    if (!ok || n < 2) {
      out.resize(mark);
      return simdjson::SUCCESS;
    }
    out += '}';
    first = false;
    return simdjson::SUCCESS;
  });
  out += ']';
  return err;
}

simdjson::error_code sorted_raw(od::value& v, std::string& out) {
  std::string_view raw;
  od::json_type t;
  if (auto err = v.type().get(t)) return err;
  if (t == od::json_type::object) {
    od::object o;
    if (auto err = v.get_object().get(o)) return err;
    if (auto err = o.raw_json().get(raw)) return err;
  } else if (t == od::json_type::array) {
    od::array a;
    if (auto err = v.get_array().get(a)) return err;
    if (auto err = a.raw_json().get(raw)) return err;
  } else {
    raw = v.raw_json_token();
  }
  auto parsed = json::parse(raw);
  if (!parsed) return simdjson::TAPE_ERROR;
  out = parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
  return simdjson::SUCCESS;
}

}  // namespace crest::ws::read
