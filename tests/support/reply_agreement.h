#pragma once
// Property check for the simdjson venue readers: what a reader makes of a reply must be what a plain tree
// reading gives. Each reply is read as sent, and again as the tree's own text of it (escapes decoded,
// repeated members resolved to their last copy, members in key order, numbers as the tree has them, numeric
// strings only for the full decimal reader); the two answers must agree bit for bit. A damaged reply the tree refuses must, when the reader refuses
// it too, give the venue's parse text for it; a reply cut short must always be refused.
//
// Use: build replies with Gen (a venue's shape from object/array/number/text), then
//   agreement::check(policy, reader, reply) and agreement::check_damaged(policy, reader, gen, reply).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "broker/records_json.h"
#include "broker/venue_http.h"
#include "json/codec.h"

namespace crest::test::agreement {

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  std::mt19937& rng() { return rng_; }

  // White space between tokens, mostly none.
  std::string space() { return chance(85) ? std::string() : std::string(" \n\t\r").substr(pick(4), 1 + pick(2)); }

  // A quoted key, now and then with one letter written as an escape.
  std::string key(std::string_view k) {
    std::string out(k);
    if (!out.empty() && chance(8)) {
      std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(out.size())));
      out.replace(at, 1, escaped(out[at]));
    }
    return "\"" + out + "\"";
  }

  // A quoted text like `s`, sometimes escaped, sometimes empty or of another type.
  std::string text(std::string_view s) {
    switch (pick(20)) {
      case 0: return "\"\"";
      case 1: return "null";
      case 2: return "17";
      case 3: return "\"a\\\"b\\u00e9\\ud83d\\ude00\"";
      case 4: return s.empty() ? std::string("\"\"") : "\"" + escaped(s[0]) + std::string(s.substr(1)) + "\"";
      default: return "\"" + std::string(s) + "\"";
    }
  }

  // A venue number in any of the forms venues send, and some they should not.
  std::string number() {
    static const char* kOdd[] = {"\"-0\"",   "\"0\"",    "\".5\"",   "\"5.\"",    "\"+1.25\"", "\"01.5\"", "\"1e-3\"",
                                 "\"1E3\"",  "\"\"",     "\"abc\"",  "\"1.5 \"",  "\"1e400\"", "\"\\u0031.5\"", "null",
                                 "true",     "{}",       "[]",       "-0",        "0",        "1e5",     "2.5E-3",
                                 "18446744073709551616", "-9223372036854775809",  "\"0.1000000000000000055511151231257827\"",
                                 "0.1000000000000000055511151231257827",  "-0.00000000000000000000012345678901234567"};
    int form = pick(100);
    if (form < 55) return "\"" + decimal() + "\"";
    if (form < 75) return decimal();
    return kOdd[pick(static_cast<int>(std::size(kOdd)))];
  }

  // A positive decimal like a price or a size.
  std::string decimal() {
    if (chance(80)) {
      std::string out = std::to_string(pick(100000));
      if (chance(70)) out += "." + std::to_string(pick(100000000));
      return out;
    }
    // Long digit runs, across the eight-byte steps of in-place readers and past the exact range.
    auto digits = [&](int n) {
      std::string d;
      for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
      return d;
    };
    std::string out = std::to_string(1 + pick(9)) + digits(pick(20));
    if (chance(70)) out += "." + digits(1 + pick(25));
    return out;
  }

  // An object of these members in a random order, now and then with a repeated member (an odd value first)
  // or an extra one.
  std::string object(std::vector<std::pair<std::string, std::string>> members) {
    if (!members.empty() && chance(10)) {
      auto copy = members[static_cast<std::size_t>(pick(static_cast<int>(members.size())))];
      copy.second = number();
      members.insert(members.begin(), copy);
    }
    if (chance(15)) members.emplace_back("extra", chance(50) ? R"({"bids":[["1","2"]],"data":[1]})" : "[[[]]]");
    if (chance(50)) std::shuffle(members.begin(), members.end(), rng_);
    std::string out = "{" + space();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += "," + space();
      out += key(members[i].first) + space() + ":" + space() + members[i].second;
    }
    return out + space() + "}";
  }

  std::string array(const std::vector<std::string>& items) {
    std::string out = "[" + space();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += "," + space();
      out += items[i];
    }
    return out + space() + "]";
  }

  // n items made by make(), now and then with a value of another kind among them.
  template <class Make>
  std::vector<std::string> items(int n, Make&& make) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(chance(4) ? std::string(chance(50) ? "null" : "[\"1\"]") : make());
    return out;
  }

 private:
  static std::string escaped(char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto u = static_cast<unsigned char>(c);
    return std::string("\\u00") + kHex[u >> 4] + kHex[u & 15];
  }

  std::mt19937 rng_;
};

namespace detail {

// Equal JSON values, numbers compared by their bits (so -0 and 0 differ).
inline bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// The tree written out again with the first character of every string escaped: escapes decoded and
// re-made, repeated members resolved, members in key order, and every numeric string left to the full
// decimal reader (an escaped text is never read in place), so the reader takes the tree's values.
inline std::string tree_text(const Json& v) {
  auto text = [](const std::string& str) {
    std::string plain = Json(str).dump();
    if (str.empty() || static_cast<unsigned char>(str[0]) >= 0x80 || plain[1] == '\\') return plain;
    static constexpr char kHex[] = "0123456789abcdef";
    auto c = static_cast<unsigned char>(str[0]);
    return std::string("\"\\u00") + kHex[c >> 4] + kHex[c & 15] + plain.substr(2);
  };
  if (v.is_object()) {
    std::string out = "{";
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (out.size() > 1) out += ',';
      out += text(it.key()) + ":" + tree_text(*it);
    }
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v) {
      if (out.size() > 1) out += ',';
      out += tree_text(e);
    }
    return out + "]";
  }
  return v.is_string() ? text(v.get_ref<const std::string&>()) : v.dump();
}

template <class R>
std::string shown(const R& r) {
  return r ? json::to_compact(*r) : "error: " + r.error();
}

}  // namespace detail

// The reader's answer for `reply` and for the tree's text of it agree; `reply` must parse.
template <class Read>
void check(Read&& read, const std::string& reply) {
  Json tree = Json::parse(reply);
  std::string as_sent = reply, as_tree = detail::tree_text(tree);
  auto fast = read(as_sent);
  auto plain = read(as_tree);
  ASSERT_EQ(bool(fast), bool(plain)) << reply << "\n  as sent: " << detail::shown(fast) << "\n  as tree: " << detail::shown(plain);
  if (fast) {
    ASSERT_TRUE(detail::same(json::to_json(*fast), json::to_json(*plain)))
        << reply << "\n  as sent: " << detail::shown(fast) << "\n  as tree: " << detail::shown(plain);
  } else {
    // Texts that end with the body differ by the body; the rest must not.
    std::string a = fast.error(), b = plain.error();
    if (a.ends_with(reply) && b.ends_with(as_tree)) a.resize(a.size() - reply.size()), b.resize(b.size() - as_tree.size());
    ASSERT_EQ(a, b) << reply;
  }
}

// A damaged copy of `reply`: cut short, or one byte dropped, replaced or inserted. `cut` says which.
inline std::string damage(Gen& gen, std::string reply, bool& cut) {
  static constexpr std::string_view kBytes = "[]{}\",:\\ 0-.e\x01\xff";
  cut = false;
  if (reply.empty()) return reply;
  std::size_t at = static_cast<std::size_t>(gen.pick(static_cast<int>(reply.size())));
  char b = kBytes[static_cast<std::size_t>(gen.pick(static_cast<int>(kBytes.size())))];
  switch (gen.pick(4)) {
    case 0: cut = true; reply.resize(at); break;
    case 1: reply.erase(at, 1); break;
    case 2: reply[at] = b; break;
    default: reply.insert(reply.begin() + static_cast<std::ptrdiff_t>(at), b); break;
  }
  return reply;
}

// A damaged reply: where the tree parser refuses it, the reader either refuses it as malformed with the
// venue's parse text, or (for damage in a part it passes over unread) reads it as usual; a reply cut short
// is always refused. Where the tree parser takes it, it is checked as a whole reply.
template <class Read>
void check_damaged(const broker::venue::Policy& policy, Read&& read, const std::string& damaged, bool cut) {
  std::string reader_text = broker::venue::json_reader_error(damaged);
  if (reader_text.empty()) return check(read, damaged);
  std::string body = damaged;
  auto fast = read(body);
  if (cut) ASSERT_FALSE(fast) << damaged;
  std::string parse_prefix = broker::venue::parse_error_text(policy, "", "");
  parse_prefix.resize(parse_prefix.find(':') + 1);
  if (!fast && fast.error().starts_with(parse_prefix))
    ASSERT_EQ(fast.error(), broker::venue::parse_error_text(policy, reader_text, damaged)) << damaged;
}

}  // namespace crest::test::agreement
