#pragma once
// A headless host whose feed endpoints point at one loopback WebSocket server (TLS, test CA), with feed
// waits shrunk a hundredfold and recorded.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_host.h"
#include "market/state.h"
#include "support/fake_credentials.h"
#include "support/feed_time.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "ws/connection.h"
#include "ws/mod.h"

namespace crest::test {

class FeedFixture : public ::testing::Test {
 protected:
  // The idle limit stays long enough that a busy machine does not cut a quiet test connection.
  explicit FeedFixture(test::WsOptions options = {.tls = true}) : server_(options) { time_->divide("idle", 10); }

  void TearDown() override {
    ws::reset_feed_registries();
    host_->runtime().stop();
    market::reset_ticker_cache();
  }

  net::Endpoints endpoints(std::string url_path) {
    net::Endpoints e;
    for (const char* name : {"okx.ws", "kraken.ws", "coinbase.ws", "cryptocom.ws", "sfox_prod.ws", "sfox_staging.ws"})
      e.urls[name] = server_.url(url_path);
    e.extra_ca_pem = TestCa::get().ca_pem();
    return e;
  }

  // Events of one name, payloads parsed.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : host_->events())
      if (e.name == name) out.push_back(Json::parse(e.payload_json));
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& s : events("market-ws-status")) out.push_back(s["state"].get<std::string>());
    return out;
  }

  // What the server received, keep-alive frames left out.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (auto& m : server_.messages())
      if (m != "ping" && m != R"({"method":"ping"})") out.push_back(m);
    return out;
  }
  bool wait_requests(std::size_t n) const {
    return eventually([&] { return requests().size() >= n; });
  }

  // Polls until pred() holds (bounded); false when it never did.
  static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool has_state_count(std::string_view state, std::size_t n) const {
    return eventually([&] {
      std::size_t k = 0;
      for (const auto& s : states()) k += s == state;
      return k >= n;
    });
  }

  // Runs f on a host of its own (frames fed straight to a handler) and gives the payloads it emitted.
  std::vector<std::string> sink(const std::function<void(app::Host&)>& f) {
    sink_->clear_events();
    f(*sink_);
    std::vector<std::string> got;
    for (auto& e : sink_->events()) got.push_back(e.payload_json);
    return got;
  }
  std::vector<std::string> feed(ws::FeedSession& session, std::string frame) {
    return sink([&](app::Host& h) {
      ws::Outbox out;
      session.on_text(h, frame, out);
    });
  }
  // Each row: a frame and the payloads it must give, in order.
  using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;
  void expect_rows(const Rows& rows, const std::function<void(app::Host&, std::string&)>& handle) {
    for (const auto& [frame, want] : rows) {
      auto got = sink([&](app::Host& h) {
        std::string f = frame;
        handle(h, f);
      });
      EXPECT_EQ(got, want) << frame;
    }
  }

  WsServer server_;
  TempDir dir_;
  TempDir sink_dir_;
  std::shared_ptr<app::HeadlessHost> sink_ = std::make_shared<app::HeadlessHost>(sink_dir_.path(), 1);
  ScopedFakeCredentials creds_;
  ScopedFeedTime time_{100};
  std::shared_ptr<app::HeadlessHost> host_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2, endpoints("/ws"));
  app::AppHandle app_ = host_;
};

}  // namespace crest::test
