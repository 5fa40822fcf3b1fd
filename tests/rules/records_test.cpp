#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "json/fast_text.h"
#include "util/fs.h"
#include "watcher/rules.h"
#include "watcher/rules_codec.h"

namespace crest::watcher {
namespace {

// Reads `json` as the named record from a parsed value and answers the compact text written back,
// or the reader's error. The same text read as JSON text must give the same, plus a position.
template <class T>
std::string through(const std::string& json, bool text) {
  Result<T> r = text ? json::from_text<T>(json) : json::from_value<T>(Json::parse(json));
  return r ? json::to_compact(*r) : r.error();
}

std::string read_as(std::string_view record, const std::string& json, bool text) {
  if (record == "Action") return through<Action>(json, text);
  if (record == "Actions") return through<std::vector<Action>>(json, text);
  if (record == "PriceTrigger") return through<PriceTrigger>(json, text);
  if (record == "PriceGuard") return through<PriceGuard>(json, text);
  if (record == "SpreadTrigger") return through<SpreadTrigger>(json, text);
  if (record == "PnLTrigger") return through<PnLTrigger>(json, text);
  if (record == "Schedule") return through<Schedule>(json, text);
  if (record == "EventTrigger") return through<EventTrigger>(json, text);
  if (record == "Rule") return through<Rule>(json, text);
  return "unknown record";
}

struct Case {
  const char* record;
  const char* json;
  const char* result;  // compact text written back, or the error from a parsed value
  bool text_differs = false;  // over-long arrays: the text reader stops at the extra element instead
};

#define R4 R"("id":"r","name":"n","type":"t","active":true)"

const Case kCases[] = {
    // Action
    {"Action", R"({"type":"notify"})", R"({"type":"notify"})"},
    {"Action", R"({"side":"buy","quantity":1})", "missing field `type`"},
    {"Action", R"({"type":null})", "invalid type: null, expected a string"},
    {"Action", R"({"type":"place_order","side":null})", R"({"type":"place_order"})"},
    {"Action", R"({"type":"place_order","quantity":2})", R"({"type":"place_order","quantity":2.0})"},
    {"Action", R"({"type":"place_order","quantity":"0.5"})", "invalid type: string \"0.5\", expected f64"},
    {"Action", R"({"type":"notify","extra":{"x":1}})", R"({"type":"notify"})"},
    {"Action", R"({"type":"Buy_Now","side":"BUY","order_type":"stop","quantity_mode":"weird"})",
     R"({"type":"Buy_Now","side":"BUY","order_type":"stop","quantity_mode":"weird"})"},
    {"Action", R"(["place_order"])", R"({"type":"place_order"})"},
    {"Action", R"([])", "invalid length 0, expected struct Action with 11 elements"},
    {"Action", R"(["a",null,null,null,null,null,null,null,null,null,null,null])",
     "invalid length 12, expected fewer elements in array", true},
    {"Action", R"(["place_order","buy","btcusd","limit",0.5])",
     R"({"type":"place_order","side":"buy","currency_pair":"btcusd","order_type":"limit","quantity":0.5})"},
    {"Action",
     R"({"template_id":"t","platform":"okx","budget_asset":"BTC","budget_value":5,"quantity_mode":"fixed_usd",)"
     R"("price":1.5,"quantity":1,"order_type":"limit","currency_pair":"btcusd","side":"buy","type":"rebalance"})",
     R"({"type":"rebalance","side":"buy","currency_pair":"btcusd","order_type":"limit","quantity":1.0,"price":1.5,)"
     R"("quantity_mode":"fixed_usd","budget_value":5.0,"budget_asset":"BTC","platform":"okx","template_id":"t"})"},
    {"Actions", R"([{"type":"a"},{"side":"buy"},{"type":"c"}])", "missing field `type`"},
    {"Actions", R"([])", "[]"},
    {"Action", R"(5)", "invalid type: integer `5`, expected struct Action"},

    // PriceTrigger and PriceGuard
    {"PriceTrigger", R"({"value":1,"condition":"price_above","asset":"btcusd"})",
     R"({"asset":"btcusd","condition":"price_above","value":1.0})"},
    {"PriceTrigger", R"({"asset":"a","condition":"c","value":1,"baseline_price":null,"baseline_set_at":null,"x":0})",
     R"({"asset":"a","condition":"c","value":1.0})"},
    {"PriceTrigger", R"({"asset":"a","condition":"c"})", "missing field `value`"},
    {"PriceTrigger", R"({"value":"5","asset":"a","condition":"c"})", "invalid type: string \"5\", expected f64"},
    {"PriceTrigger", R"({"asset":"a","condition":"c","value":1,"baseline_set_at":1.5})",
     "invalid type: floating point `1.5`, expected i64"},
    {"PriceTrigger", R"({"asset":"a","condition":"c","value":1,"baseline_set_at":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"PriceTrigger", R"(["a","change_pct_up",5])", R"({"asset":"a","condition":"change_pct_up","value":5.0})"},
    {"PriceTrigger", R"(["a","change_pct_up",5,100])",
     R"({"asset":"a","condition":"change_pct_up","value":5.0,"baseline_price":100.0})"},
    {"PriceTrigger", R"(["a","c",5,100,1700000000000])",
     R"({"asset":"a","condition":"c","value":5.0,"baseline_price":100.0,"baseline_set_at":1700000000000})"},
    {"PriceTrigger", R"(["a","c"])", "invalid length 2, expected struct PriceTrigger with 5 elements"},
    {"PriceTrigger", R"(["a","c",1,2,3,4])", "invalid length 6, expected fewer elements in array", true},
    {"PriceGuard", R"({"asset":"a","condition":"CHANGE_PCT_UP","value":-1})",
     R"({"asset":"a","condition":"CHANGE_PCT_UP","value":-1.0})"},
    {"PriceGuard", R"(["a","price_above"])", "invalid length 2, expected struct PriceGuard with 3 elements"},
    {"PriceGuard", R"(["a","price_above",1,2])", "invalid length 4, expected fewer elements in array", true},

    // SpreadTrigger
    {"SpreadTrigger", R"({"pair":"btcusd","condition":"ask_lt_bid"})",
     R"({"pair":"btcusd","condition":"ask_lt_bid","alert_only":false,"poll_seconds":10,"cooldown_seconds":60})"},
    {"SpreadTrigger",
     R"({"cooldown_seconds":0,"poll_seconds":0,"alert_only":true,"condition_value":1,"condition":"cross_pair_arb",)"
     R"("platform_b":"OKX","pair_b":"ethusd","pair":"btcusd"})",
     R"({"pair":"btcusd","pair_b":"ethusd","platform_b":"OKX","condition":"cross_pair_arb","condition_value":1.0,)"
     R"("alert_only":true,"poll_seconds":0,"cooldown_seconds":0})"},
    {"SpreadTrigger", R"({"pair":"p","condition":"c","pair_b":null,"Cooldown_seconds":5})",
     R"({"pair":"p","condition":"c","alert_only":false,"poll_seconds":10,"cooldown_seconds":60})"},
    {"SpreadTrigger", R"({"pair":"p","condition":"c","alert_only":null})", "invalid type: null, expected a boolean"},
    {"SpreadTrigger", R"({"pair":"p","condition":"c","poll_seconds":null})", "invalid type: null, expected u64"},
    {"SpreadTrigger", R"({"pair":"p","condition":"c","poll_seconds":2.5})",
     "invalid type: floating point `2.5`, expected u64"},
    {"SpreadTrigger", R"({"pair":"p","condition":"c","cooldown_seconds":-1})",
     "invalid value: integer `-1`, expected u64"},
    {"SpreadTrigger", R"({"pair":"p"})", "missing field `condition`"},
    {"SpreadTrigger", R"({"alert_only":true})", "missing field `pair`"},
    {"SpreadTrigger", R"(["btcusd",null,null,"spread_pct_above"])",
     R"({"pair":"btcusd","condition":"spread_pct_above","alert_only":false,"poll_seconds":10,"cooldown_seconds":60})"},
    {"SpreadTrigger", R"([])", "invalid length 0, expected struct SpreadTrigger with 8 elements"},
    {"SpreadTrigger", R"(["p"])", "invalid length 3, expected struct SpreadTrigger with 8 elements"},
    {"SpreadTrigger", R"(["p",null,null])", "invalid length 3, expected struct SpreadTrigger with 8 elements"},
    {"SpreadTrigger", R"(["p",null,null,"c",null,false,1,2,3])", "invalid length 9, expected fewer elements in array",
     true},

    // PnLTrigger
    {"PnLTrigger", R"({"condition":"roi_above","value":2})",
     R"({"condition":"roi_above","value":2.0,"scope":"all_perps","poll_seconds":5})"},
    {"PnLTrigger", R"(["roi_below",-5])", R"({"condition":"roi_below","value":-5.0,"scope":"all_perps","poll_seconds":5})"},
    {"PnLTrigger", R"(["roi_below",-5,"all_perps"])",
     R"({"condition":"roi_below","value":-5.0,"scope":"all_perps","poll_seconds":5})"},
    {"PnLTrigger", R"(["roi_above"])", "invalid length 1, expected struct PnLTrigger with 4 elements"},
    {"PnLTrigger", R"(["roi_above",1,"s",1,2])", "invalid length 5, expected fewer elements in array", true},
    {"PnLTrigger", R"({"condition":"roi_above"})", "missing field `value`"},
    {"PnLTrigger", R"({"scope":"x"})", "missing field `condition`"},
    {"PnLTrigger", R"({"condition":"c","value":1,"scope":null})", "invalid type: null, expected a string"},
    {"PnLTrigger", R"({"condition":"ROI_ABOVE","value":1,"scope":"mine","poll_seconds":0,"Scope":"x"})",
     R"({"condition":"ROI_ABOVE","value":1.0,"scope":"mine","poll_seconds":0})"},
    {"PnLTrigger", R"({"condition":"c","value":1,"poll_seconds":-1})", "invalid value: integer `-1`, expected u64"},
    {"PnLTrigger", R"({"condition":"c","value":"1"})", "invalid type: string \"1\", expected f64"},

    // Schedule
    {"Schedule", R"({"cron":"0 0 8 * * *"})", R"({"cron":"0 0 8 * * *","description":""})"},
    {"Schedule", R"(["0 0 8 * * *"])", R"({"cron":"0 0 8 * * *","description":""})"},
    {"Schedule", R"({"description":"d","cron":""})", R"({"cron":"","description":"d"})"},
    {"Schedule", R"([])", "invalid length 0, expected struct Schedule with 2 elements"},
    {"Schedule", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array", true},
    {"Schedule", R"({"description":"d"})", "missing field `cron`"},
    {"Schedule", R"({"Cron":"0 0 8 * * *"})", "missing field `cron`"},
    {"Schedule", R"({"cron":"x","description":null})", "invalid type: null, expected a string"},
    {"Schedule", R"({"cron":5})", "invalid type: integer `5`, expected a string"},

    // EventTrigger
    {"EventTrigger", R"({"condition_value":"cut","name":"FOMC"})", R"({"name":"FOMC","condition_value":"cut"})"},
    {"EventTrigger", R"(["FOMC","cut",null,null])", R"({"name":"FOMC","condition_value":"cut"})"},
    {"EventTrigger", R"(["FOMC","cut","2024-01-01T18:00:00-04:00",30])",
     R"({"name":"FOMC","condition_value":"cut","window_start":"2024-01-01T18:00:00-04:00","window_duration_minutes":30})"},
    {"EventTrigger", R"({"name":"n","condition_value":"c","window_start":"2024-01-01","Window_start":"x"})",
     R"({"name":"n","condition_value":"c","window_start":"2024-01-01"})"},
    {"EventTrigger", R"(["FOMC"])", "invalid length 1, expected struct EventTrigger with 4 elements"},
    {"EventTrigger", R"(["a","b",null,null,null])", "invalid length 5, expected fewer elements in array", true},
    {"EventTrigger", R"({})", "missing field `name`"},
    {"EventTrigger", R"({"name":"n"})", "missing field `condition_value`"},
    {"EventTrigger", R"({"name":"n","condition_value":"c","window_duration_minutes":-5})",
     "invalid value: integer `-5`, expected u64"},
    {"EventTrigger", R"({"name":"n","condition_value":"c","window_duration_minutes":30.0})",
     "invalid type: floating point `30.0`, expected u64"},
    {"EventTrigger", R"({"name":"n","condition_value":"c","window_duration_minutes":"30"})",
     "invalid type: string \"30\", expected u64"},

    // Rule
    {"Rule", "{" R4 "}", R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":""})"},
    {"Rule", "{" R4 R"(,"lastSeen":{"at":1}})",
     R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":""})"},
    {"Rule", R"({"id":"r","name":"n","type":"t","Active":true})", "missing field `active`"},
    {"Rule", R"({"id":"r","active":true})", "missing field `name`"},
    {"Rule", "{" R4 R"(,"one_shot":null})", "invalid type: null, expected a boolean"},
    {"Rule", "{" R4 R"(,"platform":null,"orders":null})",
     R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":""})"},
    {"Rule", "{" R4 R"(,"platform":"","orders":[]})",
     R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":"","platform":"","orders":[]})"},
    {"Rule", "{" R4 R"(,"triggeredAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
    {"Rule", "{" R4 R"(,"triggeredAt":5.0})", "invalid type: floating point `5.0`, expected i64"},
    {"Rule", "{" R4 R"(,"triggeredAt":-1,"lastTriggerPrice":65000})",
     R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":"","triggeredAt":-1,)"
     R"("lastTriggerPrice":65000.0})"},
    {"Rule", "{" R4 R"(,"trigger":"x"})", "invalid type: string \"x\", expected struct PriceTrigger"},
    {"Rule", "{" R4 R"(,"orders":[{"type":"a"},{}]})", "missing field `type`"},
    {"Rule", R"(["r","n","t",true])",
     R"({"id":"r","name":"n","type":"t","active":true,"one_shot":false,"createdAt":""})"},
    {"Rule", R"(["r","n","t"])", "invalid length 3, expected struct Rule with 18 elements"},
    {"Rule", R"(["r","n","t",true,false,"",null,null,null,null,null,null,null,null,null,null,null,null,null])",
     "invalid length 19, expected fewer elements in array", true},
    {"Rule", R"(["r","n","Price_trigger",true,true,"1",null,["a","c",1],["0 * * * * *"]])",
     R"({"id":"r","name":"n","type":"Price_trigger","active":true,"one_shot":true,"createdAt":"1",)"
     R"("trigger":{"asset":"a","condition":"c","value":1.0},"schedule":{"cron":"0 * * * * *","description":""}})"},
};

TEST(RuleRecords, ReadAndWriteBackFromValueAndText) {
  for (const auto& c : kCases) {
    const std::string json = c.json;
    const std::string from_value = read_as(c.record, json, false);
    EXPECT_EQ(from_value, c.result) << c.record << " " << json;
    const std::string from_text = read_as(c.record, json, true);
    if (c.text_differs) {
      EXPECT_TRUE(from_text.starts_with("trailing characters at line 1 column ")) << json << " -> " << from_text;
    } else if (from_value.starts_with("{") || from_value.starts_with("[")) {
      EXPECT_EQ(from_text, from_value) << c.record << " " << json;
    } else {
      EXPECT_TRUE(from_text.starts_with(from_value + " at line 1 column ")) << json << " -> " << from_text;
    }
  }
}

TEST(RuleRecords, PositionsOfErrorsInRulesText) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[\n  {\"id\": \"r\", \"name\": \"n\", \"type\": \"t\", \"active\": true, \"active\": false}\n]",
       "duplicate field `active` at line 2 column 64"},
      {"[\n  {\"id\": \"r\", \"name\": \"n\", \"type\": \"t\"}\n]", "missing field `active` at line 2 column 39"},
      {"[[\"r\",\"n\",\"t\",true,false,\"\",null,null,null,null,null,null,null,null,null,null,null,null,\n  null]]",
       "trailing characters at line 2 column 3"},
      {"[\n  {\"id\": \"r\", \"name\": \"n\", \"type\": \"t\", \"active\": true,\n   \"trigger\": [\"a\", \"c\"]}\n]",
       "invalid length 2, expected struct PriceTrigger with 5 elements at line 3 column 24"},
  };
  for (const auto& c : cases) {
    auto r = rules_from_text(c.text);
    EXPECT_EQ(r ? "ok" : r.error(), c.error) << c.text;
  }
}

TEST(RuleRecords, DuplicateKeysCountOnlyInText) {
  const std::string json = "{" R4 R"(,"name":"second"})";
  EXPECT_EQ(json::from_text<Rule>(json).error(), "duplicate field `name` at line 1 column 52");
  auto v = rule_from_json_value(Json::parse(json));
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->name, "second");
}

TEST(RuleRecords, EscapesOnWrite) {
  Rule r{.id = "r", .name = "line\nfeed\ttab\x01\xC3\xA9/\"\\", .type = "t", .active = true};
  EXPECT_EQ(rule_to_compact(r),
            R"({"id":"r","name":"line\nfeed\ttab\u0001é/\"\\","type":"t","active":true,"one_shot":false,"createdAt":""})");
  EXPECT_EQ(json::from_text<Rule>(rule_to_compact(r)), r);
}

Rule full_rule() {
  Rule r;
  r.id = "rule_1700000000000";
  r.name = "BTC dip";
  r.type = "price_trigger";
  r.active = true;
  r.one_shot = true;
  r.createdAt = "1700000000000";
  r.platform = "okx";
  r.trigger = PriceTrigger{"btcusd", "change_pct_down", 5, 65000, 1700000000000};
  r.schedule = Schedule{"0 0 9 * * Mon-Fri", "weekdays at nine"};
  r.spread = SpreadTrigger{"btcusd", "ethbtc", "kraken", "cross_pair_arb", 0.05, true, 0, 120};
  r.event = EventTrigger{"FOMC rate decision", "cut", "2024-03-20T18:00:00Z", 60};
  r.pnl_trigger = PnLTrigger{"roi_below", -5, "all_perps", 5};
  r.price_guard = PriceGuard{"btcusd", "price_above", 60000.5};
  r.action = Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd", .order_type = "market",
                    .quantity_mode = "fixed_usd", .budget_value = 250};
  r.orders = std::vector<Action>{Action{.type = "place_order", .side = "sell", .quantity = 0.001, .platform = "okx"},
                                 Action{.type = "rebalance", .template_id = "tpl_1"}};
  r.triggeredAt = 1700000123456;
  r.lastTriggerPrice = 0.1 + 0.2;
  return r;
}

std::filesystem::path data_file(const char* name) {
  for (auto dir = std::filesystem::current_path(); !dir.empty(); dir = dir.parent_path()) {
    auto p = dir / "tests" / "rules" / "data" / name;
    if (std::filesystem::exists(p)) return p;
    if (dir == dir.parent_path()) break;
  }
  return std::filesystem::path(__FILE__).parent_path() / "data" / name;
}

TEST(RuleRecords, PrettyLayoutOfAFullRule) {
  auto golden = util::read_file(data_file("full_rule.json"));
  ASSERT_TRUE(golden) << golden.error();
  EXPECT_EQ(rules_to_pretty({full_rule()}), *golden);
  auto back = rules_from_text(*golden);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), full_rule());
  EXPECT_EQ(back->front().lastTriggerPrice, 0.1 + 0.2);
  EXPECT_EQ(rules_to_pretty({}), "[]");
  // A file as we write it takes the one-pass reader.
  EXPECT_EQ(json::fast_read<std::vector<Rule>>(*golden), *back);
}

TEST(RuleRecords, EveryFormRoundTrips) {
  const Rule r = full_rule();
  EXPECT_EQ(json::from_text<Rule>(rule_to_compact(r)), r);
  EXPECT_EQ(rule_from_json_value(rule_to_json_value(r)), r);
  EXPECT_EQ(rule_from_json_value(rule_to_ojson(r)), r);
  // Declaration order in the ordered form; ascending order in the plain value.
  EXPECT_EQ(rule_to_ojson(r).begin().key(), "id");
  EXPECT_EQ(rule_to_json_value(r).begin().key(), "action");
}

TEST(RuleRecords, NonFiniteOptionalNumbersWriteAsNullAndReadBackAbsent) {
  Rule r{.id = "r", .name = "n", .type = "price_trigger", .active = true};
  r.trigger = PriceTrigger{"a", "change_pct_up", 1, std::numeric_limits<double>::infinity(), std::nullopt};
  r.lastTriggerPrice = std::nan("");
  const std::string text = rule_to_compact(r);
  EXPECT_NE(text.find(R"("baseline_price":null)"), std::string::npos);
  auto back = json::from_text<Rule>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->trigger->baseline_price);
  EXPECT_FALSE(back->lastTriggerPrice);
  EXPECT_TRUE(rule_to_json_value(r)["lastTriggerPrice"].is_null());
}

TEST(RuleRecords, Summaries) {
  Rule fired{.id = "a", .name = "A", .type = "spread_trigger", .active = true, .createdAt = "99"};
  fired.triggeredAt = 1700000000123;
  Rule never{.id = "b", .name = "B", .type = "pnl_trigger", .active = false, .createdAt = "99"};
  EXPECT_EQ(json::to_compact(summarize(std::vector<Rule>{fired, never})),
            R"([{"id":"a","name":"A","active":true,"type":"spread_trigger","updated_at":1700000000123},)"
            R"({"id":"b","name":"B","active":false,"type":"pnl_trigger","updated_at":0}])");
}

TEST(RuleRecords, PerpSymbols) {
  for (const char* s : {"BTC-USDT-SWAP", "btc-usd-perp", "BTCUSD-PERP", "Perpetual", "eth_sWaP"})
    EXPECT_TRUE(is_perp_symbol(s)) << s;
  for (const char* s : {"btcusd", "BTC-USD", "", "SWA-P"}) EXPECT_FALSE(is_perp_symbol(s)) << s;
}

}  // namespace
}  // namespace crest::watcher
