// Signing costs on the request path: one signature per private venue request.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/crypto.h"
#include "json/number_text.h"

namespace crypto = crest::crypto;

namespace {

// A signed query of about 200 bytes, as a private GET carries.
const std::string kRequest =
    "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.00150000&price=64250.50"
    "&newClientOrderId=crest-7f3a9c1e2b4d&recvWindow=5000&timestamp=1714552200123&extra=abcdefghijklmnopqrstuvwxyz0123";

void BM_HmacSha256_200B(benchmark::State& state) {
  const std::string key(64, 'k');
  for (auto _ : state) benchmark::DoNotOptimize(crypto::hex_lower(crypto::hmac_sha256(key, kRequest)));
  state.SetLabel(std::to_string(kRequest.size()) + " bytes");
}
BENCHMARK(BM_HmacSha256_200B);

void BM_EcdsaP256_Sign(benchmark::State& state) {
  auto key = crypto::PrivateKey::generate(crypto::KeyKind::ec_p256).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ecdsa_p256_sign(key, kRequest));
}
BENCHMARK(BM_EcdsaP256_Sign);

void BM_Ed25519_Sign(benchmark::State& state) {
  auto key = crypto::PrivateKey::generate(crypto::KeyKind::ed25519).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::ed25519_sign(key, kRequest));
}
BENCHMARK(BM_Ed25519_Sign);

void BM_RsaPss2048_Sign(benchmark::State& state) {
  auto key = crypto::PrivateKey::generate(crypto::KeyKind::rsa, 2048).value();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::rsa_pss_sha256_sign(key, kRequest));
}
BENCHMARK(BM_RsaPss2048_Sign);

void BM_NumberText(benchmark::State& state) {
  double v = 64250.123456789;
  for (auto _ : state) benchmark::DoNotOptimize(crest::json::number_text(v));
}
BENCHMARK(BM_NumberText);

}  // namespace
