// Kalshi reply readers (YES/NO book, orders) and the RSA-PSS request signature.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "broker/kalshi.h"
#include "util/format.h"

namespace {

using namespace crest;

std::string book_reply(int per_side) {
  std::string yes, no;
  for (int i = 0; i < per_side; ++i) {
    if (i) {
      yes += ',';
      no += ',';
    }
    yes += util::format("[{},{}]", 1 + i % 49, 10 + i % 300);
    no += util::format("[{},{}]", 50 + i % 49, 20 + i % 250);
  }
  return R"({"orderbook":{"yes":[)" + yes + R"(],"no":[)" + no + "]}}";
}

std::string orders_reply(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i) items += ',';
    items += util::format(
        R"({{"order_id":"ee5b2b31-0bd1-4c5c-9f1c-{:012}","user_id":"u-1","client_order_id":"zorve-1700000000000-{}",)"
        R"("ticker":"KXFEDDECISION-25JUN-H0","status":"resting","action":"buy","side":"yes","type":"limit",)"
        R"("yes_price":{},"no_price":{},"count":{},"initial_count":{},"remaining_count":{},"taker_fill_count":0,)"
        R"("maker_fill_count":{},"fill_count":0,"created_time":"2025-01-01T00:00:00.000000Z","expiration_time":null,)"
        R"("last_update_time":"2025-01-01T00:00:00.000000Z","self_trade_prevention_type":"taker_at_cross"}})",
        i, i, 1 + i % 99, 99 - i % 99, 1 + i % 20, 1 + i % 20, 1 + i % 20, i % 3);
  }
  return R"({"orders":[)" + items + R"(],"cursor":""})";
}

void BM_KalshiBook400(benchmark::State& state) {
  const std::string reply = book_reply(200);
  const std::string pair = "KXFEDDECISION-25JUN-H0";
  auto read = [&](std::string& body) { return broker::kalshi_read_book(body, pair); };
  bench::expect_shape(
      state, reply, read, [](const auto& book) { return book.bids.size() + book.asks.size() == 400; },
      "the reply does not read as 400 levels");
  bench::time_reader(state, reply, read);
}
BENCHMARK(BM_KalshiBook400)->Unit(benchmark::kMicrosecond);

void BM_KalshiOrders1000(benchmark::State& state) {
  const std::string reply = orders_reply(1000);
  auto read = [&](std::string& body) { return broker::kalshi_read_orders(body); };
  bench::time_orders_1000(state, reply, read);
}
BENCHMARK(BM_KalshiOrders1000)->Unit(benchmark::kMicrosecond);

// One signed request as sent; compare with `openssl speed rsa2048` (sign/s) on the same machine.
void BM_KalshiSignRequest2048(benchmark::State& state) {
  auto key = crypto::PrivateKey::generate(crypto::KeyKind::rsa, 2048);
  if (!key) {
    state.SkipWithError("no key");
    return;
  }
  const broker::KalshiSigner signer{"a952bcbe-ec3b-4b5b-b8f9-11dae589608c", *key};
  std::int64_t now = 1700000000000;
  for (auto _ : state) {
    auto req = broker::kalshi_http_request("https://api.elections.kalshi.com/trade-api/v2", "POST", "/portfolio/orders",
                                           R"({"action":"buy","count":1})", &signer, ++now);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_KalshiSignRequest2048)->Unit(benchmark::kMicrosecond);

}  // namespace
