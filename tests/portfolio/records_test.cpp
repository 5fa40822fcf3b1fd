#include <gtest/gtest.h>

#include "json/codec.h"
#include "portfolio/plan.h"
#include "portfolio/plan_codec.h"
#include "portfolio/session.h"
#include "portfolio/session_codec.h"

namespace crest::portfolio {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

TEST(PlanRecords, ErrorKeyOnlyWhenSet) {
  AccountPlan p{.platform = "kraken", .snapshot_at = "t"};
  p.rows.push_back({.symbol = "BTC", .asset_type = "crypto"});
  const std::string plain = json::to_compact(p);
  EXPECT_EQ(plain.find("\"error\""), std::string::npos);
  EXPECT_NE(plain.find("\"price\":0.0"), std::string::npos) << plain;
  p.error = "boom";
  const std::string with = json::to_compact(p);
  EXPECT_TRUE(with.ends_with(",\"error\":\"boom\"}")) << with;
}

TEST(PlanRecords, ReaderCases) {
  const std::string row = R"({"symbol":"BTC","asset_type":"crypto","target_weight":1,"current_weight":2,
      "current_qty":3,"price":4,"current_usd":5,"target_usd":6,"delta_usd":7,"drift":8,"unlisted":false})";
  const std::string order = R"({"action":"BUY","symbol":"BTC","asset_type":"crypto","qty":5,"notional_usd":1,
      "price":1,"est_fee_usd":0,"drift_before":0,"drift_after":0,"unlisted":false,"extra":1})";
  auto plan = [&](std::string rows, std::string orders, std::string skipped, std::string tail) {
    return "[{\"platform\":\"nowhere\",\"portfolio_value_usd\":1,\"snapshot_at\":\"\",\"rows\":" + rows +
           ",\"orders\":" + orders + ",\"skipped\":" + skipped + ",\"has_unlisted\":false,\"est_total_fees_usd\":0" +
           tail + "}]";
  };
  struct Case {
    std::string text;
    const char* error_part;  // nullptr: reads
  } cases[] = {
      {plan("[" + row + "]", "[" + order + "]", "[]", ",\"max_abs_drift\":0"), nullptr},
      {plan("[]", "[]", "[]", ",\"max_abs_drift\":0,\"error\":null"), nullptr},
      {plan("[]", "[]", "[]", ""), "max_abs_drift"},
      {plan("[{\"Symbol\":\"x\"}]", "[]", "[]", ",\"max_abs_drift\":0"), "symbol"},
      {plan("[]", "[\"x\"]", "[]", ",\"max_abs_drift\":0"), "struct PlannedOrder"},
      {plan("[]", "[]", "[[\"BUY\",\"BTC\",1,\"r\"]]", ",\"max_abs_drift\":0"), nullptr},
      {plan("[]", "[]", "[[\"BUY\",\"BTC\",1]]", ",\"max_abs_drift\":0"), "struct SkippedOrder with 4 elements"},
      {plan("[]", "[]", "[[\"BUY\",\"BTC\",1,\"r\",5]]", ",\"max_abs_drift\":0"), "fewer elements"},
      {R"([["kraken",1,"",[],[],[],false,0,0]])", nullptr},
      {R"([["kraken",1,"",[],[],[],false,0]])", "struct AccountPlan with 10 elements"},
      {R"([])", nullptr},
      {R"({})", "a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_account_plans(parse(c.text));
    if (!c.error_part) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
  // Wrong value types.
  for (std::string bad : {R"("qty":"5")", R"("price":null)", R"("unlisted":0)"}) {
    std::string o = order;
    auto key = bad.substr(0, bad.find(':'));
    auto start = o.find(key);
    auto end = o.find_first_of(",}", start);
    o.replace(start, end - start, bad);
    EXPECT_FALSE(read_account_plans(parse(plan("[]", "[" + o + "]", "[]", ",\"max_abs_drift\":0")))) << o;
  }
}

OrderRecord queued() {
  return {.action = "BUY", .symbol = "BTC", .asset_type = "crypto", .qty_ordered = 1, .notional_usd = 2,
          .limit_price = 2, .status = "queued"};
}

TEST(SessionRecords, WritesNullsAndErrorLast) {
  RebalanceSession s{.id = "rb_1", .template_id = "t", .template_name = "n", .started_at = "x", .status = "running"};
  s.accounts.push_back({.platform = "kraken", .orders = {queued()}, .status = "running"});
  const std::string text = json::to_compact(s);
  EXPECT_NE(text.find("\"completed_at\":null"), std::string::npos);
  EXPECT_NE(text.find("\"log_path\":null"), std::string::npos);
  EXPECT_NE(text.find("\"strategy\":\"market\""), std::string::npos);
  const std::string leg = json::to_compact(queued());
  EXPECT_EQ(leg,
            "{\"action\":\"BUY\",\"symbol\":\"BTC\",\"asset_type\":\"crypto\",\"qty_ordered\":1.0,\"notional_usd\":2.0,"
            "\"limit_price\":2.0,\"fill_price\":null,\"qty_filled\":null,\"fee_usd\":null,\"exchange_order_id\":null,"
            "\"submitted_at\":null,\"filled_at\":null,\"status\":\"queued\",\"retries\":0,\"scaled\":false}");
  auto failed = queued();
  failed.error = "aborted";
  EXPECT_TRUE(json::to_compact(failed).ends_with(",\"scaled\":false,\"error\":\"aborted\"}"));
}

TEST(SessionRecords, ReaderCases) {
  const std::string leg = R"({"action":"BUY","symbol":"BTC","asset_type":"crypto","qty_ordered":1,"notional_usd":1,
      "limit_price":1,"status":"queued","retries":RETRIES})";
  auto leg_with = [&](std::string retries) {
    std::string l = leg;
    l.replace(l.find("RETRIES"), 7, retries);
    return l;
  };
  auto account = [&](std::string orders, std::string extra = ",\"final_allocations\":[]") {
    return R"({"platform":"kraken","portfolio_value_usd":1,"snapshot_at":"","orders":)" + orders + extra +
           R"(,"total_fees_usd":0,"status":"running","retry_count":0,"max_residual_drift":0})";
  };
  auto session = [&](std::string head, std::string accounts) {
    return "{" + head + R"("id":"rb_1","template_id":"t","template_name":"n","started_at":"s","status":"running",
        "dry_run":true,"accounts":)" + accounts + "}";
  };
  struct Case {
    std::string text;
    const char* error_part;
  } cases[] = {
      {session("", "[" + account("[" + leg_with("1") + "]") + "]"), nullptr},
      {session("\"strategy\":{\"limit\":null},\"extra\":1,", "[]"), nullptr},
      {session("\"strategy\":\"Limit\",", "[]"), "Limit"},
      {session("\"strategy\":null,", "[]"), "RebalanceStrategy"},
      {session("\"id\":\"rb_2\",", "[]"), "duplicate field `id`"},
      {session("", "[" + account("[" + leg_with("1.0") + "]") + "]"), "u32"},
      {session("", "[" + account("[" + leg_with("-1") + "]") + "]"), "u32"},
      {session("", "[" + account("[" + leg_with("4294967296") + "]") + "]"), "u32"},
      {session("", "[" + account("[]", "") + "]"), "final_allocations"},
      {session("", "[" + account(R"([["BUY","BTC","crypto",1,1,1,null,null,null,null,null,null,"queued",0]])") + "]"),
       nullptr},
      {session("", "[" + account(R"([["BUY","BTC","crypto",1,1,1,null,null,null,null,null,null,"queued"]])") + "]"),
       "struct OrderRecord with 16 elements"},
      {R"(["rb_1","t","n","s",null,"running",true,"market",null])", "struct RebalanceSession with 10 elements"},
  };
  for (const auto& c : cases) {
    auto r = session_from_text(c.text);
    if (!c.error_part) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
  }
  auto limit = session_from_text(session("\"strategy\":\"limit\",", "[]"));
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->strategy, RebalanceStrategy::Limit);
  auto plain = session_from_text(session("", "[" + account("[" + leg_with("1") + "]") + "]"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->strategy, RebalanceStrategy::Market);
  EXPECT_FALSE(plain->accounts[0].orders[0].scaled);
  EXPECT_TRUE(plain->accounts[0].initial_allocations.empty());
  EXPECT_EQ(json::to_compact(*plain).find("extra"), std::string::npos);
}

}  // namespace
}  // namespace crest::portfolio
