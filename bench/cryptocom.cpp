// Crypto.com reply readers and the signed request builder.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/cryptocom.h"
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
    bids += util::format(R"(["{}.{}","{}.12500","{}"])", 64000 - i, i % 10, 1 + i % 7, 1 + i % 3);
    asks += util::format(R"(["{}.{}","{}.50000","{}"])", 64001 + i, i % 10, 2 + i % 5, 1 + i % 4);
  }
  return R"({"id":-1,"method":"public/get-book","code":0,"result":{"depth":)" + std::to_string(per_side) +
         R"(,"data":[{"asks":[)" + asks + R"(],"bids":[)" + bids + R"(],"t":1700000000000}],"instrument_name":"BTC_USDT"}})";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"account_id":"52e7c00f-1324-5a6z-bfgt-de445bde21a5","order_id":"{}","client_oid":"web_{}",)"
        R"("order_type":"LIMIT","time_in_force":"GOOD_TILL_CANCEL","side":"BUY","exec_inst":[],"quantity":"0.5000",)"
        R"("limit_price":"6400{}.00","order_value":"32000.00","maker_fee_rate":"0.000400","taker_fee_rate":"0.000400",)"
        R"("avg_price":"0.0","cumulative_quantity":"0.{}000","cumulative_value":"0.00","cumulative_fee":"0.00",)"
        R"("status":"ACTIVE","update_user_id":"fd797356-55db-48c2-a44d-e2a5cd1b5a9e","order_date":"2023-11-14",)"
        R"("instrument_name":"BTC_USDT","fee_instrument_name":"USDT","create_time":{},"create_time_ns":"{}000000",)"
        R"("update_time":{},"price":"6400{}.00"}})",
        5755600000000000000LL + i, i, i % 10, i % 9, 1700000000000LL + i, 1700000000000LL + i, 1700000000500LL + i, i % 10);
  }
  return R"({"id":1,"method":"private/get-open-orders","code":0,"result":{"data":[)" + items + "]}}";
}

void BM_CryptocomBook400(benchmark::State& state) {
  const std::string reply = book_reply(200);
  const std::string instrument = "BTC_USDT";
  auto read = [&](std::string& body) { return broker::cryptocom_read_book(body, instrument); };
  bench::expect_shape(
      state, reply, read, [](const auto& book) { return book.bids.size() + book.asks.size() == 400; },
      "the reply does not read as 400 levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_CryptocomBook400)->Unit(benchmark::kMicrosecond);

void BM_CryptocomOpenOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::cryptocom_read_orders(body, std::nullopt); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_CryptocomOpenOrders1000)->Unit(benchmark::kMicrosecond);

void BM_CryptocomSignOrder(benchmark::State& state) {
  const Json params = {{"instrument_name", "BTC_USDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                       {"quantity", "0.5"},             {"price", "60000"}};
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  std::uint64_t id = 0;
  std::int64_t now = 1700000000000;
  for (auto _ : state) {
    auto req = broker::cryptocom_private_request("https://api.crypto.com/exchange/v1", "api-key", secret,
                                                 "private/create-order", params, ++id, ++now);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_CryptocomSignOrder)->Unit(benchmark::kMicrosecond);

}  // namespace
