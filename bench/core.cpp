// Core costs paid at every use: a sync command through the table, a settings load, start-up to setup done.
#include <benchmark/benchmark.h>

#include "app/command_table.h"
#include "app/headless_host.h"
#include "app/kv_store.h"
#include "app/settings.h"
#include "boot/command_table.h"
#include "boot/startup.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace crest;

namespace {

constexpr const char* kStoredSettings =
    R"({"dry_run":false,"max_order_usd":250,"poll_ms":5000,"trusted_sources":[{"id":"reuters","label":"Reuters",)"
    R"("url":"reuters.com","category":"News","enabled":true,"custom":false}],"exchanges_enabled":{"kraken":false,"okx":true},)"
    R"("mobile_port":7422,"theme":"dark"})";

}  // namespace

// One synchronous command through the table with the headless host.
static void BM_Dispatch(benchmark::State& state, const char* command) {
  test::TempDir dir;
  (void)util::write_file_atomic(dir / "settings.json", kStoredSettings);
  app::AppHandle host = std::make_shared<app::HeadlessHost>(dir.path(), 1);
  const auto& table = boot::command_table();
  for (auto _ : state) {
    std::string out;
    table.invoke(host, command, Json::object(), [&](app::Reply r) { out = std::move(*r); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Dispatch, SyncDispatch, "get_pause_state");
BENCHMARK_CAPTURE(BM_Dispatch, GetSettings, "get_settings");

static void BM_LoadSettings(benchmark::State& state) {
  test::TempDir dir;
  (void)util::write_file_atomic(dir / "settings.json", kStoredSettings);
  app::AppHandle host = std::make_shared<app::HeadlessHost>(dir.path(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(app::load_settings(host));
}
BENCHMARK(BM_LoadSettings);

static void BM_StartupToSetupDone(benchmark::State& state) {
  test::ScopedFakeCredentials creds;
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir dir;
    (void)util::write_file_atomic(dir / "settings.json", kStoredSettings);
    app::reset_stores_for_tests();
    state.ResumeTiming();
    auto host = std::make_shared<app::HeadlessHost>(dir.path(), 0);
    auto st = boot::setup(host);
    if (!st) state.SkipWithError(st.error().c_str());
    host.reset();  // includes stopping the runtime
  }
}
BENCHMARK(BM_StartupToSetupDone)->Unit(benchmark::kMillisecond);
