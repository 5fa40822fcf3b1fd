// One live session end to end: the real core in crest-harness, a loopback Kraken, HOME in a temp folder.
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/fs.h"

extern char** environ;

namespace crest {
namespace {

std::filesystem::path harness_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "crest-harness";
}

// A harness with pipes on both ends; lines go in as requests and come out as answers and events.
class Harness {
 public:
  Harness(const std::filesystem::path& data, const std::filesystem::path& endpoints, const std::filesystem::path& ca,
          const std::filesystem::path& home) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {harness_path().string(), data.string(), "--memory-credentials",
                                     "--endpoints", endpoints.string(), "--ca", ca.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"HOME=" + home.string(), "TZ=UTC"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("HOME=") && !std::string_view(*e).starts_with("TZ=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Harness() {
    close_input();
    if (from_ >= 0) ::close(from_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  void send(const Json& request) {
    std::string line = request.dump() + "\n";
    EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // The next output line that satisfies `want`, within 20 s; everything read is kept in `seen`.
  template <class Want>
  std::optional<Json> until(Want want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (; checked_ < seen.size(); ++checked_)
        if (want(seen[checked_])) return seen[checked_++];
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
        seen.push_back(Json::parse(pending_.substr(0, nl)));
        pending_.erase(0, nl + 1);
      }
    }
  }
  std::optional<Json> answer(int id) {
    return until([id](const Json& j) { return j.contains("id") && j["id"] == id; });
  }

  std::vector<Json> seen;

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
  std::size_t checked_ = 0;
};

test::Reply kraken(std::string result) { return test::Reply::json(200, R"({"error":[],"result":)" + result + "}"); }

TEST(RebalanceHarness, LiveSessionAgainstALoopbackVenue) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  test::HttpServer venue({.tls = true});
  venue.on("POST", "/0/private/BalanceEx", kraken(R"({"XXBT":{"balance":"1.0","hold_trade":"0"}})"));
  venue.on("GET", "/0/public/Ticker", kraken(R"({"XXBTZUSD":{"a":["40001","1","1"],"b":["39999","1","1"],"c":["40000","0.1"]}})"));
  venue.on("POST", "/0/private/AddOrder", kraken(R"({"txid":["OABC"],"descr":{"order":"sell 0.5 XBTUSD @ market"}})"));
  venue.on("POST", "/0/private/OpenOrders", kraken(R"({"open":{}})"));
  venue.on("POST", "/0/private/ClosedOrders",
           kraken(R"({"closed":{"OABC":{"status":"closed","vol":"0.5","vol_exec":"0.5","price":"40010","fee":"52.01",)"
                  R"("descr":{"type":"sell","pair":"XBTUSD"}}}})"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", Json{{"kraken", venue.base_url()}}.dump()));
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", test::TestCa::get().ca_pem()));
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json", R"({"dry_run":false})"));
  const auto home = tmp / "home";
  std::filesystem::create_directories(home);

  Harness h(tmp / "data", tmp / "endpoints.json", tmp / "ca.pem", home);
  h.send({{"cmd", "save_keys"},
          {"args", {{"keys", {{"kraken_api_key", "key"}, {"kraken_private_key", "c2VjcmV0"}}}}},
          {"id", 1}});
  h.send({{"cmd", "save_template"},
          {"args",
           {{"template",
             {{"id", "tpl_e2e"},
              {"name", "Half BTC"},
              {"assets", Json::array({{{"symbol", "BTC"}, {"target_weight", 50}}, {{"symbol", "USD"}, {"target_weight", 50}}})}}}}},
          {"id", 2}});
  h.send({{"cmd", "compute_rebalance_plan"}, {"args", {{"templateId", "tpl_e2e"}}}, {"id", 3}});
  auto plans = h.answer(3);
  ASSERT_TRUE(plans);
  ASSERT_TRUE(plans->contains("ok")) << plans->dump();
  const Json& plan = (*plans)["ok"][0];
  EXPECT_EQ(plan["platform"], "kraken");
  EXPECT_EQ(plan["portfolio_value_usd"], 40000.0);
  ASSERT_EQ(plan["orders"].size(), 1u);
  EXPECT_EQ(plan["orders"][0]["qty"], 0.5);

  h.send({{"cmd", "start_rebalance"}, {"args", {{"templateId", "tpl_e2e"}, {"plans", (*plans)["ok"]}}}, {"id", 4}});
  auto started = h.answer(4);
  ASSERT_TRUE(started && started->contains("ok")) << (started ? started->dump() : "no answer");
  const std::string id = (*started)["ok"];
  auto end = h.until([](const Json& j) {
    return j.value("event", "") == "rebalance-event" && j["payload"]["kind"] == "session_update";
  });
  ASSERT_TRUE(end) << "no session end";
  EXPECT_EQ((*end)["payload"]["session_status"], "complete");

  std::vector<std::string> kinds;
  for (const auto& j : h.seen)
    if (j.value("event", "") == "rebalance-event") kinds.push_back(j["payload"]["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"order_update", "account_update", "session_update"}));
  for (const auto& j : h.seen)
    if (j.value("event", "") == "rebalance-event" && j["payload"]["kind"] == "order_update") {
      const Json& o = j["payload"]["order"];
      EXPECT_EQ(o["status"], "filled");
      EXPECT_EQ(o["exchange_order_id"], "OABC");
      EXPECT_EQ(o["fill_price"], 40010.0);
      EXPECT_EQ(o["fee_usd"], 52.01);
    }
  const auto requests = venue.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const test::Request& r) { return r.path == "/0/private/AddOrder"; }),
            1);

  h.send({{"cmd", "read_rebalance_log"}, {"args", {{"sessionId", id}}}, {"id", 5}});
  h.send({{"cmd", "export_rebalance_csv"}, {"args", {{"sessionId", id}}}, {"id", 6}});
  auto log = h.answer(5);
  ASSERT_TRUE(log && log->contains("ok")) << (log ? log->dump() : "no answer");
  const std::string text = (*log)["ok"];
  for (const std::string& part : std::vector<std::string>{
           "  [SYSTEM]  session " + id + " started (dry_run=false, strategy=Market)\n",
        "  [KRAKEN]  SELL BTC 0.50000000 @ market 40000.000000 (notional $20000.00)\n",
        "  [KRAKEN]  FILLED btcusd 0.5\n", "  [KRAKEN]  account complete\n", "  [SYSTEM]  session " + id + " complete\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  auto csv = h.answer(6);
  ASSERT_TRUE(csv && csv->contains("ok")) << (csv ? csv->dump() : "no answer");
  EXPECT_EQ((*csv)["ok"], (home / "Desktop" / ("ZORVE-Rebalance-" + id + ".csv")).string());
  auto lines = util::read_file(home / "Desktop" / ("ZORVE-Rebalance-" + id + ".csv"));
  ASSERT_TRUE(lines);
  EXPECT_NE(lines->find("\nkraken,SELL,BTC,crypto,0.5,0.5,40000,40010,20000,52.01,filled,"), std::string::npos) << *lines;
  h.close_input();
}

}  // namespace
}  // namespace crest
