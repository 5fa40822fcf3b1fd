#include "watcher/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "app/headless_host.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "util/format.h"
#include "util/fs.h"

namespace crest::watcher {
namespace {

Rule rule(std::string id, std::string name = "n", bool active = true) {
  return Rule{.id = std::move(id), .name = std::move(name), .type = "price_trigger", .active = active};
}

std::vector<std::string> ids(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.id + (r.active ? "+" : "-"));
  return out;
}

class RulesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<app::HeadlessHost>(dir_.path() / "data");
    app_ = host_;
    ASSERT_TRUE(init_rules_store(app_));
  }
  void TearDown() override { reset_rules_store_for_tests(); }

  std::filesystem::path file() const { return dir_.path() / "data" / "rules.json"; }
  void put(std::string_view text) { ASSERT_TRUE(util::write_file_atomic(file(), text)); }
  std::string text() const {
    auto t = util::read_file(file());
    return t ? *t : std::string("<missing>");
  }
  std::vector<std::string> stored() {
    auto r = load_rules();
    EXPECT_TRUE(r) << r.error();
    return r ? ids(*r) : std::vector<std::string>{};
  }
  // The bodies of the notifications emitted since the last clear.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : host_->events())
      if (e.name == "watcher-notification") out.push_back(Json::parse(e.payload_json).at("body").get<std::string>());
    return out;
  }
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "data")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<app::HeadlessHost> host_;
  app::AppHandle app_;
};

TEST(RulesStoreInit, EveryOperationNeedsThePath) {
  reset_rules_store_for_tests();
  EXPECT_EQ(rules_store_path().error(), "rules store not initialized");
  EXPECT_EQ(load_rules().error(), "rules store not initialized");
  EXPECT_EQ(save_rules({}).error(), "rules store not initialized");
  EXPECT_EQ(upsert_rule(nullptr, rule("a")).error(), "rules store not initialized");
  EXPECT_EQ(set_rule_active(nullptr, "a", true).error(), "rules store not initialized");
  EXPECT_EQ(remove_rule(nullptr, "a").error(), "rules store not initialized");
  EXPECT_EQ(patch_rule(nullptr, "a", Json::object()).error(), "rules store not initialized");
}

TEST_F(RulesStore, InitCreatesTheFolderButNotTheFile) {
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(*rules_store_path(), file());
  EXPECT_TRUE(stored().empty());
  ASSERT_TRUE(save_rules({}));
  EXPECT_EQ(text(), "[]");
  EXPECT_TRUE(stored().empty());
}

TEST_F(RulesStore, SavesPrettyInListOrder) {
  ASSERT_TRUE(save_rules({rule("b", "B"), rule("a", "A", false)}));
  EXPECT_EQ(text(), R"([
  {
    "id": "b",
    "name": "B",
    "type": "price_trigger",
    "active": true,
    "one_shot": false,
    "createdAt": ""
  },
  {
    "id": "a",
    "name": "A",
    "type": "price_trigger",
    "active": false,
    "one_shot": false,
    "createdAt": ""
  }
])");
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{"rules.json"});  // no temp file left behind
}

TEST_F(RulesStore, ContentThatDoesNotReadLoadsAsNoRules) {
  const std::string two = R"([{"id":"a","name":"","type":"t","active":true},{"id":"b","name":"","type":"t","active":true})";
  struct {
    std::string text;
    std::vector<std::string> loaded;
  } cases[] = {
      {two + "]\n\t \r\n", {"a+", "b+"}},
      {two + "] x", {}},
      {two + R"(,{"id":"c","name":"","type":"t"}])", {}},  // one rule without `active`
      {two, {}},                                           // cut off mid-write
      {"", {}},
      {R"({"id":"a"})", {}},
      {"\xEF\xBB\xBF[]", {}},
      {R"([{"id":"a","name":"","type":"t","active":true,"future_key":[1]}])", {"a+"}},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(stored(), c.loaded) << c.text;
    EXPECT_EQ(text(), c.text);  // loading never touches the file
  }
  // The unknown key is gone after the next save.
  ASSERT_TRUE(set_rule_active(app_, "a", false));
  EXPECT_EQ(text().find("future_key"), std::string::npos);
}

// The user hears at once that the rules no longer read, whatever the damage; once for each version of the
// file, not on every load. Bytes that are not UTF-8 are damage like the rest: set aside by the next change.
TEST_F(RulesStore, DamageIsToldAtTheFirstLoad) {
  test::ScopedFakeClock clock(1700000000000);
  const std::string rules = R"([{"id":"a","name":"A","type":"t","active":true},{"id":"b","name":"B","type":"t","active":true}])";
  struct {
    const char* what;
    std::string text;
    std::string fault;
  } cases[] = {
      {"cut in half", rules.substr(0, rules.size() / 2), "EOF while parsing a list at line 1 column 47"},
      {"not UTF-8", "[{\"id\":\"a\",\"name\":\"\xFF\",\"type\":\"t\",\"active\":true}]", "invalid UTF-8 at line 1 column 20"},
      {"a byte order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
  };
  const auto aside = dir_.path() / "data" / "rules.json.corrupt-1700000000000";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.text);
    host_->clear_events();
    EXPECT_TRUE(stored().empty());
    auto snapshot = rules_snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_TRUE((*snapshot)->empty());
    EXPECT_EQ(notices(), std::vector<std::string>{util::format(
                             "{} could not be read ({}); no rule runs from it, and the next change of the rules moves it aside",
                             file().string(), c.fault)});
    EXPECT_EQ(text(), c.text);
    ASSERT_TRUE(upsert_rule(app_, rule("new")));
    EXPECT_EQ(stored(), std::vector<std::string>{"new+"});
    EXPECT_EQ(*util::read_file(aside), c.text);
    EXPECT_EQ(notices().size(), 2u);  // and where it went
    std::filesystem::remove(aside);
  }
}

// A file that cannot be read at all is an error for every load and change, told once, and kept as it is.
TEST_F(RulesStore, AFileThatCannotBeReadIsAnErrorToldOnce) {
  const auto suffix = "; no rule runs and no change of the rules is saved until it is mended";
  struct {
    const char* what;
    std::function<void()> make;
    std::string error;  // how it starts
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(file()); }, "cannot read " + file().string() + ": "},
      {"too large",
       [&] {
         put("[]");
         std::filesystem::resize_file(file(), kMaxRulesFileBytes + 1);  // sparse: nothing is written
       },
       util::format("cannot read {}: 134217729 bytes is more than the rules file may hold (128 MiB)", file().string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file());
    c.make();
    host_->clear_events();
    auto loaded = load_rules();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    EXPECT_FALSE(rules_snapshot());
    EXPECT_EQ(upsert_rule(app_, rule("a")).error(), loaded.error());
    EXPECT_EQ(notices(), std::vector<std::string>{loaded.error() + suffix});
    EXPECT_EQ(files(), std::vector<std::filesystem::path>{"rules.json"});
  }
  std::filesystem::remove_all(file());
  EXPECT_TRUE(stored().empty());
  host_->clear_events();
  std::filesystem::create_directory(file());
  EXPECT_FALSE(load_rules());
  EXPECT_EQ(notices().size(), 1u);  // told again once it was mended and broke again
}

// A list the text claims but does not hold costs no room: eight megabytes of "[0,0,...]" read as damage in
// a few times their size, not a rule record per element.
TEST_F(RulesStore, ClaimedElementsCostNoRoom) {
  std::string zeros = "[0";
  zeros.reserve(8 << 20);
  while (zeros.size() < (8 << 20) - 2) zeros += ",0";
  zeros += "]";
  put(zeros);
  const std::size_t before = test::reset_peak();
  auto loaded = load_rules();
  const std::size_t grown = test::peak_bytes() - before;
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->empty());
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_LT(grown, 12 * zeros.size()) << grown / (1 << 20) << " MiB";
}

TEST_F(RulesStore, UpsertAppendsOrReplacesTheFirstInPlace) {
  ASSERT_TRUE(upsert_rule(app_, rule("a")));
  ASSERT_TRUE(upsert_rule(app_, rule("b")));
  EXPECT_EQ(stored(), (std::vector<std::string>{"a+", "b+"}));
  ASSERT_TRUE(save_rules({rule("x"), rule("a", "first"), rule("a", "second")}));
  ASSERT_TRUE(upsert_rule(app_, rule("a", "new", false)));
  auto r = *load_rules();
  EXPECT_EQ(ids(r), (std::vector<std::string>{"x+", "a-", "a+"}));
  EXPECT_EQ(r[1].name, "new");
  EXPECT_EQ(r[2].name, "second");
}

TEST_F(RulesStore, SetActiveAndRemoveById) {
  ASSERT_TRUE(save_rules({rule("a"), rule("b"), rule("a"), rule("c")}));
  ASSERT_TRUE(set_rule_active(app_, "a", false));
  EXPECT_EQ(stored(), (std::vector<std::string>{"a-", "b+", "a+", "c+"}));
  const std::string before = text();
  ASSERT_TRUE(set_rule_active(app_, "zz", false));
  ASSERT_TRUE(set_rule_active(app_, "A", false));  // ids compare exactly
  EXPECT_EQ(text(), before);
  ASSERT_TRUE(remove_rule(app_, "a"));
  EXPECT_EQ(stored(), (std::vector<std::string>{"b+", "c+"}));
  ASSERT_TRUE(remove_rule(app_, "zz"));
  EXPECT_EQ(stored(), (std::vector<std::string>{"b+", "c+"}));
}

TEST_F(RulesStore, PatchMergesMembersIntoTheFirstMatch) {
  Rule a = rule("a");
  a.createdAt = "1";
  a.trigger = PriceTrigger{"btcusd", "price_above", 1, std::nullopt, std::nullopt};
  a.triggeredAt = 5;
  ASSERT_TRUE(save_rules({a, rule("a")}));

  ASSERT_TRUE(patch_rule(app_, "a", Json::parse(R"({"active":false,"triggeredAt":1700000000000,"lastSpreadLog":"ask=None","lastSeen":{"x":1}})")));
  auto r = *load_rules();
  EXPECT_FALSE(r[0].active);
  EXPECT_EQ(r[0].triggeredAt, 1700000000000);
  EXPECT_EQ(r[0].trigger, a.trigger);
  EXPECT_EQ(r[0].createdAt, "1");
  EXPECT_TRUE(r[1].active);
  EXPECT_EQ(r[0].lastSpreadLog, "ask=None");
  EXPECT_EQ(text().find("lastSeen"), std::string::npos);

  ASSERT_TRUE(patch_rule(app_, "a", Json::parse(R"({"triggeredAt":null,"trigger":{"asset":"x","condition":"c","value":2}})")));
  r = *load_rules();
  EXPECT_FALSE(r[0].triggeredAt);
  EXPECT_EQ(r[0].trigger->asset, "x");  // nested records are replaced whole

  const std::string before = text();
  ASSERT_TRUE(patch_rule(app_, "a", Json::array({1})));
  ASSERT_TRUE(patch_rule(app_, "zz", Json::parse(R"({"active":true})")));
  EXPECT_EQ(text(), before);
}

TEST_F(RulesStore, PatchThatBreaksTheRuleIsRefused) {
  ASSERT_TRUE(save_rules({rule("a"), rule("b")}));
  const std::string before = text();
  EXPECT_EQ(patch_rule(app_, "a", Json::parse(R"({"name":null})")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(patch_rule(app_, "b", Json::parse(R"({"trigger":{"asset":"x"}})")).error(), "missing field `condition`");
  EXPECT_EQ(text(), before);
}

// No change moves a rule to another id, whichever writer asks: that id may be another rule's.
TEST_F(RulesStore, NoChangeGivesARuleAnotherId) {
  ASSERT_TRUE(save_rules({rule("n"), rule("d", "armed")}));
  const std::string before = text();
  const std::string refused = "the id of rule n cannot change (to d)";
  EXPECT_EQ(patch_rule(app_, "n", Json::parse(R"({"id":"d"})")).error(), refused);
  EXPECT_EQ(patch_rule(app_, "n", Json::object(), [](Rule& r) { r.id = "d"; return true; }).error(), refused);
  EXPECT_EQ(replace_rule(app_, rule("n"), [](Rule& r, const Rule*) { r.id = "d"; }).error(), refused);
  EXPECT_EQ(upsert_rule_if(app_, rule("n"), [](Rule& r) { r.id = "d"; return true; }).error(), refused);
  EXPECT_EQ(text(), before);
  ASSERT_TRUE(patch_rule(app_, "n", Json::parse(R"({"id":"n","name":"same id"})")));
  EXPECT_EQ(stored(), (std::vector<std::string>{"n+", "d+"}));
}

TEST_F(RulesStore, ANumberThatCannotBeWrittenIsRefused) {
  ASSERT_TRUE(save_rules({rule("a")}));
  const std::string before = text();
  Rule bad = rule("b");
  bad.pnl_trigger = PnLTrigger{"roi_above", std::nan("")};
  EXPECT_EQ(upsert_rule(app_, bad).error(), "cannot write rule b: `pnl_trigger.value` is not a finite number");
  EXPECT_FALSE(save_rules({bad}));
  EXPECT_EQ(text(), before);
}

TEST_F(RulesStore, ARefusedWriteNamesTheFileAndKeepsIt) {
  ASSERT_TRUE(save_rules({rule("a")}));
  const std::string before = text();
  std::vector<bool> told;
  {
    test::ScopedFileSizeLimit full(1);
    const std::string refused = "failed to save rules.json: File too large";
    EXPECT_EQ(upsert_rule(app_, rule("b")).error(), refused);
    EXPECT_EQ(remove_rule(app_, "a").error(), refused);
    EXPECT_EQ(save_rules({rule("c")}).error(), refused);
    EXPECT_EQ(upsert_rule_if(app_, rule("d"), [](Rule&) { return true; }, [&](bool saved) { told.push_back(saved); }).error(),
              refused);
  }
  EXPECT_EQ(text(), before);
  EXPECT_EQ(stored(), std::vector<std::string>{"a+"});
  EXPECT_EQ(files(), std::vector<std::filesystem::path>{"rules.json"});
  // Whoever asked to be told hears whether the write carrying its change was saved.
  ASSERT_TRUE(upsert_rule_if(app_, rule("d"), [](Rule&) { return true; }, [&](bool saved) { told.push_back(saved); }));
  ASSERT_TRUE(upsert_rule_if(app_, rule("e"), [](Rule&) { return false; }, [&](bool saved) { told.push_back(saved); }));
  EXPECT_EQ(told, (std::vector<bool>{false, true}));  // a refused change is not told
  EXPECT_EQ(stored(), (std::vector<std::string>{"a+", "d+"}));
}

TEST_F(RulesStore, AChangeSetsUnreadableContentAsideAndSaysWhere) {
  test::ScopedFakeClock clock(1700000000000);
  const std::string torn = R"([{"id":"a","name":"A","type":"t","active":true},{"id":"b","na)";
  put(torn);
  ASSERT_TRUE(upsert_rule(app_, rule("new")));
  EXPECT_EQ(stored(), std::vector<std::string>{"new+"});
  const auto aside = dir_.path() / "data" / "rules.json.corrupt-1700000000000";
  auto kept = util::read_file(aside);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, torn);
  auto events = host_->events();
  ASSERT_EQ(events.size(), 2u);  // first that it does not read, then where it went
  EXPECT_EQ(events[1].name, "watcher-notification");
  EXPECT_EQ(events[1].payload_json,
            util::format(R"({{"title":"Rules file unreadable","body":"{} could not be read; it was moved to {}","type":"error","ts":1700000000000}})",
                         file().string(), aside.string()));
  // Readable content is never set aside.
  ASSERT_TRUE(remove_rule(app_, "zz"));
  EXPECT_EQ(files().size(), 2u);
}

TEST_F(RulesStore, ContentNestedTooDeepReadsAsNoRulesAndIsSetAside) {
  test::ScopedFakeClock clock(1700000000000);
  for (std::size_t depth : {20000u, 1000000u}) {
    const std::string deep = R"([{"id":"a","name":"A","type":"t","active":true,"trigger":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}]";
    put(deep);
    auto loaded = load_rules();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->empty());
    ASSERT_TRUE(upsert_rule(app_, rule("new")));
    EXPECT_EQ(stored(), std::vector<std::string>{"new+"});
    const auto aside = dir_.path() / "data" / "rules.json.corrupt-1700000000000";
    EXPECT_EQ(*util::read_file(aside), deep);
    std::filesystem::remove(aside);
  }
}

TEST_F(RulesStore, ConcurrentWritersLoseNothingAndReadersNeverSeeATornFile) {
  constexpr int kWriters = 8, kEach = 25;
  std::atomic<bool> done{false};
  std::atomic<int> shrank{0}, failed{0};
  std::thread reader([&] {
    std::size_t last = 0;
    while (!done) {
      auto r = load_rules();
      if (!r) ++failed;
      else if (r->size() < last) ++shrank;
      else last = r->size();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = util::format("w{}-{}", w, i);
        if (!upsert_rule(app_, rule(id, "n", false))) ++failed;
        if (!set_rule_active(app_, id, true)) ++failed;
        if (!patch_rule(app_, id, Json{{"triggeredAt", i}})) ++failed;
      }
    });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  auto all = *load_rules();
  ASSERT_EQ(all.size(), std::size_t{kWriters * kEach});
  for (const auto& r : all) {
    EXPECT_TRUE(r.active) << r.id;
    EXPECT_TRUE(r.triggeredAt) << r.id;
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(shrank.load(), 0);
  EXPECT_EQ(files().size(), 1u);
}

// The watchers load the rules on every pass; an unchanged file is not read again, and every edit between two
// loads is seen by the second, whether renamed over the file or written in place, whatever the size.
TEST_F(RulesStore, AnEditBetweenTwoLoadsIsSeenByTheSecond) {
  const std::string a = R"([{"id":"a","name":"","type":"t","active":true}])";
  const std::string b = R"([{"id":"b","name":"","type":"t","active":true}])";
  const std::string longer = R"([{"id":"bb","name":"","type":"t","active":true}])";
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  enum class Edit { Rename, InPlace };
  struct {
    const char* what;
    bool settled;  // the first version is an hour old, not just written
    Edit edit;
    const std::string* to;
    bool keep_time;  // the edit leaves the modification time as it was (same timestamp tick)
    std::vector<std::string> second;
  } cases[] = {
      {"renamed over, same size", true, Edit::Rename, &b, false, {"b+"}},
      {"renamed over, same size and time", true, Edit::Rename, &b, true, {"b+"}},
      {"in place, same size", true, Edit::InPlace, &b, false, {"b+"}},
      {"in place, other size, same time", true, Edit::InPlace, &longer, true, {"bb+"}},
      {"in place right after it was written, same size and time", false, Edit::InPlace, &b, true, {"b+"}},
      {"in place, same size, time and inode", true, Edit::InPlace, &b, true, {"b+"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(a);
    if (c.settled) std::filesystem::last_write_time(file(), hour_ago);
    const auto written = std::filesystem::last_write_time(file());
    EXPECT_EQ(stored(), std::vector<std::string>{"a+"});
    if (c.edit == Edit::Rename) {
      put(*c.to);
    } else {
      std::ofstream out(file(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
      out << *c.to;
    }
    if (c.keep_time) std::filesystem::last_write_time(file(), written);
    EXPECT_EQ(stored(), c.second);
  }
}

// Older than the file system's timestamp tick, so a load may keep what it read.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

// Edits that keep the size, the inode and the modification time (touch -r, cp -p, rsync -t --inplace) are
// still seen: the change time moves with every write.
TEST_F(RulesStore, AnEditThatKeepsSizeAndTimeIsSeen) {
  const std::string a = R"([{"id":"a","name":"","type":"t","active":true}])";
  const std::string b = R"([{"id":"b","name":"","type":"t","active":true}])";
  struct {
    const char* what;
    bool copy;  // copied over the file from another, else written in place
  } cases[] = {{"written in place, time put back", false}, {"copied over, time kept", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(a);
    settle();
    EXPECT_EQ(stored(), std::vector<std::string>{"a+"});
    const auto written = std::filesystem::last_write_time(file());
    if (c.copy) {
      ASSERT_TRUE(util::write_file_atomic(dir_.path() / "other.json", b));
      std::filesystem::copy_file(dir_.path() / "other.json", file(), std::filesystem::copy_options::overwrite_existing);
    } else {
      std::ofstream(file(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << b;
    }
    std::filesystem::last_write_time(file(), written);
    EXPECT_EQ(stored(), std::vector<std::string>{"b+"});
  }
}

// Every reader of an unchanged file gets the same list; a change gives a new one and leaves the old as it was.
TEST_F(RulesStore, ReadersShareOneListThatAChangeReplaces) {
  put(R"([{"id":"a","name":"","type":"t","active":true}])");
  settle();
  auto first = rules_snapshot(), again = rules_snapshot();
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  ASSERT_TRUE(set_rule_active(app_, "a", false));
  auto next = rules_snapshot();
  ASSERT_TRUE(next);
  EXPECT_NE(next->get(), first->get());
  EXPECT_EQ(ids(**first), std::vector<std::string>{"a+"});
  EXPECT_EQ(ids(**next), std::vector<std::string>{"a-"});
  // The list a change wrote is the one its readers get, at once: the file is not read back.
  EXPECT_EQ(rules_snapshot()->get(), next->get());
  ASSERT_TRUE(upsert_rule(app_, rule("b")));
  auto written = rules_snapshot();
  ASSERT_TRUE(written);
  EXPECT_EQ(rules_snapshot()->get(), written->get());
  EXPECT_EQ(ids(**written), (std::vector<std::string>{"a-", "b+"}));
}

}  // namespace
}  // namespace crest::watcher
