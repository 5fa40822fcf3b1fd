// Rules file: load + save of 1,000 and 10,000 rules, one edit at 10,000 and 100,000, and our reader
// against nlohmann's parse of the same text (the ratio is printed as a counter; lower is better for us).
#include <benchmark/benchmark.h>

#include <chrono>

#include "support/temp_dir.h"
#include "util/format.h"
#include "watcher/rules.h"
#include "watcher/store.h"

namespace {

using namespace crest;

std::vector<watcher::Rule> make_rules(int n) {
  std::vector<watcher::Rule> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    watcher::Rule r;
    r.id = util::format("rule_{}", 1700000000000 + i);
    r.name = util::format("BTC dip {}", i);
    r.active = i % 3 != 0;
    r.createdAt = std::to_string(1700000000000 + i);
    r.platform = "okx";
    switch (i % 4) {
      case 0:
        r.type = "price_trigger";
        r.trigger = watcher::PriceTrigger{"btcusd", "change_pct_down", 5, 65000.25 + i, 1700000000000};
        r.action = watcher::Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd",
                                   .quantity_mode = "fixed_usd", .budget_value = 250};
        break;
      case 1:
        r.type = "schedule_trigger";
        r.schedule = watcher::Schedule{"0 0 9 * * Mon-Fri", "weekdays at nine"};
        r.action = watcher::Action{.type = "log_balances"};
        break;
      case 2:
        r.type = "spread_trigger";
        r.spread = watcher::SpreadTrigger{"btcusd", "ethbtc", "kraken", "cross_pair_arb", 0.05, false, 10, 60};
        r.orders = std::vector<watcher::Action>{
            {.type = "place_order", .side = "buy", .currency_pair = "btcusd", .quantity = 0.001},
            {.type = "place_order", .side = "sell", .currency_pair = "ethbtc", .quantity = 0.02, .platform = "kraken"}};
        break;
      default:
        r.type = "event_trigger";
        r.event = watcher::EventTrigger{"FOMC rate decision", "cut", "2024-03-20T18:00:00Z", 60};
        r.price_guard = watcher::PriceGuard{"btcusd", "price_above", 60000};
        r.action = watcher::Action{.type = "rebalance", .template_id = "tpl_1"};
        r.triggeredAt = 1700000123456 + i;
        r.lastTriggerPrice = 0.1 * i;
    }
    out.push_back(std::move(r));
  }
  return out;
}

void BM_LoadAndSave(benchmark::State& state) {
  test::TempDir dir;
  (void)watcher::init_rules_store(dir.path());
  (void)watcher::save_rules(make_rules(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto rules = watcher::load_rules();
    if (!rules || rules->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("load failed");
    if (!watcher::save_rules(*rules)) state.SkipWithError("save failed");
  }
  watcher::reset_rules_store_for_tests();
}
BENCHMARK(BM_LoadAndSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Edits from several threads at once into a file of 1,000 rules, each answered once it is on disk;
// edits_per_s counts the edits of all threads.
void BM_ConcurrentUpserts(benchmark::State& state) {
  static test::TempDir dir;
  if (state.thread_index() == 0) {  // the threads start their loops together, after this
    (void)watcher::init_rules_store(dir.path());
    (void)watcher::save_rules(make_rules(1000));
  }
  auto rule = make_rules(1).front();
  rule.id = util::format("edited_{}", state.thread_index());
  int n = 0;
  for (auto _ : state) {
    rule.name = std::to_string(++n);
    if (!watcher::upsert_rule(nullptr, rule)) state.SkipWithError("upsert failed");
  }
  state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentUpserts)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// One edit of a rule in the middle of a file of 10,000 or 100,000 rules, answered once it is on disk,
// followed by a read as the next watcher pass makes.
void BM_UpdateRule(benchmark::State& state) {
  test::TempDir dir;
  (void)watcher::init_rules_store(dir.path());
  auto rules = make_rules(static_cast<int>(state.range(0)));
  auto rule = rules[rules.size() / 2];
  (void)watcher::save_rules(rules);
  rules.clear();
  int n = 0;
  for (auto _ : state) {
    rule.name = std::to_string(++n);
    if (!watcher::upsert_rule(nullptr, rule)) state.SkipWithError("update failed");
    auto read = watcher::rules_snapshot();
    if (!read || (*read)->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("read failed");
  }
  watcher::reset_rules_store_for_tests();
}
BENCHMARK(BM_UpdateRule)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadRulesText(benchmark::State& state) {
  const std::string text = watcher::rules_to_pretty(make_rules(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(watcher::rules_from_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRulesText)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WriteRulesText(benchmark::State& state) {
  const auto rules = make_rules(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = watcher::rules_to_pretty(rules);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteRulesText)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = watcher::rules_to_pretty(make_rules(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Arg(10000)->Unit(benchmark::kMillisecond);

// Both readers on the same text in one run; ratio = our time / nlohmann's time.
void BM_ReaderRatio(benchmark::State& state) {
  const std::string text = watcher::rules_to_pretty(make_rules(10000));
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = clock::now();
    benchmark::DoNotOptimize(watcher::rules_from_text(text));
    auto t1 = clock::now();
    benchmark::DoNotOptimize(Json::parse(text));
    auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["ours_over_nlohmann"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
}
BENCHMARK(BM_ReaderRatio)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
