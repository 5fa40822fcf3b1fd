// crest-harness runs the real core: its price watcher fires a stored rule at a loopback venue.
#include <gtest/gtest.h>

#include <thread>

#include "support/harness_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/result.h"

namespace crest {
namespace {

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(HarnessPriceRule, FiresLatchesAndWritesTriggeredAt) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::HttpServer okx{{.tls = false}};
  okx.on("GET", "/api/v5/market/ticker",
         test::Reply::json(200, R"({"code":"0","data":[{"askPx":"64000.5","bidPx":"64000","last":"64000.2"}]})"));
  const auto data = tmp / "data";
  ASSERT_TRUE(util::write_file_atomic(data / "settings.json", R"({"poll_ms":1000})"));
  ASSERT_TRUE(util::write_file_atomic(
      data / "rules.json",
      R"([{"id":"rule_1","name":"BTC above 64k","type":"price_trigger","active":true,"platform":"okx",)"
      R"("trigger":{"asset":"BTC-USDT","condition":"price_above","value":64000},"action":{"type":"notify"}}])"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", "{\"okx\":\"" + okx.base_url() + "\"}"));

  test::HarnessProcess harness(data, tmp / "endpoints.json", tmp / "out.txt");
  ASSERT_NE(harness.pid(), 0);
  const std::string keys =
      R"({"cmd":"save_keys","args":{"keys":{"okx_api_key":"k","okx_secret_key":"s","okx_passphrase":"p"}},"id":1})"
      "\n";
  ASSERT_TRUE(harness.send(keys));

  // The first pass comes one second after start-up; wait for it and for one pass after it.
  std::string out;
  for (int i = 0; i < 200 && (count(out, "Alert: BTC above 64k") == 0 || okx.request_count() < 2); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = harness.output();
  }
  EXPECT_TRUE(harness.finish());
  out = harness.output();
  EXPECT_EQ(count(out, R"("title":"Alert: BTC above 64k","body":"Triggered at $64000.5000","type":"alert")"), 1u) << out;
  EXPECT_GE(okx.request_count(), 2u) << "a second pass asked again and stayed latched";
  auto rules = util::read_file(data / "rules.json").value_or("");
  EXPECT_NE(rules.find("\"triggeredAt\""), std::string::npos) << rules;
  EXPECT_NE(rules.find("\"lastTriggerPrice\": 64000.5"), std::string::npos) << rules;
}

}  // namespace
}  // namespace crest
