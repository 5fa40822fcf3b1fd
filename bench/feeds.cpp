// Market feed message handlers on frames of the venues' shapes, and the bridge broadcast.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "app/redact.h"
#include "bench_support.h"
#include "market/state.h"
#include "util/format.h"
#include "ws/coinbase.h"
#include "ws/cryptocom.h"
#include "ws/kraken.h"
#include "ws/okx.h"
#include "ws/sfox.h"

namespace {

using namespace crest;

// A host whose emit only takes the payload, so the figures are the feed's own work.
class NullHost final : public app::Host {
 public:
  Result<std::filesystem::path> data_dir() const override { return fail("none"); }
  Status emit(std::string_view, std::string payload) override {
    bytes_ += payload.size();
    return {};
  }
  boost::asio::any_io_executor executor() override { return ctx_.get_executor(); }
  const net::Endpoints& endpoints() const override { return endpoints_; }
  std::size_t bytes_ = 0;

 private:
  boost::asio::io_context ctx_;
  net::Endpoints endpoints_;
};

const std::string kOkxTicker =
    R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instType":"SPOT","instId":"BTC-USDT","last":"64123.4","lastSz":"0.0012","askPx":"64123.5","askSz":"1.2","bidPx":"64123.4","bidSz":"0.8","open24h":"63000.1","high24h":"64500","low24h":"62800.2","sodUtc0":"63500","sodUtc8":"63600","volCcy24h":"123456789.12","vol24h":"1923.45","ts":"1700000000000"}]})";

std::string okx_books5() {
  std::string bids, asks;
  for (int i = 0; i < 5; ++i) {
    bids += util::format(R"({}["{}.{}","{}.125","0","{}"])", i ? "," : "", 64000 - i, i, 1 + i, 2 + i);
    asks += util::format(R"({}["{}.{}","{}.5","0","{}"])", i ? "," : "", 64001 + i, i, 2 + i, 1 + i);
  }
  return R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[)" + asks + R"(],"bids":[)" + bids +
         R"(],"instId":"BTC-USDT","ts":"1700000000000","seqId":123456}]})";
}

template <class F>
void time_frames(benchmark::State& state, std::string frame, F&& handle) {
  NullHost host;
  for (auto _ : state) handle(host, frame);
  if (host.bytes_ == 0) state.SkipWithError("the handler emitted nothing");
  state.SetItemsProcessed(state.iterations());
}

void BM_OkxTicker(benchmark::State& state) {
  time_frames(state, kOkxTicker, [](app::Host& h, std::string& f) { ws::handle_okx_message(h, f); });
}
BENCHMARK(BM_OkxTicker);

void BM_OkxBooks5(benchmark::State& state) {
  time_frames(state, okx_books5(), [](app::Host& h, std::string& f) { ws::handle_okx_message(h, f); });
}
BENCHMARK(BM_OkxBooks5);

void BM_KrakenBookUpdate(benchmark::State& state) {
  NullHost host;
  auto app = std::shared_ptr<app::Host>(&host, [](app::Host*) {});
  ws::kraken_registry().subscribe(app, {"BTCUSD"});  // the task never runs: this io_context is not run
  auto session = ws::kraken_session();
  ws::Outbox out;
  std::string bids, asks;
  for (int i = 0; i < 25; ++i) {
    bids += util::format(R"({}{{"price":{}.{},"qty":{}.5}})", i ? "," : "", 64000 - i, i, 1 + i % 5);
    asks += util::format(R"({}{{"price":{}.{},"qty":{}.25}})", i ? "," : "", 64001 + i, i, 1 + i % 3);
  }
  std::string snap = R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[)" + bids +
                     R"(],"asks":[)" + asks + R"(],"checksum":1}]})";
  session->on_text(host, snap, out);
  // One level changes its quantity and one is removed and put back, as Kraken's updates do.
  std::string updates[2] = {
      R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":63990.0,"qty":0},{"price":63999.1,"qty":2.5}],"asks":[],"checksum":2,"timestamp":"2023-10-06T17:35:55.440295Z"}]})",
      R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":63990.0,"qty":1.5},{"price":63999.1,"qty":1.5}],"asks":[],"checksum":3,"timestamp":"2023-10-06T17:35:55.440295Z"}]})"};
  std::size_t i = 0;
  for (auto _ : state) session->on_text(host, updates[i++ & 1], out);
  if (host.bytes_ == 0) state.SkipWithError("the handler emitted nothing");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KrakenBookUpdate);

void BM_CoinbaseLevel2Update(benchmark::State& state) {
  NullHost host;
  auto session = ws::coinbase_session();
  ws::Outbox out;
  int levels = static_cast<int>(state.range(0));
  std::string bids, asks;
  for (int i = 0; i < levels; ++i) {
    bids += util::format(R"({}["{}.{:02}","{}.5"])", i ? "," : "", 60000 - i / 100, i % 100, 1 + i % 7);
    asks += util::format(R"({}["{}.{:02}","{}.25"])", i ? "," : "", 60001 + i / 100, i % 100, 1 + i % 5);
  }
  std::string snap = R"({"type":"snapshot","product_id":"BTC-USD","bids":[)" + bids + R"(],"asks":[)" + asks + "]}";
  session->on_text(host, snap, out);
  std::string updates[2] = {
      R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","59990.50","0"]],"time":"2023-01-01T00:00:00.000000Z"})",
      R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","59990.50","1.25"]],"time":"2023-01-01T00:00:00.000000Z"})"};
  std::size_t i = 0;
  for (auto _ : state) session->on_text(host, updates[i++ & 1], out);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(util::format("{} levels a side", levels));
}
BENCHMARK(BM_CoinbaseLevel2Update)->Arg(1000)->Arg(5000)->Arg(20000);

void BM_CryptocomBook(benchmark::State& state) {
  std::string bids, asks;
  for (int i = 0; i < 10; ++i) {
    bids += util::format(R"({}["{}.{}","{}.25","{}"])", i ? "," : "", 64000 - i, i, 1 + i, 1 + i % 3);
    asks += util::format(R"({}["{}.{}","{}.5","{}"])", i ? "," : "", 64001 + i, i, 2 + i, 1 + i % 2);
  }
  std::string frame = R"({"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":"BTC_USDT","subscription":"book.BTC_USDT.10","channel":"book","depth":10,"data":[{"bids":[)" +
                      bids + R"(],"asks":[)" + asks + R"(],"t":1700000000000,"tt":1700000000000,"u":123456}]}})";
  time_frames(state, frame, [](app::Host& h, std::string& f) { ws::handle_cryptocom_message(h, f); });
}
BENCHMARK(BM_CryptocomBook);

// The authenticated feed's ticker, passed on as sFOX sends it, with the account's key known to the redactor.
void BM_SfoxTicker(benchmark::State& state) {
  app::remember_secret("bench-sfox-key-3f9c2a71d4e8");
  const std::string frame =
      R"({"recipient":"ticker.sfox.btcusd","sequence":123456,"timestamp":1700000000000000000,"payload":{"amount":1923.45,"ask":64123.5,"bid":64123.4,"exchange":"sfox","high":64500,"last":64123.4,"low":62800.2,"open":63000.1,"pair":"btcusd","route":"Smart","source":"ticker-info","timestamp":"2023-11-14T22:13:20.000Z","volume":1923.45,"vwap":63800.12}})";
  time_frames(state, frame, [](app::Host& h, std::string& f) { ws::handle_sfox_message(h, "sfox_prod", f); });
}
BENCHMARK(BM_SfoxTicker);

// One message to 1,000 live receivers: the send and every receiver taking it.
void BM_BroadcastTo1000(benchmark::State& state) {
  auto ring = std::make_shared<market::MarketBroadcast>(market::kBroadcastCapacity);
  std::vector<market::MarketBroadcast::Receiver> receivers;
  receivers.reserve(1000);
  for (int i = 0; i < 1000; ++i) receivers.push_back(ring->subscribe());
  market::MarketWsMessage m{"okx", "ticker", "BTC-USDT",
                        R"({"ask":64123.5,"bid":64123.4,"high":64500.0,"last":64123.4,"low":62800.2,"volume":1923.45})"};
  for (auto _ : state) {
    ring->send(m);
    for (auto& r : receivers) benchmark::DoNotOptimize(r.try_recv());
  }
}
BENCHMARK(BM_BroadcastTo1000);

}  // namespace
