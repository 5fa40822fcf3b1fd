// get_prices over 20 pairs against a loopback venue that answers each ticker after a fixed delay, beside one
// get_price round trip: the fan-out of three should make the 20 pairs cost about ceil(20/3) = 7 round trips.
// And the perpetual return over 1,000 positions.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/credentials.h"
#include "app/headless_host.h"
#include "net/http_client.h"
#include "support/command_call.h"
#include "support/fake_credentials.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "trading/perp_roi.h"

using namespace crest;

namespace {

constexpr auto kVenueDelay = std::chrono::milliseconds(20);

struct LoopbackVenue {
  LoopbackVenue() {
    server.on("GET", "/api/v5/market/ticker", [](const test::Request&) {
      return test::Reply::json(200, R"({"code":"0","data":[{"askPx":"101","bidPx":"100","last":"100.5"}]})")
          .after(kVenueDelay);
    });
    net::Endpoints e;
    e.urls["okx"] = server.base_url();
    e.extra_ca_pem = test::TestCa::get().ca_pem();
    app = std::make_shared<app::HeadlessHost>(dir.path(), 4, std::move(e));
    for (const char* name : {"okx_api_key", "okx_secret_key", "okx_passphrase"}) (void)app::keychain_set(name, "x");
  }
  test::ScopedFakeCredentials creds;
  test::TempDir dir;
  test::HttpServer server{{.tls = true}};
  app::AppHandle app;
};

std::string pairs_arg(int n) {
  std::string out = R"({"platform":"okx","pairs":[)";
  for (int i = 0; i < n; ++i) out += (i ? ",\"P" : "\"P") + std::to_string(i) + "-USDT\"";
  return out + "]}";
}

double seconds_of(const std::function<void()>& f, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

static void BM_GetPrices20Pairs(benchmark::State& state) {
  LoopbackVenue venue;
  const std::string args = pairs_arg(20);
  for (auto _ : state) {
    auto r = test::call_command(venue.app, "get_prices", args);
    if (!r || r->find("P19-USDT") == std::string::npos) {
      state.SkipWithError(r ? "a pair is missing" : r.error().c_str());
      break;
    }
  }
  // One round trip: a ticker request over a kept connection (the venue's delay plus loopback transport).
  auto client = net::HttpClient::create({.extra_ca_pem = test::TestCa::get().ca_pem()});
  net::HttpRequest ping;
  ping.url = venue.server.url("/api/v5/market/ticker?instId=BTC-USDT");
  auto send = [&] { (void)boost::asio::co_spawn(venue.app->executor(), (*client)->send(ping), boost::asio::use_future).get(); };
  send();
  double warm = seconds_of(send, 20);
  // A whole get_price command: adapter built, fresh connection and TLS handshake, one request.
  double command = seconds_of([&] { (void)test::call_command(venue.app, "get_price", R"({"platform":"okx","pair":"BTC-USDT"})"); }, 20);
  double twenty = seconds_of([&] { (void)test::call_command(venue.app, "get_prices", args); }, 10);
  // Where a fresh adapter's time goes: making its HTTP client (TLS context, trust store), then its first request.
  double create = seconds_of([&] { (void)net::HttpClient::create({.extra_ca_pem = test::TestCa::get().ca_pem()}); }, 20);
  double first = seconds_of([&] {
    auto c = net::HttpClient::create({.extra_ca_pem = test::TestCa::get().ca_pem()});
    (void)boost::asio::co_spawn(venue.app->executor(), (*c)->send(ping), boost::asio::use_future).get();
  }, 20) - create;
  state.counters["client_create_ms"] = create * 1e3;
  state.counters["first_request_ms"] = first * 1e3;
  state.counters["round_trip_ms"] = warm * 1e3;
  state.counters["get_price_ms"] = command * 1e3;
  state.counters["get_prices_ms"] = twenty * 1e3;
  state.counters["vs_7_round_trips"] = twenty / (7 * warm);  // target: at most 1.10
  // The same without the one-off client creation of the adapter build.
  state.counters["fan_out_vs_7_round_trips"] = (twenty - create) / (7 * warm);
}
BENCHMARK(BM_GetPrices20Pairs)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

static void BM_ComputePerpRoi1000(benchmark::State& state) {
  std::vector<broker::Position> positions(1000);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    positions[i].pair = "BTC-USDT-SWAP";
    positions[i].platform = "okx";
    positions[i].pnl_usd = static_cast<double>(i % 7) - 3;
    positions[i].margin_usd = 100 + static_cast<double>(i);
  }
  for (auto _ : state) {
    auto r = trading::compute_perp_roi(positions);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ComputePerpRoi1000)->Unit(benchmark::kMicrosecond);
