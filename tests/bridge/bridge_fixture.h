#pragma once
// A bridge server on a loopback port over fake venues, the real rules store and a stored pairing token,
// with a plain blocking HTTP client.
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/credentials.h"
#include "bridge/pairing.h"
#include "bridge/server.h"
#include "market/state.h"
#include "trading/trading_fixture.h"
#include "watcher/store.h"

namespace crest::test {

struct HttpReply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

inline constexpr const char* kToken = "tok-0123456789";

// One request to the bridge on 127.0.0.1:port over a fresh connection; an empty token sends none.
inline HttpReply bridge_call(std::uint16_t port, boost::beast::http::verb verb, const std::string& target,
                             const std::string& body = "", const std::string& token = "",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream s(io);
  s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  s.expires_after(std::chrono::seconds(20));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> p;
  p.body_limit(64 * 1024 * 1024);
  http::read(s, buf, p);
  auto& res = p.get();
  return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

class BridgeFixture : public TradingFixture {
 protected:
  explicit BridgeFixture(bridge::ServerLimits limits = bridge::default_limits()) {
    EXPECT_TRUE(watcher::init_rules_store(app_));
    EXPECT_TRUE(app::keychain_set(bridge::kTokenEntry, kToken));
    server_ = std::make_shared<bridge::BridgeServer>(app_, limits);
    port_ = server_->listen("127.0.0.1", 0).value();
    boost::asio::co_spawn(app_->executor(), [s = server_]() -> boost::asio::awaitable<void> {
      co_await s->serve();
    }, boost::asio::detached);
  }
  ~BridgeFixture() override {
    server_->close();
    // Open connections hold the host: stop its workers here so it is never released on one of them.
    std::static_pointer_cast<app::HeadlessHost>(app_)->runtime().stop();
    watcher::reset_rules_store_for_tests();
  }

  // One request on a fresh connection; "auth" false sends no token.
  HttpReply http(boost::beast::http::verb verb, const std::string& target, const std::string& body = "",
                 bool auth = true, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return bridge_call(port_, verb, target, body, auth ? kToken : "", std::move(headers));
  }
  HttpReply get(const std::string& target, bool auth = true) { return http(boost::beast::http::verb::get, target, "", auth); }
  HttpReply post(const std::string& target, const std::string& body, bool auth = true) {
    return http(boost::beast::http::verb::post, target, body, auth);
  }

  std::shared_ptr<bridge::BridgeServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace crest::test
