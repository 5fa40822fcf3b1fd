#include "ws/frame_read.h"

#include "broker/venue_http.h"
#include "json/codec.h"
#include "util/result.h"

namespace crest::ws::read {

bool open_frame(std::string& text, od::document& doc) {
  // Apart from the REST readers' parser: a feed may deliver (and the bridge parse) while a frame is open.
  thread_local od::parser parser;
  if (parser.iterate(broker::venue::detail::padded(text)).get(doc)) return false;
  std::string_view whole;
  if (doc.raw_json().get(whole) || !broker::venue::detail::only_space_after(text, whole)) return false;
  doc.rewind();
  return true;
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
