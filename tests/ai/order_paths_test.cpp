// The assistant's orders through the order gate, against the real OKX adapter and a loopback venue.
#include <gtest/gtest.h>

#include "ai/ai_fixture.h"
#include "portfolio/runner.h"
#include "portfolio/templates.h"
#include "support/okx_loopback.h"

namespace crest {
namespace {

using broker::Platform;

class AssistantOrderPaths : public test::AiFixture {
 protected:
  AssistantOrderPaths() {
    connect(Platform::Okx);
    okx_.ticker("BTC-USDT", 65000, 64990, 6500);
    settings([](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = 1000;
    });
  }
  // Dry run is switched on inside the n-th price read (counting from 1).
  void dry_run_at_read(int n) {
    okx_.during_read = [this, n](const test::Request&) {
      if (++reads_ == n) (void)app::update_settings(app_, [](app::AppSettings& s) { s.dry_run = true; });
    };
  }
  test::OkxLoopback okx_;
  std::atomic<int> reads_{0};
};

TEST_F(AssistantOrderPaths, DryRunSwitchedOnDuringTheSendsReadHolds) {
  // The batch is checked first (one read per leg), then each leg is valued again at its send.
  dry_run_at_read(2);
  auto one = tool("place_order", R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.001,"platform":"okx"})");
  ASSERT_FALSE(one.is_error) << one.text;
  EXPECT_NE(one.text.find(R"("dry_run":true)"), std::string::npos) << one.text;

  settings([](app::AppSettings& s) { s.dry_run = false; });
  reads_ = 0;
  dry_run_at_read(3);
  auto seq = tool("place_order_sequence", R"({"platform":"okx","orders":[
      {"side":"buy","currency_pair":"BTC-USDT","quantity":0.001},
      {"side":"buy","currency_pair":"BTC-USDT","quantity":0.002}]})");
  ASSERT_FALSE(seq.is_error) << seq.text;
  // Switched on inside the first send's read: the legs, sent together, read it at their sends.
  EXPECT_EQ(seq.text, R"([{"order":"BUY 0.001 BTC-USDT","result":{"dry_run":true,"value_usd":65.0,"result":{"simulated":true}}},)"
                      R"({"order":"BUY 0.002 BTC-USDT","result":{"dry_run":true,"value_usd":130.0,"result":{"simulated":true}}}])");
  EXPECT_TRUE(okx_.orders().empty());
}

TEST_F(AssistantOrderPaths, RebalanceLegsCountAgainstTheTurnsOrders) {
  okx_.balance("BTC", 0.5);
  portfolio::AllocationTemplate t{.name = "Core", .assets = {{"BTC", 60, ""}, {"USD", 40, ""}}};
  auto prepared = portfolio::prepare_template(t);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(portfolio::upsert_template(app_, *prepared));
  settings([](app::AppSettings& s) { s.dry_run = true; });

  auto turn = context();
  ASSERT_TRUE(turn.turn->take_legs(19));
  auto first = tool("rebalance_portfolio", R"({"template":"Core"})", &turn);
  ASSERT_FALSE(first.is_error) << first.text;
  EXPECT_EQ(Json::parse(first.text)["orders"], 1);
  EXPECT_EQ(turn.turn->legs(), 20u);
  auto second = tool("rebalance_portfolio", R"({"template":"Core"})", &turn);
  EXPECT_TRUE(second.is_error);
  EXPECT_EQ(second.text,
            "at most 20 orders in one turn and 20 were already sent in it; this rebalance needs 1, so it was not "
            "started. Ask the user to go on in their next message.");
  const auto id = Json::parse(first.text)["session_id"].get<std::string>();
  for (int i = 0; i < 500 && portfolio::is_session_running(id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(okx_.orders().empty());
}

}  // namespace
}  // namespace crest
