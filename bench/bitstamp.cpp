// Bitstamp reply readers and the signed request builder (nonce, timestamp and signature).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/bitstamp.h"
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
    bids += util::format(R"(["{}.{}0","{}.12500000"])", 64000 - i, i % 10, 1 + i % 7);
    asks += util::format(R"(["{}.{}0","{}.50000000"])", 64001 + i, i % 10, 2 + i % 5);
  }
  return R"({"timestamp":"1700000000","microtimestamp":"1700000000000000","bids":[)" + bids + R"(],"asks":[)" + asks + "]}";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"id":"{}","datetime":"2023-11-14 22:13:{}","type":"{}","price":"6400{}.00","amount":"0.{}0000000",)"
        R"("amount_at_create":"0.50000000","currency_pair":"BTC/USD","market":"BTC/USD","client_order_id":"web_{}"}})",
        1600000000 + i, 10 + i % 50, i % 2, i % 10, 1 + i % 9, i);
  }
  return "[" + items + "]";
}

void BM_BitstampBook400(benchmark::State& state) {
  const std::string reply = book_reply(200);
  const std::string symbol = "btcusd";
  auto read = [&](std::string& body) { return broker::bitstamp_read_book(body, symbol); };
  bench::expect_shape(
      state, reply, read, [](const auto& book) { return book.bids.size() + book.asks.size() == 400; },
      "the reply does not read as 400 levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_BitstampBook400)->Unit(benchmark::kMicrosecond);

void BM_BitstampOpenOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::bitstamp_read_open_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_BitstampOpenOrders1000)->Unit(benchmark::kMicrosecond);

void BM_BitstampSignOrder(benchmark::State& state) {
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  std::int64_t now = 1700000000000;
  for (auto _ : state) {
    std::string nonce = broker::bitstamp_nonce();
    auto req = broker::bitstamp_private_request("https://www.bitstamp.net", "www.bitstamp.net", "api-key", secret,
                                                "/api/v2/buy/btcusd/", "amount=0.5&price=60000", nonce,
                                                std::to_string(++now));
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_BitstampSignOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
