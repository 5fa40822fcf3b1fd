#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai_fixture.h"
#include "portfolio/templates.h"

namespace crest {
namespace {

using broker::Platform;

class ToolsTest : public test::AiFixture {
 protected:
  test::FakeBroker& okx() {
    auto& f = connect(Platform::Okx);
    f.ticker = [](const std::string& pair) { return broker::Ticker{pair, 65000, 64990, 64995, {}, {}, {}}; };
    f.submit = [](const broker::OrderParams& p) { return Json{{"id", "o-" + p.side}}; };
    return f;
  }
  bool submitted(const test::FakeBroker& f) {
    for (const auto& c : f.calls())
      if (c.starts_with("submit_order")) return true;
    return false;
  }
  std::string save_template(std::string name) {
    portfolio::AllocationTemplate t;
    t.name = std::move(name);
    t.assets = {{"BTC", 60, ""}, {"USD", 40, ""}};
    auto prepared = portfolio::prepare_template(t);
    EXPECT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(portfolio::upsert_template(app_, *prepared));
    return prepared->id;
  }
};

TEST_F(ToolsTest, ReadsGoThroughTheTradingCommandsAtTheFocusedVenue) {
  auto& f = okx();
  f.balances = [] { return std::vector<broker::Balance>{{"BTC", 1.5, 1.0, "okx"}}; };
  auto ctx = context();
  ctx.focus = "okx";
  auto price = tool("get_price", R"({"pair":"BTC-USDT"})", &ctx);
  ASSERT_FALSE(price.is_error) << price.text;
  EXPECT_NE(price.text.find(R"("ask":65000.0)"), std::string::npos) << price.text;
  auto balances = tool("get_balances", "{}", &ctx);
  EXPECT_NE(balances.text.find(R"("currency":"BTC")"), std::string::npos) << balances.text;
  EXPECT_EQ(f.calls(), (std::vector<std::string>{"fetch_ticker BTC-USDT", "fetch_balances"}));
}

TEST_F(ToolsTest, UntrustedInputIsRefusedWithReadableErrors) {
  okx();
  struct Case {
    const char* tool;
    const char* input;
    const char* error_part;
  } cases[] = {
      {"get_price", R"({"pair":5})", "invalid input: invalid type: integer `5`, expected a string"},
      {"get_price", R"({})", "invalid input: missing field `pair`"},
      {"get_multiple_prices", R"({"pairs":"BTC-USDT"})", "invalid input"},
      {"place_order", R"({"side":"hold","currency_pair":"x","quantity":1})", "side must be \"buy\" or \"sell\""},
      {"place_order", R"({"side":"buy","currency_pair":"x","quantity":-1})", "quantity must be a number above zero"},
      {"place_order", R"({"side":"buy","currency_pair":"x","quantity":1,"order_type":"limit"})", "a limit order needs a price"},
      {"place_order_sequence", R"({"orders":[]})", "at least one order"},
      {"save_rule", R"({"name":"r","trigger_asset":"btcusd","trigger_condition":"drops","trigger_value":1})", "trigger_condition must be"},
      {"save_schedule", R"({"name":"s","cron_expression":"every day","description":"d","action_type":"log_balances"})", "Invalid cron expression"},
      {"save_event_rule", R"({"name":"e","event_name":"CPI","event_condition_value":"hot","action_side":"buy","action_currency_pair":"btcusd","action_quantity":1,"window_start":"tomorrow"})", "window_start must be an ISO 8601"},
      {"save_event_rule", R"({"name":"e","event_name":"CPI","event_condition_value":"hot","action_side":"buy","action_currency_pair":"btcusd","action_quantity":1,"price_guard_asset":"btcusd"})", "a price guard needs"},
      {"save_spread_rule", R"({"name":"s","pair":"btcusd","condition":"ask_lt_bid"})", "needs orders"},
      {"save_rule", R"({"name":"r","trigger_asset":"btcusd","trigger_condition":"price_below","trigger_value":1,"platform":"mars"})", "unknown platform: mars"},
      {"arm_rule", R"({"rule_id":"rule_0"})", "No rule with id rule_0"},
      {"no_such_tool", "{}", "unknown tool: no_such_tool"},
      {"list_rules", "[]", "must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto out = tool(c.tool, c.input);
    EXPECT_TRUE(out.is_error) << c.tool << " " << c.input;
    EXPECT_NE(out.text.find(c.error_part), std::string::npos) << c.tool << ": " << out.text;
  }
  EXPECT_FALSE(submitted(fake(Platform::Okx)));
  EXPECT_TRUE(rules().empty());
}

TEST_F(ToolsTest, OrdersHonourPauseDryRunAndTheMaximumInCode) {
  auto& f = okx();
  const auto order = R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.01,"platform":"okx"})";

  // Dry run (the default): a notice, no venue order.
  auto dry = tool("place_order", order);
  ASSERT_FALSE(dry.is_error) << dry.text;
  EXPECT_NE(dry.text.find(R"("dry_run":true)"), std::string::npos) << dry.text;
  EXPECT_EQ(notes().back(), (Note{"DRY RUN: order", "BUY 0.01 BTC-USDT", "dry_run"}));

  app::set_pause_flag(true);
  EXPECT_EQ(tool("place_order", order).text, "AI is paused. Resume to place orders.");
  EXPECT_EQ(tool("rebalance_portfolio", R"({"template":"x"})").text, "AI is paused. Resume to place orders.");
  app::set_pause_flag(false);

  // A market buy is valued at the venue's ask, a limit buy at its own price, a sell at least at the bid.
  settings([](app::AppSettings& s) {
    s.dry_run = false;
    s.max_order_usd = 500;
  });
  auto over = tool("place_order", R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.01,"platform":"okx"})");
  EXPECT_TRUE(over.is_error);
  EXPECT_NE(over.text.find("worth $650.00, above the maximum order value of $500.00"), std::string::npos) << over.text;
  auto limit = tool("place_order", R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.01,"order_type":"limit","price":40000,"platform":"okx"})");
  ASSERT_FALSE(limit.is_error) << limit.text;
  EXPECT_NE(limit.text.find(R"("result":{"id":"o-buy"})"), std::string::npos) << limit.text;
  auto low_sell = tool("place_order", R"({"side":"sell","currency_pair":"BTC-USDT","quantity":0.01,"order_type":"limit","price":40000,"platform":"okx"})");
  EXPECT_TRUE(low_sell.is_error);
  EXPECT_NE(low_sell.text.find("worth $649.90, above the maximum order value of $500.00"), std::string::npos)
      << low_sell.text;

  // A sequence is checked whole: one leg over the maximum places none of them.
  f.calls();
  auto seq = tool("place_order_sequence", R"({"platform":"okx","orders":[
      {"side":"buy","currency_pair":"BTC-USDT","quantity":0.001},
      {"side":"buy","currency_pair":"BTC-USDT","quantity":1}]})");
  EXPECT_TRUE(seq.is_error);
  EXPECT_NE(seq.text.find("no order was placed"), std::string::npos) << seq.text;
  int submits = 0;
  for (const auto& c : f.calls()) submits += c.starts_with("submit_order");
  EXPECT_EQ(submits, 1);  // the limit order only

  auto both = tool("place_order_sequence", R"({"platform":"okx","orders":[
      {"side":"buy","currency_pair":"BTC-USDT","quantity":0.001},
      {"side":"sell","currency_pair":"BTC-USDT","quantity":0.002}]})");
  ASSERT_FALSE(both.is_error) << both.text;
  EXPECT_EQ(both.text, R"([{"order":"BUY 0.001 BTC-USDT","result":{"dry_run":false,"value_usd":65.0,"result":{"id":"o-buy"}}},)"
                       R"({"order":"SELL 0.002 BTC-USDT","result":{"dry_run":false,"value_usd":129.98,"result":{"id":"o-sell"}}}])");

  // The detection turn of the event watcher has no order tools at all.
  auto ctx = context();
  ctx.read_only = true;
  EXPECT_EQ(tool("place_order", order, &ctx).text, "place_order is not available in this conversation");
  for (const auto& t : ai::tools_for(ctx)) EXPECT_TRUE(ai::is_read_only_tool(t.name)) << t.name;
}

TEST_F(ToolsTest, OrderPlacingRulesAreStagedInactiveUntilArmed) {
  auto staged = tool("save_rule", R"({"name":"Dip buy","trigger_asset":"btcusd","trigger_condition":"price_below",
      "trigger_value":60000,"action_side":"buy","action_currency_pair":"btcusd","action_quantity":0.1,"platform":"okx"})");
  ASSERT_FALSE(staged.is_error) << staged.text;
  auto id = Json::parse(staged.text)["rule_id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("rule_"));
  EXPECT_NE(staged.text.find("Saved INACTIVE"), std::string::npos);

  auto alert = tool("save_rule", R"({"name":"Alert","trigger_asset":"ethusd","trigger_condition":"price_above",
      "trigger_value":4000,"action_type":"notify"})");
  auto spread = tool("save_spread_rule", R"({"name":"Inversion","pair":"btcusd","condition":"ask_lt_bid","alert_only":true})");
  auto dca = tool("save_schedule", R"({"name":"DCA","cron_expression":"0 0 9 * * Mon","description":"every Monday at 9am",
      "action_type":"place_order","action_side":"buy","action_currency_pair":"btcusd","action_quantity":0.001})");
  auto log = tool("save_schedule", R"({"name":"Log","cron_expression":"0 0 * * * *","description":"hourly","action_type":"log_balances"})");
  auto pnl = tool("save_pnl_rule", R"({"name":"TP","condition":"roi_above","value":1})");
  auto event = tool("save_event_rule", R"({"name":"Fed cut","event_name":"FOMC rate decision","event_condition_value":"cut",
      "action_side":"buy","action_currency_pair":"btcusd","action_quantity":0.1,"window_start":"2026-01-28T14:00:00-05:00",
      "price_guard_asset":"btcusd","price_guard_condition":"price_below","price_guard_value":70000})");
  for (const auto* r : {&alert, &spread, &dca, &log, &pnl, &event}) ASSERT_FALSE(r->is_error) << r->text;

  auto stored = rules();
  ASSERT_EQ(stored.size(), 7u);
  struct Want {
    const char* name;
    const char* type;
    bool active;
    bool one_shot;
  } want[] = {{"Dip buy", "price_trigger", false, false}, {"Alert", "price_trigger", true, true},
              {"Inversion", "spread_trigger", true, false}, {"DCA", "schedule_trigger", false, false},
              {"Log", "schedule_trigger", true, false},     {"TP", "pnl_trigger", false, true},
              {"Fed cut", "event_trigger", false, true}};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].name, want[i].name);
    EXPECT_EQ(stored[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(stored[i].active, want[i].active) << want[i].name;
    EXPECT_EQ(stored[i].one_shot, want[i].one_shot) << want[i].name;
  }
  EXPECT_EQ(stored[0].platform, "okx");
  EXPECT_EQ(stored[6].event->window_duration_minutes, 60u);
  EXPECT_EQ(stored[6].price_guard, (watcher::PriceGuard{"btcusd", "price_below", 70000}));
  EXPECT_EQ(stored[5].pnl_trigger->poll_seconds, 5u);

  auto armed = tool("arm_rule", Json{{"rule_id", id}}.dump());
  ASSERT_FALSE(armed.is_error) << armed.text;
  auto listed = tool("list_rules", "{}");
  auto list = Json::parse(listed.text);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0], (Json{{"id", id}, {"name", "Dip buy"}, {"active", true}, {"type", "price_trigger"}, {"updated_at", 0}}));
  EXPECT_EQ(notes().back(), (Note{"Rule activated", "Dip buy", "rule"}));
}

TEST_F(ToolsTest, ATurnCannotArmWhatItSavedNorActOnNewsItRead) {
  okx();
  auto turn = context();
  auto staged = tool("save_rule", R"({"name":"Dip buy","trigger_asset":"btcusd","trigger_condition":"price_below",
      "trigger_value":60000,"action_side":"buy","action_currency_pair":"btcusd","action_quantity":0.1,"platform":"okx"})", &turn);
  ASSERT_FALSE(staged.is_error) << staged.text;
  const auto arm = Json{{"rule_id", Json::parse(staged.text)["rule_id"]}}.dump();
  auto same_turn = tool("arm_rule", arm, &turn);
  EXPECT_TRUE(same_turn.is_error);
  EXPECT_NE(same_turn.text.find("ask the user"), std::string::npos) << same_turn.text;
  EXPECT_FALSE(rules()[0].active);

  // The next turn reads news first: nothing that acts on the account runs after it in that turn.
  auto next = context();
  EXPECT_FALSE(tool("get_price", R"({"pair":"BTC-USDT","platform":"okx"})", &next).is_error);
  tool("fetch_news", R"({"query":"fed"})", &next);
  struct Case {
    const char* tool;
    std::string input;
  } refused[] = {
      {"place_order", R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.01,"platform":"okx"})"},
      {"place_order_sequence", R"({"platform":"okx","orders":[{"side":"buy","currency_pair":"BTC-USDT","quantity":0.01}]})"},
      {"cancel_order", R"({"order_id":"o-1","platform":"okx"})"},
      {"rebalance_portfolio", R"({"template":"x"})"},
      {"arm_rule", arm},
  };
  for (const auto& c : refused) {
    auto out = tool(c.tool, c.input, &next);
    EXPECT_TRUE(out.is_error) << c.tool;
    EXPECT_NE(out.text.find("fetch_news"), std::string::npos) << c.tool << ": " << out.text;
  }
  EXPECT_FALSE(tool("get_price", R"({"pair":"BTC-USDT","platform":"okx"})", &next).is_error);
  EXPECT_FALSE(submitted(fake(Platform::Okx)));
  EXPECT_FALSE(rules()[0].active);

  auto confirmed = context();
  auto armed = tool("arm_rule", arm, &confirmed);
  EXPECT_FALSE(armed.is_error) << armed.text;
  EXPECT_TRUE(rules()[0].active);
}

TEST_F(ToolsTest, ATurnSendsAtMostTwentyOrderLegs) {
  auto& f = okx();
  settings([](app::AppSettings& s) { s.dry_run = false; });
  auto legs = [](int n) {
    Json orders = Json::array();
    for (int i = 0; i < n; ++i) orders.push_back({{"side", "buy"}, {"currency_pair", "BTC-USDT"}, {"quantity", 0.001}});
    return Json{{"platform", "okx"}, {"orders", orders}}.dump();
  };
  const std::string single = R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.001,"platform":"okx"})";
  struct Step {
    int legs;  // 1: place_order
    bool sent;
  } steps[] = {{15, true}, {6, false}, {1, true}, {4, true}, {1, false}, {1, false}};
  auto submits = [&] {
    int n = 0;
    for (const auto& c : f.calls()) n += c.starts_with("submit_order");
    return n;
  };
  auto turn = context();
  for (const auto& s : steps) {
    const int before = submits();
    auto out = s.legs == 1 ? tool("place_order", single, &turn) : tool("place_order_sequence", legs(s.legs), &turn);
    EXPECT_EQ(out.is_error, !s.sent) << s.legs << ": " << out.text;
    EXPECT_EQ(submits() - before, s.sent ? s.legs : 0) << s.legs;
  }
  EXPECT_FALSE(tool("place_order", single).is_error);  // a new turn starts afresh
}

TEST_F(ToolsTest, ChartDefaultsStandInForAMissingPairAndAnUnknownTimeframe) {
  struct Case {
    const char* input;
    const char* pair;
    const char* timeframe;
  } cases[] = {
      {"{}", "btcusd", "1W"},
      {R"({"pair":"ETH-USDT","timeframe":"3M"})", "ethusd", "3M"},
      {R"({"pair":"ethusd","timeframe":"5Y"})", "ethusd", "1W"},
      {R"({"timeframe":"1d"})", "btcusd", "1W"},
      {R"({"pair":"solusd","timeframe":"1D"})", "solusd", "1D"},
  };
  for (const auto& c : cases) {
    auto ctx = context();
    auto out = tool("show_chart", c.input, &ctx);
    EXPECT_FALSE(out.is_error) << c.input << ": " << out.text;
    auto chart = ctx.chart->get();
    ASSERT_TRUE(chart) << c.input;
    EXPECT_EQ(chart->pair, c.pair) << c.input;
    EXPECT_EQ(chart->timeframe, c.timeframe) << c.input;
  }
  EXPECT_TRUE(tool("show_chart", R"({"pair":7})").is_error);
}

TEST_F(ToolsTest, RebalanceToolsFindTemplatesByNameOrId) {
  auto none = tool("preview_rebalance", "{}");
  EXPECT_EQ(none.text, R"({"templates":[]})");
  auto missing = tool("save_event_rebalance_rule", R"({"name":"n","event_name":"NFP","event_condition_value":"below expectations","rebalance_template":"Defensive"})");
  EXPECT_EQ(missing.text, "No allocation template named \"Defensive\". Saved templates: none.");

  const auto tpl = save_template("Defensive");
  auto listed = tool("preview_rebalance", "{}");
  EXPECT_NE(listed.text.find(R"("name":"Defensive","assets":{"BTC":60.0,"USD":40.0})"), std::string::npos) << listed.text;
  auto saved = tool("save_event_rebalance_rule", R"({"name":"n","event_name":"NFP","event_condition_value":"below expectations","rebalance_template":"defensive"})");
  ASSERT_FALSE(saved.is_error) << saved.text;
  auto stored = rules();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].active);
  EXPECT_EQ(stored[0].action->type, "rebalance");
  EXPECT_EQ(stored[0].action->template_id, tpl);
  EXPECT_FALSE(stored[0].platform);

  // No account is connected, so there is nothing to plan or start.
  auto start = tool("rebalance_portfolio", Json{{"template", tpl}}.dump());
  EXPECT_TRUE(start.is_error) << start.text;
}

}  // namespace
}  // namespace crest
