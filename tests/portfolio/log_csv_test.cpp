#include <gtest/gtest.h>

#include <sys/stat.h>

#include "home_fixture.h"
#include "portfolio/session_log.h"
#include "portfolio/session_store.h"
#include "support/command_call.h"
#include "support/fake_clock.h"
#include "util/fs.h"

namespace crest::portfolio {
namespace {

std::string golden(std::string_view name) {
  auto file = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  for (auto dir = std::filesystem::current_path(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
    if (auto p = dir / "tests" / "portfolio" / "data" / name; std::filesystem::exists(p)) file = p;
  auto t = util::read_file(file);
  return t ? *t : std::string("<missing golden file>");
}

RebalanceSession sample() {
  RebalanceSession s{.id = "rb_1700000000000", .template_id = "t", .template_name = "n", .started_at = "x",
                     .status = "partial"};
  AccountResult a{.platform = "kraken", .status = "partial"};
  a.orders.push_back({.action = "SELL", .symbol = "BTC", .asset_type = "crypto", .qty_ordered = 0.5,
                      .notional_usd = 250.0, .limit_price = 500, .fill_price = 500.25, .qty_filled = 0.5,
                      .fee_usd = 0.00000001, .exchange_order_id = "X1", .submitted_at = "2025-01-01T00:00:00+00:00",
                      .filled_at = "2025-01-01T00:00:02+00:00", .status = "filled"});
  a.orders.push_back({.action = "BUY", .symbol = "ETH", .asset_type = "crypto", .qty_ordered = 2,
                      .notional_usd = 100, .limit_price = 50, .status = "queued"});
  // Venue texts are ours, but a hand-edited file could hold anything: quoted, never a formula.
  a.orders.push_back({.action = "=HYPERLINK(\"x\")", .symbol = "A,B", .asset_type = "-1", .qty_ordered = 1e-7,
                      .notional_usd = 1e21, .limit_price = std::nan(""), .status = "@x"});
  s.accounts.push_back(a);
  return s;
}

TEST(RebalanceCsv, GoldenText) { EXPECT_EQ(write_rebalance_csv(sample()), golden("session.csv")); }

TEST(RebalanceCsv, EmptySessionIsTheHeaderAlone) {
  EXPECT_EQ(write_rebalance_csv({}),
            "exchange,action,asset,asset_type,qty_ordered,qty_filled,limit_price,fill_price,notional_usd,fee_usd,"
            "status,submitted_at,filled_at\n");
}

TEST(SessionIds, OnlyRbAndDigitsReachAPath) {
  for (const char* ok : {"rb_0", "rb_1700000000000"}) EXPECT_TRUE(is_session_id(ok)) << ok;
  for (const char* bad : {"", "rb_", "rb_1/../../x", "../rb_1", "RB_1", "rb_1 ", "rb_-1", "tpl_1"})
    EXPECT_FALSE(is_session_id(bad)) << bad;
}

class SessionLog : public test::HomeFixture {
 protected:
  test::ScopedFakeClock clock_{1'700'000'007'000};  // 22:13:27 UTC
};

TEST_F(SessionLog, LinesReadBackAndBadIdsAreRefused) {
  const auto path = rebalance_log_path("rb_5");
  EXPECT_EQ(path, home_.path() / "zorve" / "logs" / "rebalance-rb_5.log");
  append_rebalance_log(path, "kraken", "SELL BTC");
  append_rebalance_log(path, "system", "session rb_5 complete");
  EXPECT_EQ(*test::call_command(app_, "read_rebalance_log", R"({"sessionId":"rb_5"})"),
            R"("22:13:27  [KRAKEN]  SELL BTC\n22:13:27  [SYSTEM]  session rb_5 complete\n")");

  auto missing = test::call_command(app_, "read_rebalance_log", R"({"sessionId":"rb_6"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  for (const char* bad : {R"({"sessionId":"../../etc/passwd"})", R"({"sessionId":"rb_5/../rb_5"})"}) {
    EXPECT_EQ(test::call_command(app_, "read_rebalance_log", bad).error(), "Session not found.");
    EXPECT_EQ(test::call_command(app_, "export_rebalance_csv", bad).error(), "Session not found.");
  }
}

TEST_F(SessionLog, AppendToAFolderThatCannotExistLosesTheLine) {
  ASSERT_TRUE(util::write_file_atomic(home_.path() / "zorve", "a file where the folder should be"));
  const auto path = rebalance_log_path("rb_7");
  append_rebalance_log(path, "kraken", "lost");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SessionLog, ExportWritesTheDesktopFile) {
  EXPECT_EQ(test::call_command(app_, "export_rebalance_csv", R"({"sessionId":"rb_1700000000000"})").error(),
            "Session not found.");
  ASSERT_TRUE(save_rebalance_session(app_, sample()));
  const auto want = home_.path() / "Desktop" / "ZORVE-Rebalance-rb_1700000000000.csv";
  for (int i = 0; i < 2; ++i) {
    auto r = test::call_command(app_, "export_rebalance_csv", R"({"sessionId":"rb_1700000000000"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "\"" + want.string() + "\"");
  }
  // The store keeps numbers finite, so the stored NaN price comes back as 0.
  EXPECT_EQ(*util::read_file(want), write_rebalance_csv(*get_rebalance_session_by_id(app_, "rb_1700000000000")));

  // A desktop that cannot be written answers the system's text.
  std::filesystem::remove_all(home_.path() / "Desktop");
  ASSERT_TRUE(util::write_file_atomic(home_.path() / "Desktop", "not a folder"));
  auto blocked = test::call_command(app_, "export_rebalance_csv", R"({"sessionId":"rb_1700000000000"})");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
}

}  // namespace
}  // namespace crest::portfolio
