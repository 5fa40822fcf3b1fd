#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/notify.h"
#include "cloud/mod.h"
#include "cloud_fixture.h"
#include "net/local_address.h"

namespace crest {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class DeviceReportsTest : public test::CloudFixture {};

TEST_F(DeviceReportsTest, HeartbeatEveryThirtySecondsOnlyWhileSignedIn) {
  set_server(cloud_.base_url());  // configured, not signed in
  run_loop(cloud::run_device_heartbeat(app_, turns(4, [&](std::size_t n) {
    if (n == 1) ASSERT_TRUE(app::keychain_set(cloud::kSessionTokenEntry, "s"));
    if (n == 2) cloud_.on("POST", "/device/heartbeat", Reply::text(503, "busy"));
  })));
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>(4, 30s)));
  auto beats = cloud_.requests("/device/heartbeat");
  ASSERT_EQ(beats.size(), 3u);  // turns 2 to 4
  EXPECT_EQ(beats[0].body, "{}");
  EXPECT_EQ(*beats[0].header("Authorization"), "Bearer s");
}

TEST_F(DeviceReportsTest, HeartbeatFailureIsOneLogLine) {
  sign_in();
  cloud_.on("POST", "/device/heartbeat", Reply::text(503, "busy"));
  testing::internal::CaptureStderr();
  run_loop(cloud::run_device_heartbeat(app_, turns(1)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cloud] heartbeat failed: cloud HTTP 503 Service Unavailable: busy\n");
}

TEST_F(DeviceReportsTest, AddressReportOnceWithThePort) {
  auto lookup = [] { return std::optional<std::string>("192.168.1.20"); };
  test::run(cloud::report_device_address(app_, 7422, lookup));  // not configured: nothing
  sign_in();
  test::run(cloud::report_device_address(app_, 7422, [] { return std::optional<std::string>(); }));
  EXPECT_TRUE(cloud_.requests().empty());
  test::run(cloud::report_device_address(app_, 7422, lookup));
  auto sent = cloud_.requests("/device/address");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"local_ip":"192.168.1.20","port":7422})");
}

TEST(LocalAddress, DefaultRouteInterfacesFromTheRouteTable) {
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\n";
  EXPECT_EQ(net::default_route_interfaces(table), (std::set<std::string>{"eth0", "wlan0"}));
  EXPECT_TRUE(net::default_route_interfaces("Iface\tDestination\n").empty());
  EXPECT_TRUE(net::default_route_interfaces("").empty());
}

class PushTest : public test::CloudFixture {
 protected:
  PushTest() { cloud::install_cloud_push(); }
  ~PushTest() override { app::set_cloud_push_hook({}); }
};

TEST_F(PushTest, AlertOrderAndErrorArePushedAsEvents) {
  sign_in();
  std::static_pointer_cast<app::HeadlessHost>(app_)->fail_emit("window gone");  // still pushed
  for (const char* type : {"info", "rule", "dry_run", "Alert", "alert", "order", "error"})
    app::watcher_notify(app_, "t", "b", type);
  ASSERT_TRUE(cloud_.wait_for("/notify", 3));
  std::multiset<std::string> bodies;
  for (const auto& r : cloud_.requests("/notify")) bodies.insert(r.body);
  const std::string rest = R"(,"lp":null,"pair":null,"rule_id":null})";
  EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"amount":null,"event_type":"rule_triggered")" + rest,
                                                R"({"amount":null,"event_type":"trade_executed")" + rest,
                                                R"({"amount":null,"event_type":"rule_error")" + rest}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud_.requests("/notify").size(), 3u);
}

TEST_F(PushTest, NothingWithoutSignIn) {
  set_server(cloud_.base_url());
  test::run(cloud::push_cloud_notification(app_, "rule_error"));
  test::run(cloud::post_execute_result(app_, {"r1", "failed", std::nullopt, std::nullopt, "x"}));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PushTest, ExecuteResultBody) {
  sign_in();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  test::run(cloud::post_execute_result(app_, {"r1", "filled", std::nullopt, 0.5, std::nullopt}));
  test::run(cloud::post_execute_result(app_, {"", "filled", 2.0, nan, std::nullopt}));
  auto sent = cloud_.requests("/execute/result");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"error":null,"fill_price":null,"fill_size":0.5,"request_id":"r1","status":"filled"})");
  EXPECT_EQ(sent[1].body, R"({"error":null,"fill_price":2.0,"fill_size":null,"request_id":"","status":"filled"})");

  cloud_.on("POST", "/execute/result", Reply::text(500, "x"));
  testing::internal::CaptureStderr();
  test::run(cloud::post_execute_result(app_, {"r2", "applied", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cloud] execute_result failed: cloud HTTP 500 Internal Server Error: x\n");
}

}  // namespace
}  // namespace crest
