#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.h"
#include "trading/perp_roi.h"

namespace crest::trading {
namespace {

broker::Position pos(std::optional<std::string> platform, std::string pair, std::optional<double> pnl,
                     std::optional<double> margin) {
  broker::Position p;
  p.pair = std::move(pair);
  p.platform = std::move(platform);
  p.pnl_usd = pnl;
  p.margin_usd = margin;
  return p;
}

TEST(PerpRoi, Snapshots) {
  struct Case {
    std::vector<broker::Position> in;
    double pnl, margin, roi;
  };
  const Case cases[] = {
      {{pos("okx", "A", 10, 100), pos("okx", "B", -4, 50)}, 6, 150, 4},
      {{pos("okx", "A", 1, 3)}, 1, 3, 33.33333333333333},  // division first, then × 100
      {{pos("okx", "A", -150, 100)}, -150, 100, -150},       // a loss beyond the margin stays as it is
  };
  for (const auto& c : cases) {
    auto r = compute_perp_roi(c.in);
    ASSERT_TRUE(r) << c.pnl;
    EXPECT_EQ(r->total_pnl_usd, c.pnl);
    EXPECT_EQ(r->total_margin_usd, c.margin);
    EXPECT_EQ(r->roi_pct, c.roi);
    EXPECT_EQ(r->position_count, c.in.size());
  }
  EXPECT_EQ(json::dump_compact(perp_roi_to_json(*compute_perp_roi({pos("okx", "A", 10, 100), pos("okx", "B", -4, 50)}))),
            R"({"total_pnl_usd":6.0,"total_margin_usd":150.0,"roi_pct":4.0,"position_count":2})");
}

TEST(PerpRoi, Failures) {
  struct Case {
    std::vector<broker::Position> in;
    std::string json;
  };
  const Case cases[] = {
      {{}, R"({"reason":"no_positions"})"},
      {{pos("okx", "A", 1, 10), pos("cryptocom", "BTCUSD-PERP", 2, std::nullopt)},
       R"({"positions":["cryptocom:BTCUSD-PERP"],"reason":"incomplete_data"})"},
      {{pos("a", "X", std::nullopt, std::nullopt), pos("b", "Y", std::nullopt, std::nullopt)},
       R"({"positions":["a:X","b:Y"],"reason":"incomplete_data"})"},
      {{pos(std::nullopt, "BTC-USDT-SWAP", std::nullopt, 5)},
       R"({"positions":["?:BTC-USDT-SWAP"],"reason":"incomplete_data"})"},
      {{pos("okx", "A", 0, 0)}, R"({"reason":"zero_margin"})"},  // zero is a value, not a gap
      {{pos("okx", "A", 50, -10), pos("okx", "B", 5, 4)}, R"({"reason":"zero_margin"})"},
      // A gap wins over a non-positive margin total.
      {{pos("okx", "A", 1, 0), pos("okx", "B", 1, std::nullopt)}, R"({"positions":["okx:B"],"reason":"incomplete_data"})"},
  };
  for (const auto& c : cases) {
    auto r = compute_perp_roi(c.in);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(json::dump_compact(perp_roi_failure_to_json(r.error())), c.json);
  }
}

}  // namespace
}  // namespace crest::trading
