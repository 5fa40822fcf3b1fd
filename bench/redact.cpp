// The redactor on what it sees most: command replies of venue data with no secret in them, and the market
// events it lets through.
#include <benchmark/benchmark.h>

#include <string>

#include "app/redact.h"
#include "support/fake_credentials.h"
#include "util/format.h"

namespace {

using namespace crest;

// A balances-and-orders reply of about `bytes`, with JSON escapes and percent signs here and there.
std::string reply(std::size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i)
    out += util::format(R"({}{{"id":"ord-{}","pair":"BTC-USDT","side":"buy","qty":{:.8},"note":"fill 100% at \/{}"}})",
                        i ? "," : "", 1000000 + i, 0.00012345 * i, 64000 + i % 1000);
  return out + "]";
}

// Twenty stored secrets of the venues' shapes, the credential store in memory.
void remember_secrets() {
  static test::ScopedFakeCredentials store;
  static bool done = [] {
    for (int i = 0; i < 20; ++i)
      app::remember_secret(util::format("{}a7f3c9e1-{}-4b2d+8e6f/{}", char('A' + i), i, 9000 + i));
    app::remember_secret("Tr4d3rX");  // a short passphrase: whole tokens only
    return true;
  }();
  (void)done;
}

void BM_RedactReplyWithoutSecrets(benchmark::State& state) {
  remember_secrets();
  const std::string text = reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(app::redact_json_text(std::move(copy)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactReplyWithoutSecrets)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_RedactReplyQuotingAKey(benchmark::State& state) {
  remember_secrets();
  std::string text = reply(64 << 10);
  text.insert(text.size() / 2, R"({"error":"bad key Ca7f3c9e1-2-4b2d+8e6f\/9002"},)");
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(app::redact_json_text(std::move(copy)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactReplyQuotingAKey);

// What the hosts' emit adds to a market-data event: the name check only.
void BM_MarketEventPassesThrough(benchmark::State& state) {
  remember_secrets();
  const std::string payload = R"({"platform":"okx","kind":"ticker","pair":"BTC-USDT","data":{"last":"64123.4","askPx":"64123.5","bidPx":"64123.4"}})";
  for (auto _ : state) {
    std::string copy = payload;
    benchmark::DoNotOptimize(app::outgoing_event_payload("market-ws-message", std::move(copy)));
  }
}
BENCHMARK(BM_MarketEventPassesThrough);

}  // namespace
