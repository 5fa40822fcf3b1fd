// The trading commands over a real adapter and a loopback venue.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "broker/retry.h"
#include "support/command_call.h"
#include "support/fake_credentials.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace crest {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class OkxCommandsTest : public ::testing::Test {
 protected:
  OkxCommandsTest() {
    net::Endpoints e;
    e.urls["okx"] = server_.base_url();
    e.extra_ca_pem = test::TestCa::get().ca_pem();
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2, std::move(e));
    for (const char* name : {"okx_api_key", "okx_secret_key", "okx_passphrase"}) EXPECT_TRUE(app::keychain_set(name, "x"));
  }
  app::Reply call(std::string_view name, std::string_view args) { return test::call_command(app_, name, args); }

  test::TempDir dir_;
  test::ScopedFakeCredentials creds_;
  test::HttpServer server_{{.tls = true}};
  app::AppHandle app_;
};

TEST_F(OkxCommandsTest, SlowPairTimesOutWithoutHoldingUpTheOthers) {
  broker::ScopedRetryTimings timings({.balance_timeout = 12s, .price_timeout = 150ms, .pause_unit = 10ms});
  server_.on("GET", "/api/v5/market/ticker", [](const test::Request& r) {
    auto id = r.query_param("instId").value_or("");
    Reply reply = Reply::json(200, R"({"code":"0","data":[{"instId":")" + id + R"(","askPx":"2","bidPx":"1","last":"1.5"}]})");
    if (id == "ETH-USDT") reply.after(3s);
    return reply;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = call("get_prices", R"({"pairs":["BTC-USDT","ETH-USDT","SOL-USDT"]})");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"BTC-USDT":{"pair":"BTC-USDT","ask":2.0,"bid":1.0,"last":1.5},)"
                R"("SOL-USDT":{"pair":"SOL-USDT","ask":2.0,"bid":1.0,"last":1.5}})");
  EXPECT_LT(took, 2s);  // two 150 ms attempts, not the venue's 3 s
  int eth = 0;
  for (const auto& q : server_.requests()) eth += q.query_param("instId") == "ETH-USDT";
  EXPECT_EQ(eth, 2);
}

TEST_F(OkxCommandsTest, BalancesCarryTheVenueAndRefusalsAreNotRetried) {
  server_.on("GET", "/api/v5/account/balance",
             Reply::json(200, R"({"code":"0","data":[{"details":[{"ccy":"BTC","eq":"1","availBal":"0.5"}]}]})"));
  EXPECT_EQ(call("get_balances", R"({"platform":"okx"})"),
            Result<std::string>(R"([{"currency":"BTC","balance":1.0,"available":0.5,"platform":"okx"}])"));
  server_.on("GET", "/api/v5/account/balance", Reply::json(200, R"({"code":"50113","msg":"Invalid Sign","data":[]})"));
  auto failed = call("get_balances", R"({"platform":"okx"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(server_.request_count(), 2u) << failed.error();  // a venue refusal is not tried again
  auto all = call("aggregated_balances", "{}");
  EXPECT_EQ(all, Result<std::string>("[]"));
}

}  // namespace
}  // namespace crest
