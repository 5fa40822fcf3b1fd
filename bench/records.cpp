#include <benchmark/benchmark.h>

#include "broker/records_json.h"

namespace {

using crest::broker::Order;
using crest::broker::OrderParams;

std::vector<Order> make_orders(std::size_t n) {
  std::vector<Order> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Order o;
    o.id = "ord-" + std::to_string(i);
    if (i % 2) o.order_id = "client-" + std::to_string(i);
    o.status = i % 3 ? "filled" : "open";
    o.side = i % 2 ? "buy" : "sell";
    o.currency_pair = "BTC-USDT";
    o.quantity = 0.001 * static_cast<double>(i + 1);
    o.price = 65000.5 + static_cast<double>(i);
    o.amount = o.quantity * o.price;
    o.fees = o.amount * 0.001;
    o.net_amount = o.amount - o.fees;
    o.created_at = "2024-01-02T03:04:05.678Z";
    if (i % 3) o.filled = o.quantity;
    o.platform = "okx";
    out.push_back(std::move(o));
  }
  return out;
}

void WriteOrders(benchmark::State& state) {
  auto orders = make_orders(10'000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = crest::json::to_compact(orders);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(WriteOrders)->Unit(benchmark::kMillisecond);

std::vector<std::string> make_params_texts(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(i % 2 ? R"({"side":"buy","currency_pair":"btcusd","quantity":0.25,"order_type":"limit","price":65000.5})"
                        : R"(["sell","ethusd",1.5])");
  return out;
}

void ReadOrderParamsText(benchmark::State& state) {
  auto texts = make_params_texts(10'000);
  for (auto _ : state)
    for (const auto& t : texts) benchmark::DoNotOptimize(crest::broker::read_order_params(std::string_view(t)));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(ReadOrderParamsText)->Unit(benchmark::kMillisecond);

// Command arguments arrive parsed.
void ReadOrderParamsValue(benchmark::State& state) {
  std::vector<crest::Json> values;
  for (const auto& t : make_params_texts(10'000)) values.push_back(crest::Json::parse(t));
  for (auto _ : state)
    for (const auto& v : values) benchmark::DoNotOptimize(crest::broker::read_order_params(v));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(ReadOrderParamsValue)->Unit(benchmark::kMillisecond);

}  // namespace
