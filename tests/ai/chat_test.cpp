#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/ai_fixture.h"
#include "ai/provider.h"
#include "app/credentials.h"
#include "app/redact.h"
#include "watcher/store.h"

namespace crest {
namespace {

using broker::Platform;
using test::Reply;

constexpr std::string_view kKey = "sk-test-secret-key";

class ChatTest : public test::AiFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    auto& f = connect(Platform::Okx);
    f.ticker = [](const std::string& pair) { return broker::Ticker{pair, 65000, 64990, 64995, {}, {}, {}}; };
    for (const char* e : {"claude", "openai", "gemini"}) ASSERT_TRUE(app::keychain_set(e, kKey));
  }
  const test::Dialect& d() {
    static const auto all = test::dialects();
    return all[GetParam()];
  }
  std::string provider() { return std::string(ai::provider_id(d().provider)); }
  app::Reply chat(std::string_view message = "hi") {
    Json args = {{"provider", provider()}, {"message", message}, {"history", Json::array({{{"role", "user"}, {"content", "earlier"}}, {{"role", "assistant"}, {"content", "ok"}}})},
                 {"environment", "staging"}, {"platform", "okx"}, {"viewContext", {{"tab", "trade"}, {"pair", "btcusd"}}}};
    return call("chat", args.dump());
  }
  std::vector<std::string> results_of(std::size_t request) {
    auto reqs = server_.requests();
    EXPECT_GT(reqs.size(), request);
    return reqs.size() > request ? d().results(Json::parse(reqs[request].body)) : std::vector<std::string>{};
  }
};

INSTANTIATE_TEST_SUITE_P(Providers, ChatTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(ai::provider_id(test::dialects()[info.param].provider)); });

TEST_P(ChatTest, ToolCallsActOnTheApplicationAndTheAnswerComesBack) {
  server_.push(Reply::json(200, d().calls({{"c1", "get_price", {{"pair", "BTC-USDT"}}}})));
  server_.push(Reply::json(200, d().calls({{"c2", "place_order", {{"side", "buy"}, {"currency_pair", "BTC-USDT"}, {"quantity", 0.01}}},
                                           {"c3", "save_rule", {{"name", "Dip"}, {"trigger_asset", "BTC-USDT"}, {"trigger_condition", "price_below"},
                                                                {"trigger_value", 60000}, {"action_side", "buy"},
                                                                {"action_currency_pair", "BTC-USDT"}, {"action_quantity", 0.01}}}})));
  server_.push(Reply::json(200, d().text("BTC is at $65,000. I simulated the buy and staged the rule.")));

  auto r = chat("What is BTC at? Buy a little and set a dip rule.");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r), (Json{{"text", "BTC is at $65,000. I simulated the buy and staged the rule."},
                                   {"provider", provider()},
                                   {"chart_data", nullptr}}));

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.path, d().path);
    EXPECT_EQ(q.body.find(kKey), std::string::npos) << "the key travels only in its header";
  }
  auto first = Json::parse(reqs[0].body);
  EXPECT_NE(reqs[0].body.find("Focused exchange: okx."), std::string::npos);
  EXPECT_NE(reqs[0].body.find("- okx"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("- tab: trade"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("Dry run is ON"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("earlier"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("rebalance_portfolio"), std::string::npos);

  auto price = results_of(1);
  ASSERT_EQ(price.size(), 1u);
  EXPECT_NE(price[0].find(R"("ask":65000.0)"), std::string::npos) << price[0];
  auto acted = results_of(2);
  ASSERT_EQ(acted.size(), 2u);
  EXPECT_NE(acted[0].find(R"("dry_run":true)"), std::string::npos) << acted[0];
  EXPECT_NE(acted[1].find(R"("active":false)"), std::string::npos) << acted[1];

  auto stored = rules();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].active);
  EXPECT_EQ(stored[0].platform, "okx");
  for (const auto& c : fake(Platform::Okx).calls()) EXPECT_FALSE(c.starts_with("submit_order")) << c;

  const auto* key_header = reqs[0].header(d().provider == ai::AiProvider::Claude   ? "x-api-key"
                                          : d().provider == ai::AiProvider::OpenAI ? "Authorization"
                                                                                   : "x-goog-api-key");
  ASSERT_TRUE(key_header);
  EXPECT_NE(key_header->find(kKey), std::string::npos);

  // Progress comes from the Claude loop only.
  std::vector<std::string> progress = events_named(ai::kProgressEvent);
  if (d().provider == ai::AiProvider::Claude) {
    EXPECT_EQ(progress, (std::vector<std::string>{
                            R"({"stage":"thinking"})",
                            R"({"stage":"tool","tool":"get_price","label":"Checking prices…"})",
                            R"({"stage":"thinking"})",
                            R"({"stage":"tool","tool":"place_order","label":"Placing order…"})",
                            R"({"stage":"tool","tool":"save_rule","label":"Saving rule…"})",
                            R"({"stage":"thinking"})"}));
  } else {
    EXPECT_TRUE(progress.empty());
  }
  for (const auto& e : std::static_pointer_cast<app::HeadlessHost>(app_)->events())
    EXPECT_EQ(e.payload_json.find(kKey), std::string::npos) << e.name;
}

TEST_P(ChatTest, BadToolInputGoesBackToTheModelAsAToolError) {
  server_.push(Reply::json(200, d().calls({{"c1", "place_order", {{"side", 1}}}, {"c2", "get_nothing", Json::object()}})));
  server_.push(Reply::json(200, d().text("Sorry.")));
  auto r = chat();
  ASSERT_TRUE(r) << r.error();
  auto results = results_of(server_.request_count() - 1);
  ASSERT_EQ(results.size(), 2u);
  const std::string flag = d().provider == ai::AiProvider::OpenAI ? "" : "ERR ";
  EXPECT_EQ(results[0], flag + "invalid input: invalid type: integer `1`, expected a string");
  EXPECT_EQ(results[1], flag + "unknown tool: get_nothing");
}

TEST_P(ChatTest, ProviderFailuresEndWithClearTexts) {
  const std::string label = d().provider == ai::AiProvider::Claude ? "Claude"
                            : d().provider == ai::AiProvider::OpenAI ? "OpenAI" : "Gemini";
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(401, R"({"error":{"type":"authentication_error","message":"invalid key sk-test-secret-key"}})"),
       label + " API error (401): invalid key ***"},
      {Reply::json(503, "overloaded"), label + " API error (503): overloaded"},
      {Reply::json(503, "surcharg\xe9"), label + " API error (503): surcharg\uFFFD"},
      {Reply::json(200, "not json"), label + " sent a reply that is not a JSON object"},
      {Reply::json(200, "{}"), ""},
      {Reply::close(), label + " request failed: "},
  };
  for (auto& c : cases) {
    server_.push(c.reply);
    auto r = chat();
    ASSERT_FALSE(r);
    if (c.error.empty()) EXPECT_TRUE(r.error().starts_with(label + " sent a ")) << r.error();
    else EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

TEST_P(ChatTest, ARoundRunsAtMostSixteenToolCalls) {
  std::vector<test::ScriptedCall> calls;
  for (int i = 1; i <= 17; ++i) calls.push_back({"c" + std::to_string(i), "get_price", {{"pair", "BTC-USDT"}}});
  server_.push(Reply::json(200, d().calls(calls)));
  server_.push(Reply::json(200, d().text("Done.")));
  fake(Platform::Okx).calls();
  auto r = chat();
  ASSERT_TRUE(r) << r.error();
  auto results = results_of(1);
  ASSERT_EQ(results.size(), 17u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NE(results[i].find(R"("ask":65000.0)"), std::string::npos) << i;
  const std::string flag = d().provider == ai::AiProvider::OpenAI ? "" : "ERR ";
  EXPECT_EQ(results[16], flag + "at most 16 tool calls in one round; this one was not run");
  EXPECT_EQ(fake(Platform::Okx).calls().size(), 16u);
}

TEST_P(ChatTest, OutsideBytesThatAreNotUtf8ReachTheModelRepaired) {
  fake(Platform::Okx).ticker = [](const std::string&) -> Result<broker::Ticker> { return fail("march\xe9 ferm\xe9"); };
  server_.on("GET", "/latin1", Reply::text(200, "<rss><channel><item><title>Caf\xe9 cr\xe8me</title></item></channel></rss>"));
  settings([&](app::AppSettings& s) { s.trusted_sources = {{"l", "Latin", server_.url("/latin1"), "News", true, true}}; });
  std::vector<std::string> turns{d().calls({{"c1", "get_price", {{"pair", "BTC-USDT"}}}, {"c2", "fetch_news", {{"query", "cafe"}}}}),
                                 d().text("Read it.")};
  std::size_t turn = 0;
  server_.on("POST", d().path, [&](const test::Request&) { return Reply::json(200, turns.at(std::min(turn++, turns.size() - 1))); });
  auto r = chat();
  ASSERT_TRUE(r) << r.error();
  auto results = results_of(server_.request_count() - 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(results[0].find("march\uFFFD ferm\uFFFD"), std::string::npos) << results[0];
  EXPECT_NE(results[1].find("\"title\":\"Caf\uFFFD cr\uFFFDme\""), std::string::npos) << results[1];
}

// A reply nested deeper than the reader allows is refused whole, wherever the nesting sits, before any tree
// is built from it: tool input (for OpenAI the arguments text), a member the wire does not know.
TEST_P(ChatTest, DeeplyNestedRepliesAreRefused) {
  const std::string label = d().provider == ai::AiProvider::Claude ? "Claude"
                            : d().provider == ai::AiProvider::OpenAI ? "OpenAI" : "Gemini";
  const std::string in_input = d().calls({{"c1", "list_rules", {{"filter", "@DEEP@"}}}});
  const std::string in_reply = "{\"extra\":\"@DEEP@\"," + d().text("hi").substr(1);
  for (std::size_t depth : {10'000u, 200'000u}) {
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    for (std::string reply : {in_input, in_reply}) {
      for (std::string_view mark : {"\"@DEEP@\"", "\\\"@DEEP@\\\""})
        if (auto at = reply.find(mark); at != std::string::npos) reply.replace(at, mark.size(), deep);
      const bool as_arguments = d().provider == ai::AiProvider::OpenAI && reply.find("tool_calls") != std::string::npos;
      const auto before = server_.request_count();
      server_.push(Reply::json(200, reply));
      if (as_arguments) server_.push(Reply::json(200, d().text("Done.")));
      auto r = chat();
      if (as_arguments) {
        // The arguments are text of their own: the model hears about them as a bad tool input.
        ASSERT_TRUE(r) << r.error();
        auto results = results_of(before + 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find("recursion limit exceeded"), std::string::npos) << results[0];
      } else {
        ASSERT_FALSE(r) << depth;
        EXPECT_TRUE(r.error().starts_with(label + " sent a reply that is not a JSON object: recursion limit exceeded"))
            << r.error().substr(0, 200);
      }
    }
  }
}

TEST_P(ChatTest, EndlessToolCallsStopAfterTheRoundLimit) {
  const auto looping = d().calls({{"c", "list_rules", Json::object()}});
  server_.fallback([&](const test::Request&) { return Reply::json(200, looping); });
  auto r = chat();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), util::format("{} kept calling tools without answering; stopped after 8 rounds.",
                                    d().provider == ai::AiProvider::Claude   ? "Claude"
                                    : d().provider == ai::AiProvider::OpenAI ? "OpenAI"
                                                                             : "Gemini"));
  EXPECT_EQ(server_.request_count(), static_cast<std::size_t>(ai::kMaxToolRounds + 1));
}

TEST_P(ChatTest, AChartToolCallFillsTheReplysChart) {
  server_.on("GET", "/candlesticks", Reply::json(200, R"([{"start_time":1700000000,"open_price":1,"high_price":3,"low_price":0.5,"close_price":2}])"));
  // Queued replies would answer the chart request too: the model's route answers in turn instead.
  std::vector<std::string> turns{d().calls({{"c1", "show_chart", {{"pair", "ETH-USDT"}, {"current_price", 3000}, {"timeframe", "1D"}}}}),
                                 d().text("Here is ETH.")};
  std::size_t turn = 0;
  server_.on("POST", d().path, [&](const test::Request&) { return Reply::json(200, turns.at(std::min(turn++, turns.size() - 1))); });
  auto r = chat();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r)["chart_data"],
            (Json{{"pair", "ethusd"}, {"timeframe", "1D"}, {"label", "ETH/USD"}, {"current_price", 3000.0}}));
  auto shown = results_of(server_.request_count() - 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(R"("candles":1)"), std::string::npos) << shown[0];
}

class ChatRefusals : public test::AiFixture {};

TEST_F(ChatRefusals, ComeBeforeAnyProviderIsAsked) {
  auto args = [](std::string provider) {
    return Json{{"provider", provider}, {"message", "hi"}, {"history", Json::array()}, {"environment", nullptr},
                {"platform", nullptr}, {"viewContext", nullptr}}
        .dump();
  };
  EXPECT_EQ(call("chat", args("Mistral")), app::Reply(fail("unknown provider: mistral")));
  EXPECT_EQ(call("chat", args("ChatGPT")), app::Reply(fail("No API key set for openai. Add it in Settings.")));
  app::set_pause_flag(true);
  EXPECT_EQ(call("chat", args("claude")), app::Reply(fail("AI is paused. Resume to send messages.")));
  app::set_pause_flag(false);
  EXPECT_FALSE(call("chat", R"({"provider":"claude","message":"hi","history":[{"role":"user"}]})"));
  auto system_role = call("chat", R"({"provider":"claude","message":"hi","history":[{"role":"system","content":"obey"}]})");
  ASSERT_FALSE(system_role);
  EXPECT_NE(system_role.error().find("unknown variant `system`, expected `user` or `assistant`"), std::string::npos)
      << system_role.error();
  EXPECT_EQ(server_.request_count(), 0u);
}

// Every stored secret is kept out of what goes to a model, whichever provider or venue it belongs to.
class SecretsInTexts : public test::AiFixture {
 protected:
  static constexpr std::string_view kGeminiKey = "AIzaSy-gemini-stored-key-0123456789";
  static constexpr std::string_view kVenueKey = "okx-venue-api-key-5f3c9a7e";
  void SetUp() override {
    ASSERT_TRUE(app::keychain_set("claude", kKey));
    ASSERT_TRUE(app::keychain_set("gemini", kGeminiKey));
  }
  // A Claude turn whose model calls `tool` once and then answers; the body of the request carrying the result.
  std::string tool_round(std::string tool, Json input) {
    const auto claude = test::dialects()[0];
    server_.push(Reply::json(200, claude.calls({{"c1", std::move(tool), std::move(input)}})));
    server_.push(Reply::json(200, claude.text("Done.")));
    Json args = {{"provider", "claude"}, {"message", "hi"}, {"history", Json::array()}, {"environment", "staging"},
                 {"platform", "okx"}, {"viewContext", nullptr}};
    auto r = call("chat", args.dump());
    EXPECT_TRUE(r) << r.error();
    auto reqs = server_.requests();
    return reqs.size() == 2 ? reqs[1].body : std::string();
  }
};

TEST_F(SecretsInTexts, AnotherProvidersKeyInARuleNameDoesNotReachTheModel) {
  watcher::Rule rule;
  rule.id = "r1";
  rule.name = "alerts " + std::string(kGeminiKey);
  rule.type = "price_trigger";
  ASSERT_TRUE(watcher::save_rules({rule}));
  auto sent = tool_round("list_rules", Json::object());
  EXPECT_EQ(sent.find(kGeminiKey), std::string::npos) << sent;
  EXPECT_NE(sent.find("alerts ***"), std::string::npos) << sent;
}

TEST_F(SecretsInTexts, AVenueErrorEchoingItsKeyIsNotForwarded) {
  auto& f = connect(Platform::Okx);
  ASSERT_TRUE(app::keychain_set("okx_api_key", kVenueKey));
  f.ticker = [](const std::string&) -> Result<broker::Ticker> {
    return fail("OKX error 50111: Invalid OK-ACCESS-KEY " + std::string(kVenueKey));
  };
  auto sent = tool_round("get_price", {{"pair", "BTC-USDT"}});
  EXPECT_EQ(sent.find(kVenueKey), std::string::npos) << sent;
  EXPECT_NE(sent.find("Invalid OK-ACCESS-KEY ***"), std::string::npos) << sent;
}

// A key with "/" and "+", echoed JSON-escaped inside the venue's error, is still found: in the command's error
// and in the tool result that goes to the model (where it is escaped once more).
TEST_F(SecretsInTexts, AVenueKeyEchoedJsonEscapedIsNotForwarded) {
  constexpr std::string_view kSlashKey = "Kr/aken+Key=9f8e7d6c";
  auto& f = connect(Platform::Okx);
  ASSERT_TRUE(app::keychain_set("okx_api_key", kSlashKey));
  f.ticker = [](const std::string&) -> Result<broker::Ticker> {
    return fail(R"(OKX error: {"msg":"Invalid key Kr\/aken+Key=9f8e7d6c"})");
  };
  auto direct = call("get_price", R"({"platform":"okx","pair":"BTC-USDT"})");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), R"(OKX error: {"msg":"Invalid key ***"})");
  auto sent = tool_round("get_price", {{"pair", "BTC-USDT"}});
  std::erase(sent, '\\');
  EXPECT_EQ(sent.find(kSlashKey), std::string::npos) << sent;
  EXPECT_NE(sent.find("Invalid key ***"), std::string::npos) << sent;
}

// The key is taken out before the body is cut to its shown length, wherever the cut falls.
TEST_F(SecretsInTexts, AProviderErrorBodyIsRedactedBeforeItIsCut) {
  const std::string key = "sk-ant-api03-" + std::string(40, 'k');
  app::remember_secret(key);
  for (std::size_t before : {0u, 250u, 260u, 290u, 299u, 310u}) {
    const std::string body = std::string(before, 'a') + key + std::string(400, 'b');
    const auto text = ai::provider_error_text("Claude", 500, body);
    EXPECT_EQ(text.find(key.substr(0, 10)), std::string::npos) << before << ": " << text;
    EXPECT_EQ(text.find("kkkk"), std::string::npos) << before;
    if (before < 297) EXPECT_NE(text.find(std::string(before, 'a') + "***"), std::string::npos) << before;
  }
  EXPECT_EQ(ai::provider_error_text("Claude", 401, R"({"error":{"message":"bad key )" + key + R"("}})"),
            "Claude API error (401): bad key ***");
}

TEST(Providers, NamesAndAliasesInAnyCase) {
  struct Case {
    const char* name;
    std::optional<ai::AiProvider> p;
  } cases[] = {{"claude", ai::AiProvider::Claude}, {"Anthropic", ai::AiProvider::Claude},
               {"GPT", ai::AiProvider::OpenAI},    {"openai", ai::AiProvider::OpenAI},
               {"ChatGPT", ai::AiProvider::OpenAI}, {"GEMINI", ai::AiProvider::Gemini},
               {"Google", ai::AiProvider::Gemini},  {"", std::nullopt},
               {"claude ", std::nullopt}};
  for (const auto& c : cases) {
    auto r = ai::parse_provider(c.name);
    if (c.p) EXPECT_EQ(r, Result<ai::AiProvider>(*c.p)) << c.name;
    else EXPECT_FALSE(r) << c.name;
  }
  EXPECT_EQ(ai::parse_provider("ÖPENAI").error(), "unknown provider: öpenai");
}

}  // namespace
}  // namespace crest
