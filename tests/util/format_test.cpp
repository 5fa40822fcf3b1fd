#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "util/format.h"

namespace crest::util {
namespace {

// Every spec the code uses with a floating-point value, at the values that overflow a fixed-size buffer or
// have no digits at all; fixed notation must give exactly what printf's "%.Nf" gives.
TEST(Format, FloatingPointValuesAtTheEdgesWriteTheirWholeText) {
  const double values[] = {1e300,
                           -1e300,
                           1e-300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -0.0,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           65000.125};
  for (double v : values) {
    for (int prec : {1, 2, 4, 6, 8}) {
      const std::string spec = "<{:." + std::to_string(prec) + "}>";
      char want[512];
      std::snprintf(want, sizeof want, "<%.*f>", prec, v);
      EXPECT_EQ(format(spec, v), want) << spec << " " << v;
      EXPECT_EQ(format(spec, static_cast<float>(v)), format(spec, static_cast<double>(static_cast<float>(v)))) << v;
    }
    const std::string shortest = format("{}", v);
    ASSERT_FALSE(shortest.empty());
    if (std::isfinite(v)) {
      EXPECT_EQ(std::strtod(shortest.c_str(), nullptr), v) << shortest;
      EXPECT_EQ(std::signbit(std::strtod(shortest.c_str(), nullptr)), std::signbit(v)) << shortest;
    } else {
      EXPECT_EQ(shortest, std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
    }
  }
  EXPECT_EQ(format("Order value ${:.2} exceeds ${:.2}", 1e300, 50.0).size(),
            std::string("Order value $ exceeds $50.00").size() + 301 + 3);
}

TEST(Format, IntegersAndTextsInTheirPlaces) {
  EXPECT_EQ(format("{} {} {} {}", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                   'x', true),
            "-9223372036854775808 18446744073709551615 x true");
  EXPECT_EQ(format("{{}} {} {}", "a"), "{} a {}");
}

}  // namespace
}  // namespace crest::util
