#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/sync_flag.h"
#include "cloud_fixture.h"
#include "json/codec.h"
#include "support/fake_clock.h"
#include "sync/mod.h"
#include "sync/snapshot_codec.h"
#include "sync/writer.h"

namespace crest {
namespace {

using broker::Platform;
using namespace std::chrono_literals;

const char* const kGolden[] = {
#include "sync_document.golden.inc"
};

watcher::Rule rule(std::string id, std::string name, std::string type, bool active, std::optional<std::int64_t> fired) {
  watcher::Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.type = std::move(type);
  r.active = active;
  r.triggeredAt = fired;
  return r;
}

sync::SnapshotSources sources() {
  sync::SnapshotSources s;
  s.enabled = {Platform::SfoxStaging, Platform::Coinbase};
  s.rules = {rule("r1", "Dip", "price_trigger", true, std::nullopt),
             rule("r2", "Nightly", "schedule_trigger", false, 1699999999000)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s.balances = {
      {"USD", 0, 5, "coinbase"},       // held only as available: written with 0
      {"BTC", 1, 0, "coinbase"},
      {"BTC", 2.5, 0, "coinbase"},     // the later row of a currency wins
      {"ETH", 0, 0, "coinbase"},       // nothing held: left out
      {"NAN", nan, 0, "coinbase"},     // NaN counts as held and is written as null
      {"XRP", 9, 9, std::nullopt},     // no venue: left out
  };
  broker::Position p;
  p.pair = "BTC-USDT-SWAP";
  p.side = "long";
  p.size = 1;
  p.pnl_usd = -3.25;
  p.platform = "okx";  // a venue that is not enabled still gets its entry
  broker::Position orphan = p;
  orphan.platform.reset();
  s.positions = {p, orphan};
  s.quotes = {{"kraken", "BTC-USD", {99.5, 100.5, 100, 6}},
              {"coinbase", "ETH-USD", {10, 11, 0, 7}},
              {"coinbase", "BTC-USD", {100, 101, 100.5, 5}}};
  return s;
}

TEST(SyncDocument, BothWrittenFormsMatchTheGoldenFile) {
  test::ScopedFakeClock clock(1'700'000'000'000);
  auto doc = sync::assemble_snapshot(sources());
  EXPECT_EQ(sync::snapshot_to_text(doc), kGolden[0]);
  EXPECT_EQ(sync::snapshot_to_sorted_text(doc), kGolden[1]);
}

// The upload must be what a sorted generic value of the document gives, whatever the pair names; and both
// forms read back to the same document.
TEST(SyncDocument, SortedFormMatchesAGenericValueAndBothFormsReadBack) {
  test::ScopedFakeClock clock(1'700'000'000'000);
  auto doc = sync::assemble_snapshot(sources());
  auto& pairs = doc.market_quotes.pairs;
  pairs["zrx-usd"]["okx"] = {1.5, 2, 3};  // sorts after "quotes_at"
  pairs["quotes_at"]["okx"] = {4, 5, 6};  // loses its key to the time stamp
  pairs["quotes_a"]["okx"] = {7, 8, 9};
  const auto sorted = sync::snapshot_to_sorted_text(doc);
  EXPECT_EQ(sorted, json::dump_compact(json::to_json(doc)));
  EXPECT_NE(sorted.find(R"("quotes_a":{"okx":{"ask":8.0,"bid":7.0,"ts":9}},"quotes_at":"2023-11-14T22:13:20Z","zrx-usd")"),
            std::string::npos);

  pairs.erase("quotes_at");
  doc.account_snapshot.lps["coinbase"].balances.erase("NAN");  // written as null, which reads as no number
  for (const auto& text : {sync::snapshot_to_text(doc), sync::snapshot_to_sorted_text(doc)}) {
    auto back = json::from_text<sync::SyncSnapshot>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(sync::snapshot_to_text(*back), sync::snapshot_to_text(doc));
  }
  auto no_stamp = json::from_text<sync::SyncSnapshot>(R"({"schema_version":1,"written_at":"","active_lp":null,)"
                                                      R"("connected_lps":[],"rules":[],"account_snapshot":)"
                                                      R"({"snapshot_at":"","lps":{}},"market_quotes":{}})");
  ASSERT_FALSE(no_stamp);
  EXPECT_NE(no_stamp.error().find("missing field `quotes_at`"), std::string::npos) << no_stamp.error();
}

TEST(SyncDocument, DefaultVenue) {
  struct Case {
    std::vector<Platform> enabled;
    std::optional<std::string> active;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{Platform::SfoxStaging}, "sfox_staging"},
      {{Platform::SfoxStaging, Platform::Coinbase}, "coinbase"},
      {{Platform::Okx, Platform::Kalshi}, "okx"},
  };
  for (const auto& c : cases) {
    sync::SnapshotSources s;
    s.enabled = c.enabled;
    s.quotes = {{"kraken", "BTC-USD", {1, 2, 0, 3}}};
    auto doc = sync::assemble_snapshot(s);
    EXPECT_EQ(doc.active_lp, c.active);
    EXPECT_EQ(doc.account_snapshot.lps.size(), c.enabled.size());
    EXPECT_EQ(doc.market_quotes.pairs.size(), 1u);  // quotes are not filtered by the enabled venues
  }
}

class SyncWriterTest : public test::CloudFixture {
 protected:
  SyncWriterTest() { sync::reset_sync_writer_for_tests(); }
  std::size_t uploads() { return cloud_.requests("/rules").size(); }
  bool pass() { return test::run(sync::sync_pass(app_)); }
  test::ScopedFakeClock clock_{1'700'000'000'000};
};

TEST_F(SyncWriterTest, BuildGathersRulesVenuesAndQuotes) {
  auto& okx = connect(Platform::Okx);
  okx.balances = [] { return std::vector<broker::Balance>{{"USDT", 10, 10, std::nullopt}}; };
  okx.positions = [] { return Result<std::vector<broker::Position>>(fail("down")); };
  ASSERT_TRUE(watcher::upsert_rule(app_, rule("a", "A", "price_trigger", false, 42)));
  market::reset_ticker_cache();
  auto doc = test::run(sync::build_sync_snapshot(app_));
  EXPECT_EQ(doc.connected_lps, (std::vector<std::string>{"okx"}));
  ASSERT_EQ(doc.rules.size(), 1u);
  EXPECT_EQ(doc.rules[0].updated_at, 42);
  EXPECT_EQ(doc.account_snapshot.lps.at("okx").balances, (std::map<std::string, double>{{"USDT", 10}}));
  EXPECT_TRUE(doc.market_quotes.pairs.empty());
}

TEST_F(SyncWriterTest, UploadsOnChangeAndEveryFiveMinutes) {
  app::mark_sync_dirty();
  EXPECT_FALSE(pass());  // signed out: nothing, and the change stays pending
  EXPECT_TRUE(app::sync_dirty());
  sign_in();
  EXPECT_TRUE(pass());  // the pending change
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(*cloud_.requests("/rules")[0].header("Authorization"), "Bearer session-1");
  EXPECT_EQ(cloud_.requests("/rules")[0].method, "PUT");
  EXPECT_FALSE(pass());  // nothing changed

  for (int i = 0; i < 10; ++i) app::mark_sync_dirty();
  EXPECT_TRUE(pass());  // ten changes, one upload
  EXPECT_FALSE(pass());
  EXPECT_EQ(uploads(), 2u);

  clock_->advance_ms(299'999);
  EXPECT_FALSE(pass());
  clock_->advance_ms(1);
  EXPECT_TRUE(pass());
  EXPECT_EQ(uploads(), 3u);

  clock_->advance_ms(-3'600'000);  // clock set back: periodic uploads wait, changes still go
  EXPECT_FALSE(pass());
  app::mark_sync_dirty();
  EXPECT_TRUE(pass());
  EXPECT_EQ(uploads(), 4u);
}

TEST_F(SyncWriterTest, FailedUploadKeepsTheChangePending) {
  sign_in();
  cloud_.on("PUT", "/rules", test::Reply::text(500, "x"));
  app::mark_sync_dirty();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(pass());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cloud] put_sync failed: cloud HTTP 500 Internal Server Error: x\n");
  EXPECT_TRUE(app::sync_dirty());
  cloud_.on("PUT", "/rules", test::Reply::json(200, "{}"));
  EXPECT_TRUE(pass());
  EXPECT_FALSE(app::sync_dirty());
  EXPECT_EQ(uploads(), 2u);
}

TEST_F(SyncWriterTest, LoopSleepsTwoSecondsBeforeEachPass) {
  sign_in();
  run_loop(sync::run_sync_writer(app_, turns(3)));
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>(3, 2s)));
  EXPECT_EQ(uploads(), 1u);  // the first pass after start always uploads
}

}  // namespace
}  // namespace crest
