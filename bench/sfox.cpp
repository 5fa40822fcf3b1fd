// sFOX reply readers (book and open orders) and building one request with its bearer key.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/sfox.h"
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
    bids += util::format(R"([{}.{},{}.125,"market{}"])", 64000 - i, i % 10, 1 + i % 7, i % 4);
    asks += util::format(R"([{}.{},{}.5,"market{}"])", 64001 + i, i % 10, 2 + i % 5, i % 4);
  }
  return R"({"pair":"btcusd","currency":"usd","bids":[)" + bids + R"(],"asks":[)" + asks +
         R"(],"market_making":{"bids":[],"asks":[]},"timestamps":{},"lastupdated":"2024-01-01T00:00:00.000Z"})";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"id":{},"side_id":500,"action":"Buy","algorithm_id":200,"algorithm":"Limit","type":"Limit","pair":"btcusd",)"
        R"("quantity":0.5,"price":6400{}.5,"amount":0,"net_market_amount":0,"filled":0.{},"vwap":0,"filled_amount":0,)"
        R"("fees":0,"net_proceeds":0,"status":"Started","status_code":100,"routing_option":"BestPrice",)"
        R"("routing_type":"NetPrice","time_in_force":"GTC","expires":null,"dateupdated":"2024-01-01T00:00:0{}.000Z",)"
        R"("date_added":"2024-01-01T00:00:00.000Z","client_order_id":"c{}","user_tx_id":"","o_action":"Buy"}})",
        700000 + i, i % 10, i % 9, i % 10, i);
  }
  return "[" + items + "]";
}

void BM_SfoxBook400(benchmark::State& state) {
  const std::string reply = book_reply(200);
  const std::string pair = "btcusd";
  auto read = [&](std::string& body) { return broker::sfox_read_book(body, pair); };
  // The reader keeps 10 levels a side but sums all 400.
  bench::expect_shape(
      state, reply, read, [](const auto& book) { return book.bids.size() == 10 && book.total_bid_qty == "819.000000"; },
      "the reply does not read as 400 levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_SfoxBook400)->Unit(benchmark::kMicrosecond);

void BM_SfoxOpenOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::sfox_read_open_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_SfoxOpenOrders1000)->Unit(benchmark::kMicrosecond);

// sFOX signs nothing: a private request is its body and the bearer header the client adds.
void BM_SfoxOrderRequest(benchmark::State& state) {
  const broker::OrderParams params{.side = "buy", .currency_pair = "BTC-USD", .quantity = 0.5, .order_type = "limit",
                                   .price = 60000};
  for (auto _ : state) {
    auto order = broker::sfox_order(params, std::nullopt);
    std::string body = std::move(order->body);
    std::string authorization = "Bearer 3b2c1c5e2f0a4f5c9f0e1d2c3b4a59687766554433221100ffeeddccbbaa9988";
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(authorization);
  }
}
BENCHMARK(BM_SfoxOrderRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
