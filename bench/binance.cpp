// Binance reply readers and the signed-query builder.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/binance.h"
#include "util/format.h"

namespace {

using namespace crest;

std::string depth_reply(int per_side) {
  std::string bids, asks;
  for (int i = 0; i < per_side; ++i) {
    if (i) {
      bids += ',';
      asks += ',';
    }
    bids += util::format(R"(["{}.{}0000000","{}.12500000"])", 64000 - i, i % 10, 1 + i % 7);
    asks += util::format(R"(["{}.{}0000000","{}.50000000"])", 64001 + i, i % 10, 2 + i % 5);
  }
  return R"({"lastUpdateId":1027024,"bids":[)" + bids + R"(],"asks":[)" + asks + "]}";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"symbol":"BTCUSDT","orderId":{},"orderListId":-1,"clientOrderId":"web_{}","price":"6400{}.00000000",)"
        R"("origQty":"0.50000000","executedQty":"0.{}0000000","cummulativeQuoteQty":"0.00000000","status":"NEW",)"
        R"("timeInForce":"GTC","type":"LIMIT","side":"BUY","stopPrice":"0.00000000","icebergQty":"0.00000000",)"
        R"("time":{},"updateTime":{},"isWorking":true,"origQuoteOrderQty":"0.00000000"}})",
        28457 + i, i, i % 10, i % 9, 1700000000000LL + i, 1700000000500LL + i);
  }
  return "[" + items + "]";
}

void BM_BinanceDepth(benchmark::State& state) {
  // Levels a side (a full-depth reply has 400).
  const int levels = static_cast<int>(state.range(0));
  const std::string reply = depth_reply(levels);
  const std::string symbol = "BTCUSDT";
  auto read = [&](std::string& body) { return broker::binance_read_book(body, symbol); };
  bench::expect_shape(
      state, reply, read, [&](const auto& book) { return book.bids.size() + book.asks.size() == static_cast<std::size_t>(2 * levels); },
      "the reply does not read as its levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_BinanceDepth)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_BinanceOpenOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::binance_read_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_BinanceOpenOrders1000)->Unit(benchmark::kMicrosecond);

void BM_BinanceSignOrder(benchmark::State& state) {
  const broker::BinanceParams params = {{"symbol", "BTCUSDT"}, {"side", "BUY"},         {"type", "LIMIT"},
                                        {"quantity", "0.5"},   {"timeInForce", "GTC"}, {"price", "60000"}};
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  std::int64_t now = 1700000000000;
  for (auto _ : state) {
    auto req = broker::binance_signed_request("https://api.binance.com", "POST", "/api/v3/order", "api-key",
                                              broker::binance_sign(secret, params, ++now));
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_BinanceSignOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
