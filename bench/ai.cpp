// The tool catalogue build, and one tool round through the executor against a fake venue (no model, no
// network): a price read and a dry-run order.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ai/catalogue.h"
#include "ai/tools.h"
#include "app/credentials.h"
#include "app/headless_host.h"
#include "broker/factory.h"
#include "support/fake_broker.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"

using namespace crest;

namespace {

std::shared_ptr<test::FakeBroker> g_okx;

Result<broker::BrokerPtr> okx_ctor(const std::vector<std::string>&, const broker::VenueContext&) {
  return broker::BrokerPtr(g_okx);
}

struct Setup {
  Setup() {
    g_okx = std::make_shared<test::FakeBroker>();
    g_okx->ticker = [](const std::string& pair) { return broker::Ticker{pair, 65000, 64990, 64995, {}, {}, {}}; };
    broker::override_venue_constructors(broker::Platform::Okx, okx_ctor, okx_ctor);
    for (const auto& e : broker::required_credentials(broker::Platform::Okx)) (void)app::keychain_set(e, "x");
    ctx.app = std::make_shared<app::HeadlessHost>(dir.path(), 1);
    ctx.environment = "staging";
    ctx.focus = "okx";
  }
  ~Setup() { broker::override_venue_constructors(broker::Platform::Okx, nullptr, nullptr); }
  test::ScopedFakeCredentials creds;
  test::TempDir dir;
  ai::ChatTurnContext ctx;
};

void tool_round(benchmark::State& state, const char* name, const char* input) {
  Setup s;
  const Json in = Json::parse(input);
  boost::asio::io_context io;
  for (auto _ : state) {
    s.ctx.turn = std::make_shared<ai::TurnLimits>();  // each round as the first of its turn: the turn caps orders
    ai::ToolOutcome out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out = co_await ai::run_tool(s.ctx, name, in); }, boost::asio::detached);
    io.run();
    io.restart();
    if (out.is_error) {
      state.SkipWithError(out.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_CatalogueBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto tools = ai::tool_definitions();
    benchmark::DoNotOptimize(tools);
  }
}
BENCHMARK(BM_CatalogueBuild);

void BM_ToolRoundGetPrice(benchmark::State& state) { tool_round(state, "get_price", R"({"pair":"BTC-USDT"})"); }
BENCHMARK(BM_ToolRoundGetPrice);

// Dry run is the default setting: the order is checked and reported, not sent.
void BM_ToolRoundDryRunOrder(benchmark::State& state) {
  tool_round(state, "place_order", R"({"side":"buy","currency_pair":"BTC-USDT","quantity":0.01})");
}
BENCHMARK(BM_ToolRoundDryRunOrder);

}  // namespace
