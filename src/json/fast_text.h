#pragma once
// A one-pass reader for well-formed record files (simdjson On-Demand, numbers read in place), in front of
// the strict reader: `read_text<T>` takes the fast path and asks the strict reader only when it refuses, so
// values and error texts are exactly the strict reader's.
//
// The fast path refuses whatever it cannot be sure the strict reader reads the same way: any value of
// another type, a duplicate or unknown field, a record in positional form, a "\u" escape, a byte order
// mark, any malformed text. A codec of its own (a Codec specialisation) needs a FastCodec beside it.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <simdjson.h>

#include "json/codec.h"

namespace crest::json {

namespace od = simdjson::ondemand;

template <class T>
struct FastCodec;

template <>
struct FastCodec<std::string> {
  static bool read(od::value& v, std::string& out) {
    std::string_view raw = v.raw_json_token();
    // The strict reader's own escape rules decide for "\u" (surrogates); other escapes read alike.
    for (std::size_t at = raw.find('\\'); at != std::string_view::npos; at = raw.find('\\', at + 2))
      if (at + 1 < raw.size() && raw[at + 1] == 'u') return false;
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
  }
};

template <>
struct FastCodec<bool> {
  static bool read(od::value& v, bool& out) { return !v.get_bool().get(out); }
};

template <>
struct FastCodec<double> {
  static bool read(od::value& v, double& out) {
    // Whole numbers as the strict reader takes them: integers first ("-0" is 0, not -0.0).
    od::number_type nt;
    if (v.get_number_type().get(nt)) return false;
    if (nt == od::number_type::signed_integer) {
      std::int64_t i = 0;
      if (v.get_int64().get(i)) return false;
      out = static_cast<double>(i);
      return true;
    }
    if (nt == od::number_type::unsigned_integer) {
      std::uint64_t u = 0;
      if (v.get_uint64().get(u)) return false;
      out = static_cast<double>(u);
      return true;
    }
    std::string_view token = v.raw_json_token();
    if (v.get_double().get(out)) return false;
    // simdjson misreads some forms with more than 19 digits ("0." and many digits): those as the strict
    // reader reads them.
    token = token.substr(0, token.find_last_not_of(" \t\r\n") + 1);
    if (token.size() > 19) {
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
      if (ec != std::errc() || end != token.data() + token.size()) return false;
    }
    return true;
  }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct FastCodec<I> {
  static bool read(od::value& v, I& out) {
    od::number_type nt;
    if (v.get_number_type().get(nt)) return false;
    if (nt == od::number_type::unsigned_integer) {
      std::uint64_t u = 0;
      return !v.get_uint64().get(u) && !Codec<I>::from_u(u, out);
    }
    if (nt == od::number_type::signed_integer) {
      std::int64_t i = 0;
      return !v.get_int64().get(i) && !Codec<I>::from_i(i, out);
    }
    return false;
  }
};

template <class U>
struct FastCodec<std::optional<U>> {
  static bool read(od::value& v, std::optional<U>& out) {
    bool null = false;
    if (v.is_null().get(null)) return false;
    if (null) {
      out.reset();
      return true;
    }
    U u{};
    if (!FastCodec<U>::read(v, u)) return false;
    out = std::move(u);
    return true;
  }
};

// The room a list is given before any of its elements was read, when the text cannot vouch for its count.
inline constexpr std::size_t kFirstShareBytes = 64 * 1024;
// The room every list of one text may take at once by its count, per byte of the text: a list of real
// records takes a few bytes of room per byte of text; "[0,0,...]" would claim hundreds.
inline constexpr std::size_t kRoomPerTextByte = 8;

namespace detail {
// What is left of that room in the text being read on this thread.
inline thread_local std::size_t t_room = 0;
}  // namespace detail

template <class U>
struct FastCodec<std::vector<U>> {
  static bool read(od::value& v, std::vector<U>& out) {
    od::array arr;
    if (v.get_array().get(arr)) return false;
    out.clear();
    // Records can be large: counting first (a pass over the structure only) saves moving them as it grows.
    // The count is only what the text claims ("[0,0,...]" claims a record per two bytes): beyond the room
    // the text vouches for, room is made by what was read, a first share at once, then twice what was read.
    std::size_t count = 0;
    if (arr.count_elements().get(count)) return false;
    if (count <= detail::t_room / sizeof(U)) {
      detail::t_room -= count * sizeof(U);
      out.reserve(count);
    } else {
      out.reserve(std::min(count, std::max<std::size_t>(1, kFirstShareBytes / sizeof(U))));
    }
    for (auto element : arr) {
      if (out.size() == out.capacity()) out.reserve(std::min(count, 2 * out.size()));
      od::value e;
      if (element.get(e) || !FastCodec<U>::read(e, out.emplace_back())) return false;
    }
    return true;
  }
};

template <class U, std::size_t N>
struct FastCodec<std::array<U, N>> {
  static bool read(od::value& v, std::array<U, N>& out) {
    od::array arr;
    if (v.get_array().get(arr)) return false;
    std::size_t i = 0;
    for (auto element : arr) {
      od::value e;
      if (i == N || element.get(e) || !FastCodec<U>::read(e, out[i])) return false;
      ++i;
    }
    return i == N;
  }
};

template <class U>
struct FastCodec<std::map<std::string, U>> {
  static bool read(od::value& v, std::map<std::string, U>& out) {
    od::object obj;
    if (v.get_object().get(obj)) return false;
    out.clear();
    for (auto member : obj) {
      od::field f;
      std::string_view key;
      if (std::move(member).get(f) || f.unescaped_key().get(key)) return false;
      std::string k(key);
      U u{};
      if (!FastCodec<U>::read(f.value(), u)) return false;
      out.insert_or_assign(std::move(k), std::move(u));  // a repeated key keeps its last value
    }
    return true;
  }
};

// Any JSON value: the strict reader's (its depth limit and number kinds).
template <JsonValue A>
struct FastCodec<A> {
  static bool read(od::value&, A&) { return false; }
};

namespace detail {

template <class T, std::size_t I>
bool fast_field(od::value& v, T& t) {
  using F = std::tuple_element_t<I, std::remove_cvref_t<decltype(Record<T>::fields)>>;
  using M = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;
  return FastCodec<M>::read(v, t.*(std::get<I>(Record<T>::fields).member));
}

template <class T, std::size_t... I>
constexpr auto fast_table(std::index_sequence<I...>) {
  return std::array<bool (*)(od::value&, T&), sizeof...(I)>{&fast_field<T, I>...};
}

// A key as written; one with an escape is left to the strict reader.
inline bool plain_key(od::field& f, std::string_view& key) {
  const char* raw = f.key().raw();
  const char* p = raw;
  for (; *p != '"'; ++p)
    if (*p == '\\') return false;
  key = std::string_view(raw, static_cast<std::size_t>(p - raw));
  return true;
}

}  // namespace detail

template <IsRecord T>
struct FastCodec<T> {
  static bool read(od::value& v, T& out) {
    using C = Codec<T>;
    static constexpr auto reads = detail::fast_table<T>(std::make_index_sequence<C::N>{});
    od::object obj;
    if (v.get_object().get(obj)) return false;
    std::uint64_t seen = 0;
    int previous = -1;
    for (auto member : obj) {
      od::field f;
      std::string_view key;
      if (std::move(member).get(f) || !detail::plain_key(f, key)) return false;
      const int i = C::find(key, previous);
      if (i < 0 || (seen >> i & 1)) return false;
      seen |= std::uint64_t{1} << i;
      previous = i;
      if (!reads[static_cast<std::size_t>(i)](f.value(), out)) return false;
    }
    return static_cast<bool>(C::complete(out, seen, [](const std::string& m) { return m; }));
  }
};

namespace detail {
template <class T>
std::optional<T> fast_read_with(od::parser& parser, std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  t_room = kRoomPerTextByte * text.size();
  simdjson::padded_string padded(text);
  od::document doc;
  if (parser.iterate(padded).get(doc)) return std::nullopt;
  od::value v;
  if (doc.get_value().get(v)) return std::nullopt;
  T out{};
  if (!FastCodec<T>::read(v, out)) return std::nullopt;
  // Only whitespace may follow: the walk must have reached the end of the text.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return out;
}
}  // namespace detail

// A parser keeps buffers of a few times the largest text it read. Each thread keeps one for small texts; a
// larger text gets a parser of its own, gone once it is read, so no thread holds for life the buffers of the
// largest file it ever read.
inline constexpr std::size_t kKeptParserBytes = 256 * 1024;

// The value when the fast path reads the whole text; none when it refuses.
template <class T>
std::optional<T> fast_read(std::string_view text) {
  if (text.size() > kKeptParserBytes) {
    od::parser own;
    return detail::fast_read_with<T>(own, text);
  }
  thread_local od::parser parser;
  return detail::fast_read_with<T>(parser, text);
}

// from_text<T>, through the fast path where it can.
template <class T>
Result<T> read_text(std::string_view text) {
  if (auto fast = fast_read<T>(text)) return std::move(*fast);
  return from_text<T>(text);
}

}  // namespace crest::json
