#include <algorithm>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "support/harness_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "util/fs.h"
#include "util/result.h"

using namespace crest;
using crest::test::harness_path;

namespace {

// Runs the harness with the given input lines; returns its exit status and stdout lines.
std::pair<int, std::vector<std::string>> run_harness(const std::filesystem::path& data, const std::string& input,
                                                     const crest::test::TempDir& tmp,
                                                     std::vector<std::string> extra_args = {}) {
  std::vector<std::string> args{data.string(), "--memory-credentials"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  crest::test::HarnessProcess harness(tmp / "out.txt", std::move(args));
  if (!input.empty()) harness.send(input);
  int rc = harness.finish();
  std::vector<std::string> lines;
  std::string s = harness.output();
  for (std::size_t pos = 0; pos < s.size();) {
    auto nl = s.find('\n', pos);
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl == std::string::npos ? s.size() : nl + 1;
  }
  return {rc, lines};
}

}  // namespace

TEST(Harness, AnswersLinesAfterSetup) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  crest::test::TempDir tmp;
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json", R"({"paused":true})"));
  auto [rc, lines] = run_harness(tmp / "data",
                                 "{\"cmd\":\"get_pause_state\",\"id\":1}\n"
                                 "{\"cmd\":\"set_pause_state\",\"args\":{\"paused\":false},\"id\":\"two\"}\n"
                                 "{\"cmd\":\"Get_Settings\"}\n"
                                 "not json\n",
                                 tmp);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], R"({"ok":true,"id":1})");  // the pause came from settings.json during setup
  EXPECT_EQ(lines[1], R"({"event":"pause-state-changed","payload":false})");
  EXPECT_EQ(lines[2], R"({"ok":null,"id":"two"})");
  EXPECT_EQ(lines[3], R"({"err":"Command Get_Settings not found"})");
  EXPECT_EQ(lines[4].rfind(R"({"err":"invalid request line: )", 0), 0u) << lines[4];
}

TEST(Harness, FailedSetupExitsWith101) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  crest::test::TempDir tmp;
  ASSERT_TRUE(util::write_file_atomic(tmp / "file", "x"));
  auto [rc, lines] = run_harness(tmp / "file" / "data", "", tmp);
  EXPECT_EQ(rc, 101);
  EXPECT_TRUE(lines.empty());
}

TEST(Harness, TradingCommandsAgainstLoopbackVenues) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  crest::test::TempDir tmp;
  crest::test::HttpServer venue({.tls = true});
  venue.on("GET", "/api/v5/market/ticker",
           crest::test::Reply::json(200, R"({"code":"0","data":[{"askPx":"101","bidPx":"100","last":"100.5"}]})"));
  venue.on("GET", "/candlesticks",
           crest::test::Reply::json(200, R"([{"start_time":1,"open_price":1,"high_price":2,"low_price":0.5,"close_price":1.5}])"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "endpoints.json", R"({"okx":")" + venue.base_url() + R"(","chart_data":")" +
                                                                  venue.base_url() + R"("})"));
  ASSERT_TRUE(util::write_file_atomic(tmp / "ca.pem", crest::test::TestCa::get().ca_pem()));
  // Commands after the first run at once and answer in completion order; the ids tell them apart.
  std::string input = R"({"cmd":"save_keys","args":{"keys":{"okx_api_key":"k","okx_secret_key":"s","okx_passphrase":"p"}},"id":0})"
                      "\n"
                      R"({"cmd":"get_price","args":{"pair":"BTC-USDT"},"id":1})"
                      "\n"
                      R"({"cmd":"aggregated_ticker","args":{"pairs":{"okx":"BTC-USDT"}},"id":2})"
                      "\n"
                      R"({"cmd":"fetch_ohlcv","args":{"pair":"BTC-USD","timeframe":"1W"},"id":3})"
                      "\n"
                      R"({"cmd":"place_order","args":{"params":{"side":"buy","currency_pair":"BTC-USDT","quantity":1}},"id":4})"
                      "\n"
                      R"({"cmd":"perp_roi_snapshot","id":5})"
                      "\n";
  std::vector<std::string> want = {
      R"({"ok":null,"id":0})",
      R"({"ok":{"pair":"BTC-USDT","ask":101.0,"bid":100.0,"last":100.5},"id":1})",
      R"({"ok":{"okx":{"pair":"BTC-USDT","ask":101.0,"bid":100.0,"last":100.5}},"id":2})",
      R"({"ok":[[1.0,1.0,2.0,0.5,1.5]],"id":3})",
      R"({"ok":{"simulated":true},"id":4})",
      R"({"err":"{\"reason\":\"no_positions\"}","id":5})",
  };
  auto [rc, lines] = run_harness(tmp / "data", input, tmp,
                                 {"--endpoints", (tmp / "endpoints.json").string(), "--ca", (tmp / "ca.pem").string()});
  EXPECT_EQ(rc, 0);
  std::vector<std::string> got;
  bool dry_run_told = false;
  for (auto& l : lines) {
    if (!l.starts_with(R"({"event")")) got.push_back(l);
    else if (l.find(R"("title":"DRY RUN: order","body":"BUY 1 BTC-USDT")") != std::string::npos) dry_run_told = true;
  }
  auto by_id = [](const std::string& a, const std::string& b) { return a.substr(a.rfind("\"id\"")) < b.substr(b.rfind("\"id\"")); };
  std::sort(got.begin(), got.end(), by_id);
  EXPECT_TRUE(dry_run_told);
  EXPECT_EQ(got, want);
}

// Lines that would overflow a recursive copy or writer, or are not UTF-8, get an error line; the harness
// keeps answering.
TEST(Harness, RefusesDeepAndNonUtf8LinesAndKeepsAnswering) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  crest::test::TempDir tmp;
  // A damaged settings file nested as deep does not stop start-up either.
  const std::string deep_settings = R"({"paused":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  ASSERT_TRUE(util::write_file_atomic(tmp / "data" / "settings.json", deep_settings));
  std::string input;
  for (std::size_t depth : {20000u, 1000000u}) {
    input += "{\"cmd\":\"get_settings\",\"args\":" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
    input += "{\"cmd\":\"get_settings\",\"id\":" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
  }
  input += "{\"cmd\":\"get_\xFF\xFE\"}\n";
  input += "{\"cmd\":\"get_pause_state\",\"id\":9}\n";
  auto [rc, lines] = run_harness(tmp / "data", input, tmp);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i].rfind(R"({"err":"invalid request line: recursion limit exceeded at line 1 column )", 0), 0u)
        << lines[i].substr(0, 200);
  EXPECT_EQ(lines[4].rfind(R"({"err":"invalid request line: invalid UTF-8 at line 1 column 13)", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], R"({"ok":false,"id":9})");
}

namespace {

// Every file below `dir` with its stamp and bytes.
std::map<std::string, std::pair<std::optional<util::FileStamp>, std::string>> folder_state(const std::filesystem::path& dir) {
  std::map<std::string, std::pair<std::optional<util::FileStamp>, std::string>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out[e.path().string()] = {util::file_stamp(e.path()), e.is_regular_file() ? util::read_file(e.path()).value_or("") : ""};
  return out;
}

}  // namespace

// Two cores on one data folder would each write back their own stale copies: the second refuses to start.
TEST(Harness, ASecondCoreOnTheSameFolderExitsTouchingNothing) {
  if (!std::filesystem::exists(harness_path())) GTEST_SKIP() << "crest-harness is not built";
  crest::test::TempDir tmp;
  const auto data = tmp / "data";
  crest::test::HarnessProcess first(tmp / "first.txt", {data.string(), "--memory-credentials"});
  first.send(R"({"cmd":"save_settings","args":{"settings":{"max_order_usd":1234}},"id":1})");
  ASSERT_TRUE(first.wait_for(R"("id":1)"));
  const auto before = folder_state(data);

  crest::test::HarnessProcess second(tmp / "second.txt", {data.string(), "--memory-credentials"}, tmp / "second.err");
  second.send(R"({"cmd":"save_settings","args":{"settings":{"max_order_usd":9999}},"id":2})");
  EXPECT_EQ(second.finish(), 101);
  EXPECT_EQ(second.output(), "");
  EXPECT_EQ(util::read_file(tmp / "second.err").value_or(""),
            "Failed to setup app: the app is already running: another process holds the data folder " + data.string() + "\n");
  EXPECT_EQ(folder_state(data), before);

  // The first keeps its folder and its answers; once it has ended, the folder is free again.
  first.send(R"({"cmd":"get_settings","id":3})");
  EXPECT_NE(first.line_with(R"("id":3)").find(R"("max_order_usd":1234)"), std::string::npos);
  EXPECT_EQ(first.finish(), 0);
  crest::test::HarnessProcess third(tmp / "third.txt", {data.string(), "--memory-credentials"});
  third.send(R"({"cmd":"get_settings","id":4})");
  EXPECT_NE(third.line_with(R"("id":4)").find(R"("max_order_usd":1234)"), std::string::npos);
  EXPECT_EQ(third.finish(), 0);
}
