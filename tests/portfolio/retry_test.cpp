#include <gtest/gtest.h>

#include "portfolio/session_store.h"
#include "rebalance_fixture.h"
#include "support/command_call.h"

namespace crest::portfolio {
namespace {

using broker::Platform;

class Retry : public test::RebalanceFixture {
 protected:
  void SetUp() override {
    RebalanceSession s{.id = "rb_9", .template_id = "t", .template_name = "n", .started_at = "2025", .status = "partial"};
    AccountResult a{.platform = "kraken", .status = "partial"};
    a.orders.push_back({.action = "SELL", .symbol = "ETH", .asset_type = "crypto", .qty_ordered = 0.5,
                        .notional_usd = 200, .limit_price = 400, .fill_price = 401, .qty_filled = 0.25,
                        .exchange_order_id = "E1", .status = "partial", .error = "partially filled"});
    a.orders.push_back({.action = "BUY", .symbol = "SOL", .asset_type = "crypto", .qty_ordered = 2, .notional_usd = 50,
                        .limit_price = 25, .qty_filled = 2, .status = "filled"});
    s.accounts.push_back(a);
    ASSERT_TRUE(save_rebalance_session(app_, s));
  }
  app::Reply retry(std::string platform, std::string symbol, std::string action, bool market, std::string id = "rb_9") {
    Json args{{"sessionId", id}, {"platform", platform}, {"symbol", symbol}, {"action", action}, {"asMarket", market}};
    return test::call_command(app_, "retry_rebalance_order", args.dump());
  }
  const OrderRecord& eth(const RebalanceSession& s) { return s.accounts[0].orders[0]; }
  RebalanceSession stored() { return *get_rebalance_session_by_id(app_, "rb_9"); }
  std::shared_ptr<test::FakeBroker> kraken(std::string earlier_status, std::optional<double> earlier_filled = 0.25) {
    auto k = venue(Platform::Kraken);
    k->find = [=](const std::string& id) {
      broker::Order o;
      o.id = id;
      o.status = earlier_status;
      o.filled = earlier_filled;
      return Result<std::optional<broker::Order>>(o);
    };
    k->submit = [this](const broker::OrderParams& p) {
      sent_.push_back(p);
      return Result<Json>(Json{{"id", "E2"}});
    };
    return k;
  }
  std::vector<broker::OrderParams> sent_;
};

TEST_F(Retry, RefusalsLeaveTheSessionAlone) {
  struct Case {
    std::string id, platform, symbol, action, error;
  } cases[] = {
      {"rb_1", "kraken", "ETH", "SELL", "Session not found."},
      {"rb_9", "mars", "ETH", "SELL", "Unknown platform."},
      {"rb_9", "okx", "ETH", "SELL", "Account not found."},
      {"rb_9", "kraken", "ETH", "sell", "Order not found."},
      {"rb_9", "kraken", "SOL", "BUY", "Nothing left to fill on this order."},
  };
  for (const auto& c : cases) EXPECT_EQ(retry(c.platform, c.symbol, c.action, true, c.id).error(), c.error);
  safety(false);
  EXPECT_EQ(retry("kraken", "ETH", "SELL", true).error(), "missing credentials for kraken_api_key");

  auto k = kraken("canceled");
  k->submit = [](const broker::OrderParams&) { return Result<Json>(fail("Kraken error EOrder:Insufficient funds")); };
  EXPECT_EQ(retry("kraken", "ETH", "SELL", true).error(), "Kraken error EOrder:Insufficient funds");
  app::set_pause_flag(true);
  EXPECT_EQ(retry("kraken", "ETH", "SELL", true).error(), "Trading is paused. Resume to place orders.");
  app::set_pause_flag(false);
  safety(false, 50);
  k->ticker = [](const std::string& pair) {
    return Result<broker::Ticker>(broker::Ticker{.pair = pair, .ask = 1001, .bid = 1000, .last = 1});
  };
  // A market retry is valued at the market, not at the leg's old limit of 400.
  EXPECT_EQ(retry("kraken", "ETH", "SELL", true).error(), "notional $250.00 exceeds max order size $50.00");
  EXPECT_EQ(eth(stored()).retries, 0u);
  EXPECT_EQ(eth(stored()).error, "partially filled");
}

TEST_F(Retry, LiveMarketAndLimit) {
  safety(false);
  kraken("cancelled");
  auto r = retry("kraken", "ETH", "SELL", true);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].side, "sell");
  EXPECT_EQ(sent_[0].currency_pair, "ethusd");
  EXPECT_DOUBLE_EQ(sent_[0].quantity, 0.25);
  EXPECT_EQ(sent_[0].order_type, "market");
  EXPECT_FALSE(sent_[0].price);
  auto s = stored();
  EXPECT_EQ(eth(s).status, "filled");
  EXPECT_DOUBLE_EQ(*eth(s).qty_filled, 0.5);
  EXPECT_EQ(eth(s).fill_price, 401);
  EXPECT_EQ(eth(s).exchange_order_id, "E2");
  EXPECT_FALSE(eth(s).error);
  EXPECT_EQ(eth(s).retries, 1u);
  EXPECT_EQ(s.accounts[0].retry_count, 1u);
  EXPECT_EQ(s.accounts[0].status, "complete");
  EXPECT_EQ(s.status, "partial");  // the session's own status is not recomputed
  EXPECT_EQ(Json::parse(*r)["accounts"][0]["status"], "complete");
  auto evs = std::static_pointer_cast<app::HeadlessHost>(app_)->events();
  ASSERT_FALSE(evs.empty());
  auto ev = Json::parse(evs.back().payload_json);
  EXPECT_EQ(ev["kind"], "order_update");
  EXPECT_EQ(ev["platform"], "kraken");
  EXPECT_EQ(ev["order"]["retries"], 1);
}

TEST_F(Retry, LimitRetryStaysSubmitted) {
  safety(false);
  kraken("expired");
  ASSERT_TRUE(retry("kraken", "ETH", "SELL", false));
  EXPECT_EQ(sent_[0].order_type, "limit");
  EXPECT_EQ(sent_[0].price, 400);
  auto s = stored();
  EXPECT_EQ(eth(s).status, "submitted");
  EXPECT_EQ(s.accounts[0].status, "partial");
}

TEST_F(Retry, TheEarlierOrderIsCheckedFirst) {
  safety(false);
  // Still open at the venue: refused, nothing sent.
  kraken("open");
  auto open = retry("kraken", "ETH", "SELL", true);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "Order E1 is still open at the venue. Cancel it there or wait for it to fill.");
  EXPECT_TRUE(sent_.empty());

  // Filled meanwhile: recorded, nothing sent, no retry counted.
  kraken("filled", 0.5);
  ASSERT_TRUE(retry("kraken", "ETH", "SELL", true));
  EXPECT_TRUE(sent_.empty());
  auto s = stored();
  EXPECT_EQ(eth(s).status, "filled");
  EXPECT_DOUBLE_EQ(*eth(s).qty_filled, 0.5);
  EXPECT_EQ(eth(s).retries, 0u);
  EXPECT_EQ(s.accounts[0].status, "complete");
}

TEST_F(Retry, DryRunFillsTheLegWithoutTheVenue) {
  safety(true);
  auto r = retry("kraken", "ETH", "SELL", false);
  ASSERT_TRUE(r) << r.error();
  auto s = stored();
  EXPECT_EQ(eth(s).status, "filled");
  EXPECT_DOUBLE_EQ(*eth(s).qty_filled, 0.5);
  EXPECT_EQ(eth(s).exchange_order_id, "E1");
  EXPECT_EQ(eth(s).retries, 1u);
  EXPECT_EQ(s.accounts[0].status, "complete");
}

}  // namespace
}  // namespace crest::portfolio
