// The sync document for 1,000 rules and 500 quotes (target: under 2 ms per build).
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "json/codec.h"
#include "support/temp_dir.h"
#include "sync/mod.h"
#include "watcher/store.h"

namespace {

using namespace crest;

sync::SnapshotSources sources(std::size_t rules, std::size_t quotes) {
  sync::SnapshotSources s;
  s.enabled = {broker::Platform::Coinbase, broker::Platform::Kraken, broker::Platform::Okx};
  for (std::size_t i = 0; i < rules; ++i) {
    watcher::Rule r;
    r.id = "rule_" + std::to_string(i);
    r.name = "Buy the dip " + std::to_string(i);
    r.type = i % 2 ? "price_trigger" : "schedule_trigger";
    r.active = i % 3 == 0;
    if (i % 4 == 0) r.triggeredAt = 1'700'000'000'000 + static_cast<std::int64_t>(i);
    s.rules.push_back(std::move(r));
  }
  const char* venues[] = {"coinbase", "kraken", "okx", "binance", "bitget"};
  for (std::size_t i = 0; i < quotes; ++i)
    s.quotes.push_back({venues[i % 5], "PAIR" + std::to_string(i / 5) + "-USD",
                        {100.0 + i, 100.5 + i, 100.25 + i, 1'700'000'000'000 + i}});
  for (std::size_t i = 0; i < 20; ++i) s.balances.push_back({"C" + std::to_string(i), 1.5 * i, 1, "coinbase"});
  return s;
}

// Assembling the gathered parts and writing both forms (the bridge's and the upload's).
void BM_SyncDocument(benchmark::State& state) {
  auto src = sources(1000, 500);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = sync::assemble_snapshot(src);
    auto upload = sync::snapshot_to_sorted_text(doc);
    auto bridge = sync::snapshot_to_text(doc);
    bytes = upload.size();
    benchmark::DoNotOptimize(bridge);
  }
  state.SetLabel(std::to_string(bytes) + " bytes uploaded");
}
BENCHMARK(BM_SyncDocument)->Unit(benchmark::kMicrosecond);

// The same with the rules read from "rules.json", as each build does.
void BM_SyncDocumentWithRulesFile(benchmark::State& state) {
  test::TempDir dir;
  auto src = sources(1000, 500);
  if (!watcher::init_rules_store(dir.path()) || !watcher::save_rules(src.rules)) {
    state.SkipWithError("rules file not written");
    return;
  }
  for (auto _ : state) {
    auto rules = watcher::load_rules();
    src.rules = std::move(*rules);
    auto doc = sync::assemble_snapshot(src);
    auto upload = sync::snapshot_to_sorted_text(doc);
    benchmark::DoNotOptimize(upload);
  }
}
BENCHMARK(BM_SyncDocumentWithRulesFile)->Unit(benchmark::kMicrosecond);

}  // namespace
