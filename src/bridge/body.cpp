#include "bridge/body.h"

#include <boost/beast/http/field.hpp>

#include "broker/text_case.h"
#include "portfolio/time_text.h"

namespace crest::bridge {

namespace {

constexpr std::string_view kNotJson = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kMalformed = "Failed to parse the request body as JSON: ";
constexpr std::string_view kWrongForm = "Failed to deserialize the JSON body into the target type: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  auto media = trim(value.substr(0, value.find(';')));
  auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = media.substr(0, slash), sub = media.substr(slash + 1);
  if (!is_token(type) || !is_token(sub)) return false;
  auto lower = broker::ascii_lower(sub);
  return broker::ascii_iequal(type, "application") &&
         (lower == "json" || (lower.size() > 5 && lower.ends_with("+json")));
}

template <class T>
std::variant<T, Response> read_body(const Request& req) {
  auto ct = req.headers.find(boost::beast::http::field::content_type);
  if (ct == req.headers.end() || !is_json_content_type(ct->value())) return text_reply(415, std::string(kNotJson));
  if (req.body_too_large) return text_reply(413, std::string(kTooLarge));
  // No check of the whole body first: only its first value is read, and the reader checks its strings.
  json::TextReader r(req.body);
  r.track_places();
  r.refuse_repeated_keys();  // a second "side" or "size" must not hide behind the first
  T out{};
  // Only the first JSON value counts; whatever follows it is not looked at.
  if (auto st = json::Codec<T>::read(r, out); !st) {
    if (r.shape_fault()) return text_reply(422, std::string(kWrongForm) + st.error());
    return text_reply(400, std::string(kMalformed) + st.error());
  }
  return out;
}

template std::variant<CreateRulePayload, Response> read_body<CreateRulePayload>(const Request&);
template std::variant<TogglePayload, Response> read_body<TogglePayload>(const Request&);
template std::variant<OrderPayload, Response> read_body<OrderPayload>(const Request&);

watcher::Rule rule_from_payload(std::string id, const CreateRulePayload& p) {
  const bool in_quote = p.action.size_unit && *p.action.size_unit == "quote";
  watcher::Rule r;
  r.id = std::move(id);
  r.name = p.name;
  r.type = "price_trigger";
  r.active = p.active;
  r.one_shot = p.one_shot;
  r.createdAt = portfolio::now_rfc3339();
  r.platform = p.lp;
  r.trigger = watcher::PriceTrigger{p.pair, p.trigger.type, p.trigger.value, std::nullopt, std::nullopt};
  watcher::Action a;
  a.type = "place_order";
  a.side = p.action.side;
  a.currency_pair = p.pair;
  a.order_type = p.action.order_type.value_or("market");
  a.quantity_mode = in_quote ? "fixed_usd" : "fixed";
  if (in_quote) a.budget_value = p.action.size;
  else a.quantity = p.action.size;
  r.action = std::move(a);
  return r;
}

}  // namespace crest::bridge
