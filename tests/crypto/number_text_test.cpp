#include "json/number_text.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace crest::json;
using crest::Json;

TEST(NumberText, ShortestFixedNotation) {
  struct Case {
    double v;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-42.0, "-42"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {-0.000001, "-0.000001"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {1.5e-10, "0.00000000015"},
      {65000.5, "65000.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.v), c.text) << c.text;

  // Extremes stay in fixed form and still read back exactly.
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                   std::numeric_limits<double>::min(), 1.0 / 3.0, -2.5e-300}) {
    std::string t = number_text(v);
    EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(parse_decimal(t), v) << t;
  }
  EXPECT_EQ(number_text(std::numeric_limits<double>::max()).size(), 309u);

  EXPECT_EQ(number_text(std::nan("")), "NaN");
  EXPECT_EQ(number_text(INFINITY), "inf");
  EXPECT_EQ(number_text(-INFINITY), "-inf");
}

TEST(NumberText, FixedDigits) {
  struct Case {
    double v;
    int digits;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.5, 8, "1.50000000"},
      {0.0, 8, "0.00000000"},
      {-0.0, 8, "0.00000000"},
      {-1e-12, 8, "0.00000000"},  // rounds to zero: no sign
      {-1e-8, 8, "-0.00000001"},
      {3.5, 8, "3.50000000"},
      {12.5, 6, "12.500000"},
      {2.5, 0, "2"},    // exact halves go to the even neighbour
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},
      {0.1 + 0.2, 8, "0.30000000"},
      {1e21, 8, "1000000000000000000000.00000000"},
      {7.0, -3, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.v, c.digits), c.text) << c.text;
  EXPECT_EQ(fixed8(1.5), "1.50000000");
}

TEST(NumberText, ParseDecimal) {
  struct Case {
    const char* text;
    std::optional<double> v;
  };
  const std::vector<Case> cases = {
      {"12.5", 12.5},  {"+1", 1.0},     {"-0.5", -0.5},   {".5", 0.5},         {"5.", 5.0},
      {"1e3", 1000.0}, {"1E-2", 0.01},  {"007", 7.0},     {"1e-400", 0.0},     {"0.00000001", 1e-8},
      {"", {}},        {" 1", {}},      {"1 ", {}},       {"inf", {}},         {"nan", {}},
      {"Infinity", {}}, {"0x10", {}},   {"1e", {}},       {"1e+", {}},         {"-", {}},
      {".", {}},       {"+-1", {}},     {"1,5", {}},      {"1.2.3", {}},       {"1e400", {}},
      {"12abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.v) << '"' << c.text << '"';
  EXPECT_TRUE(std::signbit(*parse_decimal("-0")));
}

TEST(NumberText, ParseInt64) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> v;
  };
  const std::vector<Case> cases = {
      {"42", 42},
      {"+7", 7},
      {"-0", 0},
      {"1714552200000", 1714552200000},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"1.0", {}},
      {"1e3", {}},
      {" 1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int64(c.text), c.v) << '"' << c.text << '"';
}

TEST(NumberText, LenientOverJsonValues) {
  struct Case {
    Json v;
    std::optional<double> want;
  };
  const std::vector<Case> cases = {
      {Json(5), 5.0},
      {Json(-5.25), -5.25},
      {Json(18446744073709551615ull), 18446744073709551615.0},
      {Json("0.00012"), 0.00012},
      {Json("-3"), -3.0},
      {Json("abc"), {}},
      {Json(""), {}},
      {Json(nullptr), {}},
      {Json(true), {}},
      {Json::array({1}), {}},
      {Json::object(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient_optional(c.v), c.want) << c.v.dump();
    EXPECT_EQ(lenient_number(c.v), c.want.value_or(0.0)) << c.v.dump();
  }
}

TEST(NumberText, LenientOverSimdjson) {
  simdjson::ondemand::parser parser;
  simdjson::padded_string text(std::string_view(
      R"({"num":1.5,"str":"2.5","int":42,"bad":"x","nil":null,"flag":true,"arr":[1],"big":123456789012345678901234})"));
  auto doc = parser.iterate(text);
  auto obj = doc.get_object();
  ASSERT_FALSE(obj.error());
  // Lookups in order of the document; a failed number read leaves the string to read.
  EXPECT_EQ(lenient_optional(obj["num"]), 1.5);
  EXPECT_EQ(lenient_optional(obj["str"]), 2.5);
  EXPECT_EQ(lenient_number(obj["int"]), 42.0);
  EXPECT_EQ(lenient_optional(obj["bad"]), std::nullopt);
  EXPECT_EQ(lenient_number(obj["nil"]), 0.0);
  EXPECT_EQ(lenient_optional(obj["flag"]), std::nullopt);
  EXPECT_EQ(lenient_optional(obj["arr"]), std::nullopt);
  EXPECT_EQ(lenient_optional(obj["big"]), 123456789012345678901234.0);
  EXPECT_EQ(lenient_optional(obj["missing"]), std::nullopt);

  // Book levels arrive as arrays of strings: read each item as a value.
  simdjson::padded_string levels(std::string_view(R"([["100.5","2"],[101,"x"]])"));
  auto arr = parser.iterate(levels);
  std::vector<double> got;
  for (auto row : arr.get_array())
    for (auto item : row.get_array()) got.push_back(lenient_number(item.value()));
  EXPECT_EQ(got, (std::vector<double>{100.5, 2.0, 101.0, 0.0}));
}

TEST(TimeText, Rfc3339Milliseconds) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1704164645678, "2024-01-02T03:04:05.678Z"},
      {1714552200123, "2024-05-01T08:30:00.123Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86400000, "1969-12-31T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {253402300800000, ""},
      {-62167219200001, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_ms(c.ms), c.text) << c.ms;
}

TEST(TimeText, Rfc3339NanosecondsWithOffset) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1740821412345678900, "2025-03-01T09:30:12.345678900+00:00"},
      {1740821412500000000, "2025-03-01T09:30:12.500+00:00"},
      {1740821412000001000, "2025-03-01T09:30:12.000001+00:00"},
      {1740821412120000000, "2025-03-01T09:30:12.120+00:00"},
      {-1, "1969-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_ns(c.ns), c.text) << c.ns;
}

TEST(TimeText, ParseRfc3339) {
  const std::int64_t base = 1714552200000;  // 2024-05-01T08:30:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::vector<Case> cases = {
      {"2024-05-01T08:30:00Z", base},
      {"2024-05-01t08:30:00z", base},
      {"2024-05-01 08:30:00Z", base},
      {"2024-05-01T08:30:00.123Z", base + 123},
      {"2024-05-01T08:30:00.5Z", base + 500},
      {"2024-05-01T08:30:00.123999999Z", base + 123},  // floored
      {"2024-05-01T14:00:00+05:30", base},
      {"2024-05-01T00:30:00-08:00", base},
      {"2024-05-01T00:30:00\xE2\x88\x92" "08:00", base},  // U+2212
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", {}},
      {"2024-04-31T00:00:00Z", {}},
      {"2024-13-01T00:00:00Z", {}},
      {"2024-05-01T24:00:00Z", {}},
      {"2024-05-01T08:60:00Z", {}},
      {"2024-05-01T08:30:61Z", {}},
      {"2024-05-01T08:30:00", {}},
      {"2024-05-01T08:30:00+0530", {}},
      {"2024-05-01T08:30:00+05:3", {}},
      {"2024-05-01T08:30:00+24:00", {}},
      {"2024-05-01T08:30:00.Z", {}},
      {"2024-05-01T08:30:00Z ", {}},
      {"2024-05-01T08:30:00Zjunk", {}},
      {"2024-05-01X08:30:00Z", {}},
      {"2024-5-01T08:30:00Z", {}},
      {"24-05-01T08:30:00Z", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  // What we write reads back.
  EXPECT_EQ(parse_rfc3339_ms(rfc3339_ms(base + 7)), base + 7);
}
