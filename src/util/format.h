#pragma once
// A small "{}" formatter (GCC 12 has no <format>): "{}" takes the next argument;
// "{:.N}" writes a floating-point argument with N digits after the point.
#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace crest::util {

namespace detail {
inline void append_one(std::string& out, std::string_view spec, std::string_view v) { (void)spec; out += v; }
inline void append_one(std::string& out, std::string_view spec, const std::string& v) { append_one(out, spec, std::string_view(v)); }
inline void append_one(std::string& out, std::string_view spec, const char* v) { append_one(out, spec, std::string_view(v)); }
inline void append_one(std::string& out, std::string_view, char v) { out += v; }
inline void append_one(std::string& out, std::string_view, bool v) { out += v ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_one(std::string& out, std::string_view, T v) {
  char buf[32];  // 20 digits and a sign at most
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (r.ec == std::errc{}) out.append(buf, r.ptr);
}
// Fixed notation has up to 309 digits before the point (the largest double), so the text is written into
// room sized for the value and precision rather than a fixed buffer.
inline void append_double(std::string& out, std::string_view spec, double v) {
  int prec = -1;
  if (spec.size() > 2 && spec[0] == ':' && spec[1] == '.') {
    prec = 0;
    std::from_chars(spec.data() + 2, spec.data() + spec.size(), prec);
    prec = std::clamp(prec, 0, 100);
  }
  const std::size_t at = out.size();
  out.resize(at + (prec < 0 ? 32 : 320 + static_cast<std::size_t>(prec)));
  char* first = out.data() + at;
  char* last = out.data() + out.size();
  auto r = prec < 0 ? std::to_chars(first, last, v) : std::to_chars(first, last, v, std::chars_format::fixed, prec);
  out.resize(r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - out.data()) : at);
}
template <std::floating_point T>
void append_one(std::string& out, std::string_view spec, T v) {
  append_double(out, spec, static_cast<double>(v));
}
// Writes the text before the next placeholder and returns its spec; pos moves past it.
inline bool next_placeholder(std::string& out, std::string_view f, std::size_t& pos, std::string_view& spec) {
  while (pos < f.size()) {
    char c = f[pos];
    if (c == '{' && pos + 1 < f.size() && f[pos + 1] == '{') { out += '{'; pos += 2; continue; }
    if (c == '}' && pos + 1 < f.size() && f[pos + 1] == '}') { out += '}'; pos += 2; continue; }
    if (c == '{') {
      auto end = f.find('}', pos);
      if (end == std::string_view::npos) break;
      spec = f.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      return true;
    }
    out += c;
    ++pos;
  }
  return false;
}
}  // namespace detail

template <class... Args>
std::string format(std::string_view f, const Args&... args) {
  std::string out;
  out.reserve(f.size() + 16 * sizeof...(args));
  std::size_t pos = 0;
  auto one = [&](const auto& a) {
    std::string_view spec;
    if (detail::next_placeholder(out, f, pos, spec)) detail::append_one(out, spec, a);
  };
  (one(args), ...);
  std::string_view spec;
  while (detail::next_placeholder(out, f, pos, spec)) out += "{}";
  return out;
}

}  // namespace crest::util
