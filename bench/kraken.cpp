// Kraken reply readers and the private-request signer.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "broker/kraken.h"

namespace {

using namespace crest;
using bench::fill;

std::string depth_reply(int levels) {
  std::string bids, asks;
  for (int i = 0; i < levels; ++i) {
    if (i) {
      bids += ',';
      asks += ',';
    }
    bids += fill(R"(["%.%0000","%.12500000",%])", {64000 - i, i % 10, 1 + i % 7, 1700000000 + i});
    asks += fill(R"(["%.%0000","%.50000000",%])", {64001 + i, i % 10, 2 + i % 5, 1700000000 + i});
  }
  return R"({"error":[],"result":{"XXBTZUSD":{"asks":[)" + asks + R"(],"bids":[)" + bids + "]}}}";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += fill(
        R"("O%-ABCDE-FGHIJK":{"refid":null,"userref":0,"status":"closed","opentm":1700000%.1234,"closetm":1700000100.5,)"
        R"("starttm":0,"expiretm":0,"descr":{"pair":"XBTUSD","type":"buy","ordertype":"limit","price":"6400%.0",)"
        R"("price2":"0","leverage":"none","order":"buy 0.5 XBTUSD @ limit 64000.0","close":""},"vol":"0.50000000",)"
        R"("vol_exec":"0.%0000000","cost":"3200%.00000","fee":"5.1%000","price":"6400%.0","misc":"","oflags":"fciq"})",
        {100000 + i, 100 + i % 900, i % 10, i % 9 + 1, i % 10, i % 9, i % 10});
  }
  return R"({"error":[],"result":{"closed":{)" + items + R"(},"count":)" + std::to_string(count) + "}}";
}

void BM_KrakenDepth(benchmark::State& state) {
  // Levels a side (a full-depth reply has 400).
  const int levels = static_cast<int>(state.range(0));
  const std::string reply = depth_reply(levels);
  const std::string pair = "XBTUSD";
  bench::time_reader(state, reply, [&](std::string& body) { return broker::kraken_read_depth(body, pair); });
}
BENCHMARK(BM_KrakenDepth)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_KrakenOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  bench::time_reader(state, reply, [&](std::string& body) { return broker::kraken_read_orders(body, "closed", std::string_view("closed")); });
}
BENCHMARK(BM_KrakenOrders1000)->Unit(benchmark::kMicrosecond);

void BM_KrakenSignPrivateRequest(benchmark::State& state) {
  const std::string secret =
      "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
  const Json params = {{"ordertype", "limit"}, {"pair", "XBTUSD"}, {"price", "37500"}, {"type", "buy"}, {"volume", "1.25"}};
  std::uint64_t nonce = 1616492376594;
  for (auto _ : state) {
    auto req = broker::kraken_private_request("https://api.kraken.com", "api-key", secret, "AddOrder", params, ++nonce);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_KrakenSignPrivateRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
