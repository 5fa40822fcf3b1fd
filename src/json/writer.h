#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/texts.h"

namespace crest::json {

// ---------------------------------------------------------------------------------------------------------
// Writing: compact (no whitespace) or pretty (two-space indentation, "key": value, no final line break).
// Records write their fields in declaration order, or with KeyOrder::Sorted in ascending byte order of the
// keys (std::map members are in that order already): the bytes a sorted generic JSON value would give.

enum class KeyOrder : std::uint8_t { Declared, Sorted };

class Writer {
 public:
  explicit Writer(bool pretty, std::size_t size_hint = 0, KeyOrder order = KeyOrder::Declared)
      : pretty_(pretty), sorted_(order == KeyOrder::Sorted) {
    out_.reserve(size_hint);
  }
  bool sorted_keys() const { return sorted_; }
  void null();
  void boolean(bool v);
  void number(double v);  // non-finite values as null
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  template <JsonValue J>
  void value(const J& v);
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char c);
  std::string out_;
  bool pretty_;
  bool sorted_;
  bool after_key_ = false;
  std::vector<std::uint8_t> count_;  // per open container: 0 = nothing written yet
};

template <JsonValue J>
void Writer::value(const J& v) {
  switch (v.type()) {
    case J::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(*it);
      }
      end_object();
      break;
    case J::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case J::value_t::string: string(v.template get_ref<const std::string&>()); break;
    case J::value_t::boolean: boolean(v.template get<bool>()); break;
    case J::value_t::number_integer: integer(v.template get<std::int64_t>()); break;
    case J::value_t::number_unsigned: integer(v.template get<std::uint64_t>()); break;
    case J::value_t::number_float: number(v.template get<double>()); break;
    default: null(); break;
  }
}

}  // namespace crest::json
