#include "json/codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace crest::json {

#define TRY(expr)                                                   \
  do {                                                              \
    if (auto st_ = (expr); !st_) return std::unexpected(std::move(st_.error())); \
  } while (0)

// ---------------------------------------------------------------------------------------------------------
// Texts.

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {  // only in messages; writers put null
    out += std::isnan(v) ? "NaN" : v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits, laid out by hand so integral values keep ".0".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
  char digits[32];
  std::size_t nd = 0;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp);
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out.append(".0", 2);
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out.append("0.", 2);
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp);
    out.append(eb, er.ptr);
  }
}

bool append_decimal_as_double(std::string& out, std::string_view t) {
  // Up to 15 significant digits name one double each, so their shortest text is those digits themselves.
  std::size_t i = t.starts_with('-') ? 1 : 0;
  const std::size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_end = i;
  const std::size_t int_len = int_end - int_begin;
  if (int_len == 0 || int_len > 16 || (int_len > 1 && t[int_begin] == '0')) return false;
  std::size_t frac_end = i;
  if (i < t.size()) {
    if (t[i] != '.') return false;
    for (++i; i < t.size(); ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    frac_end = t.size();
    while (frac_end > int_end + 1 && t[frac_end - 1] == '0') --frac_end;
    if (frac_end == int_end + 1) frac_end = int_end;  // nothing but zeros after the point
  }
  // First and last significant digit, the point skipped.
  std::size_t first = int_begin;
  while (first < frac_end && (t[first] == '0' || t[first] == '.')) ++first;
  if (first == frac_end) {  // zero
    out.append(t.data(), int_begin);
    out += "0.0";
    return true;
  }
  if (first > int_end && first - int_end - 1 > 4) return false;  // below 1e-5: exponent form
  std::size_t last = frac_end;
  while (t[last - 1] == '0' || t[last - 1] == '.') --last;
  std::size_t significant = last - first - (first < int_end && last > int_end ? 1 : 0);
  if (significant > 15) return false;
  out.append(t.data(), frac_end);
  if (frac_end == int_end) out += ".0";
  return true;
}

std::string double_text(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

namespace {
// Eight bytes at a time: most text has nothing to escape and no special byte for many words.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
bool has_zero_byte(std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }
// Any byte below 0x20, a quotation mark or a backslash.
bool has_special_byte(std::uint64_t v) {
  return ((v - kOnes * 0x20) & ~v & kHighs) != 0 || has_zero_byte(v ^ (kOnes * '"')) ||
         has_zero_byte(v ^ (kOnes * '\\'));
}
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size() && !has_special_byte(load8(s.data() + i))) i += 8;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return util::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return util::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return util::format("invalid length {}, expected {}", n, expected);
}

// ---------------------------------------------------------------------------------------------------------
// Writing.

namespace {
// A line break followed by the indentation of `depth` levels.
void newline(std::string& out, std::size_t depth) {
  static const std::string lines = "\n" + std::string(2 * kMaxDepth + 2, ' ');
  const std::size_t n = 1 + 2 * depth;
  if (n <= lines.size()) {
    out.append(lines.data(), n);
  } else {
    out += '\n';
    out.append(2 * depth, ' ');
  }
}
}  // namespace

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (count_.empty()) return;
  if (count_.back()) out_ += ',';
  count_.back() = 1;
  if (pretty_) newline(out_, count_.size());
}

void Writer::close(char c) {
  const bool had = count_.back();
  count_.pop_back();
  if (had && pretty_) newline(out_, count_.size());
  out_ += c;
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::number(double v) {
  before_value();
  if (std::isfinite(v)) append_double(out_, v);
  else out_ += "null";
}
void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void Writer::integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}
void Writer::begin_object() {
  before_value();
  out_ += '{';
  count_.push_back(0);
}
void Writer::key(std::string_view k) {
  if (count_.back()) out_ += ',';
  count_.back() = 1;
  if (pretty_) newline(out_, count_.size());
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}
void Writer::end_object() { close('}'); }
void Writer::begin_array() {
  before_value();
  out_ += '[';
  count_.push_back(0);
}
void Writer::end_array() { close(']'); }

// ---------------------------------------------------------------------------------------------------------
// Whole documents.

namespace {
template <JsonValue J>
Result<J> parse_any(std::string_view text, Repeats repeats) {
  TextReader r(text);
  if (repeats == Repeats::Refused) r.refuse_repeated_keys();
  TRY(r.check_encoding());
  J out;
  TRY(r.value(out));
  TRY(r.finish());
  return out;
}
template <JsonValue J>
std::string dump(const J& v, bool pretty) {
  Writer w(pretty);
  w.value(v);
  return w.take();
}
}  // namespace

Result<Json> parse(std::string_view text, Repeats repeats) { return parse_any<Json>(text, repeats); }
Result<OJson> parse_ordered(std::string_view text, Repeats repeats) { return parse_any<OJson>(text, repeats); }
std::string dump_compact(const Json& v) { return dump(v, false); }
std::string dump_compact(const OJson& v) { return dump(v, false); }
std::string dump_pretty(const Json& v) { return dump(v, true); }
std::string dump_pretty(const OJson& v) { return dump(v, true); }

}  // namespace crest::json
