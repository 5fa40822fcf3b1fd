// Coinbase reply readers and the per-request JWT.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "broker/coinbase.h"

namespace {

using namespace crest;
using bench::fill;

std::string book_reply(int levels) {
  std::string bids, asks;
  for (int i = 0; i < levels; ++i) {
    if (i) {
      bids += ',';
      asks += ',';
    }
    bids += fill(R"({"price":"%.%","size":"%.125"})", {64000 - i, i % 100, 1 + i % 7});
    asks += fill(R"({"price":"%.%","size":"%.5"})", {64001 + i, i % 100, 2 + i % 5});
  }
  return R"({"pricebook":{"product_id":"BTC-USD","bids":[)" + bids + R"(],"asks":[)" + asks +
         R"(],"time":"2024-05-01T08:30:00.123456Z"},"last":"64000.5","mid_market":"64000.75","spread_bps":"0.5"})";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += fill(
        R"({"order_id":"0000-%-1111","product_id":"BTC-USD","user_id":"u","order_configuration":{"limit_limit_gtc":)"
        R"({"base_size":"0.5","limit_price":"6400%.5","post_only":false}},"side":"BUY","client_order_id":"c%",)"
        R"("status":"FILLED","time_in_force":"GOOD_UNTIL_CANCELLED","created_time":"2024-05-01T08:30:%.123Z",)"
        R"("completion_percentage":"100","filled_size":"0.%","average_filled_price":"6400%","fee":"",)"
        R"("number_of_fills":"2","filled_value":"3200%","pending_cancel":false,"size_in_quote":false,)"
        R"("total_fees":"-1.2%","size_inclusive_of_fees":false,"total_value_after_fees":"31998","order_type":"LIMIT"})",
        {100000 + i, i % 10, i, 10 + i % 50, i % 9 + 1, i % 10, i % 10, i % 9});
  }
  return R"({"orders":[)" + items + R"(],"sequence":"0","has_next":false,"cursor":""})";
}

void BM_CoinbaseBook(benchmark::State& state) {
  // Levels a side (a full-depth reply has 400).
  const int levels = static_cast<int>(state.range(0));
  const std::string reply = book_reply(levels);
  const std::string id = "BTC-USD";
  bench::time_reader(state, reply, [&](std::string& body) { return broker::coinbase_read_book(body, id); });
}
BENCHMARK(BM_CoinbaseBook)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_CoinbaseOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  bench::time_reader(state, reply, [&](std::string& body) { return broker::coinbase_read_orders(body); });
}
BENCHMARK(BM_CoinbaseOrders1000)->Unit(benchmark::kMicrosecond);

void sign(benchmark::State& state, crypto::KeyKind kind) {
  auto key = crypto::PrivateKey::generate(kind);
  if (!key) {
    state.SkipWithError("no key");
    return;
  }
  broker::CoinbaseAuth auth{*key, "organizations/o/apiKeys/k", {}};
  for (auto _ : state) {
    auto token = broker::coinbase_jwt(auth, "POST", "api.coinbase.com", "/api/v3/brokerage/orders");
    benchmark::DoNotOptimize(token);
  }
}

void BM_CoinbaseJwtEs256(benchmark::State& state) { sign(state, crypto::KeyKind::ec_p256); }
BENCHMARK(BM_CoinbaseJwtEs256)->Unit(benchmark::kMicrosecond);

void BM_CoinbaseJwtEd25519(benchmark::State& state) { sign(state, crypto::KeyKind::ed25519); }
BENCHMARK(BM_CoinbaseJwtEd25519)->Unit(benchmark::kMicrosecond);

}  // namespace
