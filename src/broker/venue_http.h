#pragma once
// The one reply pipeline every venue adapter sends through:
//   transport -> whole body -> HTTP status -> JSON -> the venue's envelope.
//
// How a venue uses it:
//   1. Describe its reply rules once as a `venue::Policy` constant (venue word, parse wording, envelope
//      check, empty-body rule, 429 retries). A venue whose requests differ (e.g. GET vs POST error detail,
//      signed vs public empty-body rule) keeps one constant per kind.
//   2. Build its `VenueHttp` in the constructor with `VenueHttp::create(ctx.http_options(timeout),
//      ctx.url("https://real.host"))`; tests put a loopback base URL and CA into the endpoints.
//   3. Per call, pass a `RequestFn` that builds (and signs) the request. It runs once per attempt, so a
//      retried request gets a fresh timestamp/nonce/signature; its error ends the call before sending. An
//      order or a position close also passes the caller's last look, asked before every attempt is written.
//   4. Take `json(...)` for the parsed, envelope-checked value, or `body(...)` and then `read_members(...)`
//      (or `read_fast(...)` for a venue without an envelope) to walk the reply once with simdjson
//      On-Demand straight into records (books, listings, balances).
// Every failure is one text, ready to hand to the caller unchanged.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <simdjson.h>

#include "broker/ondemand_walk.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "util/format.h"
#include "util/result.h"

namespace crest::broker::venue {

enum class EmptyBody {
  ParseError,  // an empty 2xx body fails with the parse text, its body part empty
  Null,        // an empty 2xx body is JSON null (and skips the envelope)
};

// What the envelope saw of a reply's top-level members on the simdjson path. Views point into the body or
// the parser and live until the read ends. A repeated member counts as its last occurrence.
struct FastSeen {
  std::optional<std::string_view> code, msg;  // string members; one of another type reads as none
  std::optional<std::string> error;           // a venue's own failure text, assembled while walking
};

// The usual envelope members, `code` and `msg`, as a FastEnvelope::member.
inline simdjson::error_code code_and_msg(std::string_view key, simdjson::ondemand::value& value, FastSeen& seen,
                                         bool& taken) {
  if (key != "code" && key != "msg") return simdjson::SUCCESS;
  taken = true;
  return broker::walk::optional_text(value, key == "code" ? seen.code : seen.msg);
}

struct FastEnvelope {
  // Reads `value` when `key` names an envelope member (setting `taken`); the payload walk sees the rest.
  simdjson::error_code (*member)(std::string_view key, simdjson::ondemand::value& value, FastSeen& seen,
                                 bool& taken) = nullptr;
  // After the walk: the venue's failure text, or empty for a success.
  std::string (*verdict)(const FastSeen& seen) = nullptr;
};

struct Policy {
  // Starts every venue-side text: "{venue} HTTP {status}: {body}", "{venue} {parse_words}: {} — body: {}".
  std::string_view venue;
  std::string_view parse_words = "response parse";
  EmptyBody empty_body = EmptyBody::ParseError;
  // Checks the parsed reply and gives what callers receive (the whole value, or its `result`/`data`);
  // the failure text is the venue's own. Null: the parsed value is given unchanged.
  Result<Json> (*envelope)(Json&& reply) = nullptr;
  // The same check for replies walked with simdjson, in the same walk as the payload (see read_members).
  FastEnvelope fast_envelope{};
  // A 429 is dropped unread and the request rebuilt and sent again, up to this many times, waiting
  // first_retry_delay and doubling it each time.
  unsigned retries_on_429 = 0;
  std::chrono::milliseconds first_retry_delay{400};
};

// Builds one attempt's request (URL, headers, body, signature); an error ends the call unsent.
using RequestFn = std::function<Result<net::HttpRequest>()>;
// Waits between retries; tests pass one that returns at once.
using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// "OKX HTTP 404 Not Found: {body}".
std::string http_error_text(const Policy& policy, unsigned status, std::string_view body);
// "{venue} {parse_words}: {reader's text} — body: {body}".
std::string parse_error_text(const Policy& policy, std::string_view reader_text, std::string_view body);

// Parses a 2xx body and runs the envelope check (the JSON half of the pipeline, no network).
Result<Json> parse_reply(const Policy& policy, std::string_view body);

// The JSON reader's text for a body that does not parse; empty when it parses.
std::string json_reader_error(std::string_view body);

// Percent-encodes UTF-8 bytes: letters, digits and "-._~" stay, every other byte is %XX (upper case).
std::string percent_encode(std::string_view text);
// Symbol mappers' first step: Unicode white space trimmed from both ends, then full Unicode upper case.
std::string trim_upper(std::string_view text);

// "k1=v1&k2=v2" with every value percent-encoded; keys are fixed texts and are sent as they are.
std::string query_string(std::initializer_list<std::pair<std::string_view, std::string_view>> params);

class VenueHttp {
 public:
  VenueHttp(std::shared_ptr<net::HttpClient> client, std::string base_url, Sleeper sleeper = {});

  // A client with the given whole-request timeout that trusts endpoints.extra_ca_pem, and the base URL
  // endpoints.url(venue_id, default_url) without a trailing "/".
  static Result<VenueHttp> create(const net::Endpoints& endpoints, std::string_view venue_id,
                                  std::string_view default_url, std::chrono::milliseconds timeout);
  // The same from the factory's VenueContext: create(ctx.http_options(timeout), ctx.url(default)).
  static Result<VenueHttp> create(net::HttpClientOptions options, std::string base_url);

  const std::string& base_url() const { return base_url_; }
  void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  // Transport, whole body and status (with the 429 rule); gives the 2xx response. `look` is asked right
  // before each attempt's bytes are written; its text ends the call with that text, nothing more sent.
  boost::asio::awaitable<Result<net::HttpResponse>> send(const Policy& policy, RequestFn build,
                                                         net::LastLook look = {}) const;
  // send, then the JSON parse and the envelope check.
  boost::asio::awaitable<Result<Json>> json(const Policy& policy, RequestFn build, net::LastLook look = {}) const;
  // send, giving the body padded for simdjson (see read_fast).
  boost::asio::awaitable<Result<std::string>> body(const Policy& policy, RequestFn build) const;

 private:
  std::shared_ptr<net::HttpClient> client_;
  std::string base_url_;
  Sleeper sleeper_;
};

namespace detail {
simdjson::ondemand::parser& thread_parser();
simdjson::padded_string_view padded(std::string& body);
// True when nothing but JSON white space follows `value` (a view into `body`).
bool only_space_after(std::string_view body, std::string_view value);
std::string fast_parse_error(const Policy& policy, simdjson::error_code code, std::string_view body);
// Replies past this size are read with a parser of their own, so a thread keeps no large buffers.
inline constexpr std::size_t kSharedParserBytes = 4 << 20;
// Starts a walk of `body` (padding it in place) with `parser`.
simdjson::error_code start(simdjson::ondemand::parser& parser, std::string& body, simdjson::ondemand::document& doc);
// After a walk: refuses trailing content, and skips (checking its structure) whatever the walk left unread.
simdjson::error_code finish(simdjson::ondemand::document& doc, std::string_view body);
}  // namespace detail

// Walks a 2xx body with simdjson On-Demand in one pass: walk(document&, T&) -> simdjson::error_code, then
// the end-of-document check. A simdjson error anywhere gives the parse text. For policies whose envelope
// has no fast form; the walk should read leniently, so a reply of an unexpected shape gives defaults.
template <class T, class Walk>
Result<T> read_fast(const Policy& policy, std::string& body, Walk&& walk) {
  if (body.empty() && policy.empty_body == EmptyBody::Null) return T{};
  std::optional<simdjson::ondemand::parser> own;
  auto& parser = body.size() > detail::kSharedParserBytes ? own.emplace() : detail::thread_parser();
  simdjson::ondemand::document doc;
  T out{};
  auto err = detail::start(parser, body, doc);
  if (!err) err = walk(doc, out);
  if (!err) err = detail::finish(doc, body);
  if (err) return fail(detail::fast_parse_error(policy, err, body));
  return out;
}

// The same for replies whose payload sits in members of a top-level object: in one walk, the envelope's
// members go to the policy's fast envelope and every other one to on_member(key, value&, T&). A malformed
// reply gives the parse text first, then the venue's failure text, then the record.
template <class T, class OnMember>
Result<T> read_members(const Policy& policy, std::string& body, OnMember&& on_member) {
  FastSeen seen;
  auto read = read_fast<T>(policy, body, [&](simdjson::ondemand::document& doc, T& out) {
    return broker::walk::each_field(doc, [&](std::string_view key, simdjson::ondemand::value& v) {
      if (policy.fast_envelope.member) {
        bool taken = false;
        if (auto err = policy.fast_envelope.member(key, v, seen, taken)) return err;
        if (taken) return simdjson::SUCCESS;
      }
      return on_member(key, v, out);
    });
  });
  if (read && policy.fast_envelope.verdict) {
    if (auto text = policy.fast_envelope.verdict(seen); !text.empty()) return fail(std::move(text));
  }
  return read;
}

}  // namespace crest::broker::venue
