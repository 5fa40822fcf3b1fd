// OKX reply readers and the request signer.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "broker/okx.h"
#include "util/format.h"

namespace {

using namespace crest;

std::string book_reply(int levels) {
  std::string bids, asks;
  for (int i = 0; i < levels; ++i) {
    if (i) {
      bids += ',';
      asks += ',';
    }
    bids += util::format(R"(["{}.{}","{}.125","0","{}"])", 64000 - i, i % 10, 1 + i % 7, 1 + i % 3);
    asks += util::format(R"(["{}.{}","{}.5","0","{}"])", 64001 + i, i % 10, 2 + i % 5, 1 + i % 4);
  }
  return R"({"code":"0","msg":"","data":[{"asks":[)" + asks + R"(],"bids":[)" + bids + R"(],"ts":"1700000000000"}]})";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    // Braces are doubled: the formatter reads a single one as a placeholder.
    items += util::format(
        R"({{"accFillSz":"0.{}","avgPx":"6400{}.5","cTime":"17000000{}000","clOrdId":"","fee":"-0.0{}","instId":"BTC-USDT",)"
        R"("ordId":"6{}1234567","ordType":"limit","px":"64000.{}","side":"buy","state":"partially_filled","sz":"1.5",)"
        R"("tdMode":"cash","uTime":"1700000000000"}})",
        i % 9 + 1, i % 10, 10000 + i, i % 9 + 1, 100000 + i, i % 10);
  }
  return R"({"code":"0","msg":"","data":[)" + items + "]}";
}

void BM_OkxBook(benchmark::State& state) {
  // Levels a side (a full-depth reply has 400).
  const int levels = static_cast<int>(state.range(0));
  const std::string reply = book_reply(levels);
  const std::string id = "BTC-USDT";
  bench::time_reader(state, reply, [&](std::string& body) { return broker::okx_read_book(body, id); });
}
BENCHMARK(BM_OkxBook)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_OkxOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  bench::time_reader(state, reply, [&](std::string& body) { return broker::okx_read_orders(body); });
}
BENCHMARK(BM_OkxOrders1000)->Unit(benchmark::kMicrosecond);

void BM_OkxSignPrivateRequest(benchmark::State& state) {
  broker::OkxCredentials creds{"a1b2c3d4-e5f6-7a8b-9c0d-e1f2a3b4c5d6", "0123456789ABCDEF0123456789ABCDEF", "passphrase"};
  const std::string body =
      R"({"instId":"BTC-USDT","ordType":"limit","px":"64000.5","side":"buy","sz":"0.01","tdMode":"cash"})";
  for (auto _ : state) {
    auto req = broker::okx_request("https://www.okx.com", "POST", "/api/v5/trade/order", body, false, &creds,
                                   broker::okx_timestamp(1'700'000'000'000));
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_OkxSignPrivateRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
