// Fan-out of one published ticker to 1,000 subscribed live clients on loopback: the time from the publish
// until the last client has read it. Prints p50/p99 over the iterations as counters (target p99 < 50 ms).
// The rule updates of one ticker from the stream's index of a rules list, nine rules on its asset and the
// rest on forty others: the time should not grow with the others.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "bridge/counters.h"
#include "bridge/live_rules.h"
#include "bridge/pairing.h"
#include "bridge/server.h"
#include "market/state.h"
#include "support/fake_credentials.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "watcher/store.h"

using namespace crest;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr int kClients = 1000;
constexpr const char* kToken = "bench-token";

struct Clients {
  asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> ws;
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};

  asio::awaitable<void> read_loop(websocket::stream<beast::tcp_stream>& s) {
    beast::flat_buffer b;
    for (;;) {
      beast::error_code ec;
      co_await s.async_read(b, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      b.consume(b.size());
      received.fetch_add(1, std::memory_order_relaxed);
    }
  }
};

void BM_LiveFanOut(benchmark::State& state) {
  test::TempDir dir;
  app::set_credential_backend(std::make_shared<test::FakeCredentials>());
  (void)app::keychain_set(bridge::kTokenEntry, kToken);
  auto host = std::make_shared<app::HeadlessHost>(dir.path(), 4);
  app::AppHandle app = host;
  (void)watcher::init_rules_store(app);
  auto server = std::make_shared<bridge::BridgeServer>(app);
  const auto port = server->listen("127.0.0.1", 0).value();
  asio::co_spawn(app->executor(), [server]() -> asio::awaitable<void> { co_await server->serve(); }, asio::detached);

  Clients c;
  const std::string sub = R"({"type":"subscribe","channels":[{"lp":"okx","pairs":["BTC-USDT"]}]})";
  for (int i = 0; i < kClients; ++i) {
    auto s = std::make_unique<websocket::stream<beast::tcp_stream>>(c.io);
    beast::get_lowest_layer(*s).connect({asio::ip::make_address("127.0.0.1"), port});
    s->handshake("127.0.0.1", std::string("/live?token=") + kToken);
    s->write(asio::buffer(sub));
    c.ws.push_back(std::move(s));
  }
  for (auto& s : c.ws) asio::co_spawn(c.io, c.read_loop(*s), asio::detached);
  // The clients read on several threads so that their side is not what is measured.
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { c.io.run(); });
  while (bridge::live_client_count() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // subscriptions applied

  std::vector<double> ms;
  int expected = 0;
  for (auto _ : state) {
    expected += kClients;
    auto t0 = std::chrono::steady_clock::now();
    market::publish_market_message(market::MarketWsMessage{"okx", "ticker", "BTC-USDT", R"({"ask":2,"bid":1,"last":1.5})"});
    while (c.received.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  for (auto& s : c.ws) beast::get_lowest_layer(*s).close();
  c.io.stop();
  for (auto& r : readers) r.join();
  server->close();
  host->runtime().stop();
  app::set_credential_backend(nullptr);
}
// Rules as the soak writes them: nine on the ticker's asset, the rest spread over forty other pairs.
std::shared_ptr<const std::vector<watcher::Rule>> soak_rules(std::size_t n) {
  auto rules = std::make_shared<std::vector<watcher::Rule>>();
  for (std::size_t i = 0; i < n; ++i) {
    watcher::Rule r;
    r.id = util::format("rule_{}", i);
    r.type = "price_trigger";
    r.active = true;
    r.trigger = watcher::PriceTrigger{i < 9 ? "BTC-USDT" : util::format("C{}-USDT", i % 40), "price_above", 1e12,
                                      std::nullopt, std::nullopt};
    rules->push_back(std::move(r));
  }
  return rules;
}

void BM_LiveRuleUpdates(benchmark::State& state) {
  const bridge::LiveRules index(soak_rules(static_cast<std::size_t>(state.range(0))));
  double last = 64000;
  for (auto _ : state) {
    auto u = index.updates("BTC-USDT", last);
    benchmark::DoNotOptimize(u);
    last += 0.01;
  }
}
BENCHMARK(BM_LiveRuleUpdates)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// What a new rules list costs the stream once: its index.
void BM_LiveRulesIndex(benchmark::State& state) {
  const auto rules = soak_rules(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bridge::LiveRules index(rules);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_LiveRulesIndex)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LiveFanOut)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
