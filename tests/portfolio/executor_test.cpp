#include "portfolio/executor.h"

#include <gtest/gtest.h>

#include <atomic>

#include "portfolio/planner.h"
#include "portfolio/session_log.h"
#include "rebalance_fixture.h"
#include "support/run.h"

namespace crest::portfolio {
namespace {

using broker::Platform;

class LegExecution : public test::RebalanceFixture {
 protected:
  // Live unless a test says otherwise: the gate reads dry run from the settings at the send.
  LegExecution() { safety(false); }
  LegRequest leg(std::string platform, std::string action, std::string symbol, double qty, double price,
                 bool dry_run = false) {
    LegRequest l;
    l.platform = platform;
    l.venue = broker::parse_platform(platform);
    l.fee_rate = estimated_fee_rate(platform);
    l.order = {action, symbol, "crypto", qty, qty * price, price, 0, 0, 0, false};
    l.log_path = rebalance_log_path("rb_1");
    l.dry_run = dry_run;
    return l;
  }
  OrderRecord exec(LegRequest l) { return test::run(execute_rebalance_order(app_, std::move(l))); }
  std::string log() { return log_text("rb_1"); }
};

broker::Order order(std::string status, std::optional<double> filled, double price = 0, double fees = 0) {
  broker::Order o;
  o.id = "X1";
  o.status = std::move(status);
  o.filled = filled;
  o.price = price;
  o.fees = fees;
  return o;
}

void answers_with_id(test::FakeBroker& b, std::string id = "X1") {
  b.submit = [id](const broker::OrderParams&) { return Result<Json>(Json{{"id", id}}); };
}

TEST_F(LegExecution, DryRunFillsAtOnceWithoutTouchingTheVenue) {
  safety(true);
  auto kraken = venue(Platform::Kraken);
  auto rec = exec(leg("kraken", "SELL", "XYZ", 3, 50, true));
  EXPECT_EQ(rec.status, "filled");
  EXPECT_EQ(rec.exchange_order_id, "DRYRUN");
  EXPECT_EQ(rec.fill_price, 50);
  EXPECT_EQ(rec.qty_filled, 3);
  EXPECT_NEAR(*rec.fee_usd, 0.39, 1e-12);
  EXPECT_TRUE(rec.filled_at);
  EXPECT_TRUE(kraken->calls().empty());

  auto buy = leg("kraken", "BUY", "XYZ", 2, 50, true);
  buy.buy_scale = 0.5;
  auto half = exec(buy);
  EXPECT_EQ(half.qty_ordered, 1);
  EXPECT_TRUE(half.scaled);
  buy.buy_scale = 0.9995;
  EXPECT_FALSE(exec(buy).scaled);
  EXPECT_TRUE(kraken->calls().empty());  // no balance read in dry run, even for a buy
  EXPECT_NE(log().find("[KRAKEN]  DRY-RUN fill XYZ 3\n"), std::string::npos) << log();
}

TEST_F(LegExecution, MaximumOrderValue) {
  struct Case {
    double max, price;
    const char* status;
    const char* error;
  } cases[] = {
      {500, 500.01, "failed", "notional $500.01 exceeds max order size $500.00"},
      {500, 500, "filled", nullptr},
      {0, 1e9, "filled", nullptr},
      {500, 0, "skipped",
       "order value unknown (the pair's bid is not a positive number); Max order size cannot be checked"},
  };
  // A sell is valued at the bid read as it is sent, in dry run too; the plan's price is 100.
  auto kraken = venue(Platform::Kraken);
  for (const auto& c : cases) {
    kraken->ticker = [&](const std::string& pair) {
      return Result<broker::Ticker>(broker::Ticker{.pair = pair, .ask = c.price + 1, .bid = c.price, .last = 1});
    };
    safety(true, c.max);
    const auto before = log().size();
    auto rec = exec(leg("kraken", "SELL", "XYZ", 1, 100, true));
    EXPECT_EQ(rec.status, c.status) << c.price;
    if (c.error) EXPECT_EQ(rec.error, c.error);
    else EXPECT_FALSE(rec.error);
    // A refused leg logs its SKIP line and nothing before it, as if no order had been tried.
    const auto written = log().substr(before);
    if (c.error) {
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
      EXPECT_NE(written.find(std::string("[KRAKEN]  SKIP SELL XYZ — ") + c.error + "\n"), std::string::npos) << written;
    }
  }
  EXPECT_NE(log().find("SKIP SELL XYZ — notional $500.01 exceeds max order size $500.00"), std::string::npos);
}

TEST_F(LegExecution, LiveSellIsValuedAtTheBidWhenHigher) {
  auto kraken = venue(Platform::Kraken);
  kraken->ticker = [](const std::string& pair) {
    return Result<broker::Ticker>(broker::Ticker{.pair = pair, .ask = 601, .bid = 600, .last = 600});
  };
  answers_with_id(*kraken);
  safety(false, 500);
  auto rec = exec(leg("kraken", "SELL", "XYZ", 1, 100));
  EXPECT_EQ(rec.status, "failed");
  EXPECT_EQ(rec.error, "notional $600.00 exceeds max order size $500.00");
  for (const auto& c : kraken->calls()) EXPECT_NE(c, "submit_order");
}

TEST_F(LegExecution, LiveBuyIsCappedByCash) {
  auto cb = venue(Platform::Coinbase);
  cb->balances = [] { return Result<std::vector<broker::Balance>>({{"usd", 5000, 1000, std::nullopt}}); };
  answers_with_id(*cb);
  cb->find = [](const std::string&) { return Result<std::optional<broker::Order>>(order("filled", 9.7919, 100)); };
  auto rec = exec(leg("coinbase", "BUY", "SOL", 12, 100));
  EXPECT_DOUBLE_EQ(rec.qty_ordered, 9.7919);  // 990 / (1.006 × 100.5) floored to 0.0001
  EXPECT_TRUE(rec.scaled);
  EXPECT_EQ(rec.status, "filled");
  EXPECT_DOUBLE_EQ(rec.limit_price, 100.5);
  EXPECT_NE(log().find("BUY SOL capped 12.00000000→9.79199"), std::string::npos) << log();
  EXPECT_NE(log().find("(available USD 1000.00)"), std::string::npos);

  auto small = exec(leg("coinbase", "BUY", "SOL", 9, 100));
  EXPECT_DOUBLE_EQ(small.qty_ordered, 9);
  EXPECT_FALSE(small.scaled);

  auto okx = venue(Platform::Okx);
  okx->balances = [] { return Result<std::vector<broker::Balance>>({{"USD", 1000, 1000, std::nullopt}}); };
  auto none = exec(leg("okx", "BUY", "SOL", 1, 100));
  EXPECT_EQ(none.status, "skipped");
  EXPECT_EQ(none.error, "zero quantity (insufficient funds or below lot size)");
  for (const auto& c : okx->calls()) EXPECT_NE(c, "submit_order");
}

TEST_F(LegExecution, OkxSplitsOnlyLargeMarketOrders) {
  auto okx = venue(Platform::Okx);
  std::atomic<int> submits{0};
  okx->submit = [&](const broker::OrderParams& p) {
    ++submits;
    return Result<Json>(Json{{"ordId", "C" + std::to_string(submits.load())}, {"qty", p.quantity}});
  };
  okx->find = [](const std::string&) { return Result<std::optional<broker::Order>>(order("filled", std::nullopt)); };
  struct Case {
    std::string platform;
    RebalanceStrategy strategy;
    double notional;
    int submits;
  } cases[] = {
      {"okx", RebalanceStrategy::Market, 2'000'000, 3},
      {"OKX", RebalanceStrategy::Market, 2'000'000, 1},
      {"okx", RebalanceStrategy::Limit, 2'000'000, 1},
      {"okx", RebalanceStrategy::Market, 1'000'000, 1},
  };
  for (const auto& c : cases) {
    submits = 0;
    auto l = leg("okx", "SELL", "XYZ", c.notional / 100, 100);
    l.platform = c.platform;
    l.strategy = c.strategy;
    (void)exec(l);
    EXPECT_EQ(submits.load(), c.submits) << c.platform << " " << c.notional;
  }
  EXPECT_NE(log().find("sell XYZ split into 3 chunks (venue market cap)"), std::string::npos);
}

TEST_F(LegExecution, FillRules) {
  struct Case {
    broker::Order found;
    const char* status;
  } cases[] = {
      {order("FiLLeD", 1, 101), "filled"},
      {order("Closed", 1, 101), "filled"},
      {order("open", 0.9995, 101), "filled"},
      {order("open", 0.998, 101), "partial"},
  };
  for (const auto& c : cases) {
    auto k = venue(Platform::Kraken);
    answers_with_id(*k);
    k->find = [&](const std::string&) { return Result<std::optional<broker::Order>>(c.found); };
    k->cancel = [](const std::string&) { return Result<std::monostate>(std::monostate{}); };
    auto rec = exec(leg("kraken", "SELL", "XYZ", 1, 100));
    EXPECT_EQ(rec.status, c.status) << c.found.status << " " << *c.found.filled;
    EXPECT_DOUBLE_EQ(*rec.fill_price, 101);
  }
  // "filled" without a quantity fills nothing.
  auto k = venue(Platform::Kraken);
  answers_with_id(*k);
  k->find = [](const std::string&) { return Result<std::optional<broker::Order>>(order("filled", std::nullopt)); };
  auto rec = exec(leg("kraken", "SELL", "XYZ", 1, 100));
  EXPECT_EQ(rec.status, "failed");
  EXPECT_EQ(rec.error, "order did not fill");
  EXPECT_EQ(rec.fill_price, 100);
}

TEST_F(LegExecution, DeadlinesCancelMarketAndLeaveLimitOpen) {
  auto k = venue(Platform::Kraken);
  answers_with_id(*k);
  std::atomic<double> filled{0};
  k->find = [&](const std::string&) { return Result<std::optional<broker::Order>>(order("open", filled.load(), 99)); };
  k->cancel = [](const std::string&) { return Result<std::monostate>(std::monostate{}); };

  auto market = exec(leg("kraken", "SELL", "XYZ", 1, 100));
  EXPECT_EQ(pauses(), (std::vector<long>{2000, 4000, 5000, 5000}));
  EXPECT_EQ(market.status, "failed");
  EXPECT_EQ(market.error, "market order didn't fill in time — open remainder canceled");
  EXPECT_EQ(market.exchange_order_id, "X1");
  auto calls = k->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "find_order X1"), 5);
  EXPECT_EQ(calls.back(), "request_cancel X1");
  EXPECT_NE(log().find("CANCELED open xyzusd after 16s\n"), std::string::npos) << log();
  EXPECT_NE(log().find("TIMEOUT xyzusd (16s)\n"), std::string::npos);

  filled = 0.4;
  auto partial = exec(leg("kraken", "SELL", "XYZ", 1, 100));
  EXPECT_EQ(partial.status, "partial");
  EXPECT_EQ(partial.error, "market order didn't fill in time — open remainder canceled");
  EXPECT_DOUBLE_EQ(*partial.fill_price, 99);

  filled = 0;
  pauses_.clear();
  auto l = leg("kraken", "SELL", "XYZ", 1, 100);
  l.strategy = RebalanceStrategy::Limit;
  auto limit = exec(l);
  EXPECT_EQ(pauses().size(), 13u);
  EXPECT_EQ(limit.status, "failed");
  EXPECT_EQ(limit.error, "limit did not fill within timeout — retry as market?");
  EXPECT_EQ(limit.exchange_order_id, "X1");
  EXPECT_DOUBLE_EQ(limit.limit_price, 99.5);
  EXPECT_NE(log().find("TIMEOUT xyzusd (61s)\n"), std::string::npos);
  calls = k->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_cancel X1"), 2);  // the two market legs only
}

TEST_F(LegExecution, VenueRefusalsAndMissingIds) {
  auto k = venue(Platform::Kraken);
  k->submit = [](const broker::OrderParams&) { return Result<Json>(Json::object()); };
  auto no_id = exec(leg("kraken", "SELL", "XYZ", 1, 100));
  EXPECT_EQ(no_id.status, "failed");
  EXPECT_EQ(no_id.error, "order id not returned; poll manually");
  EXPECT_FALSE(no_id.exchange_order_id);

  // Second chunk refused after the first filled.
  auto okx = venue(Platform::Okx);
  std::atomic<int> n{0};
  okx->submit = [&](const broker::OrderParams&) -> Result<Json> {
    if (++n == 2) return fail("OKX error 51008: insufficient balance");
    return Json{{"ordId", "C1"}};
  };
  okx->find = [](const std::string&) { return Result<std::optional<broker::Order>>(order("filled", 10000, 101)); };
  auto split = exec(leg("okx", "SELL", "XYZ", 20000, 100));
  EXPECT_EQ(split.status, "partial");
  EXPECT_EQ(split.error, "OKX error 51008: insufficient balance");
  EXPECT_DOUBLE_EQ(*split.fill_price, 101);
  EXPECT_EQ(split.exchange_order_id, "C1");
  EXPECT_NE(log().find("FAILED submit xyzusd — OKX error 51008: insufficient balance"), std::string::npos);

  auto unknown = leg("nowhere", "SELL", "XYZ", 1, 100);
  EXPECT_EQ(exec(unknown).error, "unknown platform nowhere");
  auto no_creds = leg("bitstamp", "SELL", "XYZ", 1, 100);
  EXPECT_EQ(exec(no_creds).error, "missing credentials for bitstamp_api_key");
}

}  // namespace
}  // namespace crest::portfolio
