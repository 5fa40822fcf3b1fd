// A phone's session replayed against the real core as the window runs it: crest-harness starts the bridge
// from its settings, and the phone pairs, reads, edits rules, places a dry-run order and follows "/live".
#include <fcntl.h>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"
#include "util/format.h"

using namespace crest;
using verb = boost::beast::http::verb;

namespace {

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// GET /status once the bridge, started on the harness's runtime, takes connections; status 0 if it never does.
test::HttpReply status_once_up(std::uint16_t port, const std::string& token = "") {
  for (int i = 0; i < 400; ++i) {
    try {
      return test::bridge_call(port, verb::get, "/status", "", token);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  return {};
}

TEST(HarnessBridge, PhoneSession) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  const auto port = free_port();
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json",
                                      util::format(R"({{"mobile_enabled":true,"mobile_port":{}}})", port)));
  test::HarnessProcess h(tmp / "out.txt", {(tmp / "data").string(), "--memory-credentials"});

  h.send(R"({"cmd":"mobile_pairing_info","id":"pair"})");
  auto line = h.line_with(R"("id":"pair")");
  ASSERT_FALSE(line.empty()) << h.output();
  auto info = Json::parse(line)["ok"];
  const std::string token = info["token"];
  EXPECT_EQ(info["port"], port);
  EXPECT_EQ(info["enabled"], true);

  // The server comes up on the runtime shortly after setup.
  auto status = status_once_up(port, token);
  ASSERT_EQ(status.status, 200u);
  EXPECT_EQ(Json::parse(status.body)["version"], "0.1.0");
  EXPECT_EQ(test::bridge_call(port, verb::get, "/status").status, 401u);
  EXPECT_EQ(test::bridge_call(port, verb::get, "/snapshot", "", token).status, 200u);

  namespace websocket = boost::beast::websocket;
  boost::asio::io_context io;
  websocket::stream<boost::beast::tcp_stream> live(io);
  boost::beast::get_lowest_layer(live).connect({boost::asio::ip::make_address("127.0.0.1"), port});
  live.handshake("127.0.0.1", "/live?token=" + token);

  auto created = test::bridge_call(port, verb::post, "/rules",
      R"({"name":"phone dip","pair":"BTC-USD","trigger":{"type":"price_below","value":100},"action":{"side":"buy","size":1}})",
      token);
  ASSERT_EQ(created.status, 200u);
  const std::string id = Json::parse(created.body)["id"];
  EXPECT_EQ(test::bridge_call(port, verb::post, "/rules/" + id + "/toggle", R"({"active":false})", token).status, 200u);
  h.send(R"({"cmd":"list_rules","id":"desk"})");
  EXPECT_NE(h.line_with(R"("id":"desk")").find(R"("active":false)"), std::string::npos) << h.output();
  EXPECT_EQ(test::bridge_call(port, verb::delete_, "/rules/" + id, "", token).status, 200u);

  auto order = test::bridge_call(port, verb::post, "/order",
                                 R"({"lp":"sfox_staging","pair":"btcusd","side":"buy","size":1})", token);
  // Without stored credentials no venue is enabled: the order is refused before anything is priced.
  EXPECT_EQ(order.status, 400u);
  EXPECT_EQ(order.body, "Exchange not enabled: sfox_staging");
  h.send(R"({"cmd":"save_keys","args":{"keys":{"sfox_staging":"k"}},"id":"keys"})");
  ASSERT_TRUE(h.wait_for(R"("id":"keys")"));
  order = test::bridge_call(port, verb::post, "/order", R"({"pair":"btcusd","side":"buy","size":1})", token);
  EXPECT_EQ(order.body, R"({"dry_run":true,"ok":true,"result":{"simulated":true},"value_usd":null})");
  EXPECT_TRUE(h.wait_for(R"x("title":"DRY RUN: order","body":"BUY 1 btcusd (mobile)")x")) << h.output();
  EXPECT_TRUE(h.wait_for(R"("title":"Rule deleted")"));

  // The live connection stays up through all of it and is ended by a new token.
  h.send(R"({"cmd":"mobile_revoke_token","id":"revoke"})");
  ASSERT_TRUE(h.wait_for(R"("id":"revoke")"));
  boost::beast::flat_buffer b;
  boost::system::error_code ec;
  boost::beast::get_lowest_layer(live).expires_after(std::chrono::seconds(5));
  live.read(b, ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::bridge_call(port, verb::get, "/status", "", token).status, 401u);
  EXPECT_EQ(h.count(token), 1u);  // only the pairing answer ever shows it
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace

namespace {

TEST(HarnessBridge, SavingSettingsStartsTheBridgeOnce) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  const auto port = free_port(), other = free_port();
  test::HarnessProcess h(tmp / "out.txt", {(tmp / "data").string(), "--memory-credentials"});
  h.send(util::format(R"({{"cmd":"save_settings","args":{{"settings":{{"mobile_enabled":true,"mobile_port":{}}}}},"id":1}})", port));
  ASSERT_TRUE(h.wait_for(R"("id":1)")) << h.output();
  // A later save with another port changes nothing in this process.
  h.send(util::format(R"({{"cmd":"save_settings","args":{{"settings":{{"mobile_enabled":true,"mobile_port":{}}}}},"id":2}})", other));
  ASSERT_TRUE(h.wait_for(R"("id":2)")) << h.output();
  const auto status = status_once_up(port).status;
  EXPECT_EQ(status, 401u);  // no token was ever made: nobody gets in
  EXPECT_THROW(test::bridge_call(other, verb::get, "/status"), std::exception);
  EXPECT_EQ(h.finish(), 0);
}

// A port another program holds: the user is told, the page reads why, and the bridge listens once the
// port is free and the settings are saved again.
TEST(HarnessBridge, ABridgeThatCannotListenSaysSoAndTriesAgain) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  boost::asio::io_context io;
  auto taken = std::make_unique<boost::asio::ip::tcp::acceptor>(
      io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
  ::fcntl(taken->native_handle(), F_SETFD, FD_CLOEXEC);  // the harness must not hold it too
  const auto port = taken->local_endpoint().port();
  const auto settings = util::format(R"({{"mobile_enabled":true,"mobile_port":{}}})", port);
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json", settings));
  test::HarnessProcess h(tmp / "out.txt", {(tmp / "data").string(), "--memory-credentials"});

  const auto why = util::format("failed to bind 0.0.0.0:{}: Address already in use", port);
  EXPECT_TRUE(h.wait_for(util::format(R"("title":"Mobile bridge not listening","body":"{}")", why))) << h.output();
  h.send(R"({"cmd":"mobile_pairing_info","id":"down"})");
  auto down = Json::parse(h.line_with(R"("id":"down")"))["ok"];
  EXPECT_EQ(down["listening"], false);
  EXPECT_EQ(down["bridge_error"], why);

  taken.reset();
  h.send(util::format(R"({{"cmd":"save_settings","args":{{"settings":{}}},"id":"save"}})", settings));
  ASSERT_TRUE(h.wait_for(R"("id":"save")")) << h.output();
  const auto status = status_once_up(port).status;
  EXPECT_EQ(status, 401u);
  h.send(R"({"cmd":"mobile_pairing_info","id":"up"})");
  auto up = Json::parse(h.line_with(R"("id":"up")"))["ok"];
  EXPECT_EQ(up["listening"], true);
  EXPECT_TRUE(up["bridge_error"].is_null());
  EXPECT_EQ(h.count("Mobile bridge not listening"), 1u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
