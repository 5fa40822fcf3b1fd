// The price watcher against the real OKX adapter and a loopback venue.
#include <gtest/gtest.h>

#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/pause.h"
#include "broker/platform.h"
#include "support/fake_clock.h"
#include "support/fake_credentials.h"
#include "support/http_server.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "watcher/price.h"
#include "watcher/store.h"
#include "watcher_fixture.h"

namespace crest::watcher {
namespace {

TEST(PriceWatcherLoopback, FiresLatchesAndWritesTheFiring) {
  test::ScopedFakeClock clock(1'766'000'000'000);
  test::TempDir dir;
  test::ScopedFakeCredentials creds;
  app::reset_stores_for_tests();
  app::set_pause_flag(false);
  test::HttpServer okx{{.tls = true}};
  okx.on("GET", "/api/v5/market/ticker",
         test::Reply::json(200, R"({"code":"0","data":[{"askPx":"64000.5","bidPx":"64000","last":"64000.2"}]})"));
  net::Endpoints endpoints;
  endpoints.urls["okx"] = okx.base_url();
  endpoints.extra_ca_pem = test::TestCa::get().ca_pem();
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 1, endpoints);
  app::AppHandle app = host;
  for (const auto& e : broker::required_credentials(broker::Platform::Okx)) ASSERT_TRUE(creds->write(e, "k"));
  ASSERT_TRUE(init_rules_store(app));

  Rule r = test::active_rule("rule_1", "BTC above 64k", "price_trigger");
  r.trigger = PriceTrigger{"BTC-USDT", "price_above", 64000, std::nullopt, std::nullopt};
  r.action = Action{.type = "notify"};
  ASSERT_TRUE(save_rules({r}));

  PriceWatcher w;
  const auto settings = app::load_settings(app);
  test::run(w.pass(app, settings));
  test::run(w.pass(app, settings));  // latched: asks again, tells nothing

  EXPECT_EQ(okx.request_count(), 2u);
  EXPECT_EQ(okx.last_request().target, "/api/v5/market/ticker?instId=BTC-USDT");
  auto events = host->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json,
            R"({"title":"Alert: BTC above 64k","body":"Triggered at $64000.5000","type":"alert","ts":1766000000000,)"
            R"("highlights":[{"platform":"okx","side":"ask","price":64000.5,"is_perp":false}]})");
  auto stored = load_rules();
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_EQ(stored->front().triggeredAt, 1'766'000'000'000);
  EXPECT_EQ(stored->front().lastTriggerPrice, 64000.5);
  reset_rules_store_for_tests();
  app::reset_stores_for_tests();
}

}  // namespace
}  // namespace crest::watcher
