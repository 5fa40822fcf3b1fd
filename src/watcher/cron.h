#pragma once
// Cron expressions of schedule rules, evaluated in UTC.
//
// Six fields separated by blanks, seconds first: second (0-59), minute (0-59), hour (0-23), day of month
// (1-31), month (1-12 or JAN-DEC), day of week (1-7 with 1 = Sunday, or SUN-SAT); an optional seventh field
// for the year (1970-2099). Names are case-insensitive. Each field is "*", a value, a range "a-b", a list
// "a,b,...", or any of these with a step "/n" ("a/n" runs from a to the field's end); "?" means any in the
// two day fields. A time matches when every field matches (day of month and day of week both).
// Shorthands: @yearly (@annually), @monthly, @weekly (Sunday), @daily (@midnight), @hourly.
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace crest::watcher {

inline constexpr int kCronFirstYear = 1970;
inline constexpr int kCronLastYear = 2099;

class CronSchedule {
 public:
  // The first matching whole second strictly later than `after`; none when no time matches any more.
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::sys_seconds after) const;
  // The same from a time with a fraction: the search starts at the next whole second.
  std::optional<std::chrono::sys_seconds> next_after(std::chrono::system_clock::time_point after) const;

 private:
  friend Result<CronSchedule> parse_cron(std::string_view text);
  bool year_ok(int y) const { return y >= kCronFirstYear && y <= kCronLastYear && years_[y - kCronFirstYear]; }

  std::uint64_t seconds_ = 0, minutes_ = 0;
  std::uint32_t hours_ = 0, days_ = 0;  // days_: bits 1-31
  std::uint16_t months_ = 0;            // bits 1-12
  std::uint8_t weekdays_ = 0;           // bits 0-6, 0 = Sunday
  std::bitset<kCronLastYear - kCronFirstYear + 1> years_;
};

// The one error text: "Invalid expression: Invalid cron expression.".
Result<CronSchedule> parse_cron(std::string_view text);

}  // namespace crest::watcher
