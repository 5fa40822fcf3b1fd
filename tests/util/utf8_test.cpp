#include <gtest/gtest.h>

#include "util/utf8.h"

using crest::util::repair_utf8;

TEST(RepairUtf8, EachIllFormedPartBecomesOneReplacement) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain € text 😀", "plain € text 😀"},
      {"\xFF\xFE" "down", r + r + "down"},
      {"a\xE2\x82", "a" + r},                 // a truncated three-byte sequence is one part
      {"\xE2\x82" "b", r + "b"},
      {"\xC0\xAF", r + r},                    // overlong lead bytes are never valid
      {"\xED\xA0\x80", r + r + r},            // a surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80x", r + "x"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
}
