#pragma once
// A small "{}" formatter (GCC 12 has no <format>): "{}" takes the next argument;
// "{:.N}" writes a floating-point argument with N digits after the point.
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
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
template <std::floating_point T>
void append_one(std::string& out, std::string_view spec, T v) {
  char buf[64];
  if (spec.size() > 2 && spec[0] == ':' && spec[1] == '.') {
    int prec = 0;
    std::from_chars(spec.data() + 2, spec.data() + spec.size(), prec);
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, prec);
    out.append(buf, r.ptr);
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
    out.append(buf, r.ptr);
  }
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
