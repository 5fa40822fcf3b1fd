// Rule engine: one price pass over 10,000 and 100,000 active rules on 5 venues, one spread pass over 1,000 rules (both
// with fake venues and the rules file read as the pass does), and the cron "next occurrence".
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/headless_host.h"
#include "app/kv_store.h"
#include "broker/factory.h"
#include "support/fake_broker.h"
#include "support/fake_credentials.h"
#include "support/peak_memory.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "watcher/cron.h"
#include "watcher/price.h"
#include "watcher/spread.h"
#include "watcher/store.h"

namespace {

using namespace crest;
using broker::Platform;

constexpr Platform kVenues[] = {Platform::Coinbase, Platform::Kraken, Platform::Okx, Platform::Binance, Platform::Bitget};

std::map<Platform, std::shared_ptr<test::FakeBroker>>& fakes() {
  static std::map<Platform, std::shared_ptr<test::FakeBroker>> m;
  return m;
}

Result<broker::BrokerPtr> fake_ctor(const std::vector<std::string>&, const broker::VenueContext& ctx) {
  return broker::BrokerPtr(fakes().at(ctx.platform));
}

// A data folder, five credentialed fake venues and a host; undone at the end of the run.
struct Bench {
  test::TempDir dir;
  test::ScopedFakeCredentials creds;
  app::AppHandle app;

  Bench() {
    app::reset_stores_for_tests();
    app = std::make_shared<app::HeadlessHost>(dir.path(), 1);
    (void)watcher::init_rules_store(dir.path());
    for (auto p : kVenues) {
      auto f = std::make_shared<test::FakeBroker>();
      f->ticker = [](const std::string& pair) -> Result<broker::Ticker> {
        return broker::Ticker{.pair = pair, .ask = 65000, .bid = 64999, .last = 65000};
      };
      f->order_book = [](const std::string& pair) -> Result<broker::OrderBook> {
        return broker::make_order_book(pair, {{64999, 1, std::nullopt}}, {{65000, 1, std::nullopt}}, std::nullopt);
      };
      fakes()[p] = f;
      broker::override_venue_constructors(p, fake_ctor);
      for (const auto& e : broker::required_credentials(p)) (void)creds->write(e, "x");
    }
  }
  ~Bench() {
    for (auto p : kVenues) broker::override_venue_constructors(p, nullptr);
    fakes().clear();
    watcher::reset_rules_store_for_tests();
    app::reset_stores_for_tests();
  }
};

const char* venue_text(int i) { return broker::platform_name(kVenues[i % 5]).data(); }

watcher::Rule active_rule(int i, std::string name, std::string type) {
  watcher::Rule r;
  r.id = util::format("rule_{}", 1700000000000 + i);
  r.name = std::move(name);
  r.type = std::move(type);
  r.active = true;
  r.platform = venue_text(i);
  return r;
}

// 40 assets per venue; the thresholds do not hold, so a pass writes nothing.
std::vector<watcher::Rule> price_rules(int n) {
  std::vector<watcher::Rule> rules;
  for (int i = 0; i < n; ++i) {
    auto r = active_rule(i, util::format("BTC level {}", i), "price_trigger");
    r.trigger = watcher::PriceTrigger{util::format("asset{}usd", i % 40), "price_above", 70000.0 + i, std::nullopt, std::nullopt};
    r.action = watcher::Action{.type = "place_order", .side = "buy", .currency_pair = "btcusd", .quantity = 0.01};
    rules.push_back(std::move(r));
  }
  return rules;
}

// The pass as the watcher runs it, and what the rules cost in memory while passes run: the heap the store
// holds for them, the resident growth and the peak, each per rule, beside the file's own size per rule.
void BM_PricePass(benchmark::State& state) {
  Bench b;
  const int n = static_cast<int>(state.range(0));
  (void)watcher::save_rules(price_rules(n));
  // Written over two seconds ago, as between a user's edits: a file changed within the last moments is
  // read again on every pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto settings = app::load_settings(b.app);
  watcher::PriceWatcher w;
  malloc_trim(0);
  const auto heap0 = test::heap_in_use();
  const auto rss0 = test::reset_peak();
  // The first pass reads the file (BM_RulesLoadOnly has that cost); the passes timed are those between edits.
  // Memory is taken after it: the fake venues record every call, which would count against the rules.
  test::run(w.pass(b.app, settings));
  const double rules = n;
  state.counters["held_B_per_rule"] = static_cast<double>(test::heap_in_use() - heap0) / rules;
  state.counters["rss_B_per_rule"] = static_cast<double>(test::resident_bytes() - rss0) / rules;
  state.counters["peak_B_per_rule"] = static_cast<double>(test::peak_bytes() - rss0) / rules;
  for (auto _ : state) test::run(w.pass(b.app, settings));
  state.counters["file_B_per_rule"] = static_cast<double>(std::filesystem::file_size(*watcher::rules_store_path())) / rules;
  state.SetLabel(util::format("{} rules, 5 venues, 200 tickers", n));
}
BENCHMARK(BM_PricePass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Resident memory while price passes run on several threads and edits land between them, as the pool runs
// them: every thread that reads the file after an edit needs buffers for it, and what each keeps after counts
// for as long as the thread lives. The figures are the most resident seen while the load ran, the resident
// after it, and the peak.
void BM_ResidentUnderLoad(benchmark::State& state) {
  constexpr int kPassThreads = 6, kEditThreads = 2, kEditsEach = 6;
  Bench b;
  const int n = static_cast<int>(state.range(0));
  (void)watcher::save_rules(price_rules(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto settings = app::load_settings(b.app);
  malloc_trim(0);
  const std::size_t rss0 = test::reset_peak();
  std::atomic<std::size_t> most{0};
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  for (auto _ : state) {
    std::thread sampler([&] {
      while (!done) {
        most = std::max(most.load(), test::resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kPassThreads; ++t)
      threads.emplace_back([&] {
        watcher::PriceWatcher w;
        while (!done) {
          test::run(w.pass(b.app, settings));
          ++passes;
        }
      });
    std::vector<std::thread> editors;
    for (int t = 0; t < kEditThreads; ++t)
      editors.emplace_back([&, t] {
        auto rule = price_rules(1).front();
        for (int i = 0; i < kEditsEach; ++i) {
          rule.id = util::format("edited_{}_{}", t, i);
          if (!watcher::upsert_rule(b.app, rule)) state.SkipWithError("edit failed");
        }
      });
    for (auto& t : editors) t.join();
    // The passes after the last edit read the file once more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = true;
    for (auto& t : threads) t.join();
    sampler.join();
  }
  constexpr double kMB = 1 << 20;
  state.counters["rss_MB_before"] = static_cast<double>(rss0) / kMB;
  state.counters["rss_MB_most"] = static_cast<double>(most.load()) / kMB;
  state.counters["rss_MB_after"] = static_cast<double>(test::resident_bytes()) / kMB;
  state.counters["peak_MB"] = static_cast<double>(test::peak_bytes()) / kMB;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(*watcher::rules_store_path())) / kMB;
  state.counters["passes"] = passes.load();
  state.SetLabel(util::format("{} rules, {} pass threads, {} edits", n, kPassThreads, kEditThreads * kEditsEach));
}
BENCHMARK(BM_ResidentUnderLoad)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The pass's own work over rules already read: venue choice, adapters, tickers, conditions, latches.
void BM_PriceEvaluate(benchmark::State& state) {
  Bench b;
  const auto rules = price_rules(static_cast<int>(state.range(0)));
  const auto settings = app::load_settings(b.app);
  watcher::PriceWatcher w;
  for (auto _ : state) test::run(w.evaluate(b.app, settings, rules));
}
BENCHMARK(BM_PriceEvaluate)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same 10,000 rules read from the file alone: the share of a pass that is the store's.
void BM_RulesLoadOnly(benchmark::State& state) {
  Bench b;
  (void)watcher::save_rules(price_rules(10000));
  for (auto _ : state) benchmark::DoNotOptimize(watcher::load_rules());
}
BENCHMARK(BM_RulesLoadOnly)->Unit(benchmark::kMillisecond);

void BM_SpreadPass(benchmark::State& state) {
  Bench b;
  std::vector<watcher::Rule> rules;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    auto r = active_rule(i, util::format("spread {}", i), "spread_trigger");
    watcher::SpreadTrigger t;
    t.pair = util::format("pair{}", i % 50);
    t.condition = i % 2 ? "spread_pct_above" : "ask_lt_bid";
    t.condition_value = 5;
    t.poll_seconds = 0;  // evaluated on every pass
    r.spread = t;
    rules.push_back(std::move(r));
  }
  (void)watcher::save_rules(rules);
  watcher::SpreadWatcher w;
  for (auto _ : state) benchmark::DoNotOptimize(test::run(w.pass(b.app)));
  state.SetLabel(util::format("{} rules, 5 venues", n));
}
BENCHMARK(BM_SpreadPass)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CronNext(benchmark::State& state) {
  const char* exprs[] = {"0 0 9 * * Mon-Fri", "*/10 * * * * *", "0 30 2 1 * *", "0 0 0 29 2 *"};
  auto s = watcher::parse_cron(exprs[state.range(0)]);
  if (!s) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::chrono::sys_seconds t{std::chrono::seconds(1798761600)};  // 2027-01-01
  for (auto _ : state) {
    auto next = s->next_after(t);
    benchmark::DoNotOptimize(next);
    t += std::chrono::seconds(7919);  // walk through the year
  }
  state.SetLabel(exprs[state.range(0)]);
}
BENCHMARK(BM_CronNext)->DenseRange(0, 3)->Unit(benchmark::kNanosecond);

}  // namespace
