// crest-harness runs the real core: a chat through a loopback Claude that reads a price at a loopback venue.
#include <gtest/gtest.h>

#include <thread>

#include "support/harness_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace crest {
namespace {

TEST(HarnessChat, ClaudeReadsAPriceThroughTheRealCore) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::HttpServer okx{{.tls = false}};
  okx.on("GET", "/api/v5/market/ticker",
         test::Reply::json(200, R"({"code":"0","data":[{"askPx":"64000.5","bidPx":"64000","last":"64000.2"}]})"));
  test::HttpServer claude{{.tls = false}};
  claude.push(test::Reply::json(200, R"({"content":[{"type":"tool_use","id":"t1","name":"get_price","input":{"pair":"BTC-USDT"}}],"stop_reason":"tool_use"})"));
  claude.push(test::Reply::json(200, R"({"content":[{"type":"text","text":"BTC asks 64000.5."}],"stop_reason":"end_turn"})"));
  const auto data = tmp / "data";
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json",
                                      "{\"okx\":\"" + okx.base_url() + "\",\"claude\":\"" + claude.base_url() + "\"}"));

  test::HarnessProcess harness(data, tmp / "endpoints.json", tmp / "out.txt");
  ASSERT_NE(harness.pid(), 0);
  const std::string lines =
      R"({"cmd":"save_keys","args":{"keys":{"okx_api_key":"k","okx_secret_key":"s","okx_passphrase":"p","claude":"sk-h"}},"id":1})"
      "\n"
      R"({"cmd":"chat","args":{"provider":"Claude","message":"BTC?","history":[],"environment":null,"platform":"okx","viewContext":null},"id":2})"
      "\n";
  ASSERT_TRUE(harness.send(lines));

  std::string out;
  for (int i = 0; i < 400 && out.find(R"("id":2)") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = harness.output();
  }
  EXPECT_TRUE(harness.finish());
  out = harness.output();
  EXPECT_NE(out.find(R"({"ok":{"text":"BTC asks 64000.5.","provider":"claude","chart_data":null},"id":2})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("payload":{"stage":"tool","tool":"get_price","label":"Checking prices…"})"), std::string::npos) << out;
  EXPECT_EQ(okx.request_count(), 1u);
  ASSERT_EQ(claude.request_count(), 2u);
  EXPECT_EQ(*claude.requests()[0].header("x-api-key"), "sk-h");
  EXPECT_NE(claude.requests()[1].body.find(R"(\"ask\":64000.5)"), std::string::npos) << claude.requests()[1].body;
}

}  // namespace
}  // namespace crest
