#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/sync_flag.h"
#include "commands/broker.h"
#include "trading/order_text.h"
#include "trading/trading_fixture.h"

namespace crest {
namespace {

using broker::Platform;
class OrdersTest : public test::TradingFixture {
 protected:
  OrdersTest() {
    app::take_sync_dirty();
    auto& okx = connect(Platform::Okx);
    okx.submit = [](const broker::OrderParams&) { return Json::parse(R"({"ordId":"9","sCode":"0"})"); };
    okx.cancel = [](const std::string&) { return std::monostate{}; };
  }
  void live(double max = 0) {
    settings([max](app::AppSettings& s) {
      s.dry_run = false;
      s.max_order_usd = max;
    });
  }
  std::vector<std::string> submitted() { return fake(Platform::Okx).calls(); }
};

TEST(OrderLine, SideQuantityPair) {
  auto line = [](std::string side, double q, std::string pair) {
    return trading::order_line({std::move(side), std::move(pair), q, "market", std::nullopt});
  };
  EXPECT_EQ(line("buy", 0.5, "btcusd"), "BUY 0.5 btcusd");
  EXPECT_EQ(line("sell", 2, "ETH-USD"), "SELL 2 ETH-USD");
  EXPECT_EQ(line("Buy", 1e-7, "x"), "BUY 0.0000001 x");
  EXPECT_EQ(line("straße", 1, "x"), "STRASSE 1 x");  // full Unicode upper case
}

TEST_F(OrdersTest, PausedPlacementsRefuseButCancelStillWorks) {
  app::set_pause_flag(true);
  live();
  const char* params = R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":1}})";
  EXPECT_EQ(call("place_manual_order", params), Result<std::string>(fail("Trading is paused. Resume to place orders.")));
  EXPECT_EQ(call("place_order", params), Result<std::string>(fail("AI is paused. Resume to place orders.")));
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(call("cancel_order", R"({"platform":"okx","id":"abc"})"), Result<std::string>("null"));
  EXPECT_EQ(notes(), (std::vector<Note>{{"Order cancelled", "abc", "info"}}));
  EXPECT_EQ(submitted(), (std::vector<std::string>{"request_cancel abc"}));
  EXPECT_FALSE(app::sync_dirty());
}

TEST_F(OrdersTest, DryRunNeverReachesAVenue) {
  // The default settings have dry run on. An unconnected venue is not even looked at; an unknown one is
  // refused, since the gate checks the order for the venue it names.
  EXPECT_EQ(call("place_manual_order",
                 R"({"platform":"kraken","params":{"side":"buy","currency_pair":"btcusd","quantity":0.5},"refPrice":100})"),
            Result<std::string>(R"({"dry_run":true,"value_usd":50.0,"result":{"simulated":true}})"));
  EXPECT_EQ(call("place_manual_order", R"({"platform":"nowhere","params":{"side":"buy","currency_pair":"b","quantity":1}})"),
            Result<std::string>(fail("Unknown platform: nowhere")));
  EXPECT_EQ(call("place_order", R"({"platform":"kraken","params":["sell",  "ethusd", 1, "limit", 3]})"),
            Result<std::string>(R"({"simulated":true})"));
  EXPECT_EQ(notes(), (std::vector<Note>{{"DRY RUN: order", "BUY 0.5 btcusd", "dry_run"},
                                        {"DRY RUN: order", "SELL 1 ethusd", "dry_run"}}));
  EXPECT_TRUE(submitted().empty());
  EXPECT_FALSE(app::sync_dirty());
}

TEST_F(OrdersTest, MaximumOrderValue) {
  struct Case {
    double max;
    bool dry_run;
    const char* args;
    Result<std::string> want;
  };
  auto over = [](const char* value, const char* max) {
    return fail(std::string("Order value $") + value + " exceeds your Max order size of $" + max +
                " (Settings → Safety Controls).");
  };
  // The cap is in dollars: BTC at 60000, btcusd at 50 (bid 49).
  fake(Platform::Okx).ticker = [](const std::string& pair) -> Result<broker::Ticker> {
    if (pair == "BTC-USDT") return broker::Ticker{.pair = pair, .ask = 60000, .bid = 59990, .last = 60000};
    if (pair == "btcusd") return broker::Ticker{.pair = pair, .ask = 50, .bid = 49, .last = 50};
    return fail("no such pair");
  };
  const Case cases[] = {
      {100, false, R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":2,"order_type":"limit","price":50}})",
       R"({"dry_run":false,"value_usd":100.0,"result":{"ordId":"9","sCode":"0"}})"},
      {100, false,
       R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":2,"order_type":"limit","price":50.01}})",
       over("100.02", "100.00")},
      // A market order is valued at the ask whatever price it carries.
      {100, true, R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":2,"price":50.01}})",
       R"({"dry_run":true,"value_usd":100.0,"result":{"simulated":true}})"},
      {100, true, R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":2.1,"price":1}})",
       over("105.00", "100.00")},
      // No price and no reference price: valued at the ask.
      {100, false, R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":1000}})", over("50000.00", "100.00")},
      {100, false, R"({"params":{"side":"buy","currency_pair":"btcusd","quantity":1,"price":10},"refPrice":200})",
       R"({"dry_run":false,"value_usd":50.0,"result":{"ordId":"9","sCode":"0"}})"},
      // Without a maximum the value is the quantity at the order's price, else at the dialog's reference price.
      {0, false, R"({"params":{"side":"buy","currency_pair":"b","quantity":1,"price":10},"refPrice":20})",
       R"({"dry_run":false,"value_usd":10.0,"result":{"ordId":"9","sCode":"0"}})"},
      {0, true, R"({"params":{"side":"buy","currency_pair":"b","quantity":0.5,"order_type":"limit","price":100}})",
       R"({"dry_run":true,"value_usd":50.0,"result":{"simulated":true}})"},
      {0, false, R"({"params":{"side":"sell","currency_pair":"b","quantity":2},"refPrice":30})",
       R"({"dry_run":false,"value_usd":60.0,"result":{"ordId":"9","sCode":"0"}})"},
      {0, false, R"({"params":{"side":"buy","currency_pair":"b","quantity":1}})",
       R"({"dry_run":false,"value_usd":null,"result":{"ordId":"9","sCode":"0"}})"},
      {50, false,
       R"({"params":{"side":"buy","currency_pair":"ETH-BTC","quantity":100,"order_type":"limit","price":0.05}})",
       over("300000.00", "50.00")},
      {100, true, R"({"params":{"side":"sell","currency_pair":"btcusd","quantity":10,"order_type":"limit","price":1}})",
       over("490.00", "100.00")},
      {100, false, R"({"params":{"side":"buy","currency_pair":"b","quantity":1,"price":1}})",
       fail("order value unknown (no such pair); Max order size cannot be checked")},
      {100, false, R"({"params":{"side":"buy","currency_pair":"b","quantity":1,"order_type":"limit","price":1}})",
       fail("order value unknown (the quote currency of b is not known); Max order size cannot be checked")},
      {100, false, R"({"params":{"side":"buy","currency_pair":"ETH-SOL","quantity":1,"order_type":"limit","price":1}})",
       fail("order value unknown (no dollar price for SOL: no such pair); Max order size cannot be checked")},
  };
  for (const auto& c : cases) {
    settings([&](app::AppSettings& s) {
      s.dry_run = c.dry_run;
      s.max_order_usd = c.max;
    });
    auto before = notes().size();
    auto got = call("place_manual_order", c.args);
    EXPECT_EQ(got, c.want) << c.args << " -> " << (got ? *got : "error: " + got.error());
    if (!c.want) EXPECT_EQ(notes().size(), before) << "a refusal emits nothing";
  }
  // Orders from every other screen are held to the same cap.
  EXPECT_EQ(call("place_order", R"({"params":["buy","ETH-BTC",100,"limit",0.05]})"),
            Result<std::string>(over("300000.00", "100.00")));
  EXPECT_EQ(call("place_order", R"({"params":["sell","btcusd",10,"limit",1]})"),
            Result<std::string>(over("490.00", "100.00")));
  std::vector<std::string> orders;
  for (const auto& call : submitted())
    if (call.rfind("submit_order", 0) == 0) orders.push_back(call);
  EXPECT_EQ(orders.size(), 5u);
}

TEST_F(OrdersTest, APredictionContractIsValuedAtItsOwnSidesPrice) {
  // The venue's ticker holds the yes prices only: a no contract costs one less the yes bid.
  auto& kalshi = connect(Platform::Kalshi);
  kalshi.ticker = [](const std::string& pair) -> Result<broker::Ticker> {
    return broker::Ticker{.pair = pair, .ask = 0.03, .bid = 0.02, .last = 0.025};
  };
  kalshi.submit = [](const broker::OrderParams&) { return Json{{"order", {{"status", "executed"}}}}; };
  live(5000);
  EXPECT_EQ(call("place_manual_order", R"({"platform":"kalshi","params":{"side":"buy_no","currency_pair":"KXBTC-26","quantity":1000}})"),
            Result<std::string>(R"({"dry_run":false,"value_usd":980.0,"result":{"order":{"status":"executed"}}})"));
  live(500);
  EXPECT_EQ(call("place_manual_order", R"({"platform":"kalshi","params":{"side":"buy_no","currency_pair":"KXBTC-26","quantity":1000}})"),
            Result<std::string>(fail("Order value $980.00 exceeds your Max order size of $500.00 (Settings → Safety Controls).")));
  EXPECT_EQ(kalshi.calls(), (std::vector<std::string>{"fetch_ticker KXBTC-26", "submit_order", "fetch_ticker KXBTC-26"}));
}

TEST_F(OrdersTest, PlacedAndFailedOrdersAreTold) {
  live();
  auto& okx = fake(Platform::Okx);
  EXPECT_EQ(call("place_order", R"({"params":{"side":"buy","currency_pair":"BTC-USDT","quantity":0.25}})"),
            Result<std::string>(R"({"ordId":"9","sCode":"0"})"));
  EXPECT_TRUE(app::take_sync_dirty());
  // A prediction-market limit order goes through unchanged, reply and all.
  auto& kalshi = connect(Platform::Kalshi);
  kalshi.submit = [](const broker::OrderParams& p) {
    return Json{{"order", {{"ticker", p.currency_pair}, {"status", "resting"}}}};
  };
  EXPECT_EQ(call("place_order", R"({"platform":"kalshi","params":["buy_yes","KXBTC-25",3,"limit",0.42]})"),
            Result<std::string>(R"({"order":{"status":"resting","ticker":"KXBTC-25"}})"));
  EXPECT_TRUE(app::take_sync_dirty());
  okx.submit = [](const broker::OrderParams&) -> Result<Json> { return fail("X"); };
  EXPECT_EQ(call("place_manual_order", R"({"platform":"okx","params":{"side":"sell","currency_pair":"ethusd","quantity":1}})"),
            Result<std::string>(fail("X")));
  okx.cancel = [](const std::string&) -> Result<std::monostate> { return fail("order gone"); };
  EXPECT_EQ(call("cancel_order", R"({"id":"77"})"), Result<std::string>(fail("order gone")));
  EXPECT_FALSE(app::sync_dirty());
  EXPECT_EQ(notes(), (std::vector<Note>{{"Order placed", "BUY 0.25 BTC-USDT", "order"},
                                        {"Order placed", "BUY_YES 3 KXBTC-25", "order"},
                                        {"Order failed", "SELL 1 ethusd — X", "error"},
                                        {"Cancel failed", "77 — order gone", "error"}}));
}

// What the venue answers is shown to the page as it is, but never with a stored secret in it.
TEST_F(OrdersTest, VenueRepliesQuotingAStoredKeyReachThePageRedacted) {
  live();
  auto& okx = fake(Platform::Okx);
  ASSERT_TRUE(app::keychain_set("okx_api_key", "okx/live+key=5c1d2e3f"));
  okx.submit = [](const broker::OrderParams&) { return Json::parse(R"({"ordId":"9","sMsg":"ok for okx/live+key=5c1d2e3f"})"); };
  const char* params = R"({"platform":"okx","params":{"side":"sell","currency_pair":"ethusd","quantity":1}})";
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {"place_manual_order", R"({"dry_run":false,"value_usd":null,"result":{"ordId":"9","sMsg":"ok for ***"}})"},
      {"place_order", R"({"ordId":"9","sMsg":"ok for ***"})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, params);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.reply) << c.command;
  }
  okx.submit = [](const broker::OrderParams&) -> Result<Json> {
    return fail(R"(OKX error: {"msg":"bad key okx\/live+key=5c1d2e3f", "url":"?key=okx%2Flive%2Bkey%3D5c1d2e3f"})");
  };
  EXPECT_EQ(call("place_manual_order", params),
            Result<std::string>(fail(R"(OKX error: {"msg":"bad key ***", "url":"?key=***"})")));
}

TEST_F(OrdersTest, FrameAndArgumentFailuresEmitNothing) {
  live();
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"place_order", R"({"platform":"OKX","params":{"side":"buy","currency_pair":"b","quantity":1}})", "Unknown platform: OKX"},
      {"place_manual_order", R"({"platform":"kraken","params":{"side":"buy","currency_pair":"b","quantity":1}})",
       "missing credentials for kraken_api_key"},
      {"cancel_order", R"({"environment":"production","id":"1"})", "missing credentials for sfox_prod"},
      {"place_order", R"({"params":{"side":"buy","quantity":1}})",
       "invalid args `params` for command `place_order`: missing field `currency_pair`"},
      {"place_manual_order", R"({"params":null})",
       "invalid args `params` for command `place_manual_order`: invalid type: null, expected struct OrderParams"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), Result<std::string>(fail(c.error))) << c.name;
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(submitted().empty());
}

}  // namespace
}  // namespace crest
