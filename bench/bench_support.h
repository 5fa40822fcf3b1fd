#pragma once
// Pieces shared by the venue reader benchmarks. Header only: every bench/*.cpp is its own executable.
#include <initializer_list>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "util/format.h"

namespace crest::bench {

// JSON templates use "%" for each value ("{}" would clash with the braces).
inline std::string fill(std::string_view pattern, std::initializer_list<long> values) {
  std::string out;
  auto it = values.begin();
  for (char c : pattern) {
    if (c == '%' && it != values.end()) out += std::to_string(*it++);
    else out += c;
  }
  return out;
}

// Times read(body) on a fresh copy of `reply` per iteration (readers parse in place); a failed read stops
// the run with its text instead of timing the error path.
template <class Read>
void time_reader(benchmark::State& state, const std::string& reply, Read&& read) {
  for (auto _ : state) {
    std::string body = reply;
    auto out = read(body);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(util::format("{} bytes per reply", reply.size()));
}

// Stops the run with `why` unless one read of `reply` succeeds with the expected shape, so that a reply
// the reader half understands is not timed as if it were whole.
template <class Read, class Shape>
void expect_shape(benchmark::State& state, const std::string& reply, Read&& read, Shape&& shape, const char* why) {
  std::string body = reply;
  auto out = read(body);
  if (!out || !shape(*out)) state.SkipWithError(why);
}

}  // namespace crest::bench
