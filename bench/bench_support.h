#pragma once
// Pieces shared by the venue reader benchmarks. Header only: every bench/*.cpp is its own executable.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <simdjson.h>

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

// Iterates every array and object below `v` with simdjson On-Demand, building nothing (scalars are passed
// over): the cost of simply parsing the document, which a reader of the same reply is measured against.
template <class V>
simdjson::error_code visit(V&& v) {
  namespace od = simdjson::ondemand;
  od::json_type t;
  if (auto err = v.type().get(t)) return err;
  if (t == od::json_type::object) {
    od::object obj;
    if (auto err = v.get_object().get(obj)) return err;
    for (auto field : obj) {
      od::value value;
      if (auto err = field.value().get(value)) return err;
      if (auto err = visit(value)) return err;
    }
  } else if (t == od::json_type::array) {
    od::array arr;
    if (auto err = v.get_array().get(arr)) return err;
    for (auto element : arr) {
      od::value value;
      if (auto err = element.get(value)) return err;
      if (auto err = visit(value)) return err;
    }
  }
  return simdjson::SUCCESS;
}

// A fresh copy of `reply` as the transport hands a body to a reader: padded for simdjson.
inline std::string body_of(const std::string& reply) {
  std::string body;
  body.reserve(reply.size() + simdjson::SIMDJSON_PADDING);
  body.assign(reply);
  return body;
}

// One bare walk of a fresh copy of `reply` (copied like a reader's body): copy, parse, iterate.
inline bool bare_walk(const std::string& reply, simdjson::ondemand::parser& parser) {
  std::string body = body_of(reply);
  simdjson::ondemand::document doc;
  if (parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity())).get(doc)) return false;
  return !visit(doc);
}

// Microseconds per call of f, the best of `batches` batches of `reps` calls.
template <class F>
double best_us(int batches, int reps, F&& f) {
  double best = 1e300;
  for (int b = 0; b < batches; ++b) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - t0;
    best = std::min(best, spent.count() / reps);
  }
  return best;
}

// Times read(body) on a fresh copy of `reply` per iteration (readers parse in place); a failed read stops
// the run with its text instead of timing the error path. Then, on a shared machine, batches of the reader
// and of the bare walk of the same reply alternate: best_us is the reader's best batch, bare_us the bare
// walk's, x_bare their ratio.
template <class Read>
void time_reader(benchmark::State& state, const std::string& reply, Read&& read) {
  for (auto _ : state) {
    std::string body = body_of(reply);
    auto out = read(body);
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  simdjson::ondemand::parser parser;
  int reps = std::max(1, static_cast<int>(200'000 / (reply.size() / 64 + 1)));
  double reader = 1e300, bare = 1e300;
  for (int round = 0; round < 7; ++round) {
    reader = std::min(reader, best_us(1, reps, [&] {
      std::string body = body_of(reply);
      benchmark::DoNotOptimize(read(body));
    }));
    bare = std::min(bare, best_us(1, reps, [&] { benchmark::DoNotOptimize(bare_walk(reply, parser)); }));
  }
  state.counters["best_us"] = reader;
  state.counters["bare_us"] = bare;
  state.counters["x_bare"] = reader / bare;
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

// Times a reader of a 1,000-order listing, after checking that the reply reads as all of them.
template <class Read>
void time_orders_1000(benchmark::State& state, const std::string& reply, Read&& read) {
  expect_shape(state, reply, read, [](const auto& orders) { return orders.size() == 1000; },
               "the reply does not read as 1,000 orders");
  time_reader(state, reply, read);
}

}  // namespace crest::bench
