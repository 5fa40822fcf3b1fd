#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace crest::json {

namespace {

std::string non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string number_text(double v) {
  if (!std::isfinite(v)) return non_finite(v);
  if (v == 0) return "0";  // also -0
  // The shortest round-trip digits, laid out in fixed notation (the largest
  // double has 309 integer digits, the smallest 324 fraction digits).
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string fixed_text(double v, int digits) {
  if (!std::isfinite(v)) return non_finite(v);
  if (digits < 0) digits = 0;
  if (digits > 17) digits = 17;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  std::string out(buf, r.ptr);
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::optional<double> parse_decimal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t body = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  // from_chars takes no "+"; the sign is put back by hand.
  const bool negative = t[0] == '-';
  std::string_view digits = t.substr(body);
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest (zero or subnormal); overflow does not read.
    std::string copy(digits);
    v = std::strtod(copy.c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<std::int64_t> parse_int64(std::string_view t) {
  // from_chars reads "-" itself but takes no "+", and no "+-" may slip through.
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (t.empty() || !is_digit(t[0])) return std::nullopt;
  }
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> lenient_optional(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
  return std::nullopt;
}

double lenient_number(const Json& v) { return lenient_optional(v).value_or(0.0); }

// ---- times ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kDayMs = 86'400'000;
const std::int64_t kMinMs = days_from_civil(0, 1, 1) * kDayMs;
const std::int64_t kEndMs = days_from_civil(10000, 1, 1) * kDayMs;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void put(std::string& out, std::int64_t v, int width) {
  char buf[24];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// "YYYY-MM-DDThh:mm:ss" of a day count and second of the day.
void put_date_time(std::string& out, std::int64_t days, std::int64_t sec_of_day) {
  Civil c = civil_from_days(days);
  put(out, c.y, 4);
  out += '-';
  put(out, c.m, 2);
  out += '-';
  put(out, c.d, 2);
  out += 'T';
  put(out, sec_of_day / 3600, 2);
  out += ':';
  put(out, sec_of_day / 60 % 60, 2);
  out += ':';
  put(out, sec_of_day % 60, 2);
}

}  // namespace

std::string rfc3339_ms(std::int64_t unix_ms) {
  if (unix_ms < kMinMs || unix_ms >= kEndMs) return {};
  const std::int64_t days = floor_div(unix_ms, kDayMs);
  const std::int64_t ms_of_day = unix_ms - days * kDayMs;
  std::string out;
  out.reserve(24);
  put_date_time(out, days, ms_of_day / 1000);
  out += '.';
  put(out, ms_of_day % 1000, 3);
  out += 'Z';
  return out;
}

std::string rfc3339_ns(std::int64_t unix_ns) {
  constexpr std::int64_t kDayNs = kDayMs * 1'000'000;
  const std::int64_t days = floor_div(unix_ns, kDayNs);
  const std::int64_t ns_of_day = unix_ns - days * kDayNs;
  const std::int64_t frac = ns_of_day % 1'000'000'000;
  std::string out;
  out.reserve(35);
  put_date_time(out, days, ns_of_day / 1'000'000'000);
  if (frac != 0) {
    out += '.';
    if (frac % 1'000'000 == 0) put(out, frac / 1'000'000, 3);
    else if (frac % 1'000 == 0) put(out, frac / 1'000, 6);
    else put(out, frac, 9);
  }
  out += "+00:00";
  return out;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view t) {
  if (t.size() < 19) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t width) -> std::optional<unsigned> {
    if (at + width > t.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (!is_digit(t[i])) return std::nullopt;
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*d > kMonthDays[*mo - 1] + (*mo == 2 && leap ? 1 : 0)) return std::nullopt;

  std::size_t i = 19;
  std::int64_t frac_ms = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < t.size() && is_digit(t[i])) {
      if (i - start < 3) frac_ms = frac_ms * 10 + (t[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    for (std::size_t n = i - start; n < 3; ++n) frac_ms *= 10;
  }

  std::int64_t offset_min = 0;
  std::string_view rest = t.substr(i);
  if (rest == "Z" || rest == "z") {
    offset_min = 0;
  } else {
    int sign = 0;
    std::size_t at = 0;
    if (!rest.empty() && rest[0] == '+') sign = 1, at = 1;
    else if (!rest.empty() && rest[0] == '-') sign = -1, at = 1;
    else if (rest.starts_with("\xE2\x88\x92")) sign = -1, at = 3;  // U+2212 minus sign
    if (sign == 0 || rest.size() != at + 5 || rest[at + 2] != ':') return std::nullopt;
    auto oh = num(i + at, 2), om = num(i + at + 3, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = sign * static_cast<std::int64_t>(*oh * 60 + *om);
  }

  const std::int64_t days = days_from_civil(*y, *mo, *d);
  const std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *s - offset_min * 60;
  return secs * 1000 + frac_ms;
}

}  // namespace crest::json
