#include "watcher/cron.h"

#include <array>
#include <bit>
#include <charconv>
#include <string>
#include <vector>

namespace crest::watcher {

namespace {

using namespace std::chrono;

constexpr std::string_view kInvalid = "Invalid expression: Invalid cron expression.";

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

struct FieldSpec {
  int lo, hi;
  const std::string_view* names = nullptr;  // names[i] stands for lo + i
  std::size_t name_count = 0;
  bool any_mark = false;  // "?" allowed
};

bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

std::optional<int> read_value(std::string_view t, const FieldSpec& f) {
  if (t.empty()) return std::nullopt;
  if (t[0] >= '0' && t[0] <= '9') {
    int v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || v < f.lo || v > f.hi) return std::nullopt;
    return v;
  }
  for (std::size_t i = 0; i < f.name_count; ++i)
    if (iequal_ascii(t, f.names[i])) return f.lo + static_cast<int>(i);
  return std::nullopt;
}

// Sets the bits (value - lo) of every value the field allows; false for a malformed field.
bool parse_field(std::string_view text, const FieldSpec& f, std::vector<bool>& bits) {
  bits.assign(static_cast<std::size_t>(f.hi - f.lo + 1), false);
  while (true) {
    auto comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    int step = 1;
    if (auto slash = item.find('/'); slash != std::string_view::npos) {
      std::string_view s = item.substr(slash + 1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
      if (s.empty() || ec != std::errc() || p != s.data() + s.size() || step < 1) return false;
      item = item.substr(0, slash);
      if (item == "?") return false;
    }
    int from = 0, to = 0;
    if (item == "*" || (item == "?" && f.any_mark)) {
      from = f.lo;
      to = f.hi;
    } else if (auto dash = item.find('-'); dash != std::string_view::npos) {
      auto a = read_value(item.substr(0, dash), f), b = read_value(item.substr(dash + 1), f);
      if (!a || !b || *a > *b) return false;
      from = *a;
      to = *b;
    } else {
      auto a = read_value(item, f);
      if (!a) return false;
      from = *a;
      to = item.size() == text.substr(0, comma).size() ? *a : f.hi;  // "a/n" runs to the end
    }
    for (int v = from; v <= to; v += step) bits[static_cast<std::size_t>(v - f.lo)] = true;
    if (comma == std::string_view::npos) return true;
    text = text.substr(comma + 1);
  }
}

template <class Mask>
Mask to_mask(const std::vector<bool>& bits, int lo) {
  Mask m = 0;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) m |= static_cast<Mask>(Mask{1} << (i + static_cast<std::size_t>(lo)));
  return m;
}

// The smallest allowed value >= from, or -1.
int next_bit(std::uint64_t mask, int from) {
  if (from > 63) return -1;
  std::uint64_t rest = mask & (~std::uint64_t{0} << from);
  return rest ? std::countr_zero(rest) : -1;
}

std::string_view expand_shorthand(std::string_view t) {
  if (t == "@yearly" || t == "@annually") return "0 0 0 1 1 *";
  if (t == "@monthly") return "0 0 0 1 * *";
  if (t == "@weekly") return "0 0 0 * * 1";
  if (t == "@daily" || t == "@midnight") return "0 0 0 * * *";
  if (t == "@hourly") return "0 0 * * * *";
  return t;
}

unsigned days_in_month(int y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && year{y}.is_leap()) return 29;
  return kDays[m - 1];
}

}  // namespace

Result<CronSchedule> parse_cron(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  text = expand_shorthand(text);

  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < text.size();) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !is_blank(text[j])) ++j;
    fields.push_back(text.substr(i, j - i));
    i = j;
  }
  if (fields.size() != 6 && fields.size() != 7) return fail(std::string(kInvalid));

  const FieldSpec specs[7] = {
      {0, 59},
      {0, 59},
      {0, 23},
      {1, 31, nullptr, 0, true},
      {1, 12, kMonths.data(), kMonths.size()},
      {1, 7, kWeekdays.data(), kWeekdays.size(), true},
      {kCronFirstYear, kCronLastYear},
  };
  CronSchedule s;
  std::vector<bool> bits;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!parse_field(fields[i], specs[i], bits)) return fail(std::string(kInvalid));
    switch (i) {
      case 0: s.seconds_ = to_mask<std::uint64_t>(bits, 0); break;
      case 1: s.minutes_ = to_mask<std::uint64_t>(bits, 0); break;
      case 2: s.hours_ = to_mask<std::uint32_t>(bits, 0); break;
      case 3: s.days_ = to_mask<std::uint32_t>(bits, 1); break;
      case 4: s.months_ = to_mask<std::uint16_t>(bits, 1); break;
      case 5: s.weekdays_ = to_mask<std::uint8_t>(bits, 0); break;  // 1 = Sunday -> bit 0
      default:
        for (std::size_t k = 0; k < bits.size(); ++k) s.years_[k] = bits[k];
    }
  }
  if (fields.size() == 6) s.years_.set();
  return s;
}

std::optional<sys_seconds> CronSchedule::next_after(system_clock::time_point after) const {
  return next_after(floor<seconds>(after));
}

std::optional<sys_seconds> CronSchedule::next_after(sys_seconds after) const {
  const sys_seconds start = after + seconds(1);
  const sys_days day0 = floor<days>(start);
  const year_month_day ymd0{day0};
  const hh_mm_ss tod{start - day0};
  int y = static_cast<int>(ymd0.year());
  int mo = static_cast<int>(static_cast<unsigned>(ymd0.month()));
  int d = static_cast<int>(static_cast<unsigned>(ymd0.day()));
  int h = static_cast<int>(tod.hours().count()), mi = static_cast<int>(tod.minutes().count()),
      sec = static_cast<int>(tod.seconds().count());
  if (y < kCronFirstYear) {
    y = kCronFirstYear;
    mo = d = 1;
    h = mi = sec = 0;
  }

  while (true) {
    // Carry whatever a step moved past its end into the next field up.
    if (sec > 59) { sec = 0; ++mi; }
    if (mi > 59) { mi = 0; ++h; }
    if (h > 23) { h = 0; ++d; }
    if (mo <= 12 && d > static_cast<int>(days_in_month(y, static_cast<unsigned>(mo)))) { d = 1; ++mo; }
    if (mo > 12) { mo = 1; ++y; }
    if (y > kCronLastYear) return std::nullopt;

    if (!year_ok(y)) {
      ++y;
      mo = d = 1;
      h = mi = sec = 0;
      continue;
    }
    if (!(months_ >> mo & 1)) {
      int next = next_bit(months_, mo + 1);
      if (next < 0) { mo = 13; } else { mo = next; }
      d = 1;
      h = mi = sec = 0;
      continue;
    }
    const sys_days day = sys_days{year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d)};
    if (!(days_ >> d & 1) || !(weekdays_ >> weekday{day}.c_encoding() & 1)) {
      ++d;
      h = mi = sec = 0;
      continue;
    }
    if (!(hours_ >> h & 1)) {
      int next = next_bit(hours_, h + 1);
      h = next < 0 ? 24 : next;
      mi = sec = 0;
      continue;
    }
    if (!(minutes_ >> mi & 1)) {
      int next = next_bit(minutes_, mi + 1);
      mi = next < 0 ? 60 : next;
      sec = 0;
      continue;
    }
    if (!(seconds_ >> sec & 1)) {
      int next = next_bit(seconds_, sec + 1);
      sec = next < 0 ? 60 : next;
      continue;
    }
    return day + hours(h) + minutes(mi) + seconds(sec);
  }
}

}  // namespace crest::watcher
