// Bitfinex reply readers and the authenticated request builder.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/bitfinex.h"
#include "util/format.h"

namespace {

using namespace crest;

std::string book_reply(int per_side) {
  std::string rows;
  for (int i = 0; i < per_side; ++i) {
    if (i) rows += ',';
    rows += util::format("[{}.{},{},{}.125],[{}.{},{},-{}.5]", 64000 - i, i % 10, 1 + i % 3, 1 + i % 7, 64001 + i,
                         i % 10, 1 + i % 4, 2 + i % 5);
  }
  return "[" + rows + "]";
}

std::string orders_reply(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    if (i) rows += ',';
    rows += util::format(
        R"([{},null,{},"tBTCUSD",{},{},-0.{},-0.5,"EXCHANGE LIMIT",null,null,null,0,"ACTIVE",null,null,6400{},0,0,0,)"
        R"(null,null,null,0,0,null,null,null,"API>BFX",null,null,{{}}])",
        120000000000LL + i, 1700000000000000LL + i, 1700000000000LL + i, 1700000000500LL + i, i % 5, i % 10);
  }
  return "[" + rows + "]";
}

void BM_BitfinexBook400(benchmark::State& state) {
  const std::string reply = book_reply(200);
  const std::string symbol = "tBTCUSD";
  auto read = [&](std::string& body) { return broker::bitfinex_read_book(body, symbol); };
  bench::expect_shape(
      state, reply, read, [](const auto& book) { return book.bids.size() + book.asks.size() == 400; },
      "the reply does not read as 400 levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_BitfinexBook400)->Unit(benchmark::kMicrosecond);

void BM_BitfinexOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::bitfinex_read_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_BitfinexOrders1000)->Unit(benchmark::kMicrosecond);

void BM_BitfinexSignOrder(benchmark::State& state) {
  const std::string body = R"({"amount":"0.5","price":"60000","symbol":"tBTCUSD","type":"EXCHANGE LIMIT"})";
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  std::uint64_t nonce = 1700000000000;
  for (auto _ : state) {
    auto req = broker::bitfinex_private_request("https://api.bitfinex.com", "api-key", secret,
                                                "v2/auth/w/order/submit", body, ++nonce);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_BitfinexSignOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
