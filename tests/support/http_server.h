#pragma once
// A loopback HTTP(S) server for tests: scripted replies, every request recorded.
//
//   test::HttpServer srv({.tls = true});
//   srv.on("GET", "/api/v5/market/ticker", [](const test::Request& r) { return test::Reply::json(200, R"({"a":1})"); });
//   auto client = net::HttpClient::create({.extra_ca_pem = test::TestCa::get().ca_pem()});
//   auto res = test::run((*client)->send({.url = srv.url("/api/v5/market/ticker?instId=BTC-USDT")}));
//   EXPECT_EQ(srv.last_request().query_param("instId"), "BTC-USDT");
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace crest::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  std::string query;   // after "?", still encoded; empty when none
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it (1, 2, ...)

  const std::string* header(std::string_view name) const;  // first match, case-insensitive
  std::vector<std::string> header_names() const;
  std::optional<std::string> query_param(std::string_view name) const;  // percent-decoded
};

struct Reply {
  unsigned status = 200;
  HeaderList headers;  // Content-Length is added unless given or chunked
  std::string body;
  std::chrono::milliseconds delay{0};        // wait before answering
  bool close_before_reply = false;           // drop the connection without answering
  std::optional<std::size_t> partial_body;   // promise the whole body, send only this many bytes, then drop
  bool chunked = false;                      // chunked transfer encoding instead of Content-Length
  bool close_after = false;                  // drop the connection after this reply without saying so
  std::optional<std::string> raw;            // bytes written as they are instead of a built reply

  static Reply json(unsigned status, std::string body);
  static Reply text(unsigned status, std::string body);
  static Reply close() { Reply r; r.close_before_reply = true; return r; }
  static Reply bytes(std::string raw) { Reply r; r.raw = std::move(raw); return r; }
  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& after(std::chrono::milliseconds d) { delay = d; return *this; }
};

using Handler = std::function<Reply(const Request&)>;

struct ServerOptions {
  bool tls = false;
  std::optional<CertKey> cert;  // default: TestCa's loopback leaf
};

// Replies come from, in this order: the queue (push), the route of method and path (on), the fallback,
// else 404 with the body "no route for METHOD PATH".
class HttpServer {
 public:
  explicit HttpServer(ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);  // the same reply every time
  void push(Reply reply);
  void fallback(Handler handler);

  std::uint16_t port() const { return port_; }
  std::string base_url() const;                 // "https://127.0.0.1:PORT"
  std::string url(std::string_view path) const; // base_url() + path

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  Request last_request() const;  // an empty Request when none arrived
  std::size_t connections() const;  // accepted so far
  std::size_t closed_connections() const;  // closed by the server so far

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace crest::test
