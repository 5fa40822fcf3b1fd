// crest-harness against the loopback cloud: the real core's setup starts the cloud tasks.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_cloud.h"
#include "support/harness_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/fs.h"

namespace crest {
namespace {

TEST(CloudHarness, SignsInReportsPushesUploadsAndRelaysADryRunOrder) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::FakeCloud cloud;
  test::HttpServer okx({.tls = true});  // answers 404 to everything: a cancel there fails
  cloud.relay().on_connect([](const test::Request&) {
    return std::vector<std::string>{
        R"({"type":"execute_request","request_id":"h1","lp":"okx","pair":"BTC-USDT","side":"buy","size":0.01})"};
  });
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json",
                                      "{\"cloud_server_url\":\"" + cloud.base_url() + "\"}"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "creds.json",
                                      R"({"zorve_session_token":"session-0","okx_api_key":"k","okx_secret_key":"s",)"
                                      R"("okx_passphrase":"p"})"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", "{\"okx\":\"" + okx.base_url() + "\"}"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", test::TestCa::get().ca_pem()));

  test::HarnessProcess h(tmp / "out.txt", {(tmp / "data").string(), "--memory-credentials", "--credentials",
                                            (tmp / "creds.json").string(), "--endpoints",
                                            (tmp / "endpoints.json").string(), "--ca", (tmp / "ca.pem").string()});

  EXPECT_TRUE(cloud.wait_for("/device/heartbeat", 1));
  EXPECT_TRUE(cloud.wait_for("/execute/result", 1));
  EXPECT_TRUE(cloud.wait_for("/rules", 1));
  h.send(R"({"cmd":"cloud_sign_in","args":{"idToken":"id"},"id":1})");
  EXPECT_TRUE(cloud.wait_for("/auth", 1));
  h.send(R"({"cmd":"cancel_order","args":{"platform":"okx","id":"9"},"id":2})");
  EXPECT_TRUE(cloud.wait_for("/notify", 1));
  EXPECT_EQ(h.finish(), 0);

  EXPECT_EQ(cloud.requests("/execute/result").at(0).body,
            R"({"error":"Dry run is on: BUY 0.01 BTC-USDT was simulated and not sent to the venue.","fill_price":null,)"
            R"("fill_size":null,"request_id":"h1","status":"failed"})");
  EXPECT_EQ(cloud.requests("/notify").at(0).body,
            R"({"amount":null,"event_type":"rule_error","lp":null,"pair":null,"rule_id":null})");
  EXPECT_EQ(cloud.requests("/rules").at(0).method, "PUT");
  EXPECT_EQ(*cloud.requests("/device/heartbeat").at(0).header("Authorization"), "Bearer session-0");
  EXPECT_EQ(cloud.relay().handshakes().at(0).target, "/rules/live?token=session-0");
}

}  // namespace
}  // namespace crest
