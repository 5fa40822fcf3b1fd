#include "net/ws_client.h"
#include "net/ping_gate.h"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include "support/run.h"
#include "support/test_ca.h"
#include "support/ws_server.h"

using namespace crest;
namespace asio = boost::asio;
using net::WsConnection;
using net::WsFrameKind;

namespace {

net::WsClientOptions trusting() {
  net::WsClientOptions o;
  o.extra_ca_pem = test::TestCa::get().ca_pem();
  o.open_timeout = std::chrono::seconds(5);
  return o;
}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> open(std::string url, net::WsClientOptions o = trusting()) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await WsConnection::open(asio::make_strand(ex), std::move(url), std::move(o));
}

TEST(WsClient, TextPingAndCloseOverVerifiedTls) {
  test::WsServer srv({.tls = true});
  srv.on_message([](const std::string& m) { return std::vector<std::string>{"echo:" + m}; });
  test::run([&]() -> asio::awaitable<void> {
    auto o = trusting();
    o.headers.push_back({"X-Token", "abc", true});
    auto c = co_await open(srv.url("/feed?x=1"), o);
    EXPECT_TRUE(c) << c.error();
    if (!c) co_return;
    auto& conn = **c;
    EXPECT_TRUE(conn.encrypted());
    EXPECT_TRUE(co_await conn.send_text("hello"));
    auto f = co_await conn.read(std::chrono::seconds(5));
    EXPECT_TRUE(f && f->kind == WsFrameKind::Text && f->data == "echo:hello");
    EXPECT_TRUE(co_await conn.send_ping(""));
    srv.close_all();
    f = co_await conn.read(std::chrono::seconds(5));
    EXPECT_TRUE(f && f->kind == WsFrameKind::Close);
  }());
  EXPECT_EQ(srv.pings(), 1u);
  auto hs = srv.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/feed?x=1");
  EXPECT_EQ(*hs[0].header("x-token"), "abc");
}

// A peer flooding Pings gets a few Pongs a second; the rest go unanswered, and the stream goes on.
TEST(WsClient, AFloodOfPingsIsAnsweredAFewTimes) {
  test::WsServer srv({.tls = true});
  test::run([&]() -> asio::awaitable<void> {
    auto c = co_await open(srv.url("/live"));
    EXPECT_TRUE(c) << c.error();
    if (!c) co_return;
    srv.wait_for_open(1);
    srv.ping_all(1000);
    srv.send_all("after");
    auto f = co_await (*c)->read(std::chrono::seconds(5));
    EXPECT_TRUE(f && f->data == "after");
    // Sent after every Pong the client gave, so counted last.
    EXPECT_TRUE(co_await (*c)->send_text("end"));
    EXPECT_TRUE(srv.wait_for_messages(1));
  }());
  EXPECT_GE(srv.pongs(), 1u);
  EXPECT_LE(srv.pongs(), 2 * net::kPingsPerSecond);
}

TEST(WsClient, FailuresNameTheStep) {
  test::WsServer wrong({.tls = true, .cert = test::TestCa::get().wrong_host()});
  test::WsServer refusing({.tls = true, .refuse_status = 503});
  test::WsServer plain;
  struct Row {
    std::string url;
    std::string starts;
  } rows[] = {
      {wrong.url("/"), "TLS handshake with 127.0.0.1:" + std::to_string(wrong.port()) + " failed: certificate verify failed"},
      {refusing.url("/"), "WebSocket upgrade refused by 127.0.0.1:" + std::to_string(refusing.port()) + ": HTTP 503 Service Unavailable"},
      {"wss://127.0.0.1:1/", "connect to 127.0.0.1:1 failed"},
      {"ws://example.invalid/", "plain ws is refused"},
      {"https://127.0.0.1/", "URL scheme is not ws or wss"},
      {"not a url", "invalid URL"},
  };
  // The connection must not outlive the run's io_context: only its outcome comes back.
  auto outcome = [](std::string url) {
    return test::run([](std::string u) -> asio::awaitable<Result<bool>> {
      auto c = co_await open(std::move(u));
      if (!c) co_return fail(c.error());
      co_return (*c)->encrypted();
    }(std::move(url)));
  };
  for (const auto& r : rows) {
    auto c = outcome(r.url);
    ASSERT_FALSE(c) << r.url;
    EXPECT_EQ(c.error().rfind(r.starts, 0), 0u) << c.error();
  }
  EXPECT_EQ(outcome(plain.url("/")), Result<bool>(false));  // plain ws to loopback is fine
}

TEST(WsClient, IdleLimitAndOversizedMessagesEndTheRead) {
  test::WsServer srv({.tls = true});
  test::run([&]() -> asio::awaitable<void> {
    auto o = trusting();
    o.max_message = 64;
    auto c = co_await open(srv.url("/"), o);
    if (!c) co_return ADD_FAILURE() << c.error();
    auto f = co_await (*c)->read(std::chrono::milliseconds(100));
    EXPECT_FALSE(f);
    if (!f) {
      EXPECT_EQ(f.error(), "no frame received within 100 ms");
    }

    (*c)->abort();
    for (int i = 0; i < 500 && srv.open_connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(srv.open_connections(), 0u);
    auto c2 = co_await open(srv.url("/"), o);
    if (!c2) co_return ADD_FAILURE() << c2.error();
    // The client can see the upgrade answer before the server counts the connection as open.
    EXPECT_TRUE(srv.wait_for_open(1));
    srv.send_all(std::string(65, 'x'));
    f = co_await (*c2)->read(std::chrono::seconds(5));
    EXPECT_FALSE(f);
    if (!f) {
      // Beast starts the closing handshake; over TLS the read may end with the TLS layer's complaint instead.
      EXPECT_EQ(f.error().rfind("read failed: ", 0), 0u) << f.error();
    }
  }());
}

TEST(WsClient, CloseFrameIsACloseHoweverTheTeardownGoes) {
  struct Row {
    bool tls;
    test::Teardown how;
  } rows[] = {{false, test::Teardown::Reset}, {true, test::Teardown::Reset}, {true, test::Teardown::NoCloseNotify},
              {false, test::Teardown::NoCloseNotify}, {true, test::Teardown::Handshake}};
  for (const auto& r : rows) {
    test::WsServer srv({.tls = r.tls});
    auto got = test::run([&]() -> asio::awaitable<std::string> {
      auto c = co_await open(srv.url("/"));
      if (!c) co_return "open: " + c.error();
      srv.wait_for_open(1);
      srv.close_all(r.how);
      auto f = co_await (*c)->read(std::chrono::seconds(5));
      if (!f) co_return f.error();
      co_return f->kind == WsFrameKind::Close ? "close" : "other frame";
    }());
    EXPECT_EQ(got, "close") << "tls " << r.tls << " teardown " << static_cast<int>(r.how);
  }
}

TEST(WsClient, OwnPingsKeepAQuietPeerAndSilenceEndsTheRead) {
  auto o = trusting();
  o.ping_every = std::chrono::milliseconds(100);
  test::WsServer quiet({.tls = true});
  std::thread later([&] {
    quiet.wait_for_open(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    quiet.send_all("late");
  });
  auto got = test::run([&]() -> asio::awaitable<std::string> {
    auto c = co_await open(quiet.url("/"), o);
    if (!c) co_return "open: " + c.error();
    auto f = co_await (*c)->read(std::chrono::milliseconds::zero());
    (*c)->abort();
    if (!f) co_return f.error();
    co_return f->data;
  }());
  later.join();
  EXPECT_EQ(got, "late");  // seven periods of quiet, every Ping answered
  EXPECT_GE(quiet.pings(), 3u);

  test::WsServer deaf({.tls = true, .deaf = true});
  got = test::run([&]() -> asio::awaitable<std::string> {
    auto c = co_await open(deaf.url("/"), o);
    if (!c) co_return "open: " + c.error();
    auto f = co_await (*c)->read(std::chrono::milliseconds::zero());
    if (!f) co_return f.error();
    co_return "a frame";
  }());
  EXPECT_EQ(got, "no frame received within 300 ms");
}

}  // namespace
