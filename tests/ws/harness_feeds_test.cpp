// Every feed through the real core as the window runs it: crest-harness, ws_subscribe, a loopback venue.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/harness_process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "util/fs.h"

using namespace crest;

namespace {

using test::harness_path;

class Harness : public test::HarnessProcess {
 public:
  Harness(const test::TempDir& tmp, std::vector<std::string> args) : HarnessProcess(tmp / "out.txt", std::move(args)) {}
};

TEST(HarnessFeeds, EveryFeedStreamsAndReconnects) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::WsServer venue({.tls = true});
  Json endpoints = Json::object();
  for (const char* name : {"okx.ws", "kraken.ws", "coinbase.ws", "cryptocom.ws", "sfox_staging.ws"})
    endpoints[name] = venue.url("/ws");
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", endpoints.dump()));
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", test::TestCa::get().ca_pem()));
  Harness h(tmp, {(tmp / "data").string(), "--memory-credentials", "--endpoints", (tmp / "endpoints.json").string(),
                  "--ca", (tmp / "ca.pem").string()});

  h.send(R"({"cmd":"save_keys","args":{"keys":{"sfox_staging":"harness-key"}},"id":0})");
  struct Feed {
    const char* platform;
    const char* pair;
    const char* frame;
    const char* message;
  } feeds[] = {
      {"okx", "BTC-USDT", R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"1"}]})",
       R"("platform":"okx","channel":"ticker","pair":"BTC-USDT")"},
      {"kraken", "btcusd", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","last":2}]})",
       R"("platform":"kraken","channel":"ticker","pair":"BTCUSD")"},
      {"coinbase", "BTC-USD", R"({"type":"ticker","product_id":"BTC-USD","price":"3"})",
       R"("platform":"coinbase","channel":"ticker","pair":"BTC-USD")"},
      {"cryptocom", "BTC_USDT", R"({"result":{"channel":"ticker","instrument_name":"BTC_USDT","data":[{"a":"4"}]}})",
       R"("platform":"cryptocom","channel":"ticker","pair":"BTC_USDT")"},
      {"sfox_staging", "btcusd", R"({"recipient":"ticker.sfox.btcusd","payload":{"last":5}})",
       R"("platform":"sfox_staging","channel":"ticker","pair":"btcusd")"},
  };
  ASSERT_TRUE(h.wait_for(R"({"ok":null,"id":0})"));
  for (const auto& f : feeds)
    h.send(std::string(R"({"cmd":"ws_subscribe","args":{"platform":")") + f.platform + R"(","pairs":[")" + f.pair + R"("]}})");
  for (const auto& f : feeds)
    ASSERT_TRUE(h.wait_for(std::string(R"({"platform":")") + f.platform + R"(","state":"connected"})")) << h.output();
  ASSERT_TRUE(venue.wait_for_open(5));  // the server may register a connection after the client reports it
  for (const auto& f : feeds) venue.send_all(f.frame);
  for (const auto& f : feeds) EXPECT_TRUE(h.wait_for(f.message)) << f.platform << "\n" << h.output();

  venue.drop_all();
  for (const auto& f : feeds)
    EXPECT_TRUE(h.wait_for(std::string(R"({"platform":")") + f.platform + R"(","state":"connected"})", 2)) << f.platform;
  EXPECT_EQ(venue.connections(), 10u);
  EXPECT_EQ(h.count("harness-key"), 0u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
