#include "broker/venue_http.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/text.h"
#include "broker/text_case.h"
#include "util/utf8.h"

namespace crest::broker::venue {

std::string http_error_text(const Policy& policy, unsigned status, std::string_view body) {
  return util::repair_utf8(util::format("{} HTTP {}: {}", policy.venue, net::status_text(status), body));
}

std::string parse_error_text(const Policy& policy, std::string_view reader_text, std::string_view body) {
  return util::repair_utf8(util::format("{} {}: {} — body: {}", policy.venue, policy.parse_words, reader_text, body));
}

namespace {

// nlohmann prefixes its texts with "[json.exception.parse_error.101] "; the rest is the useful part.
std::string reader_text(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

constexpr std::size_t kMaxDepth = 127;

// Where the first bracket deeper than kMaxDepth opens, outside strings; npos when there is none. Exact only
// for text that is valid up to that point, which is how it is used.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Reads a whole text without building anything, keeping the reader's first error and stopping at the first
// container past the depth limit; memory stays at a few bytes per level.
struct Checker {
  std::string error;
  std::size_t depth = 0;
  bool too_deep = false;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return --depth, true; }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = reader_text(e);
    return false;
  }
  bool enter() {
    if (++depth <= kMaxDepth) return true;
    too_deep = true;
    return false;
  }
};

std::string depth_error_text(std::string_view text, std::size_t at) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') ++line, line_start = i + 1;
  }
  return util::format("parse error at line {}, column {}: syntax error while parsing value - nesting deeper than {} levels",
                      line, at - line_start + 1, kMaxDepth);
}

Result<Json> parse_json(const Policy& policy, std::string_view body) {
  // A tree of a deeply nested text costs far more than the text: word the error without building it.
  if (too_deep_at(body) != std::string_view::npos) return fail(parse_error_text(policy, json_reader_error(body), body));
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return fail(parse_error_text(policy, reader_text(e), body));
  }
}

}  // namespace

std::string json_reader_error(std::string_view body) {
  Checker checker;
  try {
    if (Json::sax_parse(body, &checker)) return {};
  } catch (const Json::exception& e) {
    return reader_text(e);
  }
  if (checker.too_deep) return depth_error_text(body, too_deep_at(body));
  return std::move(checker.error);
}

Result<Json> parse_reply(const Policy& policy, std::string_view body) {
  if (body.empty() && policy.empty_body == EmptyBody::Null) return Json(nullptr);
  auto value = parse_json(policy, body);
  if (!value || !policy.envelope) return value;
  return policy.envelope(std::move(*value));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trim_upper(std::string_view text) { return unicode_upper(app::trim_unicode(text)); }

std::string query_string(std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

VenueHttp::VenueHttp(std::shared_ptr<net::HttpClient> client, std::string base_url, Sleeper sleeper)
    : client_(std::move(client)), base_url_(std::move(base_url)), sleeper_(std::move(sleeper)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

Result<VenueHttp> VenueHttp::create(const net::Endpoints& endpoints, std::string_view venue_id,
                                    std::string_view default_url, std::chrono::milliseconds timeout) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  options.extra_ca_pem = endpoints.extra_ca_pem;
  return create(std::move(options), endpoints.url(venue_id, default_url));
}

Result<VenueHttp> VenueHttp::create(net::HttpClientOptions options, std::string base_url) {
  auto client = net::HttpClient::create(std::move(options));
  if (!client) return fail(client.error());
  return VenueHttp(std::move(*client), std::move(base_url));
}

boost::asio::awaitable<Result<net::HttpResponse>> VenueHttp::send(const Policy& policy, RequestFn build,
                                                                  net::LastLook look) const {
  unsigned retries = 0;
  auto delay = policy.first_retry_delay;
  for (;;) {
    auto request = build();
    if (!request) co_return fail(std::move(request.error()));
    request->last_look = look;  // every attempt, a retry after a wait most of all
    auto reply = co_await client_->send(std::move(*request));
    if (!reply) co_return fail(reply.error().text());
    unsigned status = reply->status;
    if (status == 429 && retries < policy.retries_on_429) {
      if (sleeper_) {
        co_await sleeper_(delay);
      } else {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      delay *= 2;
      ++retries;
      continue;
    }
    if (status < 200 || status > 299) co_return fail(http_error_text(policy, status, reply->body));
    co_return std::move(*reply);
  }
}

boost::asio::awaitable<Result<Json>> VenueHttp::json(const Policy& policy, RequestFn build, net::LastLook look) const {
  auto reply = co_await send(policy, std::move(build), std::move(look));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return parse_reply(policy, reply->body);
}

boost::asio::awaitable<Result<std::string>> VenueHttp::body(const Policy& policy, RequestFn build) const {
  auto reply = co_await send(policy, std::move(build));
  if (!reply) co_return fail(std::move(reply.error()));
  std::string body = std::move(reply->body);
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  co_return body;
}

namespace detail {

simdjson::ondemand::parser& thread_parser() {
  thread_local simdjson::ondemand::parser parser;
  return parser;
}

simdjson::padded_string_view padded(std::string& body) {
  if (body.capacity() < body.size() + simdjson::SIMDJSON_PADDING) body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(body.data(), body.size(), body.capacity());
}

bool only_space_after(std::string_view body, std::string_view value) {
  std::size_t end = static_cast<std::size_t>(value.data() + value.size() - body.data());
  if (end > body.size()) return false;
  return body.find_first_not_of(" \t\r\n", end) == std::string_view::npos;
}

simdjson::error_code start(simdjson::ondemand::parser& parser, std::string& body, simdjson::ondemand::document& doc) {
  return parser.iterate(padded(body)).get(doc);
}

simdjson::error_code finish(simdjson::ondemand::document& doc, std::string_view body) {
  if (doc.current_location().error() == simdjson::OUT_OF_BOUNDS) return simdjson::SUCCESS;  // all read
  // The walk stopped short (a reply of another shape) or something follows the document: skip it whole.
  doc.rewind();
  std::string_view whole;
  if (auto err = doc.raw_json().get(whole)) return err;
  if (!only_space_after(body, whole)) return simdjson::TRAILING_CONTENT;
  // A lone scalar is only checked when read, and a one-word HTML page passes as one: check it here (it is small).
  if (whole.empty() || (whole.front() != '{' && whole.front() != '[')) {
    if (!json_reader_error(body).empty()) return simdjson::INCORRECT_TYPE;
  }
  return simdjson::SUCCESS;
}

std::string fast_parse_error(const Policy& policy, simdjson::error_code code, std::string_view body) {
  // Prefer the same reader text the JSON path gives for a malformed body; simdjson's own text is
  // kept for what only it refuses.
  std::string text = json_reader_error(body);
  if (text.empty()) text = simdjson::error_message(code);
  return parse_error_text(policy, text, body);
}

}  // namespace detail

}  // namespace crest::broker::venue
