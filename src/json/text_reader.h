#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/texts.h"

namespace crest::json {

// ---------------------------------------------------------------------------------------------------------
// Strict JSON text reading (RFC 8259, 127 levels deep at most).

struct Scalar {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;   // negative integers
  std::uint64_t u = 0;  // non-negative integers
  double d = 0;         // every other number
  std::string_view s;   // valid until the next read
};
std::string describe(const Scalar& s);

inline constexpr int kMaxDepth = 127;

class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // The whole input must be UTF-8.
  Status check_encoding() const;
  // The next character after whitespace, not consumed; -1 at the end.
  int peek();
  // Reads the scalar that follows (null, true, false, a number or a string).
  Status scalar(Scalar& out);
  // Reads a scalar where `expected` is wanted; anything else (a container, the end) is the error.
  Status scalar_for(Scalar& out, std::string_view expected);
  // Fails with the "invalid type" (or end-of-text) error for whatever value follows.
  Status mismatch(std::string_view expected);

  // Containers. begin_* consume the opening bracket; next_* answer false at the closing bracket (consumed),
  // else move to the next element, or read the next key and its colon.
  Status begin_array();
  Result<bool> next_element(bool first);
  Status begin_object();
  Result<bool> next_member(bool first, std::string_view& key);
  // After the last field of a positional record: only the closing bracket may follow.
  Status end_record_array();

  Status skip_value();
  template <JsonValue J>
  Status value(J& out);
  // Only whitespace may follow the document.
  Status finish();

  // The message followed by the position of the last character looked at.
  std::string error(std::string_view msg) const { return error_at(msg, mark_); }
  std::string error_at(std::string_view msg, std::size_t index) const;
  // A value that does not fit the record (well-formed text of the wrong form). With places tracked the
  // message starts with the path to the value or to the record that holds the field ("trigger.value: ").
  std::string shape_error(std::string_view msg) { return shape_error_at(msg, mark_); }
  std::string shape_error_at(std::string_view msg, std::size_t index);
  // Whether the last error made was a shape error rather than a fault of the text.
  bool shape_fault() const { return shape_fault_; }
  void track_places() { places_on_ = true; }
  void enter_place(std::string_view key) {
    if (places_on_) places_.push_back(Place{std::string(key), 0, true});
  }
  void enter_place(std::size_t index) {
    if (places_on_) places_.push_back(Place{{}, index, false});
  }
  void leave_place() {
    if (places_on_) places_.pop_back();
  }
  // Where the last key read ended (its closing quotation mark).
  std::size_t key_end() const { return key_end_; }
  // Refuses an object that names a key twice, at any depth (a shape error: "duplicate field `k`"). For
  // outside documents whose keys decide what is done, where "the last one wins" would let a second value
  // hide behind the first.
  void refuse_repeated_keys() { unique_keys_ = true; }
  bool refuses_repeated_keys() const { return unique_keys_; }
  std::string repeated_key_error(std::string_view key) {
    return shape_error_at(util::format("duplicate field `{}`", key), key_end_);
  }

 private:
  Status string_token(std::string_view& out);
  Status number_token(Scalar& out);
  Status literal(std::string_view word);
  Status enter();
  std::string_view s_;
  std::size_t pos_ = 0;   // next character
  std::size_t mark_ = 0;  // last character looked at
  std::size_t key_end_ = 0;
  int depth_ = 0;
  std::string scratch_;
  struct Place {
    std::string key;
    std::size_t index;
    bool is_key;
  };
  bool places_on_ = false;
  bool shape_fault_ = false;
  bool unique_keys_ = false;
  std::vector<Place> places_;
};

template <JsonValue J>
Status TextReader::value(J& out) {
  int c = peek();
  if (c == '[') {
    CREST_JSON_TRY(begin_array());
    out = J::array();
    for (bool first = true;; first = false) {
      auto more = next_element(first);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      J e;
      CREST_JSON_TRY(value(e));
      out.push_back(std::move(e));
    }
  }
  if (c == '{') {
    CREST_JSON_TRY(begin_object());
    out = J::object();
    std::string_view key;
    for (bool first = true;; first = false) {
      auto more = next_member(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      std::string k(key);
      if (unique_keys_ && out.contains(k)) return fail(repeated_key_error(k));
      J e;
      CREST_JSON_TRY(value(e));
      out[std::move(k)] = std::move(e);  // a repeated key keeps its last value
    }
  }
  Scalar s;
  CREST_JSON_TRY(scalar(s));
  switch (s.kind) {
    case Scalar::Kind::Null: out = nullptr; break;
    case Scalar::Kind::Bool: out = s.b; break;
    case Scalar::Kind::Int: out = s.i; break;
    case Scalar::Kind::UInt: out = s.u; break;
    case Scalar::Kind::Float: out = s.d; break;
    case Scalar::Kind::String: out = std::string(s.s); break;
  }
  return {};
}

}  // namespace crest::json
