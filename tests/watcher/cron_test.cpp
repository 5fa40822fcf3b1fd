#include <gtest/gtest.h>

#include "json/number_text.h"
#include "watcher/cron.h"

namespace crest::watcher {
namespace {

using namespace std::chrono;

sys_seconds at(std::string_view rfc3339) {
  auto ms = json::parse_rfc3339_ms(rfc3339);
  EXPECT_TRUE(ms) << rfc3339;
  return sys_seconds(duration_cast<seconds>(milliseconds(ms.value_or(0))));
}

std::string text(std::optional<sys_seconds> t) {
  if (!t) return "none";
  return json::rfc3339_ms(duration_cast<milliseconds>(t->time_since_epoch()).count());
}

TEST(Cron, NextOccurrences) {
  struct Case {
    const char* expr;
    const char* after;
    const char* next;
  };
  const Case cases[] = {
      {"0 * * * * *", "2026-12-27T20:30:00Z", "2026-12-27T20:31:00.000Z"},  // strictly later
      {"*/10 * * * * *", "2026-12-27T20:30:05Z", "2026-12-27T20:30:10.000Z"},
      {"0 0 9 * * Mon-Fri", "2026-12-25T09:00:00Z", "2026-12-28T09:00:00.000Z"},  // Friday -> Monday
      {"0 0 9 * * MON-FRI", "2026-12-28T08:59:59Z", "2026-12-28T09:00:00.000Z"},
      {"0 0 9 * * 2-6", "2026-12-26T00:00:00Z", "2026-12-28T09:00:00.000Z"},  // 1 is Sunday
      {"0 0 12 * * sun", "2026-12-27T12:00:00Z", "2027-01-03T12:00:00.000Z"},
      {"0 0 0 29 2 *", "2026-03-01T00:00:00Z", "2028-02-29T00:00:00.000Z"},  // leap years only
      {"0 0 0 29 Feb ? 2099", "2026-03-01T00:00:00Z", "none"},               // 2099 is no leap year
      {"0 0 0 31 * *", "2027-01-31T00:00:00Z", "2027-03-31T00:00:00.000Z"},  // months without a 31st skipped
      {"0 0 0 30 2 *", "2026-01-01T00:00:00Z", "none"},
      {"59 59 23 31 12 *", "2026-12-31T23:59:59Z", "2027-12-31T23:59:59.000Z"},
      {"0 0 0 1 1 * 2030", "2026-12-27T00:00:00Z", "2030-01-01T00:00:00.000Z"},
      {"0 0 0 1 1 * 2020-2025", "2026-12-27T00:00:00Z", "none"},
      {"0 0 0 1 Jan,Jul *", "2027-01-01T00:00:00Z", "2027-07-01T00:00:00.000Z"},
      {"0 0 0 13 * Fri", "2026-12-27T00:00:00Z", "2027-08-13T00:00:00.000Z"},  // both day fields must match
      {"0 15/20 * * * *", "2026-12-27T20:55:00Z", "2026-12-27T21:15:00.000Z"},
      {"0 0 1-3,22 * * *", "2026-12-27T03:00:00Z", "2026-12-27T22:00:00.000Z"},
      {"@yearly", "2026-12-27T00:00:00Z", "2027-01-01T00:00:00.000Z"},
      {"@annually", "2026-12-27T00:00:00Z", "2027-01-01T00:00:00.000Z"},
      {"@monthly", "2026-12-27T00:00:00Z", "2027-01-01T00:00:00.000Z"},
      {"@weekly", "2026-12-27T00:00:00Z", "2027-01-03T00:00:00.000Z"},  // Sundays
      {"@daily", "2026-12-27T00:00:00Z", "2026-12-28T00:00:00.000Z"},
      {"@midnight", "2026-12-27T23:59:59Z", "2026-12-28T00:00:00.000Z"},
      {"@hourly", "2026-12-27T20:00:00Z", "2026-12-27T21:00:00.000Z"},
      {"  0  0  *  *  *  *  ", "2026-12-27T20:00:00Z", "2026-12-27T21:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto s = parse_cron(c.expr);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(text(s->next_after(at(c.after))), c.next);
  }
}

TEST(Cron, FractionOfASecondStartsAtTheNextWholeSecond) {
  auto s = parse_cron("* * * * * *");
  ASSERT_TRUE(s);
  auto t = system_clock::time_point(at("2026-12-27T20:30:00Z")) + milliseconds(500);
  EXPECT_EQ(text(s->next_after(t)), "2026-12-27T20:30:01.000Z");
}

TEST(Cron, InvalidTexts) {
  for (const char* expr : {"", "* * * * *", "0 0 9 * * Mon-Fri 2030 x", "60 * * * * *", "* 60 * * * *",
                           "* * 24 * * *", "* * * 0 * *", "* * * 32 * *", "* * * * 13 *", "* * * * * 0",
                           "* * * * * 8", "* * * * * Mon-Sundy", "* * * * Foo *", "5-1 * * * * *", "*/0 * * * * *",
                           "1,,2 * * * * *", "? * * * * *", "* * * ?/2 * *", "-1 * * * * *", "+1 * * * * *",
                           "* * * * * * 1969", "* * * * * * 2100", "@reboot", "a b c d e f"}) {
    SCOPED_TRACE(expr);
    auto s = parse_cron(expr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Invalid expression: Invalid cron expression.");
  }
}

}  // namespace
}  // namespace crest::watcher
