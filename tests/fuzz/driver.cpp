// A small stand-in for libFuzzer where it cannot be used: runs the seeds, then random mutations of them
// for a bounded time. Usage: fuzz_rules_driver SECONDS SEED_DIR...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "\\udc00", "null",
                               "true", "false", "-", "0", "1e999", "1e-400", "18446744073709551616", "-9223372036854775809",
                               "5.0", "\"id\"", "\"active\"", "\"orders\"", "\"trigger\"", " ", "\n", "\x01", "\xFF", "é"};

std::string mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& seeds) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s.erase(at == s.size() ? at - 1 : at, 1 + rng() % 4);
        break;
      case 1: s.insert(at, kTokens[rng() % std::size(kTokens)]); break;
      case 2:
        if (!s.empty()) s[at == s.size() ? at - 1 : at] = static_cast<char>(rng());
        break;
      case 3: {  // splice in part of another seed
        const auto& o = seeds[rng() % seeds.size()];
        if (!o.empty()) {
          const std::size_t from = rng() % o.size();
          s.insert(at, o.substr(from, rng() % (o.size() - from + 1)));
        }
        break;
      }
      case 4: s.insert(at, std::string(1 + rng() % 140, "[{"[rng() % 2])); break;
      default:
        if (s.size() > 1) s.resize(rng() % s.size());
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SECONDS SEED_DIR...\n", argv[0]);
    return 2;
  }
  const auto seconds = std::chrono::seconds(std::atoi(argv[1]));
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i)
    for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream in(e.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  if (seeds.empty()) seeds.emplace_back("[]");
  for (const auto& s : seeds) run(s);
  std::mt19937_64 rng(20240101);
  const auto end = std::chrono::steady_clock::now() + seconds;
  std::uint64_t n = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int k = 0; k < 64; ++k, ++n) run(mutate(seeds[rng() % seeds.size()], rng, seeds));
  }
  std::printf("fuzz_rules_driver: %llu inputs, no fault\n", static_cast<unsigned long long>(n));
  return 0;
}
