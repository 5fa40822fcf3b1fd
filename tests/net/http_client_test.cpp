#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "net/http_client.h"
#include "support/endless_server.h"
#include "support/http_server.h"
#include "support/peak_memory.h"
#include "support/run.h"
#include "support/test_ca.h"

using namespace crest;
using namespace std::chrono_literals;
using net::HttpErrorKind;
using test::Reply;

namespace {

net::HttpClientOptions trusting(net::HttpClientOptions o = {}) {
  o.extra_ca_pem = test::TestCa::get().ca_pem();
  return o;
}

std::shared_ptr<net::HttpClient> make_client(net::HttpClientOptions o = trusting()) {
  auto c = net::HttpClient::create(std::move(o));
  if (!c) throw std::runtime_error(c.error());
  return *c;
}

std::expected<net::HttpResponse, net::HttpError> get(const std::shared_ptr<net::HttpClient>& c, std::string url) {
  return test::run(c->send({.url = std::move(url)}));
}

std::uint16_t unused_port() {
  boost::asio::io_context ctx;
  boost::asio::ip::tcp::acceptor a(ctx, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

const char* kind_name(HttpErrorKind k) {
  switch (k) {
    case HttpErrorKind::Builder: return "Builder";
    case HttpErrorKind::Connect: return "Connect";
    case HttpErrorKind::Tls: return "Tls";
    case HttpErrorKind::Timeout: return "Timeout";
    case HttpErrorKind::Send: return "Send";
    case HttpErrorKind::Body: return "Body";
    case HttpErrorKind::Decode: return "Decode";
    case HttpErrorKind::Withheld: return "Withheld";
  }
  return "?";
}

}  // namespace

TEST(HttpClient, SendsHeadersInOrderAndReadsTheReply) {
  test::HttpServer srv({.tls = true});
  srv.on("POST", "/api/v1/orders", [](const test::Request&) {
    return Reply::json(201, R"({"ok":true})").header("X-Reply", "one").header("x-reply", "two");
  });
  auto c = make_client(trusting({.default_headers = {{"User-Agent", "crest"}, {"X-Over", "default"}}}));
  net::HttpRequest req{.method = "POST",
                       .url = srv.url("/api/v1/orders?b=2&a=1"),
                       .headers = {{"x-zeta", "z"}, {"X-Over", "mine"}, {"Authorization", "Bearer k", true}, {"X-Alpha", "a"}},
                       .body = R"({"q":1})"};
  auto res = test::run(c->send(req));
  ASSERT_TRUE(res) << res.error().cause;
  EXPECT_EQ(res->status, 201u);
  EXPECT_EQ(res->body, R"({"ok":true})");
  ASSERT_NE(res->header("x-reply"), nullptr);
  EXPECT_EQ(*res->header("X-REPLY"), "one");
  EXPECT_EQ(res->header("missing"), nullptr);

  auto r = srv.last_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v1/orders?b=2&a=1");
  EXPECT_EQ(r.body, R"({"q":1})");
  // Defaults first (one overridden by the request), then the request's own, then the length.
  EXPECT_THAT(r.header_names(), testing::ElementsAre("Host", "User-Agent", "x-zeta", "X-Over", "Authorization",
                                                     "X-Alpha", "Content-Length"));
  EXPECT_EQ(*r.header("Host"), "127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_EQ(*r.header("X-Over"), "mine");
  EXPECT_EQ(*r.header("Content-Length"), "7");
}

TEST(HttpClient, BodyForms) {
  Reply chunked = Reply::text(200, std::string(100000, 'c'));
  chunked.chunked = true;
  Reply until_eof = Reply::bytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil eof");
  until_eof.close_after = true;  // over TLS without close_notify, too
  struct Case {
    const char* name;
    Reply reply;
    std::string method;
    std::string body;
  } cases[] = {
      {"chunked", chunked, "GET", std::string(100000, 'c')},
      {"empty", Reply::text(204, ""), "GET", ""},
      {"head skips the declared body", Reply::text(200, "ignored").header("Content-Length", "7"), "HEAD", ""},
      {"interim reply", Reply::bytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nafter"),
       "GET", "after"},
      {"body up to the end of the connection", until_eof, "GET", "until eof"},
  };
  for (bool tls : {false, true}) {
    test::HttpServer srv({.tls = tls});
    for (auto& c : cases) srv.push(c.reply);
    auto client = make_client();
    for (auto& c : cases) {
      auto res = test::run(client->send({.method = c.method, .url = srv.url("/x")}));
      ASSERT_TRUE(res) << c.name << " tls " << tls << ": " << res.error().cause;
      EXPECT_EQ(res->body, c.body) << c.name;
    }
  }
}

TEST(HttpClient, NamesAreResolvedAndCheckedAgainstTheCertificate) {
  test::HttpServer srv({.tls = true});
  srv.on("GET", "/", Reply::text(200, "hi"));
  auto res = get(make_client(), "https://localhost:" + std::to_string(srv.port()));
  ASSERT_TRUE(res) << res.error().cause;
  EXPECT_EQ(res->body, "hi");
  EXPECT_EQ(srv.last_request().target, "/");
  EXPECT_EQ(*srv.last_request().header("Host"), "localhost:" + std::to_string(srv.port()));
}

TEST(HttpClient, FailuresKeepTheirKindAndText) {
  test::HttpServer plain;
  test::HttpServer tls({.tls = true});
  test::HttpServer wrong({.tls = true, .cert = test::TestCa::get().wrong_host()});
  plain.on("GET", "/slow", Reply::text(200, "late").after(5s));
  plain.on("GET", "/close", Reply::close());
  plain.on("GET", "/garbage", Reply::bytes("SMTP ready\r\n\r\n"));
  plain.on("GET", "/truncated", [] { Reply r = Reply::text(200, "0123456789"); r.partial_body = 4; return r; }());
  plain.on("GET", "/huge", [] { Reply r = Reply::text(200, "0123456789").header("Content-Length", "70000000"); r.partial_body = 10; return r; }());
  tls.on("GET", "/", Reply::text(200, "ok"));
  wrong.on("GET", "/", Reply::text(200, "ok"));
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port()) + "/x";
  const std::string wrong_name = "https://localhost:" + std::to_string(wrong.port()) + "/";

  struct Case {
    std::string url;
    net::HttpClientOptions options;
    HttpErrorKind kind;
    std::string cause_has;
  } cases[] = {
      {refused, trusting(), HttpErrorKind::Connect, "refused"},
      {plain.url("/slow"), trusting({.timeout = 200ms}), HttpErrorKind::Timeout, "timed out"},
      {plain.url("/close"), trusting(), HttpErrorKind::Send, "closed before a reply"},
      {plain.url("/garbage"), trusting(), HttpErrorKind::Send, "bad version"},
      {plain.url("/truncated"), trusting(), HttpErrorKind::Body, "closed before the message was complete"},
      {plain.url("/huge"), trusting(), HttpErrorKind::Body, "body larger than"},
      {wrong.url("/"), trusting(), HttpErrorKind::Tls, "IP address mismatch"},
      {wrong_name, trusting(), HttpErrorKind::Tls, "hostname mismatch"},
      {tls.url("/"), {}, HttpErrorKind::Tls, "certificate verify failed"},  // test CA not trusted
      {"http://192.0.2.1/x", trusting(), HttpErrorKind::Builder, "plain http"},
      {"ftp://127.0.0.1/x", trusting(), HttpErrorKind::Builder, "scheme"},
      {"https://127.0.0.1:99999/x", trusting(), HttpErrorKind::Builder, "port"},
      {"https://user:pw@127.0.0.1/x", trusting(), HttpErrorKind::Builder, "credentials"},
      {"not a url", trusting(), HttpErrorKind::Builder, "invalid URL"},
  };
  for (auto& c : cases) {
    auto res = get(make_client(c.options), c.url);
    ASSERT_FALSE(res) << c.url;
    EXPECT_STREQ(kind_name(res.error().kind), kind_name(c.kind)) << c.url << ": " << res.error().cause;
    EXPECT_THAT(res.error().cause, testing::HasSubstr(c.cause_has)) << c.url;
    EXPECT_EQ(res.error().url, c.url);
    std::string text = c.kind == HttpErrorKind::Builder ? "builder error"
                       : c.kind == HttpErrorKind::Body ? "error decoding response body"
                                                       : "error sending request for url (" + c.url + ")";
    EXPECT_EQ(res.error().text(), text) << c.url;
  }
  EXPECT_EQ(tls.request_count(), 0u);
  EXPECT_EQ(wrong.request_count(), 0u);
}

// A peer that never stops sending costs the reader no more than the request's limit: a body without a length
// and a chunked one are cut off while they are read, a declared length past the limit at the header.
TEST(HttpClient, BodyLimitStopsTheReadAtTheLimit) {
  test::HttpServer plain;
  test::EndlessServer endless;
  plain.on("GET", "/declared", [] { Reply r = Reply::text(200, "0123456789").header("Content-Length", "3000000"); r.partial_body = 10; return r; }());
  plain.on("GET", "/chunked", [&] { Reply r = Reply::text(200, std::string(3 * 1024 * 1024, 'y')); r.chunked = true; return r; }());
  plain.on("GET", "/fits", Reply::text(200, std::string(2 * 1024 * 1024, 'z')));
  constexpr std::size_t kLimit = 2 * 1024 * 1024;
  struct Case {
    std::string url;
    bool over;
  } cases[] = {{endless.url("/feed"), true}, {plain.url("/declared"), true}, {plain.url("/chunked"), true},
               {plain.url("/fits"), false}};
  auto client = make_client();
  for (const auto& c : cases) {
    net::HttpRequest req;
    req.url = c.url;
    req.body_limit = kLimit;
    const auto before = test::reset_peak();
    auto res = test::run(client->send(std::move(req)));
    const auto grown = test::peak_bytes() - before;
    if (!c.over) {
      ASSERT_TRUE(res) << c.url << ": " << res.error().cause;
      EXPECT_EQ(res->body.size(), kLimit);
      continue;
    }
    ASSERT_FALSE(res) << c.url;
    EXPECT_STREQ(kind_name(res.error().kind), "Body") << c.url;
    EXPECT_TRUE(res.error().over_limit) << c.url;
    EXPECT_EQ(res.error().cause, "body larger than 2097152 bytes") << c.url;
    // Reading past the limit grows the peak by the whole 64 MiB default or more; the margin covers the sanitizer's
    // quarantine and the loopback peer's own buffers.
    EXPECT_LT(grown, 48u * 1024 * 1024) << c.url;
  }
}

TEST(HttpClient, ErrorTextsPerKind) {
  struct Case {
    HttpErrorKind kind;
    const char* text;
  } cases[] = {
      {HttpErrorKind::Builder, "builder error"},
      {HttpErrorKind::Connect, "error sending request for url (https://h/p?q=1)"},
      {HttpErrorKind::Tls, "error sending request for url (https://h/p?q=1)"},
      {HttpErrorKind::Timeout, "error sending request for url (https://h/p?q=1)"},
      {HttpErrorKind::Send, "error sending request for url (https://h/p?q=1)"},
      {HttpErrorKind::Body, "error decoding response body"},
      {HttpErrorKind::Decode, "error decoding response body"},
      {HttpErrorKind::Withheld, "x"},  // the last look's own text
  };
  for (const auto& c : cases) EXPECT_EQ((net::HttpError{c.kind, "https://h/p?q=1", "x"}.text()), c.text);
}

TEST(HttpClient, InvalidHeadersAreRefusedWithoutShowingTheirValue) {
  test::HttpServer srv;
  srv.on("GET", "/x", Reply::text(200, "ok"));
  const std::string secret = "s3cr3t-value";
  std::vector<net::Header> bad[] = {
      {{"Authorization", "Bearer " + secret + "\r\nX-Injected: 1", true}},
      {{"Authorization", "Bearer " + secret + "\n", true}},
      {{"Bad Name", secret, true}},
      {{"", secret, true}},
  };
  auto c = make_client();
  for (auto& headers : bad) {
    auto res = test::run(c->send({.url = srv.url("/x"), .headers = headers}));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, HttpErrorKind::Builder);
    EXPECT_EQ(res.error().cause.find(secret), std::string::npos) << res.error().cause;
  }
  EXPECT_EQ(srv.request_count(), 0u);
  // Tab and bytes above 127 are fine in a value.
  auto ok = test::run(c->send({.url = srv.url("/x"), .headers = {{"X-Key", "a\tb\xc3\xa9", true}}}));
  ASSERT_TRUE(ok) << ok.error().cause;
  EXPECT_EQ(*srv.last_request().header("X-Key"), "a\tb\xc3\xa9");
  // The same checks guard the client's default headers.
  EXPECT_EQ(net::HttpClient::create({.default_headers = {{"Authorization", "Bearer " + secret + "\n", true}}}).error(),
            "builder error");
  EXPECT_EQ(net::HttpClient::create({.extra_ca_pem = "not a certificate"}).error(), "builder error");
}

TEST(HttpClient, SensitiveValuesStayOutOfFailureTexts) {
  test::HttpServer srv;
  srv.on("GET", "/close", Reply::close());
  srv.on("GET", "/slow", Reply::text(200, "x").after(5s));
  const std::string secret = "Bearer TOPSECRET";
  auto c = make_client(trusting({.timeout = 300ms, .default_headers = {{"X-Api-Key", "TOPSECRET", true}}}));
  for (const char* path : {"/close", "/slow"}) {
    auto res = test::run(c->send({.url = srv.url(path), .headers = {{"Authorization", secret, true}}}));
    ASSERT_FALSE(res);
    for (const auto& s : {res.error().text(), res.error().cause, res.error().url})
      EXPECT_EQ(s.find("TOPSECRET"), std::string::npos) << s;
  }
}

TEST(HttpClient, PoolSizeDecidesConnectionReuse) {
  struct Case {
    std::size_t pool;
    std::size_t connections;
  } cases[] = {{0, 3}, {8, 1}};
  for (const auto& c : cases) {
    test::HttpServer srv({.tls = true});
    srv.on("GET", "/x", Reply::text(200, "ok"));
    auto client = make_client(trusting({.pool_idle_per_host = c.pool}));
    test::run([&]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        net::HttpRequest req{.url = srv.url("/x")};
        auto res = co_await client->send(std::move(req));
        EXPECT_TRUE(res);
      }
    }());
    EXPECT_EQ(srv.request_count(), 3u);
    EXPECT_EQ(srv.connections(), c.connections) << "pool " << c.pool;
  }
}

// Two requests on one client, one after the other, so the second may take the first one's connection.
std::vector<std::expected<net::HttpResponse, net::HttpError>> send_two(const std::shared_ptr<net::HttpClient>& client,
                                                                       net::HttpRequest first, net::HttpRequest second,
                                                                       const std::function<void()>& between = {}) {
  std::vector<std::expected<net::HttpResponse, net::HttpError>> got;
  test::run([&]() -> boost::asio::awaitable<void> {
    got.push_back(co_await client->send(std::move(first)));
    if (between) between();
    got.push_back(co_await client->send(std::move(second)));
  }());
  return got;
}

TEST(HttpClient, ARequestReadOnAReusedConnectionIsNeverSentAgain) {
  struct Case {
    const char* method;
    std::string path;
    std::vector<net::Header> headers;
    std::string body;
  } cases[] = {
      {"POST", "/api/v5/trade/order", {{"OK-ACCESS-SIGN", "c2lnbmVk", true}}, R"({"instId":"BTC-USDT","sz":"1"})"},
      {"DELETE", "/api/v3/order?symbol=BTCUSDT&orderId=7", {{"X-MBX-APIKEY", "k", true}}, ""},
      {"GET", "/api/v3/account?timestamp=1&signature=abc", {{"X-MBX-APIKEY", "k", true}}, ""},
  };
  for (bool tls : {false, true}) {
    for (const auto& c : cases) {
      test::HttpServer srv({.tls = tls});
      srv.push(Reply::text(200, "first"));
      srv.push(Reply::close());  // reads the request on the kept connection, then drops it unanswered
      srv.push(Reply::text(200, "must not be asked"));
      auto client = make_client();
      net::HttpRequest warm{.url = srv.url("/warm")};
      net::HttpRequest req{.method = c.method, .url = srv.url(c.path), .headers = c.headers, .body = c.body};
      auto got = send_two(client, warm, req);
      ASSERT_TRUE(got[0]) << got[0].error().cause;
      ASSERT_FALSE(got[1]) << c.method << " tls " << tls << " got " << got[1]->body;
      EXPECT_EQ(got[1].error().kind, HttpErrorKind::Send);
      EXPECT_EQ(got[1].error().text(), "error sending request for url (" + srv.url(c.path) + ")");
      auto reqs = srv.requests();
      ASSERT_EQ(reqs.size(), 2u) << c.method << " tls " << tls;
      EXPECT_EQ(reqs[1].method, c.method);
      EXPECT_EQ(reqs[1].connection, reqs[0].connection);
      EXPECT_EQ(srv.connections(), 1u);
    }
  }
}

TEST(HttpClient, APooledConnectionFoundClosedBeforeWritingIsReplaced) {
  for (bool tls : {false, true}) {
    test::HttpServer srv({.tls = tls});
    Reply first = Reply::text(200, "first");
    first.close_after = true;  // keep-alive promised, then the server drops the idle connection
    srv.push(first);
    srv.push(Reply::text(200, "second"));
    auto client = make_client();
    net::HttpRequest one{.url = srv.url("/x")};
    net::HttpRequest two{.method = "POST", .url = srv.url("/api/v5/trade/order"), .body = "{}"};
    auto got = send_two(client, one, two, [&] {
      for (int i = 0; i < 500 && srv.closed_connections() == 0; ++i) std::this_thread::sleep_for(2ms);
    });
    ASSERT_GE(srv.closed_connections(), 1u);
    ASSERT_TRUE(got[1]) << "tls " << tls << ": " << got[1].error().cause;
    EXPECT_EQ(got[1]->body, "second");
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[1].connection, reqs[0].connection);
  }

  // A fresh connection that is dropped unanswered is not tried again either.
  test::HttpServer once;
  once.push(Reply::close());
  auto res = get(make_client(), once.url("/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpErrorKind::Send);
  EXPECT_EQ(once.request_count(), 1u);
  EXPECT_EQ(once.connections(), 1u);
}

// The last look is asked once the connection stands, fresh or kept, right before the request is written.
TEST(HttpClient, ARequestItsLastLookRefusesWritesNothing) {
  for (std::size_t pool : {0, 8}) {
    test::HttpServer srv({.tls = true});
    srv.fallback([](const test::Request& r) { return Reply::text(200, r.path); });
    auto client = make_client(trusting({.pool_idle_per_host = pool}));
    int asked = 0;
    std::size_t connected_when_asked = 0;
    bool refuse = true;
    auto look = [&]() -> std::optional<std::string> {
      ++asked;
      connected_when_asked = srv.connections();
      if (refuse) return std::string("trading is paused");
      return std::nullopt;
    };
    net::HttpRequest warm{.url = srv.url("/warm")};
    net::HttpRequest order{.method = "POST", .url = srv.url("/order"), .body = "{}", .last_look = look};
    auto got = send_two(client, warm, order);
    ASSERT_TRUE(got[0]) << got[0].error().cause;
    ASSERT_FALSE(got[1]) << "pool " << pool;
    EXPECT_EQ(got[1].error().kind, HttpErrorKind::Withheld);
    EXPECT_EQ(got[1].error().text(), "trading is paused");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(connected_when_asked, pool ? 1u : 2u) << "asked once connected";
    ASSERT_EQ(srv.request_count(), 1u) << "pool " << pool;

    refuse = false;
    net::HttpRequest again{.method = "POST", .url = srv.url("/order"), .body = "{}", .last_look = look};
    auto sent = test::run(client->send(std::move(again)));
    ASSERT_TRUE(sent) << sent.error().cause;
    EXPECT_EQ(sent->body, "/order");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(srv.request_count(), 2u);
  }
}

TEST(HttpClient, ServesManyCoroutinesAtOnce) {
  test::HttpServer srv({.tls = true});
  srv.fallback([](const test::Request& r) { return Reply::text(200, r.target); });
  auto client = make_client(trusting({.pool_idle_per_host = 4}));
  app::Runtime rt(4);
  std::vector<std::future<std::expected<net::HttpResponse, net::HttpError>>> futures;
  for (int i = 0; i < 40; ++i)
    futures.push_back(boost::asio::co_spawn(rt.executor(), client->send({.url = srv.url("/n/" + std::to_string(i))}),
                                            boost::asio::use_future));
  for (int i = 0; i < 40; ++i) {
    auto res = futures[i].get();
    ASSERT_TRUE(res) << res.error().cause;
    EXPECT_EQ(res->body, "/n/" + std::to_string(i));
  }
  EXPECT_EQ(srv.request_count(), 40u);
  EXPECT_LE(srv.connections(), 40u);
  client.reset();  // drops its idle connections while the runtime still runs
}
