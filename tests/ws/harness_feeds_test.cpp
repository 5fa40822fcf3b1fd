// Every feed through the real core as the window runs it: crest-harness, ws_subscribe, a loopback venue.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "util/fs.h"

using namespace crest;

namespace {

std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crest-harness";
}

// The harness with a pipe on its stdin and its stdout in a file.
class Harness {
 public:
  Harness(const test::TempDir& tmp, std::vector<std::string> args) : out_(tmp / "out.txt") {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    std::string exe = harness_path().string();
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    in_ = fds[1];
  }
  ~Harness() { finish(); }

  void send(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::size_t count(const std::string& needle) const {
    auto text = util::read_file(out_).value_or("");
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }
  bool wait_for(const std::string& needle, std::size_t n = 1) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count(needle) < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int finish() {
    if (in_ >= 0) {
      close(in_);
      in_ = -1;
      waitpid(pid_, &status_, 0);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string output() const { return util::read_file(out_).value_or(""); }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = 0;
};

TEST(HarnessFeeds, EveryFeedStreamsAndReconnects) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::WsServer venue({.tls = true});
  Json endpoints = Json::object();
  for (const char* name : {"okx.ws", "kraken.ws", "coinbase.ws", "cryptocom.ws", "sfox_staging.ws"})
    endpoints[name] = venue.url("/ws");
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", endpoints.dump()));
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", test::TestCa::get().ca_pem()));
  Harness h(tmp, {(tmp / "data").string(), "--memory-credentials", "--endpoints", (tmp / "endpoints.json").string(),
                  "--ca", (tmp / "ca.pem").string()});

  h.send(R"({"cmd":"save_keys","args":{"keys":{"sfox_staging":"harness-key"}},"id":0})");
  struct Feed {
    const char* platform;
    const char* pair;
    const char* frame;
    const char* message;
  } feeds[] = {
      {"okx", "BTC-USDT", R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"1"}]})",
       R"("platform":"okx","channel":"ticker","pair":"BTC-USDT")"},
      {"kraken", "btcusd", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","last":2}]})",
       R"("platform":"kraken","channel":"ticker","pair":"BTCUSD")"},
      {"coinbase", "BTC-USD", R"({"type":"ticker","product_id":"BTC-USD","price":"3"})",
       R"("platform":"coinbase","channel":"ticker","pair":"BTC-USD")"},
      {"cryptocom", "BTC_USDT", R"({"result":{"channel":"ticker","instrument_name":"BTC_USDT","data":[{"a":"4"}]}})",
       R"("platform":"cryptocom","channel":"ticker","pair":"BTC_USDT")"},
      {"sfox_staging", "btcusd", R"({"recipient":"ticker.sfox.btcusd","payload":{"last":5}})",
       R"("platform":"sfox_staging","channel":"ticker","pair":"btcusd")"},
  };
  ASSERT_TRUE(h.wait_for(R"({"ok":null,"id":0})"));
  for (const auto& f : feeds)
    h.send(std::string(R"({"cmd":"ws_subscribe","args":{"platform":")") + f.platform + R"(","pairs":[")" + f.pair + R"("]}})");
  for (const auto& f : feeds)
    ASSERT_TRUE(h.wait_for(std::string(R"({"platform":")") + f.platform + R"(","state":"connected"})")) << h.output();
  ASSERT_TRUE(venue.wait_for_open(5));  // the server may register a connection after the client reports it
  for (const auto& f : feeds) venue.send_all(f.frame);
  for (const auto& f : feeds) EXPECT_TRUE(h.wait_for(f.message)) << f.platform << "\n" << h.output();

  venue.drop_all();
  for (const auto& f : feeds)
    EXPECT_TRUE(h.wait_for(std::string(R"({"platform":")") + f.platform + R"(","state":"connected"})", 2)) << f.platform;
  EXPECT_EQ(venue.connections(), 10u);
  EXPECT_EQ(h.count("harness-key"), 0u);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace
