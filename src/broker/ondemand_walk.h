#pragma once
// Small helpers for walking venue replies with simdjson On-Demand straight into records. A member of an
// unexpected type is passed over (the record keeps its default); only malformed JSON is an error.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "broker/json_access.h"
#include "broker/records.h"
#include "json/number_text.h"

namespace crest::broker::walk {

namespace od = simdjson::ondemand;

template <class V>
bool is_type(V& v, od::json_type t) {
  od::json_type found;
  return !v.type().get(found) && found == t;
}

// A string value's text; any other type gives the empty text.
template <class V>
std::string text_value(V& v) {
  std::string_view s;
  if (v.get_string().get(s)) return {};
  return std::string(s);
}

// A JSON integer within the signed 64-bit range; a fraction, an exponent form, a string or anything else
// gives none.
template <class V>
std::optional<std::int64_t> json_int64(V& v) {
  od::number_type nt;
  if (!is_type(v, od::json_type::number) || v.get_number_type().get(nt) || nt != od::number_type::signed_integer)
    return std::nullopt;
  std::int64_t i = 0;
  if (v.get_int64().get(i)) return std::nullopt;
  return i;
}

// Milliseconds given as a JSON integer, as RFC 3339 text; anything else, or a date out of range, gives "".
template <class V>
std::string millis_text(V& v) {
  auto ms = json_int64(v);
  return ms ? json::rfc3339_ms(*ms) : std::string();
}

// A string value's view (valid while the reply is read) into `out`; another type gives none. An escape that
// does not decode is the reply's error, as it is for a tree reader.
template <class V>
simdjson::error_code optional_text(V& v, std::optional<std::string_view>& out) {
  std::string_view s;
  auto err = v.get_string().get(s);
  if (err == simdjson::INCORRECT_TYPE) {
    out.reset();
    return simdjson::SUCCESS;
  }
  if (!err) out = s;
  return err;
}

namespace detail {

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline constexpr std::uint64_t kPow10Int[] = {1,         10,         100,         1000,         10000,
                                             100000,    1000000,    10000000,    100000000};

// How many of the (up to) eight bytes at `p` are leading decimal digits, and their value. Eight bytes are
// read at once: a walked reply is padded, and its UTF-8 is already checked (no byte is 0xFA or above, so
// adding 6 carries out of no byte).
inline int leading_digits(const char* p, std::uint64_t& value) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  std::uint64_t shape = (chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4);
  std::uint64_t other = shape ^ 0x3333333333333333;  // non-zero bytes: not digits
  int n = other ? std::countr_zero(other) / 8 : 8;
  if (n == 0) return 0;
  std::uint64_t v = (chunk - 0x3030303030303030) << (8 * (8 - n));  // the n digits, leading zeros before
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
  value = (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
  return n;
}

// Appends the run of digits at `p` to `digits`; false past 19 digits in all.
inline bool digit_run(const char*& p, std::uint64_t& digits, int& count) {
  for (;;) {
    std::uint64_t value = 0;
    int n = leading_digits(p, value);
    if (count + n > 19) return false;
    digits = digits * kPow10Int[n] + value;
    count += n;
    p += n;
    // Eight digits: most runs (eight decimals) end here, which one byte tells more cheaply than a chunk.
    if (n < 8 || static_cast<unsigned char>(*p - '0') > 9) return true;
  }
}

// The plain decimal texts venues send ("-64000.125", "0.00000001"), read straight from the reply: digits
// up to 2^53 and at most 22 after the point, so digits and power of ten are exact doubles and one division
// rounds correctly, as a full decimal reader does. `p` is just past the opening quotation mark; anything
// else (an exponent, an escape, a "+", more digits) is left to the full readers.
inline bool plain_decimal(const char* p, double& out) {
  bool negative = *p == '-';
  p += negative;
  std::uint64_t digits = 0;
  int count = 0;
  if (!digit_run(p, digits, count)) return false;
  int after_point = 0;
  if (*p == '.') {
    ++p;
    int before = count;
    if (!digit_run(p, digits, count)) return false;
    after_point = count - before;
    if (after_point == 0 || after_point > 22) return false;
  }
  if (*p != '"' || count == 0 || digits > (std::uint64_t{1} << 53)) return false;
  double v = static_cast<double>(digits);
  if (after_point > 0) v /= kPow10[after_point];
  out = negative ? -v : v;
  return true;
}

}  // namespace detail

// A venue number into `out`: a JSON number, or a string holding a decimal number; false (and `out` kept)
// for anything else. Plain numeric strings are read in place; other forms (".5", "+1", escapes) go through
// the decimal reader. (No optional in the return: its flag byte stalls the load of the double.)
inline bool read_number(od::value& v, double& out) {
  std::string_view token = v.raw_json_token();
  double d = 0;
  if (!token.empty() && token[0] == '"') {
    if (detail::plain_decimal(token.data() + 1, out)) return true;
    // Not simdjson's in-string reader: it misreads "0." followed by more than 19 digits.
    std::string_view s;
    if (v.get_string().get(s)) return false;
    auto parsed = json::parse_decimal(s);
    if (parsed) out = *parsed;
    return parsed.has_value();
  }
  od::json_type t;
  if (v.type().get(t) || t != od::json_type::number) return false;
  if (token.size() <= 19) {
    if (v.get_double().get(d)) return false;
  } else {
    // Long forms go through the standard reader: simdjson misreads "0." followed by many digits.
    std::string_view number = token.substr(0, token.find_last_not_of(" \t\r\n") + 1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
    if (end != number.data() + number.size()) return false;
    if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(number).c_str(), nullptr);  // underflow: ±0
    if (ec != std::errc() && !std::isfinite(d)) return false;
  }
  // A tree reader takes "-0" for the integer 0.
  if (d == 0 && std::signbit(d) && token.find_first_of(".eE") == std::string_view::npos) d = 0.0;
  out = d;
  return true;
}

inline std::optional<double> number_opt(od::value& v) {
  double d = 0;
  return read_number(v, d) ? std::optional<double>(d) : std::nullopt;
}
inline double number(od::value& v) {
  double d = 0;
  return read_number(v, d) ? d : 0.0;
}

// An id as the venue wrote it: a number in decimal, a string as it is, anything else empty.
inline std::string text_or_number(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return {};
  if (t == od::json_type::string) return text_value(v);
  if (t != od::json_type::number) return {};
  od::number_type nt;
  if (v.get_number_type().get(nt)) nt = od::number_type::floating_point_number;
  if (nt == od::number_type::signed_integer) {
    std::int64_t i = 0;
    if (!v.get_int64().get(i)) return std::to_string(i);
  }
  if (nt == od::number_type::unsigned_integer) {
    std::uint64_t u = 0;
    if (!v.get_uint64().get(u)) return std::to_string(u);
  }
  // A fraction, an exponent, or a whole number past 64 bits: as a double, like a tree reader.
  double d = 0;
  return read_number(v, d) ? json::number_text(d) : std::string();
}

namespace detail {

// Where the first quotation mark or backslash is at or after `p`, eight bytes at a time (a walked reply is
// padded, so reading past the key's end stays inside the buffer).
inline std::size_t quote_or_escape(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  for (std::size_t n = 0;; n += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + n, 8);
    const std::uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
    // A zero byte of q or b is a match; the lowest flagged byte is always a true one.
    const std::uint64_t found = ((q - kOnes) & ~q & kHigh) | ((b - kOnes) & ~b & kHigh);
    if (found) return n + static_cast<std::size_t>(std::countr_zero(found) / 8);
  }
}

}  // namespace detail

// A member's key: the raw text when it holds no escape (the common case, no copy), else unescaped.
inline simdjson::simdjson_result<std::string_view> key_of(od::field& field) {
  const char* raw = field.key().raw();
  const std::size_t n = detail::quote_or_escape(raw);
  if (raw[n] == '\\') return field.unescaped_key();
  return std::string_view(raw, n);
}

// f(key, value) for each member of an object value; a non-object has no members.
template <class V, class F>
simdjson::error_code each_field(V& v, F&& f) {
  od::object obj;
  if (auto err = v.get_object().get(obj)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) return err;
    std::string_view key;
    if (auto err = key_of(field).get(key)) return err;
    if (auto err = f(key, field.value())) return err;
  }
  return simdjson::SUCCESS;
}

// f(value) for each element of an array value; a non-array has no elements.
template <class V, class F>
simdjson::error_code each_element(V& v, F&& f) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    if (auto err = f(value)) return err;
  }
  return simdjson::SUCCESS;
}

// each_element, with room made in `out` for one record per element first.
template <class V, class T, class F>
simdjson::error_code each_element_into(V& v, std::vector<T>& out, F&& f) {
  od::array arr;
  if (auto err = v.get_array().get(arr)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
  std::size_t count = 0;
  if (auto err = arr.count_elements().get(count)) return err;
  out.reserve(out.size() + count);
  for (auto element : arr) {
    od::value value;
    if (auto err = element.get(value)) return err;
    if (auto err = f(value)) return err;
  }
  return simdjson::SUCCESS;
}

// One record per element of an array value, each read by read(element, record) into a fresh record.
template <class V, class T, class Read>
simdjson::error_code records_into(V& v, std::vector<T>& out, Read&& read) {
  return each_element_into(v, out, [&](od::value& element) -> simdjson::error_code {
    T record{};
    if (auto err = read(element, record)) return err;
    out.push_back(std::move(record));
    return simdjson::SUCCESS;
  });
}

// f(first element) of an array value; the other elements are passed over, and a non-array has none.
template <class V, class F>
simdjson::error_code first_element(V& v, F&& f) {
  bool first = true;
  return each_element(v, [&](od::value& element) -> simdjson::error_code {
    if (!first) return simdjson::SUCCESS;
    first = false;
    return f(element);
  });
}

// Book levels given as arrays of at least [price, quantity]; shorter arrays and other values are skipped.
inline simdjson::error_code array_levels(od::value& side, std::vector<BookLevel>& out) {
  return each_element(side, [&](od::value& level) -> simdjson::error_code {
    od::array items;
    if (auto err = level.get_array().get(items)) return err == simdjson::INCORRECT_TYPE ? simdjson::SUCCESS : err;
    BookLevel& l = out.emplace_back();
    int n = 0;
    for (auto item : items) {
      od::value v;
      if (auto err = item.get(v)) return err;
      if (n == 0) l.price = number(v);
      else if (n == 1) l.quantity = number(v);
      ++n;
    }
    if (n < 2) out.pop_back();
    return simdjson::SUCCESS;
  });
}

// Room for a book side of a reply of `bytes`, without counting its levels first (which costs a pass over
// them): a level is rarely under 24 bytes and a side is at most half the reply.
inline std::size_t side_capacity(std::size_t bytes) { return bytes / 48 + 8; }

// The "bids" and "asks" members of a book object in a reply of `bytes`, each read by `levels` (a repeated
// side keeps its last copy); `other(key, value)` sees every other member.
template <class V, class Levels, class Other>
simdjson::error_code book_sides(V& book, std::size_t bytes, std::vector<BookLevel>& bids, std::vector<BookLevel>& asks,
                                Levels&& levels, Other&& other) {
  return each_field(book, [&](std::string_view key, od::value& v) -> simdjson::error_code {
    if (key == "bids" || key == "asks") {
      auto& side = key == "bids" ? bids : asks;
      side.clear();
      side.reserve(side_capacity(bytes));
      return levels(v, side);
    }
    return other(key, v);
  });
}

template <class V>
simdjson::error_code book_sides(V& book, std::size_t bytes, std::vector<BookLevel>& bids, std::vector<BookLevel>& asks) {
  return book_sides(book, bytes, bids, asks, array_levels, [](std::string_view, od::value&) { return simdjson::SUCCESS; });
}

// A ticker's numbers from an object's members, named per venue: ask, bid and last 0 when unreadable, high,
// low and volume none; a repeated member counts as its last copy. The pair is the caller's.
template <class V>
simdjson::error_code ticker_fields(V& v, Ticker& t, const access::TickerKeys& keys) {
  return each_field(v, [&](std::string_view key, od::value& f) {
    if (key == keys.ask) t.ask = number(f);
    else if (key == keys.bid) t.bid = number(f);
    else if (key == keys.last) t.last = number(f);
    else if (key == keys.high) t.high = number_opt(f);
    else if (key == keys.low) t.low = number_opt(f);
    else if (key == keys.volume) t.volume = number_opt(f);
    return simdjson::SUCCESS;
  });
}

// Where an instrument entry names its symbol, base and quote, and the status word of a listed one.
struct InstrumentKeys {
  std::string_view symbol, base, quote, status, listed;
};

// Appends a spot instrument to `out` when the entry's status is the listed word and its three names are
// all there; other entries are passed over.
template <class V>
simdjson::error_code listed_instrument(V& item, const InstrumentKeys& keys, std::vector<Instrument>& out) {
  Instrument i{{}, {}, {}, "spot", std::nullopt};
  std::string status;
  auto err = each_field(item, [&](std::string_view key, od::value& v) {
    if (key == keys.status) status = text_value(v);
    else if (key == keys.symbol) i.symbol = text_value(v);
    else if (key == keys.base) i.base = text_value(v);
    else if (key == keys.quote) i.quote = text_value(v);
    return simdjson::SUCCESS;
  });
  if (err || status != keys.listed || i.symbol.empty() || i.base.empty() || i.quote.empty()) return err;
  out.push_back(std::move(i));
  return simdjson::SUCCESS;
}

}  // namespace crest::broker::walk
