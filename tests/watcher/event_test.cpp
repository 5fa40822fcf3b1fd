#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/credentials.h"
#include "broker/factory.h"
#include "support/http_server.h"
#include "support/okx_loopback.h"
#include "support/test_ca.h"
#include "util/format.h"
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
using Verdict = Result<std::optional<Json>>;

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
    EXPECT_EQ(extract_json_object(R"({"detected":true,"outcome":)" + std::string(depth, '[') + std::string(depth, ']') + "}"),
              Verdict(std::nullopt))
        << depth;
}

TEST(EventParts, VerdictIsTheSliceFromFirstOpenToLastCloseBrace) {
  EXPECT_EQ(extract_json_object(R"(Sure! ```json {"detected": true, "outcome": "cut"} ``` hope that helps)"),
            Verdict(Json{{"detected", true}, {"outcome", "cut"}}));
  for (const char* none : {"no braces", "} before {", R"({"a":1} and {"b":2})", "{not json}", "{"})
    EXPECT_EQ(extract_json_object(none), Verdict(std::nullopt)) << none;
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
            "true, \"outcome\": \"<short outcome>\", \"outcome_matches\": true, \"summary\": \"<one-line summary>\"} "
            "or {\"detected\": true, \"outcome\": \"<short outcome>\", \"outcome_matches\": false, \"summary\": "
            "\"<one-line summary>\"} or {\"detected\": false}. \"outcome_matches\" is true only when the outcome was "
            "\"cut\". No other text.");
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
      {R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": true, "summary": "Fed cuts"})",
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
  reply_ = R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": true, "summary": 7})";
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
  reply_ = R"({"detected": true, "outcome": "cut", "outcome_matches": true})";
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

// Through the real OKX adapter: the event's market order is valued at the ask, not at the price it carries,
// and dry run switched on while the venue holds the price read holds.
TEST_F(EventWatcherTest, TheEventOrderPassesTheGateAtItsSend) {
  test::OkxLoopback okx;
  connect(Platform::Okx);
  okx.ticker("BTC-USDT", 65000, 64990, 6500);
  reply_ = R"({"detected": true, "outcome": "cut", "outcome_matches": true})";
  auto rule = event_rule("priced");
  rule.platform = "okx";
  rule.action = Action{.type = "place_order", .side = "buy", .currency_pair = "BTC-USDT", .quantity = 0.15,
                       .price = 0.0014};
  store({rule});
  settings([](app::AppSettings& s) {
    s.dry_run = false;
    s.max_order_usd = 50;
  });
  pass_at(0);
  EXPECT_TRUE(okx.orders().empty());
  EXPECT_EQ(told().back(), "Safety Block|$9750.00 exceeds MAX $50.00|error");

  rule.id = "flipped";
  rule.action->price.reset();
  store({rule});
  settings([](app::AppSettings& s) { s.max_order_usd = 0; });
  okx.during_read = [this](const test::Request&) {
    (void)app::update_settings(app_, [](app::AppSettings& s) { s.dry_run = true; });
  };
  pass_at(900);
  EXPECT_TRUE(okx.orders().empty());
  EXPECT_EQ(told().back(), "DRY RUN: Fed cut|Would BUY 0.150000 BTC-USDT|dry_run");
}

TEST_F(EventWatcherTest, AFailingTurnIsReportedAndThePassGoesOn) {
  auto second = event_rule("r2");
  second.name = "Second";
  store({event_rule("r1"), second});
  std::size_t turns = 0;
  EventWatcher throwing{[&](std::string, std::vector<ai::Message>, ai::ChatTurnContext)
                            -> boost::asio::awaitable<Result<ai::ChatReply>> {
                          if (turns++ == 0) throw std::runtime_error("[json.exception.type_error.316] invalid UTF-8 byte");
                          co_return ai::ChatReply{R"({"detected": false})", "claude", std::nullopt};
                        },
                        Timing{{}, [this] { return mono_; }}};
  test::run(throwing.pass(app_));
  EXPECT_EQ(turns, 2u);
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "Event detection error|Fed cut: [json.exception.type_error.316] invalid UTF-8 byte|error"}));
}

// The real OKX adapter against a loopback venue: only the model's boolean answer lets an order out.
class EventVerdictTest : public EventWatcherTest {
 protected:
  EventVerdictTest() {
    net::Endpoints e;
    e.urls["okx"] = okx_.base_url();
    e.urls["claude"] = okx_.base_url();  // the model's answers, where a test scripts them
    e.extra_ca_pem = test::TestCa::get().ca_pem();
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 1, e);
  }
  void SetUp() override {
    EventWatcherTest::SetUp();
    connect(Platform::Okx);  // its credentials; the adapter is the real one
    broker::override_venue_constructors(Platform::Okx, nullptr, nullptr);
    settings([](app::AppSettings& s) { s.dry_run = false; });
    okx_.on("GET", "/api/v5/market/ticker",
            test::Reply::json(200, R"({"code":"0","data":[{"askPx":"100","bidPx":"99","last":"99.5"}]})"));
    okx_.on("POST", "/api/v5/trade/order",
            test::Reply::json(200, R"({"code":"0","data":[{"ordId":"7","sCode":"0","sMsg":""}]})"));
  }
  std::size_t orders() const {
    std::size_t n = 0;
    for (const auto& r : okx_.requests()) n += r.path == "/api/v5/trade/order";
    return n;
  }

  test::HttpServer okx_{{.tls = true}};
};

TEST_F(EventVerdictTest, OnlyABooleanOutcomeMatchPlacesTheOrder) {
  struct Case {
    const char* expected;  // the rule's condition_value
    std::string verdict;
    bool placed;
    const char* mismatch_outcome;  // quoted in the mismatch notice; none when there is no notice
  } cases[] = {
      {"cut", R"({"detected": true, "outcome": "The Fed didn't cut rates", "outcome_matches": false})", false, "The Fed didn't cut rates"},
      {"cut", R"({"detected": true, "outcome": "The Fed didn’t cut rates", "outcome_matches": false})", false, "The Fed didn’t cut rates"},
      {"hike", R"({"detected": true, "outcome": "Fed won't hike", "outcome_matches": false})", false, "Fed won't hike"},
      {"cut", R"({"detected": true, "outcome": "No rate cut", "outcome_matches": false})", false, "No rate cut"},
      {"cut", R"({"detected": true, "outcome": "no 25bp cut today"})", false, "no 25bp cut today"},
      {"above expectations", R"({"detected": true, "outcome": "CPI was not at all above expectations", "outcome_matches": false})", false, "CPI was not at all above expectations"},
      {"cut", R"({"detected": true, "outcome": "Cut: no", "outcome_matches": "false"})", false, "Cut: no"},
      {"yes", R"({"detected": true, "outcome": "yes-ish", "outcome_matches": "yes"})", false, "yes-ish"},
      {"cut", R"({"detected": true, "outcome": "Cut by 25 bps"})", false, "Cut by 25 bps"},
      {"cut", R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": "true"})", false, "Cut by 25 bps"},
      {"cut", R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": 1})", false, "Cut by 25 bps"},
      {"cut", R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": null})", false, "Cut by 25 bps"},
      {"cut", R"({"detected": true, "outcome": "Cut by 25 bps", "outcome_matches": [true]})", false, "Cut by 25 bps"},
      {"cut", R"({"detected": true, "outcome": 25, "outcome_matches": false})", false, ""},
      {"cut", R"({"detected": false, "outcome": "Cut by 25 bps", "outcome_matches": true})", false, nullptr},
      {"cut", R"({"detected": "true", "outcome": "Cut by 25 bps", "outcome_matches": true})", false, nullptr},
      {"cut", R"({"outcome": "Cut by 25 bps", "outcome_matches": true})", false, nullptr},
      {"cut", R"({"detected": true, "outcome": "Fed cuts rates by 25 bps", "outcome_matches": true})", true, nullptr},
      {"cut", R"({"detected": true, "outcome": "cutting cycle continues", "outcome_matches": true})", true, nullptr},
      {"cut", R"(Verdict: {"detected": true, "outcome": "rates CUT", "outcome_matches": true} as asked)", true, nullptr},
      {"über", R"({"detected": true, "outcome": "ÜBER erwartung", "outcome_matches": true})", true, nullptr},
      {"cut", R"({"detected": true, "outcome_matches": true})", true, nullptr},
      {"", R"({"detected": true, "outcome": "anything", "outcome_matches": false})", false, "anything"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto rule = event_rule("r" + std::to_string(i));
    rule.event->condition_value = c.expected;
    rule.platform = "okx";
    rule.action = Action{.type = "place_order", .side = "buy", .currency_pair = "BTC-USDT", .quantity = 0.01};
    store({rule});
    reply_ = c.verdict;
    const auto before = orders();
    pass_at(900 * i++);
    EXPECT_EQ(orders() - before, c.placed ? 1u : 0u) << c.verdict;
    const auto notes = told();
    if (c.mismatch_outcome) {
      EXPECT_EQ(notes, (std::vector<std::string>{util::format(
                           "Event Detected — Outcome Mismatch|Fed cut: \"FOMC rate decision\" reported outcome \"{}\" but "
                           "rule expects \"{}\".|info",
                           c.mismatch_outcome, c.expected)}))
          << c.verdict;
    } else if (!c.placed) {
      EXPECT_TRUE(notes.empty()) << c.verdict;
    }
    EXPECT_EQ(watcher_.latched(rule.id), c.placed) << c.verdict;
  }
}

// A verdict that names a key twice, anywhere, could mean either of its values: it is refused with a
// notice and nothing is placed, whether the model wrote it in one text block or in two.
TEST_F(EventVerdictTest, AVerdictWithARepeatedKeyIsRefused) {
  struct Case {
    std::vector<std::string> blocks;  // one reply's text blocks
    const char* refusal;
  } cases[] = {
      {{R"({"detected": true, "outcome_matches": false, "outcome_matches": true})"},
       "duplicate field `outcome_matches` at line 1 column 62"},
      {{R"({"detected": false, "detected": true, "outcome": "cut", "outcome_matches": true})"},
       "duplicate field `detected` at line 1 column 30"},
      {{R"(Verdict: {"detected": true, "outcome": "cut", "outcome_matches": false,)", R"( "outcome_matches": true})"},
       "duplicate field `outcome_matches` at line 1 column 80"},
      {{R"({"detected": true, "outcome_matches": true, "summary": {"a": 1, "a": 2}})"},
       "duplicate field `a` at line 1 column 67"},
  };
  EventWatcher watcher{ai::route_chat, Timing{{}, [this] { return mono_; }}};
  int i = 0;
  for (const auto& c : cases) {
    auto rule = event_rule("r" + std::to_string(i));
    rule.platform = "okx";
    rule.action = Action{.type = "place_order", .side = "buy", .currency_pair = "BTC-USDT", .quantity = 0.01};
    store({rule});
    Json content = Json::array();
    for (const auto& b : c.blocks) content.push_back({{"type", "text"}, {"text", b}});
    okx_.on("POST", "/v1/messages",
            test::Reply::json(200, Json{{"content", content}, {"stop_reason", "end_turn"}}.dump()));
    const auto before = orders();
    mono_ = std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + 900 * i++));
    test::run(watcher.pass(app_));
    EXPECT_EQ(orders(), before) << c.blocks[0];
    EXPECT_EQ(told(), (std::vector<std::string>{
                          util::format("Event detection error|Fed cut: the verdict was refused: {}|error", c.refusal)}))
        << c.blocks[0];
    EXPECT_FALSE(watcher.latched(rule.id));
  }
}

TEST_F(EventWatcherTest, RebalanceRulesStartASession) {
  reply_ = R"({"detected": true, "outcome": "cut", "outcome_matches": true, "summary": "Fed cut"})";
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
