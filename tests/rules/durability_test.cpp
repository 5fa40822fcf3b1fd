// A stream of rule edits cut by kill -9: whatever was answered "ok" is on disk, or something newer is.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "json/codec.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "watcher/rules.h"

namespace crest::watcher {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a line cut off by the kill
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

std::string update_line(const std::string& id, int value) {
  return util::format(R"({{"cmd":"update_rule","args":{{"rule":{{"id":"{}","name":"v{}","type":"price_trigger",)"
                      R"("active":true,"trigger":{{"asset":"btcusd","condition":"price_above","value":{}}}}}}},"id":"{}:{}"}})",
                      id, value, value, id, value);
}

// The rules a fresh start lists, by id, with their trigger values.
std::map<std::string, double> listed_after_restart(const test::TempDir& tmp) {
  test::HarnessProcess harness(tmp / "listed.txt", {(tmp / "data").string(), "--memory-credentials"});
  harness.send(R"({"cmd":"list_rules","id":"list"})");
  EXPECT_EQ(harness.finish(), 0);
  std::map<std::string, double> out;
  for (const auto& line : lines_of(harness.output())) {
    auto j = json::parse(line);
    if (!j || !j->contains("ok") || j->value("id", "") != "list") continue;
    auto rules = rules_from_text(json::dump_compact((*j)["ok"]));
    EXPECT_TRUE(rules) << line;
    if (rules)
      for (const auto& r : *rules) out[r.id] = r.trigger ? r.trigger->value : -1;
  }
  return out;
}

TEST(RulesDurability, EveryAnsweredEditSurvivesKill9) {
  if (!std::filesystem::exists(test::harness_path())) GTEST_SKIP() << "crest-harness is not built";
  test::TempDir tmp;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(util::format("seed {}", seed));
  std::mt19937 random(seed);
  constexpr int kEdits = 1500;
  int next_value = 1;
  std::map<std::string, int> answered;  // id -> the newest value answered "ok"
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(util::format("round {}", round));
    {
      test::HarnessProcess harness(tmp / "out.txt", {(tmp / "data").string(), "--memory-credentials"});
      // One rule edited over and over, and a new rule every fourth line.
      std::string stream;
      for (int i = 0; i < kEdits; ++i, ++next_value)
        stream += update_line(i % 4 == 3 ? util::format("new-{}", next_value) : "edited", next_value) + "\n";
      harness.send(stream);
      const int cut = std::uniform_int_distribution<int>(1, kEdits / 2)(random);
      ASSERT_TRUE(harness.wait_for(R"("ok":null)", static_cast<std::size_t>(cut)));
      harness.kill_now();
      for (const auto& line : lines_of(harness.output())) {
        auto j = json::parse(line);
        if (!j || !j->contains("ok") || !j->contains("id")) continue;
        const auto tag = (*j)["id"].get<std::string>();
        const auto colon = tag.rfind(':');
        int& newest = answered[tag.substr(0, colon)];
        newest = std::max(newest, std::stoi(tag.substr(colon + 1)));
      }
    }
    const auto listed = listed_after_restart(tmp);
    for (const auto& [id, value] : answered) {
      ASSERT_TRUE(listed.contains(id)) << id << " was answered ok";
      EXPECT_GE(listed.at(id), value) << id << ": an answered edit was lost";
    }
  }
}

}  // namespace
}  // namespace crest::watcher
