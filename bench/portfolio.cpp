// Rebalancing: planning 1,000 symbols spread over 10 accounts, and saving the sessions file when it
// holds 100 sessions (load, replace, sort, atomic write), also when the file must be parsed again.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/headless_host.h"
#include "portfolio/planner.h"
#include "portfolio/session_store.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "util/fs.h"

namespace {

using namespace crest;
using namespace crest::portfolio;

constexpr int kAccounts = 10;
constexpr int kSymbolsPerAccount = 100;

AllocationTemplate make_template() {
  AllocationTemplate t{.id = "tpl_1", .name = "Broad"};
  for (int i = 0; i < 20; ++i) t.assets.push_back({util::format("C{}", i), 4.5, "crypto"});
  t.assets.push_back({"USD", 10, "fiat"});
  return t;
}

HoldingsSnapshot make_snapshot(int account) {
  HoldingsSnapshot s{.platform = account % 2 ? "kraken" : "okx", .snapshot_at = "2025-01-01T00:00:00+00:00"};
  for (int i = 0; i < kSymbolsPerAccount; ++i) {
    std::string sym = util::format("C{}", i);
    s.holdings.emplace_back(sym, 1.5 + i);
    s.prices[sym] = 10.0 + i * 3.25;
  }
  s.holdings.emplace_back("USD", 5000);
  return s;
}

void BM_Plan1000SymbolsOver10Accounts(benchmark::State& state) {
  const auto tpl = make_template();
  std::vector<HoldingsSnapshot> snaps;
  for (int a = 0; a < kAccounts; ++a) snaps.push_back(make_snapshot(a));
  std::size_t orders = 0;
  for (auto _ : state) {
    for (const auto& s : snaps) {
      auto plan = plan_rebalance(tpl, s, estimated_fee_rate(s.platform));
      orders = plan.orders.size();
      benchmark::DoNotOptimize(plan);
    }
  }
  state.counters["orders_per_plan"] = static_cast<double>(orders);
}
BENCHMARK(BM_Plan1000SymbolsOver10Accounts)->Unit(benchmark::kMicrosecond);

RebalanceSession make_session(int i) {
  RebalanceSession s{.id = util::format("rb_{}", 1700000000000 + i), .template_id = "tpl_1", .template_name = "Broad",
                     .started_at = util::format("2025-01-01T00:{}:{}+00:00", 10 + i / 60, 10 + i % 50),
                     .completed_at = "2025-01-01T01:00:00+00:00", .status = "complete",
                     .log_path = "/home/u/zorve/logs/rebalance.log"};
  for (int a = 0; a < 2; ++a) {
    AccountResult acct{.platform = a ? "kraken" : "okx", .portfolio_value_usd = 12345.67,
                       .snapshot_at = "2025-01-01T00:00:00+00:00", .status = "complete"};
    for (int o = 0; o < 8; ++o) {
      acct.orders.push_back({.action = o < 4 ? "SELL" : "BUY", .symbol = util::format("C{}", o), .asset_type = "crypto",
                             .qty_ordered = 0.12345678, .notional_usd = 1234.5, .limit_price = 10000.25,
                             .fill_price = 10001.5, .qty_filled = 0.12345678, .fee_usd = 3.2,
                             .exchange_order_id = "OABC-123", .submitted_at = "2025-01-01T00:00:01.5+00:00",
                             .filled_at = "2025-01-01T00:00:03+00:00", .status = "filled"});
      acct.initial_allocations.push_back({util::format("C{}", o), 12.5, 14.25, 1.75});
      acct.final_allocations.push_back({util::format("C{}", o), 12.5, 12.6, 0.1});
    }
    s.accounts.push_back(std::move(acct));
  }
  return s;
}

void BM_SaveSessionAt100(benchmark::State& state) {
  test::TempDir dir;
  app::AppHandle app = std::make_shared<app::HeadlessHost>(dir.path(), 1);
  for (int i = 0; i < 100; ++i) (void)save_rebalance_session(app, make_session(i));
  auto s = make_session(50);
  for (auto _ : state) {
    s.status = s.status == "complete" ? "partial" : "complete";
    if (auto st = save_rebalance_session(app, s); !st) {
      state.SkipWithError(st.error().c_str());
      break;
    }
  }
  state.counters["sessions"] = static_cast<double>(load_rebalance_sessions(app).size());
}
BENCHMARK(BM_SaveSessionAt100)->Unit(benchmark::kMillisecond);

// The same when another writer changed the file since our last save, so it is read and parsed again.
void BM_SaveSessionAt100AfterOutsideChange(benchmark::State& state) {
  test::TempDir dir;
  app::AppHandle app = std::make_shared<app::HeadlessHost>(dir.path(), 1);
  for (int i = 0; i < 100; ++i) (void)save_rebalance_session(app, make_session(i));
  const auto file = dir.path() / kSessionsFile;
  auto s = make_session(50);
  for (auto _ : state) {
    state.PauseTiming();
    auto text = util::read_file(file);
    (void)util::write_file_atomic(file, *text);
    state.ResumeTiming();
    s.status = s.status == "complete" ? "partial" : "complete";
    if (auto st = save_rebalance_session(app, s); !st) {
      state.SkipWithError(st.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_SaveSessionAt100AfterOutsideChange)->Unit(benchmark::kMillisecond);

}  // namespace
