// HTTPS round trip on loopback: a kept-alive connection against a fresh connection (and TLS handshake) each time.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/runtime.h"
#include "net/http_client.h"
#include "support/http_server.h"
#include "support/test_ca.h"

using namespace crest;

static void round_trips(benchmark::State& state, std::size_t pool) {
  test::HttpServer srv({.tls = true});
  srv.on("GET", "/ping", test::Reply::json(200, R"({"pong":true})"));
  auto client = net::HttpClient::create({.pool_idle_per_host = pool, .extra_ca_pem = test::TestCa::get().ca_pem()});
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  // One long-lived runtime, so kept connections survive from one iteration to the next.
  app::Runtime rt(1);
  const std::string url = srv.url("/ping");
  for (auto _ : state) {
    auto res = boost::asio::co_spawn(rt.executor(), (*client)->send({.url = url}), boost::asio::use_future).get();
    if (!res) {
      state.SkipWithError(res.error().cause.c_str());
      break;
    }
    benchmark::DoNotOptimize(res->body);
  }
  state.counters["connections"] = static_cast<double>(srv.connections());
  client->reset();
}

static void BM_HttpsKeepAlive(benchmark::State& state) { round_trips(state, 8); }
static void BM_HttpsFreshConnection(benchmark::State& state) { round_trips(state, 0); }
BENCHMARK(BM_HttpsKeepAlive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsFreshConnection)->Unit(benchmark::kMicrosecond);
