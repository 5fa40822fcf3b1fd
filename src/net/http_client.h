#pragma once
// The one HTTP(S) client of the core, over Boost.Beast and OpenSSL.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/result.h"

namespace crest::net {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never printed in logs or error texts
};

inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024 * 1024;

// Asked right before a request's bytes are written, once connected: a text withholds the request, nothing
// of it is written, and the send fails (kind Withheld, the text as its cause). Nothing is awaited between.
using LastLook = std::function<std::optional<std::string>()>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;               // absolute http(s) URL, already percent-encoded
  std::vector<Header> headers;   // sent in this order
  std::string body;              // sent exactly as given
  // Reading stops once the reply's body would grow past this (a declared length past it is refused at the
  // header), so a peer that keeps sending costs no more than the limit.
  std::size_t body_limit = kDefaultBodyLimit;
  LastLook last_look;  // none: always written
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<Header> headers;   // in received order
  std::string body;              // the whole body

  const std::string* header(std::string_view name) const;  // case-insensitive
};

// Why a request produced no response; the kinds stay apart so callers can tell them.
enum class HttpErrorKind { Builder, Connect, Tls, Timeout, Send, Body, Decode, Withheld };

struct HttpError {
  HttpErrorKind kind;
  std::string url;    // never holds a query with secrets: callers pass only what they would print
  std::string cause;  // the underlying failure, for diagnostics
  bool over_limit = false;  // Body: the reply was longer than the request's body_limit
  // The texts callers see: "error sending request for url (URL)", "error decoding response body", "builder error";
  // for a withheld request, the last look's own text.
  std::string text() const;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request: resolve, connect, TLS, write, read
  std::size_t pool_idle_per_host = 8;        // 0: a fresh connection per request, closed after it
                                             // (idle connections are kept per io_context and close with it)
  std::vector<Header> default_headers;       // sent before the request's own headers
  std::string extra_ca_pem;                  // trusted besides the system store (tests)
  bool allow_plain_http = false;             // plain http:// is refused unless to loopback or this is set
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  virtual ~HttpClient() = default;
  // Safe to call from many coroutines at once. With GCC 12, build the request in a named variable inside a
  // coroutine: `co_await c->send({.url = u})` destroys the braced temporary twice (a compiler fault that hits
  // every aggregate temporary inside a co_await expression).
  virtual boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) = 0;
};

// "404 Not Found"; "<unknown status code>" after the number for a code without a standard phrase.
std::string status_text(unsigned status);
// "HTTP status client error (404 Not Found) for url (URL)" / "HTTP status server error (...)".
std::string status_error_text(unsigned status, std::string_view url);

}  // namespace crest::net
