#include "portfolio/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>

#include "broker/retry.h"
#include "portfolio/templates.h"
#include "rebalance_fixture.h"
#include "support/command_call.h"
#include "support/run.h"

namespace crest::portfolio {
namespace {

using broker::Platform;

AllocationTemplate tpl(std::vector<std::pair<std::string, double>> assets) {
  AllocationTemplate t{.id = "tpl_1", .name = "Core"};
  for (auto& [s, w] : assets) t.assets.push_back({s, w, ""});
  return t;
}

Result<std::vector<broker::Balance>> balances(std::vector<std::pair<std::string, double>> list) {
  std::vector<broker::Balance> out;
  for (auto& [c, b] : list) out.push_back({c, b, 0, std::nullopt});
  return out;
}

class Snapshot : public test::RebalanceFixture {
 protected:
  AccountPlan snap(const AllocationTemplate& t, Platform p) { return test::run(snapshot_account(app_, t, p)); }
  broker::ScopedRetryTimings timings_{{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                       std::chrono::milliseconds(1)}};
};

TEST_F(Snapshot, AccountsThatCannotBeRead) {
  auto plan = snap(tpl({{"BTC", 100}}), Platform::Kraken);
  EXPECT_EQ(plan.error, "Couldn't read account: missing credentials for kraken_api_key");
  EXPECT_EQ(plan.snapshot_at, "");
  EXPECT_TRUE(plan.rows.empty());

  auto k = venue(Platform::Kraken);
  k->balances = [] { return Result<std::vector<broker::Balance>>(fail("Kraken HTTP 500: down")); };
  EXPECT_EQ(snap(tpl({{"BTC", 100}}), Platform::Kraken).error, "Couldn't read account: Kraken HTTP 500: down");
}

TEST_F(Snapshot, HoldingsAndWhatIsPriced) {
  auto k = venue(Platform::Kraken);
  k->balances = [] {
    auto b = balances({{"btc", 2}, {"SOL", 0}, {"ADA", -1}, {"USD", 100}});
    (*b)[1].available = 5;
    return b;
  };
  std::mutex mu;
  std::vector<std::string> asked;
  k->ticker = [&](const std::string& pair) -> Result<broker::Ticker> {
    std::lock_guard lock(mu);
    asked.push_back(pair);
    return broker::Ticker{.pair = pair, .last = 10};
  };
  auto plan = snap(tpl({{"eth", 40}, {"USDC", 30}, {"EUR", 30}}), Platform::Kraken);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"btcusd", "ethusd"}));
  EXPECT_FALSE(plan.error);
  EXPECT_DOUBLE_EQ(plan.portfolio_value_usd, 120);
  EXPECT_FALSE(plan.snapshot_at.empty());
  std::vector<std::string> rows;
  for (const auto& r : plan.rows) rows.push_back(r.symbol);
  EXPECT_EQ(rows, (std::vector<std::string>{"BTC", "ETH", "EUR", "USD", "USDC"}));
}

TEST_F(Snapshot, PriceChoiceAndRetries) {
  struct Case {
    broker::Ticker t;
    double value;  // of 1 XYZ
  } cases[] = {
      {{.ask = 102, .bid = 100, .last = 0}, 101},
      {{.ask = 5, .bid = 0, .last = 0}, 5},
      {{.ask = 1, .bid = 2, .last = 50}, 50},
      {{.ask = 0, .bid = 0, .last = 0}, 0},
  };
  auto k = venue(Platform::Kraken);
  k->balances = [] { return balances({{"XYZ", 1}}); };
  for (const auto& c : cases) {
    k->ticker = [&](const std::string&) { return Result<broker::Ticker>(c.t); };
    EXPECT_DOUBLE_EQ(snap(tpl({{"XYZ", 100}}), Platform::Kraken).portfolio_value_usd, c.value);
  }

  struct Retry {
    std::vector<const char*> errors;  // per attempt; past the list the ticker answers
    int calls;
    bool priced;
  } retries[] = {
      {{"Connection reset by peer"}, 2, true},
      {{"Kraken error EQuery:Unknown asset pair"}, 1, false},
      {{"timeout", "connection refused"}, 2, false},
  };
  for (const auto& r : retries) {
    std::atomic<int> calls{0};
    k->ticker = [&](const std::string& pair) -> Result<broker::Ticker> {
      const int n = calls++;
      if (n < static_cast<int>(r.errors.size())) return fail(r.errors[n]);
      return broker::Ticker{.pair = pair, .last = 7};
    };
    auto plan = snap(tpl({{"XYZ", 100}}), Platform::Kraken);
    EXPECT_EQ(calls.load(), r.calls) << r.errors[0];
    EXPECT_EQ(plan.portfolio_value_usd > 0, r.priced) << r.errors[0];
  }
}

TEST_F(Snapshot, PriceErrorOnlyWhenNothingNonCashIsValued) {
  auto k = venue(Platform::Kraken);
  k->ticker = [](const std::string&) { return Result<broker::Ticker>(fail("no such pair")); };
  k->balances = [] { return balances({{"BTC", 0.5}}); };
  auto alone = snap(tpl({{"BTC", 100}}), Platform::Kraken);
  EXPECT_EQ(alone.error, "Could not fetch live prices for this account's holdings.");
  EXPECT_EQ(alone.rows.size(), 1u);

  k->balances = [] { return balances({{"BTC", 0.5}, {"USD", 100}}); };
  auto with_cash = snap(tpl({{"BTC", 50}, {"USD", 50}}), Platform::Kraken);
  EXPECT_FALSE(with_cash.error);
  EXPECT_DOUBLE_EQ(with_cash.portfolio_value_usd, 100);
  ASSERT_EQ(with_cash.skipped.size(), 1u);
  EXPECT_EQ(with_cash.skipped[0].reason, "no live price available");

  k->balances = [] { return balances({}); };
  EXPECT_FALSE(snap(tpl({{"BTC", 100}}), Platform::Kraken).error);
}

class PlanCommand : public test::RebalanceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(upsert_template(app_, tpl({{"BTC", 50}, {"USD", 50}})));
  }
  app::Reply plan(std::string args) { return test::call_command(app_, "compute_rebalance_plan", args); }
  std::vector<std::string> platforms(const app::Reply& r) {
    std::vector<std::string> out;
    if (!r) return {"error: " + r.error()};
    for (const auto& p : Json::parse(*r)) out.push_back(p["platform"].get<std::string>() + (p.contains("error") ? "!" : ""));
    return out;
  }
  void holding(Platform p, double usd) {
    auto v = venue(p);
    v->balances = [usd] { return balances({{"USD", usd}}); };
    v->ticker = [](const std::string& pair) { return Result<broker::Ticker>(broker::Ticker{.pair = pair, .last = 1e4}); };
  }
};

TEST_F(PlanCommand, AccountListAndOrder) {
  EXPECT_EQ(plan(R"({"templateId":"nope"})").error(), "Template not found.");
  EXPECT_EQ(plan(R"({"templateId":"tpl_1"})").error(), "No eligible exchange accounts connected.");
  EXPECT_EQ(plan(R"({"templateId":"tpl_1","platforms":["mars"]})").error(), "No eligible exchange accounts connected.");
  venue(Platform::Kalshi);
  EXPECT_EQ(plan(R"({"templateId":"tpl_1","platforms":null})").error(), "No eligible exchange accounts connected.");
  EXPECT_EQ(*test::call_command(app_, "rebalance_platforms", "{}"), "[]");
  EXPECT_EQ(platforms(plan(R"({"templateId":"tpl_1","platforms":["kalshi"]})")), (std::vector<std::string>{"kalshi!"}));

  holding(Platform::Kraken, 100);
  holding(Platform::Okx, 500);
  EXPECT_EQ(*test::call_command(app_, "rebalance_platforms", "{}"), R"(["kraken","okx"])");
  for (const char* all : {R"({"templateId":"tpl_1"})", R"({"templateId":"tpl_1","platforms":[]})"})
    EXPECT_EQ(platforms(plan(all)), (std::vector<std::string>{"okx", "kraken"}));
  EXPECT_EQ(platforms(plan(R"({"templateId":"tpl_1","platforms":["bitstamp","kraken","mars","kraken","coinbase"]})")),
            (std::vector<std::string>{"kraken", "kraken", "bitstamp!", "coinbase!"}));
  auto failed = Json::parse(*plan(R"({"templateId":"tpl_1","platforms":["bitstamp"]})"));
  EXPECT_EQ(failed[0]["error"], "Couldn't read account: missing credentials for bitstamp_api_key");
}

}  // namespace
}  // namespace crest::portfolio
