#pragma once
// The record codec: one field table per record, read from strict JSON text (errors carry line and column)
// or from parsed values, written as compact or pretty text or as a JSON value.
//
// Declaring a record (a plain struct; members default-constructible):
//
//   template <> struct crest::json::Record<broker::Ticker> {
//     static constexpr std::string_view name = "Ticker";       // errors say "struct Ticker",
//                                                               // "struct Ticker with 7 elements"
//     static inline const auto fields = std::tuple{
//         required("pair", &Ticker::pair),                      // must be given; null refused
//         optional("high", &Ticker::high),                      // std::optional member: null or missing = absent,
//                                                               // left out when written
//         optional("best_bid", &OrderBook::best_bid).write_null(),   // ... written as null when absent
//         optional("price", &OrderParams::price).needed_in_array(),  // positional form must reach it (null allowed)
//         defaulted("poll_seconds", &S::poll_seconds, std::uint64_t{10}),  // missing = default; null refused;
//                                                                          // always written
//     };
//   };
//
// Declaration order is the key order written (unless sorted keys are asked for) and the element order of the
// positional (array) form.
// Member types: std::string, bool, double, integer types, records, std::vector<V>, std::map<std::string, V>,
// std::array<V, N> (written as an array), std::optional<V>, crest::Json / crest::OJson (any value).
//
// Then: from_value<T>(json) / from_text<T>(text) give Result<T> (never a partly filled record);
// to_compact(v), to_sorted_compact(v), to_pretty(v), to_json(v), to_ojson(v) write it. The Record
// specialisation must be visible where these are used, including where the record is nested in another record.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/text_reader.h"
#include "json/texts.h"
#include "json/writer.h"
#include "util/format.h"
#include "util/result.h"

namespace crest::json {

// ---------------------------------------------------------------------------------------------------------
// Type codecs.

template <class T>
struct Record;  // specialised per record (see the top of this file)

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
struct Codec;

template <JsonValue J, JsonValue From>
J convert(const From& v) {
  if constexpr (std::same_as<J, From>) {
    return v;
  } else {
    switch (v.type()) {
      case From::value_t::object: {
        J o = J::object();
        for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = convert<J>(*it);
        return o;
      }
      case From::value_t::array: {
        J a = J::array();
        for (const auto& e : v) a.push_back(convert<J>(e));
        return a;
      }
      case From::value_t::string: return J(v.template get_ref<const std::string&>());
      case From::value_t::boolean: return J(v.template get<bool>());
      case From::value_t::number_integer: return J(v.template get<std::int64_t>());
      case From::value_t::number_unsigned: return J(v.template get<std::uint64_t>());
      case From::value_t::number_float: return J(v.template get<double>());
      default: return J(nullptr);
    }
  }
}

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status read(TextReader& r, std::string& out) {
    Scalar s;
    CREST_JSON_TRY(r.scalar_for(s, "a string"));
    if (s.kind != Scalar::Kind::String) return fail(r.shape_error(invalid_type(describe(s), "a string")));
    out.assign(s.s);
    return {};
  }
  template <JsonValue J>
  static Status read(const J& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    out = v.template get_ref<const std::string&>();
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  template <JsonValue J>
  static J to_value(const std::string& v) { return J(v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read(TextReader& r, bool& out) {
    Scalar s;
    CREST_JSON_TRY(r.scalar_for(s, "a boolean"));
    if (s.kind != Scalar::Kind::Bool) return fail(r.shape_error(invalid_type(describe(s), "a boolean")));
    out = s.b;
    return {};
  }
  template <JsonValue J>
  static Status read(const J& v, bool& out) {
    if (!v.is_boolean()) return fail(invalid_type(describe(v), "a boolean"));
    out = v.template get<bool>();
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  template <JsonValue J>
  static J to_value(bool v) { return J(v); }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Status read(TextReader& r, double& out) {
    Scalar s;
    CREST_JSON_TRY(r.scalar_for(s, "f64"));
    switch (s.kind) {
      case Scalar::Kind::Float: out = s.d; return {};
      case Scalar::Kind::UInt: out = static_cast<double>(s.u); return {};
      case Scalar::Kind::Int: out = static_cast<double>(s.i); return {};
      default: return fail(r.shape_error(invalid_type(describe(s), "f64")));
    }
  }
  template <JsonValue J>
  static Status read(const J& v, double& out) {
    if (!v.is_number()) return fail(invalid_type(describe(v), "f64"));
    out = v.template get<double>();
    return {};
  }
  static void write(Writer& w, double v) { w.number(v); }
  template <JsonValue J>
  static J to_value(double v) {
    if (!std::isfinite(v)) return J(nullptr);
    return J(v);
  }
};

template <class I>
constexpr const char* integer_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  }
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static std::string expected() { return integer_name<I>(); }
  // An error text when the integer is out of I's range.
  static std::optional<std::string> from_u(std::uint64_t u, I& out) {
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return invalid_value(util::format("integer `{}`", u), integer_name<I>());
    out = static_cast<I>(u);
    return std::nullopt;
  }
  static std::optional<std::string> from_i(std::int64_t i, I& out) {
    if (i >= 0) return from_u(static_cast<std::uint64_t>(i), out);
    if constexpr (std::is_unsigned_v<I>) {
      return invalid_value(util::format("integer `{}`", i), integer_name<I>());
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
        return invalid_value(util::format("integer `{}`", i), integer_name<I>());
      out = static_cast<I>(i);
      return std::nullopt;
    }
  }
  static Status read(TextReader& r, I& out) {
    Scalar s;
    CREST_JSON_TRY(r.scalar_for(s, integer_name<I>()));
    std::optional<std::string> err;
    if (s.kind == Scalar::Kind::UInt) err = from_u(s.u, out);
    else if (s.kind == Scalar::Kind::Int) err = from_i(s.i, out);
    else err = invalid_type(describe(s), integer_name<I>());
    if (err) return fail(r.shape_error(*err));
    return {};
  }
  template <JsonValue J>
  static Status read(const J& v, I& out) {
    std::optional<std::string> err;
    if (v.is_number_unsigned()) err = from_u(v.template get<std::uint64_t>(), out);
    else if (v.is_number_integer()) err = from_i(v.template get<std::int64_t>(), out);
    else err = invalid_type(describe(v), integer_name<I>());
    if (err) return fail(std::move(*err));
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) w.integer(static_cast<std::int64_t>(v));
    else w.integer(static_cast<std::uint64_t>(v));
  }
  template <JsonValue J>
  static J to_value(I v) { return J(v); }
};

template <class U>
struct Codec<std::optional<U>> {
  static std::string expected() { return Codec<U>::expected(); }
  static Status read(TextReader& r, std::optional<U>& out) {
    if (r.peek() == 'n') {
      Scalar s;
      CREST_JSON_TRY(r.scalar(s));  // "null", or a syntax error
      out.reset();
      return {};
    }
    U v{};
    CREST_JSON_TRY(Codec<U>::read(r, v));
    out = std::move(v);
    return {};
  }
  template <JsonValue J>
  static Status read(const J& j, std::optional<U>& out) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    U v{};
    CREST_JSON_TRY(Codec<U>::read(j, v));
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<U>& v) {
    if (v) Codec<U>::write(w, *v);
    else w.null();
  }
  template <JsonValue J>
  static J to_value(const std::optional<U>& v) { return v ? Codec<U>::template to_value<J>(*v) : J(nullptr); }
};

template <class U>
struct Codec<std::vector<U>> {
  static std::string expected() { return "a sequence"; }
  static Status read(TextReader& r, std::vector<U>& out) {
    if (r.peek() != '[') return r.mismatch("a sequence");
    CREST_JSON_TRY(r.begin_array());
    out.clear();
    for (bool first = true;; first = false) {
      auto more = r.next_element(first);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      CREST_JSON_TRY(Codec<U>::read(r, out.emplace_back()));
    }
  }
  template <JsonValue J>
  static Status read(const J& v, std::vector<U>& out) {
    if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) CREST_JSON_TRY(Codec<U>::read(e, out.emplace_back()));
    return {};
  }
  static void write(Writer& w, const std::vector<U>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<U>::write(w, e);
    w.end_array();
  }
  template <JsonValue J>
  static J to_value(const std::vector<U>& v) {
    J a = J::array();
    for (const auto& e : v) a.push_back(Codec<U>::template to_value<J>(e));
    return a;
  }
};

template <class U, std::size_t N>
struct Codec<std::array<U, N>> {
  static std::string expected() { return util::format("an array of {} elements", N); }
  static Status read(TextReader& r, std::array<U, N>& out) {
    if (r.peek() != '[') return r.mismatch(expected());
    CREST_JSON_TRY(r.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(i == 0);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return fail(r.shape_error(invalid_length(i, expected())));
      CREST_JSON_TRY(Codec<U>::read(r, out[i]));
    }
    return r.end_record_array();
  }
  template <JsonValue J>
  static Status read(const J& v, std::array<U, N>& out) {
    if (!v.is_array()) return fail(invalid_type(describe(v), expected()));
    if (v.size() != N) return fail(invalid_length(v.size(), expected()));
    for (std::size_t i = 0; i < N; ++i) CREST_JSON_TRY(Codec<U>::read(v[i], out[i]));
    return {};
  }
  static void write(Writer& w, const std::array<U, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<U>::write(w, e);
    w.end_array();
  }
  template <JsonValue J>
  static J to_value(const std::array<U, N>& v) {
    J a = J::array();
    for (const auto& e : v) a.push_back(Codec<U>::template to_value<J>(e));
    return a;
  }
};

template <class U>
struct Codec<std::map<std::string, U>> {
  static std::string expected() { return "a map"; }
  static Status read(TextReader& r, std::map<std::string, U>& out) {
    if (r.peek() != '{') return r.mismatch("a map");
    CREST_JSON_TRY(r.begin_object());
    out.clear();
    std::string_view key;
    for (bool first = true;; first = false) {
      auto more = r.next_member(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      U v{};
      std::string k(key);
      if (r.refuses_repeated_keys() && out.contains(k)) return fail(r.repeated_key_error(k));
      CREST_JSON_TRY(Codec<U>::read(r, v));
      out.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps its last value
    }
  }
  template <JsonValue J>
  static Status read(const J& v, std::map<std::string, U>& out) {
    if (!v.is_object()) return fail(invalid_type(describe(v), "a map"));
    out.clear();
    for (auto it = v.begin(); it != v.end(); ++it) CREST_JSON_TRY(Codec<U>::read(*it, out[it.key()]));
    return {};
  }
  static void write(Writer& w, const std::map<std::string, U>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<U>::write(w, e);
    }
    w.end_object();
  }
  template <JsonValue J>
  static J to_value(const std::map<std::string, U>& v) {
    J o = J::object();
    for (const auto& [k, e] : v) o[k] = Codec<U>::template to_value<J>(e);
    return o;
  }
};

// Any JSON value, kept as it is.
template <JsonValue A>
struct Codec<A> {
  static std::string expected() { return "any value"; }
  static Status read(TextReader& r, A& out) { return r.value(out); }
  template <JsonValue J>
  static Status read(const J& v, A& out) {
    out = convert<A>(v);
    return {};
  }
  static void write(Writer& w, const A& v) { w.value(v); }
  template <JsonValue J>
  static J to_value(const A& v) { return convert<J>(v); }
};

// ---------------------------------------------------------------------------------------------------------
// Field tables.

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
  M fallback{};                  // Defaulted: the default
  bool null_when_absent = false;  // Optional: written as null instead of left out
  bool in_array = false;          // Optional/Defaulted: the positional form must still reach it

  Field write_null() const {
    Field f = *this;
    f.null_when_absent = true;
    return f;
  }
  Field needed_in_array() const {
    Field f = *this;
    f.in_array = true;
    return f;
  }
};

template <class T, class M>
Field<T, M> required(std::string_view key, M T::*m) {
  return {key, m, Presence::Required};
}
template <class T, class U>
Field<T, std::optional<U>> optional(std::string_view key, std::optional<U> T::*m) {
  return {key, m, Presence::Optional};
}
template <class T, class M, class V = M>
Field<T, M> defaulted(std::string_view key, M T::*m, V fallback = M{}) {
  return {key, m, Presence::Defaulted, M(std::move(fallback))};
}

template <class T>
struct FieldOps {
  std::string_view key;
  Presence presence;
  bool in_array;
  Status (*read_text)(TextReader&, T&);
  Status (*read_json)(const Json&, T&);
  Status (*read_ojson)(const OJson&, T&);
  void (*fill)(T&);  // not given: default or absent
  void (*write)(Writer&, const T&);
  void (*put_json)(Json&, const T&);
  void (*put_ojson)(OJson&, const T&);
};

namespace detail {

template <class M>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;

template <class T, std::size_t I>
FieldOps<T> make_ops() {
  using F = std::tuple_element_t<I, std::remove_cvref_t<decltype(Record<T>::fields)>>;
  using M = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;
  const F& f = std::get<I>(Record<T>::fields);
  FieldOps<T> ops;
  ops.key = f.key;
  ops.presence = f.presence;
  ops.in_array = f.in_array;
  ops.read_text = [](TextReader& r, T& t) { return Codec<M>::read(r, t.*(std::get<I>(Record<T>::fields).member)); };
  ops.read_json = [](const Json& v, T& t) { return Codec<M>::read(v, t.*(std::get<I>(Record<T>::fields).member)); };
  ops.read_ojson = [](const OJson& v, T& t) { return Codec<M>::read(v, t.*(std::get<I>(Record<T>::fields).member)); };
  ops.fill = [](T& t) {
    const F& fd = std::get<I>(Record<T>::fields);
    if (fd.presence == Presence::Defaulted) t.*(fd.member) = fd.fallback;
    else t.*(fd.member) = M{};
  };
  ops.write = [](Writer& w, const T& t) {
    const F& fd = std::get<I>(Record<T>::fields);
    const M& m = t.*(fd.member);
    if constexpr (is_optional_v<M>) {
      if (fd.presence == Presence::Optional && !m.has_value() && !fd.null_when_absent) return;
    }
    w.key(fd.key);
    Codec<M>::write(w, m);
  };
  ops.put_json = [](Json& o, const T& t) {
    const F& fd = std::get<I>(Record<T>::fields);
    const M& m = t.*(fd.member);
    if constexpr (is_optional_v<M>) {
      if (fd.presence == Presence::Optional && !m.has_value() && !fd.null_when_absent) return;
    }
    o[std::string(fd.key)] = Codec<M>::template to_value<Json>(m);
  };
  ops.put_ojson = [](OJson& o, const T& t) {
    const F& fd = std::get<I>(Record<T>::fields);
    const M& m = t.*(fd.member);
    if constexpr (is_optional_v<M>) {
      if (fd.presence == Presence::Optional && !m.has_value() && !fd.null_when_absent) return;
    }
    o[std::string(fd.key)] = Codec<M>::template to_value<OJson>(m);
  };
  return ops;
}

template <class T, std::size_t... I>
std::array<FieldOps<T>, sizeof...(I)> make_table(std::index_sequence<I...>) {
  return {make_ops<T, I>()...};
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
  static_assert(N <= 64, "a record holds at most 64 fields");

  static const std::array<FieldOps<T>, N>& table() {
    static const auto t = detail::make_table<T>(std::make_index_sequence<N>{});
    return t;
  }
  // The fields' places in the table, in ascending byte order of their keys.
  static const std::array<std::uint8_t, N>& sorted_order() {
    static const auto order = [] {
      std::array<std::uint8_t, N> o{};
      for (std::size_t i = 0; i < N; ++i) o[i] = static_cast<std::uint8_t>(i);
      std::sort(o.begin(), o.end(), [](std::uint8_t a, std::uint8_t b) { return table()[a].key < table()[b].key; });
      return o;
    }();
    return order;
  }
  static std::string expected() { return util::format("struct {}", Record<T>::name); }
  static std::string positional_text() {
    return util::format("struct {} with {} element{}", Record<T>::name, N, N == 1 ? "" : "s");
  }

  // Files we wrote list the fields in table order, so the field after the previous one is tried first.
  static int find(std::string_view key, int previous = -1) {
    const auto& t = table();
    const auto next = static_cast<std::size_t>(previous + 1);
    if (next < N && t[next].key == key) return static_cast<int>(next);
    for (std::size_t i = 0; i < N; ++i)
      if (t[i].key == key) return static_cast<int>(i);
    return -1;
  }

  // Missing required fields fail; the others take their default or stay absent.
  template <class Err>
  static Status complete(T& out, std::uint64_t seen, Err&& err) {
    const auto& t = table();
    for (std::size_t i = 0; i < N; ++i)
      if (!(seen >> i & 1) && t[i].presence == Presence::Required)
        return fail(err(util::format("missing field `{}`", t[i].key)));
    for (std::size_t i = 0; i < N; ++i)
      if (!(seen >> i & 1)) t[i].fill(out);
    return {};
  }
  // The positional form ended before field i.
  template <class Err>
  static Status cut_short(T& out, std::size_t i, Err&& err) {
    const auto& t = table();
    for (std::size_t j = i; j < N; ++j) {
      if (t[j].presence == Presence::Required || t[j].in_array)
        return fail(err(invalid_length(j, positional_text())));
      t[j].fill(out);
    }
    return {};
  }

  static Status read(TextReader& r, T& out) {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.mismatch(expected());
  }
  static Status read_object(TextReader& r, T& out) {
    const auto& t = table();
    CREST_JSON_TRY(r.begin_object());
    std::uint64_t seen = 0;
    std::string_view key;
    int previous = -1;
    std::vector<std::string> unknown;  // only kept when repeated keys are refused
    for (bool first = true;; first = false) {
      auto more = r.next_member(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      int i = find(key, previous);
      if (i < 0) {
        if (r.refuses_repeated_keys()) {
          if (std::find(unknown.begin(), unknown.end(), key) != unknown.end()) return fail(r.repeated_key_error(key));
          unknown.emplace_back(key);
        }
        CREST_JSON_TRY(r.skip_value());
        continue;
      }
      previous = i;
      if (seen >> i & 1) return fail(r.shape_error_at(util::format("duplicate field `{}`", t[i].key), r.key_end()));
      seen |= std::uint64_t{1} << i;
      r.enter_place(key);
      CREST_JSON_TRY(t[i].read_text(r, out));
      r.leave_place();
    }
    return complete(out, seen, [&](const std::string& m) { return r.shape_error(m); });
  }
  static Status read_array(TextReader& r, T& out) {
    const auto& t = table();
    CREST_JSON_TRY(r.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(i == 0);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return cut_short(out, i, [&](const std::string& m) { return r.shape_error(m); });
      r.enter_place(i);
      CREST_JSON_TRY(t[i].read_text(r, out));
      r.leave_place();
    }
    return r.end_record_array();
  }

  template <JsonValue J>
  static Status read(const J& v, T& out) {
    const auto& t = table();
    auto plain = [](const std::string& m) { return m; };
    if (v.is_object()) {
      std::uint64_t seen = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        int i = find(it.key());
        if (i < 0) continue;
        seen |= std::uint64_t{1} << i;
        if constexpr (std::same_as<J, Json>) {
          CREST_JSON_TRY(t[i].read_json(*it, out));
        } else {
          CREST_JSON_TRY(t[i].read_ojson(*it, out));
        }
      }
      return complete(out, seen, plain);
    }
    if (v.is_array()) {
      const std::size_t n = v.size();
      for (std::size_t i = 0; i < N; ++i) {
        if (i >= n) return cut_short(out, i, plain);
        if constexpr (std::same_as<J, Json>) {
          CREST_JSON_TRY(t[i].read_json(v[i], out));
        } else {
          CREST_JSON_TRY(t[i].read_ojson(v[i], out));
        }
      }
      if (n > N) return fail(invalid_length(n, kFewerElements));
      return {};
    }
    return fail(invalid_type(describe(v), expected()));
  }

  static void write(Writer& w, const T& v) {
    const auto& t = table();
    w.begin_object();
    if (w.sorted_keys()) {
      for (auto i : sorted_order()) t[i].write(w, v);
    } else {
      for (const auto& f : t) f.write(w, v);
    }
    w.end_object();
  }
  template <JsonValue J>
  static J to_value(const T& v) {
    J o = J::object();
    for (const auto& f : table()) {
      if constexpr (std::same_as<J, Json>) f.put_json(o, v);
      else f.put_ojson(o, v);
    }
    return o;
  }
};

// ---------------------------------------------------------------------------------------------------------
// Entry points.

template <class T, JsonValue J>
Result<T> from_value(const J& v) {
  T out{};
  CREST_JSON_TRY(Codec<T>::read(v, out));
  return out;
}

enum class Repeats : std::uint8_t { LastWins, Refused };

template <class T>
Result<T> from_text(std::string_view text, Repeats repeats = Repeats::LastWins) {
  TextReader r(text);
  if (repeats == Repeats::Refused) r.refuse_repeated_keys();
  CREST_JSON_TRY(r.check_encoding());
  T out{};
  CREST_JSON_TRY(Codec<T>::read(r, out));
  CREST_JSON_TRY(r.finish());
  return out;
}

// size_hint: bytes to reserve for the text (saves regrowth of large documents).
template <class T>
std::string to_compact(const T& v, std::size_t size_hint = 0) {
  Writer w(false, size_hint);
  Codec<T>::write(w, v);
  return w.take();
}
// Every object's keys in ascending byte order.
template <class T>
std::string to_sorted_compact(const T& v, std::size_t size_hint = 0) {
  Writer w(false, size_hint, KeyOrder::Sorted);
  Codec<T>::write(w, v);
  return w.take();
}
template <class T>
std::string to_pretty(const T& v, std::size_t size_hint = 0) {
  Writer w(true, size_hint);
  Codec<T>::write(w, v);
  return w.take();
}
template <class T>
Json to_json(const T& v) {
  return Codec<T>::template to_value<Json>(v);
}
template <class T>
OJson to_ojson(const T& v) {
  return Codec<T>::template to_value<OJson>(v);
}

// Any JSON document, with this reader's rules and messages (a repeated key keeps its last value, unless
// repeats are refused).
Result<Json> parse(std::string_view text, Repeats repeats = Repeats::LastWins);
Result<OJson> parse_ordered(std::string_view text, Repeats repeats = Repeats::LastWins);
// Values written with this codec's layouts, escapes and double texts.
std::string dump_compact(const Json& v);
std::string dump_compact(const OJson& v);
std::string dump_pretty(const Json& v);
std::string dump_pretty(const OJson& v);

#undef CREST_JSON_TRY

}  // namespace crest::json
