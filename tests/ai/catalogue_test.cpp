#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/catalogue.h"
#include "ai/catalogue_golden.h"

namespace crest {
namespace {

std::string serialised(const ai::ToolDefinition& t) {
  return Json{{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}}.dump();
}

TEST(Catalogue, MatchesTheGoldenListByteForByte) {
  std::istringstream golden(test::kCatalogueGolden);
  const auto tools = ai::tool_definitions();
  ASSERT_EQ(tools.size(), 20u);
  std::string line;
  for (const auto& t : tools) {
    ASSERT_TRUE(std::getline(golden, line)) << t.name;
    EXPECT_EQ(serialised(t), line) << t.name;
  }
  EXPECT_FALSE(std::getline(golden, line)) << "golden has more tools than the catalogue";
}

TEST(Catalogue, EveryCallBuildsAnIndependentListWithUniqueNames) {
  auto first = ai::tool_definitions();
  first[0].input_schema["properties"].clear();
  first.pop_back();
  const auto second = ai::tool_definitions();
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(second[0].input_schema.dump(),
            R"({"properties":{"platform":{"description":"Optional. Exchange platform id: 'sfox_staging', 'sfox_prod', )"
            R"('okx', 'coinbase', 'kraken', 'cryptocom'. Omit to use the currently focused platform.","type":"string"}},)"
            R"("required":[],"type":"object"})");
  EXPECT_EQ(second.back().name, "rebalance_portfolio");
  std::set<std::string_view> names;
  for (const auto& t : second) names.insert(t.name);
  EXPECT_EQ(names.size(), 20u);
}

TEST(Catalogue, SchemasKeepTheirFixedShape) {
  std::vector<std::string> with_platform;
  std::set<std::string> platform_texts;
  for (const auto& t : ai::tool_definitions()) {
    const auto& s = t.input_schema;
    EXPECT_EQ(s.size(), 3u) << t.name;
    EXPECT_EQ(s["type"], "object") << t.name;
    EXPECT_TRUE(s["properties"].is_object() && s["required"].is_array()) << t.name;
    for (const auto& r : s["required"]) EXPECT_TRUE(s["properties"].contains(r)) << t.name << " " << r;
    if (s["properties"].contains("platform")) {
      with_platform.emplace_back(t.name);
      platform_texts.insert(s["properties"]["platform"].dump());
    }
  }
  EXPECT_EQ(with_platform, (std::vector<std::string>{"get_balances", "get_price", "get_multiple_prices", "get_orderbook",
                                                     "get_orders", "place_order", "place_order_sequence", "cancel_order",
                                                     "save_event_rule", "save_spread_rule", "save_schedule", "save_rule"}));
  EXPECT_EQ(platform_texts.size(), 1u);
}

}  // namespace
}  // namespace crest
