#include "json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <simdjson.h>

#include "util/clip.h"

namespace crest::json {

std::string describe(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Bool: return s.b ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Int: return util::format("integer `{}`", s.i);
    case Scalar::Kind::UInt: return util::format("integer `{}`", s.u);
    case Scalar::Kind::Float: return util::format("floating point `{}`", double_text(s.d));
    case Scalar::Kind::String: return "string " + json::quoted(util::clip(s.s));
  }
  return "value";
}


// ---------------------------------------------------------------------------------------------------------
// Reading.

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Index of the first byte that does not belong to well-formed UTF-8.
std::size_t first_bad_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return i;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = cp << 6 | (cc & 0x3F);
    }
    const std::uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n + 1;
  }
  return s.size();
}

}  // namespace

Status TextReader::check_encoding() const {
  if (simdjson::validate_utf8(s_.data(), s_.size())) return {};
  return fail(error_at("invalid UTF-8", first_bad_utf8(s_)));
}

std::string TextReader::error_at(std::string_view msg, std::size_t index) const {
  // At the end there is no character to point at: the place is just after the last one (column 0 on an
  // empty line).
  const bool at_end = index >= s_.size();
  if (at_end) index = s_.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < index; ++i)
    if (s_[i] == '\n') ++line, line_start = i + 1;
  std::size_t col = at_end ? 0 : 1;
  for (std::size_t i = line_start; i < index; ++i)
    if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++col;
  return util::format("{} at line {} column {}", msg, line, col);
}

int TextReader::peek() {
  const char* p = s_.data();
  const std::size_t n = s_.size();
  std::size_t i = pos_;
  while (i < n && static_cast<unsigned char>(p[i]) <= ' ' && is_ws(p[i])) ++i;
  pos_ = i;
  mark_ = pos_;
  return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1;
}

Status TextReader::enter() {
  if (depth_ >= kMaxDepth) return fail(error("recursion limit exceeded"));
  ++depth_;
  return {};
}

Status TextReader::literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    mark_ = pos_ + k;
    if (pos_ + k >= s_.size()) return fail(error("EOF while parsing a value"));
    if (s_[pos_ + k] != word[k]) return fail(error("expected ident"));
  }
  pos_ += word.size();
  mark_ = pos_ - 1;
  return {};
}

Status TextReader::string_token(std::string_view& out) {
  ++pos_;  // opening quotation mark
  const std::size_t start = pos_;
  const std::size_t n = s_.size();
  // Text already checked as a whole is UTF-8; other text (a request body, of which only the first value
  // counts) has each string with non-ASCII bytes checked when it ends.
  unsigned char high = 0;
  auto check_text = [&]() -> Status {
    if (!(high & 0x80)) return {};
    const std::string_view raw = s_.substr(start, pos_ - start);
    if (simdjson::validate_utf8(raw.data(), raw.size())) return {};
    mark_ = start + first_bad_utf8(raw);
    return fail(error("invalid unicode code point"));
  };
  while (pos_ < n) {
    const char c = s_[pos_];
    if (c == '"') {
      out = s_.substr(start, pos_ - start);
      CREST_JSON_TRY(check_text());
      mark_ = pos_++;
      return {};
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20) break;
    high |= u;
    ++pos_;
  }
  scratch_.assign(s_.data() + start, pos_ - start);
  while (true) {
    if (pos_ >= n) {
      mark_ = n;
      return fail(error("EOF while parsing a string"));
    }
    const char c = s_[pos_];
    if (c == '"') {
      out = scratch_;
      CREST_JSON_TRY(check_text());
      mark_ = pos_++;
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      mark_ = pos_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      scratch_ += c;
      high |= static_cast<unsigned char>(c);
      ++pos_;
      continue;
    }
    if (++pos_ >= n) {
      mark_ = n;
      return fail(error("EOF while parsing a string"));
    }
    mark_ = pos_;
    switch (s_[pos_]) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at, std::uint32_t& cp) -> Status {
          cp = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            mark_ = at + k;
            if (at + k >= n) return fail(error("EOF while parsing a string"));
            const int h = hex_value(s_[at + k]);
            if (h < 0) return fail(error("invalid escape"));
            cp = cp << 4 | static_cast<std::uint32_t>(h);
          }
          return {};
        };
        std::uint32_t cp;
        CREST_JSON_TRY(hex4(pos_ + 1, cp));
        pos_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed at once by a second \u escape.
          for (std::size_t k : {std::size_t{1}, std::size_t{2}}) {
            mark_ = pos_ + k;
            if (pos_ + k >= n) return fail(error("EOF while parsing a string"));
            if (s_[pos_ + k] != "\\u"[k - 1]) return fail(error("unexpected end of hex escape"));
          }
          std::uint32_t lo;
          CREST_JSON_TRY(hex4(pos_ + 3, lo));
          if (lo < 0xDC00 || lo > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
          pos_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default: return fail(error("invalid escape"));
    }
    ++pos_;
  }
}

Status TextReader::number_token(Scalar& out) {
  const std::size_t start = pos_;
  const std::size_t n = s_.size();
  auto bad = [&] {
    mark_ = pos_;
    return fail(error(pos_ >= n ? "EOF while parsing a value" : "invalid number"));
  };
  const bool neg = s_[pos_] == '-';
  if (neg) ++pos_;
  if (pos_ >= n) return bad();
  if (s_[pos_] == '0') {
    ++pos_;
  } else if (is_digit(s_[pos_])) {
    while (pos_ < n && is_digit(s_[pos_])) ++pos_;
  } else {
    return bad();
  }
  const std::size_t int_end = pos_;
  bool integral = true;
  if (pos_ < n && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !is_digit(s_[pos_])) return bad();
    while (pos_ < n && is_digit(s_[pos_])) ++pos_;
    integral = false;
  }
  if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(s_[pos_])) return bad();
    while (pos_ < n && is_digit(s_[pos_])) ++pos_;
    integral = false;
  }
  mark_ = pos_ - 1;
  if (integral) {
    std::uint64_t u = 0;
    bool fits = true;
    for (std::size_t i = start + (neg ? 1 : 0); i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(s_[i] - '0');
      if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      u = u * 10 + d;
    }
    if (fits && !neg) {
      out.kind = Scalar::Kind::UInt;
      out.u = u;
      return {};
    }
    if (fits && u <= std::uint64_t{1} << 63) {
      out.kind = Scalar::Kind::Int;
      out.i = u == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
      return {};
    }
  }
  double d = 0;
  auto r = std::from_chars(s_.data() + start, s_.data() + pos_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; only too large is refused.
    long exp = 0;
    const std::string_view t = s_.substr(start, pos_ - start);
    if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
      std::size_t k = e + 1;
      const bool eneg = t[k] == '-';
      if (t[k] == '+' || t[k] == '-') ++k;
      for (; k < t.size() && exp < 100000; ++k) exp = exp * 10 + (t[k] - '0');
      if (eneg) exp = -exp;
    }
    long magnitude = 0;
    std::size_t k = neg ? 1 : 0;
    if (t[k] != '0') {
      while (k < t.size() && is_digit(t[k])) ++k, ++magnitude;
      magnitude -= 1;
    } else {
      k += 2;  // "0."
      magnitude = -1;
      while (k < t.size() && t[k] == '0') ++k, --magnitude;
    }
    if (magnitude + exp < 0) {
      d = neg ? -0.0 : 0.0;
    } else {
      return fail(error("number out of range"));
    }
  } else if (r.ec != std::errc()) {
    return fail(error("invalid number"));
  }
  out.kind = Scalar::Kind::Float;
  out.d = d;
  return {};
}

Status TextReader::scalar(Scalar& out) {
  const int c = peek();
  switch (c) {
    case '"':
      out.kind = Scalar::Kind::String;
      return string_token(out.s);
    case 't':
      out.kind = Scalar::Kind::Bool;
      out.b = true;
      return literal("true");
    case 'f':
      out.kind = Scalar::Kind::Bool;
      out.b = false;
      return literal("false");
    case 'n':
      out.kind = Scalar::Kind::Null;
      return literal("null");
    case -1: return fail(error("EOF while parsing a value"));
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return number_token(out);
      return fail(error("expected value"));
  }
}

Status TextReader::mismatch(std::string_view expected) {
  const int c = peek();
  if (c == '[') return fail(shape_error(invalid_type("sequence", expected)));
  if (c == '{') return fail(shape_error(invalid_type("map", expected)));
  Scalar s;
  CREST_JSON_TRY(scalar(s));
  return fail(shape_error(invalid_type(describe(s), expected)));
}

std::string TextReader::shape_error_at(std::string_view msg, std::size_t index) {
  shape_fault_ = true;
  if (places_.empty()) return error_at(msg, index);
  std::string text;
  for (const auto& p : places_) {
    if (!p.is_key) {
      text += util::format("[{}]", p.index);
      continue;
    }
    if (!text.empty()) text += '.';
    text += p.key;
  }
  text += ": ";
  text += msg;
  return error_at(text, index);
}

Status TextReader::scalar_for(Scalar& out, std::string_view expected) {
  const int c = peek();
  if (c == '[' || c == '{') return mismatch(expected);
  return scalar(out);
}

Status TextReader::begin_array() {
  peek();
  CREST_JSON_TRY(enter());
  ++pos_;
  return {};
}

Status TextReader::begin_object() {
  peek();
  CREST_JSON_TRY(enter());
  ++pos_;
  return {};
}

Result<bool> TextReader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c < 0) return fail(error("EOF while parsing a list"));
    if (c != ',') return fail(error("expected `,` or `]`"));
    ++pos_;
    c = peek();
    if (c == ']') return fail(error("trailing comma"));
  }
  if (c < 0) return fail(error("EOF while parsing a list"));
  return true;
}

Result<bool> TextReader::next_member(bool first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c < 0) return fail(error("EOF while parsing an object"));
    if (c != ',') return fail(error("expected `,` or `}`"));
    ++pos_;
    c = peek();
    if (c == '}') return fail(error("trailing comma"));
  }
  if (c < 0) return fail(error("EOF while parsing an object"));
  if (c != '"') return fail(error("key must be a string"));
  CREST_JSON_TRY(string_token(key));
  key_end_ = mark_;
  c = peek();
  if (c < 0) return fail(error("EOF while parsing an object"));
  if (c != ':') return fail(error("expected `:`"));
  ++pos_;
  return true;
}

Status TextReader::end_record_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c < 0) return fail(error("EOF while parsing a list"));
  if (c == ',') {
    ++pos_;
    c = peek();
    if (c == ']') return fail(error("trailing comma"));
    if (c < 0) return fail(error("EOF while parsing a list"));
  }
  return fail(error("trailing characters"));
}

Status TextReader::skip_value() {
  const int c = peek();
  if (c == '[') {
    CREST_JSON_TRY(begin_array());
    for (bool first = true;; first = false) {
      auto more = next_element(first);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      CREST_JSON_TRY(skip_value());
    }
  }
  if (c == '{') {
    CREST_JSON_TRY(begin_object());
    std::string_view key;
    std::vector<std::string> keys;  // only kept when repeated keys are refused
    for (bool first = true;; first = false) {
      auto more = next_member(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      if (unique_keys_) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return fail(repeated_key_error(key));
        keys.emplace_back(key);
      }
      CREST_JSON_TRY(skip_value());
    }
  }
  Scalar s;
  return scalar(s);
}

Status TextReader::finish() {
  if (peek() >= 0) return fail(error("trailing characters"));
  return {};
}

}  // namespace crest::json
