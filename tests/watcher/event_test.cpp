#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "portfolio/home_fixture.h"
#include "portfolio/runner.h"
#include "portfolio/tasks.h"
#include "portfolio/templates.h"
#include "watcher/event.h"
#include "watcher/watcher_fixture.h"

namespace crest::watcher {
namespace {

using namespace std::chrono_literals;
using broker::Platform;

constexpr std::int64_t kNow = 1'769'626'800'000;  // 2026-01-28T19:00:00Z

TEST(EventParts, WindowBoundsAreInclusive) {
  const auto at = [](std::int64_t ms) { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  struct Case {
    std::optional<std::string> start;
    std::optional<std::uint64_t> minutes;
    std::int64_t now;
    bool in;
  } cases[] = {
      {"2026-01-28T14:00:00-05:00", 60, kNow, true},              // the start instant itself
      {"2026-01-28T14:00:00-05:00", 60, kNow + 3'600'000, true},  // the end instant
      {"2026-01-28T14:00:00-05:00", 60, kNow + 3'600'001, false},
      {"2026-01-28T14:00:00-05:00", 60, kNow - 1, false},
      {"2026-01-28T14:00:00-05:00", 0, kNow, true},
      {"2026-01-28T14:00:00-05:00", 0, kNow + 1, false},
      {"2026-01-28T14:00:00-05:00", std::nullopt, kNow, false},
      {std::nullopt, 60, kNow, false},
      {"28 Jan 2026 14:00", 60, kNow, false},
      {"2026-01-28T14:00:00-05:00", UINT64_MAX, kNow, false},  // an end past any date is no window
  };
  for (const auto& c : cases) {
    EventTrigger e{"CPI", "hot", c.start, c.minutes};
    EXPECT_EQ(in_event_window(e, at(c.now)), c.in) << c.start.value_or("-") << " " << c.minutes.value_or(0) << " " << c.now;
  }
}

TEST(EventParts, AVerdictNestedPastTheReadersDepthIsNoVerdict) {
  for (std::size_t depth : {10'000u, 200'000u})
    EXPECT_FALSE(extract_json_object(R"({"detected":true,"outcome":)" + std::string(depth, '[') + std::string(depth, ']') + "}"))
        << depth;
}

TEST(EventParts, VerdictIsTheSliceFromFirstOpenToLastCloseBrace) {
  EXPECT_EQ(extract_json_object(R"(Sure! ```json {"detected": true, "outcome": "cut"} ``` hope that helps)"),
            (Json{{"detected", true}, {"outcome", "cut"}}));
  for (const char* none : {"no braces", "} before {", R"({"a":1} and {"b":2})", "{not json}", "{"})
    EXPECT_FALSE(extract_json_object(none)) << none;
}

TEST(EventParts, OutcomesMatchWholeWordsCaseInsensitively) {
  struct Case {
    const char* outcome;
    const char* expected;
    bool match;
  } cases[] = {
      {"Cut by 25 bps", "cut", true},
      {"rates CUT", "Cut", true},
      {"cutting cycle continues", "cut", false},
      {"no cut this time", "cut", false},
      {"not a cut", "cut", false},
      {"Above expectations", "above expectations", true},
      {"well above expectations.", "above expectations", true},
      {"ÜBER erwartung", "über", true},
      {"anything", "", true},
      {"", "", true},
      {"", "cut", false},
      {"Hold", "hike", false},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_matches(c.outcome, c.expected), c.match) << c.outcome << " / " << c.expected;
}

class EventWatcherTest : public test::WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    portfolio::set_sleeper([](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; });
    ASSERT_TRUE(app::keychain_set("claude", "sk-key"));
  }
  void TearDown() override {
    portfolio::set_sleeper(nullptr);
    WatcherTest::TearDown();
  }

  Rule event_rule(std::string id, std::optional<std::string> window_start = std::nullopt,
                  std::optional<std::uint64_t> minutes = std::nullopt) {
    auto r = test::active_rule(std::move(id), "Fed cut", "event_trigger");
    r.event = EventTrigger{"FOMC rate decision", "cut", std::move(window_start), minutes};
    return r;
  }
  // One pass at `seconds` on the monotonic clock.
  void pass_at(int seconds) {
    mono_ = std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + seconds));
    test::run(watcher_.pass(app_));
  }

  test::ScopedFakeClock clock_{kNow};
  test::ScopedHome home_;
  std::chrono::steady_clock::time_point mono_;
  std::vector<std::string> questions_;
  std::vector<bool> read_only_;
  Result<std::string> reply_ = std::string(R"({"detected": false})");
  EventWatcher watcher_{
      [this](std::string q, std::vector<ai::Message> history, ai::ChatTurnContext ctx)
          -> boost::asio::awaitable<Result<ai::ChatReply>> {
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(ctx.api_key, "sk-key");
        EXPECT_TRUE(ctx.connected.empty());
        EXPECT_FALSE(ctx.focus);
        questions_.push_back(std::move(q));
        read_only_.push_back(ctx.read_only);
        if (!reply_) co_return fail(reply_.error());
        co_return ai::ChatReply{*reply_, "claude", std::nullopt};
      },
      Timing{{}, [this] { return mono_; }}};
};

TEST_F(EventWatcherTest, CadenceFollowsTheWindow) {
  store({event_rule("plain"), event_rule("window", "2026-01-28T13:59:00-05:00", 30),
         event_rule("no_length", "2026-01-28T13:59:00-05:00"), event_rule("bad_start", "soon", 30)});
  std::vector<std::size_t> asked;
  for (int s : {0, 30, 60, 90, 899, 900, 930}) {
    pass_at(s);
    asked.push_back(questions_.size());
  }
  // plain: 0 and 900; window (60 s cadence): 0, 60 and 899 — the fake wall clock stands inside the window.
  EXPECT_EQ(asked, (std::vector<std::size_t>{2, 2, 3, 3, 4, 5, 5}));
  EXPECT_EQ(questions_[0],
            "Has there been a \"FOMC rate decision\" announcement or release in the last 30 minutes? If yes, what was "
            "the outcome? Specifically, was the outcome \"cut\"? Reply with ONLY a JSON object like: {\"detected\": "
            "true, \"outcome\": \"<short outcome>\", \"summary\": \"<one-line summary>\"} or {\"detected\": false}. No "
            "other text.");
  for (bool ro : read_only_) EXPECT_TRUE(ro);
  EXPECT_TRUE(told().empty());

  // Paused rules and passes with nothing selected leave the cadence state alone; no key: a notice per question.
  ASSERT_TRUE(app::keychain_delete("claude"));
  pass_at(1800);
  EXPECT_EQ(told(), (std::vector<std::string>{"Event rule skipped|Fed cut: no AI key for claude|info",
                                              "Event rule skipped|Fed cut: no AI key for claude|info"}));
}

TEST_F(EventWatcherTest, VerdictOutcomeAndGuardDecideWhetherTheRuleFires) {
  auto& okx = connect(Platform::Okx);
  double ask = 2999.99;
  okx.ticker = [&](const std::string& pair) { return broker::Ticker{pair, ask, ask - 1, ask}; };
  auto rule = event_rule("r1");
  rule.platform = "okx";
  rule.price_guard = PriceGuard{"ethusd", "price_above", 3000};
  rule.action = Action{.type = "notify"};
  store({rule});

  struct Step {
    std::string reply;
    std::vector<std::string> told;
  } steps[] = {
      {R"({"detected": "true", "outcome": "cut"})", {}},
      {"nothing to report", {}},
      {R"(Here: {"detected": true, "outcome": "Hike of 25 bps"})",
       {"Event Detected — Outcome Mismatch|Fed cut: \"FOMC rate decision\" reported outcome \"Hike of 25 bps\" but rule expects \"cut\".|info"}},
      {R"({"detected": true, "outcome": "Cut by 25 bps", "summary": "Fed cuts"})",
       {"Event Detected — Price Guard Failed|Fed cut: ETHUSD at $2999.99 doesn't meet price above $3000.00|info"}},
  };
  int t = 0;
  for (const auto& s : steps) {
    reply_ = s.reply;
    pass_at(t);
    t += 900;
    EXPECT_EQ(told(), s.told) << s.reply;
    EXPECT_FALSE(watcher_.latched("r1"));
  }

  ask = 3000;
  reply_ = R"({"detected": true, "outcome": "Cut by 25 bps", "summary": 7})";
  pass_at(t);
  auto notes = told();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Event Detected: Fed cut|(no summary)|info");
  EXPECT_TRUE(watcher_.latched("r1"));
  EXPECT_TRUE(stored("r1").triggeredAt);

  // Latched for the process's life, even after it is switched off and on again.
  const auto asked = questions_.size();
  ASSERT_TRUE(set_rule_active(app_, "r1", false));
  pass_at(t + 900);
  ASSERT_TRUE(set_rule_active(app_, "r1", true));
  pass_at(t + 1800);
  EXPECT_EQ(questions_.size(), asked);
}

TEST_F(EventWatcherTest, OneShotOrderThatFailsStaysOffWithoutTriggeredAt) {
  auto& okx = connect(Platform::Okx);
  okx.ticker = [](const std::string& pair) { return broker::Ticker{pair, 100, 99, 100}; };
  okx.submit = [](const broker::OrderParams&) -> Result<Json> { return fail("insufficient funds"); };
  settings([](app::AppSettings& s) { s.dry_run = false; });
  auto rule = event_rule("r1");
  rule.one_shot = true;
  rule.action = Action{.type = "place_order", .side = "buy", .currency_pair = "BTC-USDT", .quantity = 0.1};
  store({rule});
  reply_ = R"({"detected": true, "outcome": "cut"})";
  pass_at(0);
  auto notes = told();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), "Event Order Failed|Fed cut: insufficient funds|error");
  EXPECT_FALSE(stored("r1").active);
  EXPECT_FALSE(stored("r1").triggeredAt);

  store({event_rule("r2")});
  reply_ = fail("Claude API error (529): overloaded");
  pass_at(900);
  EXPECT_EQ(told(), (std::vector<std::string>{"Event detection error|Fed cut: Claude API error (529): overloaded|error"}));
}

TEST_F(EventWatcherTest, RebalanceRulesStartASession) {
  reply_ = R"({"detected": true, "outcome": "cut", "summary": "Fed cut"})";
  auto no_template = event_rule("r1");
  no_template.action = Action{.type = "rebalance"};
  store({no_template});
  pass_at(0);
  EXPECT_EQ(told(), (std::vector<std::string>{"Event Detected: Fed cut|Fed cut|info",
                                              "Rebalance failed|Fed cut: rule has no allocation template.|error"}));

  portfolio::AllocationTemplate tpl;
  tpl.name = "Half";
  tpl.assets = {{"BTC", 50, ""}, {"USD", 50, ""}};
  auto prepared = portfolio::prepare_template(tpl);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(portfolio::upsert_template(app_, *prepared));
  auto& kraken = connect(Platform::Kraken);
  kraken.balances = [] { return std::vector<broker::Balance>{{"USD", 1000, 1000, std::nullopt}}; };
  kraken.ticker = [](const std::string& pair) { return broker::Ticker{pair, 1e4, 1e4, 1e4}; };
  auto rule = event_rule("r2");
  rule.one_shot = true;
  rule.action = Action{.type = "rebalance", .template_id = prepared->id};
  store({rule});
  pass_at(900);
  auto notes = told();
  // The session runs on its own and may already have finished its account.
  std::erase_if(notes, [](const std::string& n) { return n.starts_with("Rebalance: account done|"); });
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[1].starts_with("Rebalance started: Fed cut|1 order(s) across 1 account(s) (DRY RUN) — session rb_")) << notes[1];
  EXPECT_TRUE(notes[1].ends_with("|order"));
  EXPECT_FALSE(stored("r2").active);
  EXPECT_TRUE(stored("r2").triggeredAt);
  const auto session = notes[1].substr(notes[1].find("session ") + 8, notes[1].rfind('|') - notes[1].find("session ") - 8);
  for (int i = 0; i < 500 && portfolio::is_session_running(session); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace crest::watcher
