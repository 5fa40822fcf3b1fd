#include <gtest/gtest.h>

#include "support/fake_broker.h"
#include "support/run.h"

namespace crest::broker {
namespace {

Order order(std::string id, std::optional<std::string> second, std::string status) {
  Order o;
  o.id = std::move(id);
  o.order_id = std::move(second);
  o.status = std::move(status);
  return o;
}

// "open" holds A (second id a2) and B; "filled" holds B again and C.
Result<std::vector<Order>> listing(const std::string& status) {
  if (status == "open") return std::vector<Order>{order("A", "a2", "open"), order("B", {}, "open")};
  return std::vector<Order>{order("B", {}, "filled"), order("C", {}, "filled")};
}

TEST(FindOrderDefault, SearchesOpenThenFilled) {
  struct Case {
    const char* id;
    std::optional<std::string> status;
    std::size_t listings;
  } cases[] = {
      {"B", "open", 1},            // in both: the open one, filled is never asked
      {"a2", "open", 1},           // matches the second identifier
      {"C", "filled", 2},
      {"c", std::nullopt, 2},      // case-sensitive
      {"", std::nullopt, 2},       // an absent second id never matches the empty text
  };
  for (const auto& c : cases) {
    test::FakeBroker b;
    b.orders = listing;
    auto found = test::run(b.find_order(c.id));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->has_value() ? std::optional((*found)->status) : std::nullopt, c.status) << c.id;
    EXPECT_EQ(b.calls().size(), 1 + c.listings) << c.id;
  }
}

TEST(FindOrderDefault, FailedListingsArePassedOver) {
  test::FakeBroker b;
  b.orders = [](const std::string& status) -> Result<std::vector<Order>> {
    if (status == "open") return fail("HTTP 500");
    return std::vector<Order>{order("C", {}, "filled")};
  };
  auto found = test::run(b.find_order("C"));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->status, "filled");
  EXPECT_EQ(b.calls(), (std::vector<std::string>{"find_order C", "fetch_orders open", "fetch_orders filled"}));

  b.orders = [](const std::string&) -> Result<std::vector<Order>> { return fail("down"); };
  auto none = test::run(b.find_order("C"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(BrokerDefaults, EmptyNoneOrUnsupported) {
  test::FakeBroker b;
  auto candles = test::run(b.fetch_candles("BTC-USD", "1D"));
  auto rate = test::run(b.fetch_funding_rate("BTC-USD"));
  auto positions = test::run(b.fetch_positions());
  auto instruments = test::run(b.fetch_instruments());
  auto markets = test::run(b.fetch_prediction_markets(MarketFilter{.status = "open", .limit = 5}));
  ASSERT_TRUE(candles && rate && positions && instruments && markets);
  EXPECT_TRUE(candles->empty());
  EXPECT_FALSE(rate->has_value());
  EXPECT_TRUE(positions->empty() && instruments->empty() && markets->empty());
  auto closed = test::run(b.close_position(Position{.pair = "BTC-PERP", .side = "long", .size = 1}, {}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "closing perp positions is not supported for this venue");
}

}  // namespace
}  // namespace crest::broker
