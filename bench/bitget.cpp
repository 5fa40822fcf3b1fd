// Bitget reply readers and the private-request signer.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/bitget.h"
#include "util/format.h"

namespace {

using namespace crest;

std::string book_reply(int per_side) {
  std::string bids, asks;
  for (int i = 0; i < per_side; ++i) {
    if (i) {
      bids += ',';
      asks += ',';
    }
    bids += util::format(R"(["{}.{}0","{}.1250"])", 64000 - i, i % 10, 1 + i % 7);
    asks += util::format(R"(["{}.{}0","{}.5000"])", 64001 + i, i % 10, 2 + i % 5);
  }
  return R"({"code":"00000","msg":"success","requestTime":1700000000000,"data":{"asks":[)" + asks + R"(],"bids":[)" +
         bids + R"(],"ts":"1700000000000"}})";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"userId":"1","symbol":"BTCUSDT","orderId":"{}","clientOid":"c{}","priceAvg":"0","size":"0.5",)"
        R"("orderType":"limit","side":"buy","status":"live","basePrice":"0","baseVolume":"0.{}","quoteVolume":"0",)"
        R"("enterPointSource":"API","price":"6400{}","orderSource":"normal","cTime":"{}","uTime":"{}"}})",
        1100000000000 + i, i, i % 9, i % 10, 1700000000000LL + i, 1700000000500LL + i);
  }
  return R"({"code":"00000","msg":"success","requestTime":1700000000000,"data":[)" + items + "]}";
}

void BM_BitgetBook(benchmark::State& state) {
  // Levels a side (a full-depth reply has 400).
  const int levels = static_cast<int>(state.range(0));
  const std::string reply = book_reply(levels);
  const std::string symbol = "BTCUSDT";
  auto read = [&](std::string& body) { return broker::bitget_read_book(body, symbol); };
  bench::expect_shape(
      state, reply, read, [&](const auto& book) { return book.bids.size() + book.asks.size() == static_cast<std::size_t>(2 * levels); },
      "the reply does not read as its levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_BitgetBook)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_BitgetOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::bitget_read_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_BitgetOrders1000)->Unit(benchmark::kMicrosecond);

void BM_BitgetSignPlaceOrder(benchmark::State& state) {
  const broker::BitgetCredentials creds{"bg_api_key", "7d2b6c0f4e8a1d3c5b9e2f6a0c4d8e1b7f3a5c9d2e6b0f4a8c1d5e9b3f7a2c6d",
                                        "passphrase"};
  const std::string body = R"({"force":"gtc","orderType":"limit","price":"60000","side":"buy","size":"0.5","symbol":"BTCUSDT"})";
  std::int64_t now = 1700000000000;
  for (auto _ : state) {
    auto req = broker::bitget_request("https://api.bitget.com", "POST", "/api/v2/spot/trade/place-order", body, &creds,
                                      std::to_string(++now));
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_BitgetSignPlaceOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
