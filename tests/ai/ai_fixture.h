#pragma once
// A host whose venues are fake brokers, whose model providers, chart service and news feeds are one
// loopback TLS server, with the rules store ready; and the three providers' wire formats for scripting.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/context.h"
#include "ai/router.h"
#include "ai/tools.h"
#include "app/kv_store.h"
#include "support/http_server.h"
#include "support/run.h"
#include "trading/trading_fixture.h"
#include "watcher/store.h"

namespace crest::test {

struct ScriptedCall {
  std::string id;
  std::string name;
  Json input;
};

// How one provider's fake speaks: its path, a text answer, a tool-call answer, and the tool results
// that the next request carries back.
struct Dialect {
  ai::AiProvider provider;
  std::string path;
  std::function<std::string(const std::string&)> text;
  std::function<std::string(const std::vector<ScriptedCall>&)> calls;
  std::function<std::vector<std::string>(const Json& request)> results;
};

inline std::vector<Dialect> dialects() {
  Dialect claude{ai::AiProvider::Claude, "/v1/messages",
                 [](const std::string& t) {
                   return Json{{"content", {{{"type", "text"}, {"text", t}}}}, {"stop_reason", "end_turn"}}.dump();
                 },
                 [](const std::vector<ScriptedCall>& cs) {
                   Json content = Json::array({{{"type", "text"}, {"text", "Let me check."}}});
                   for (const auto& c : cs)
                     content.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.input}});
                   return Json{{"content", content}, {"stop_reason", "tool_use"}}.dump();
                 },
                 [](const Json& req) {
                   std::vector<std::string> out;
                   const auto& last = req["messages"].back();
                   if (last["content"].is_array())
                     for (const auto& b : last["content"])
                       if (b.value("type", "") == "tool_result")
                         out.push_back((b.value("is_error", false) ? "ERR " : "") + b["content"].get<std::string>());
                   return out;
                 }};
  Dialect openai{ai::AiProvider::OpenAI, "/v1/chat/completions",
                 [](const std::string& t) {
                   return Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", t}}}, {"finish_reason", "stop"}}}}}.dump();
                 },
                 [](const std::vector<ScriptedCall>& cs) {
                   Json calls = Json::array();
                   for (const auto& c : cs)
                     calls.push_back({{"id", c.id},
                                      {"type", "function"},
                                      {"function", {{"name", c.name}, {"arguments", c.input.is_string() ? c.input.get<std::string>() : c.input.dump()}}}});
                   return Json{{"choices",
                                {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}},
                                  {"finish_reason", "tool_calls"}}}}}
                       .dump();
                 },
                 [](const Json& req) {
                   std::vector<std::string> out;  // the tool messages after the last assistant turn
                   for (const auto& m : req["messages"]) {
                     if (m["role"] == "assistant") out.clear();
                     if (m["role"] == "tool") out.push_back(m["content"].get<std::string>());
                   }
                   return out;
                 }};
  Dialect gemini{ai::AiProvider::Gemini, "/v1beta/models/gemini-2.5-flash:generateContent",
                 [](const std::string& t) {
                   return Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", t}}}}}}}}}}.dump();
                 },
                 [](const std::vector<ScriptedCall>& cs) {
                   Json parts = Json::array();
                   for (const auto& c : cs) parts.push_back({{"functionCall", {{"name", c.name}, {"args", c.input}}}});
                   return Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}}}}}.dump();
                 },
                 [](const Json& req) {
                   std::vector<std::string> out;
                   const auto& last = req["contents"].back();
                   for (const auto& p : last["parts"])
                     if (p.contains("functionResponse")) {
                       const auto& r = p["functionResponse"]["response"];
                       out.push_back(r.contains("error") ? "ERR " + r["error"].get<std::string>() : r["result"].get<std::string>());
                     }
                   return out;
                 }};
  return {claude, openai, gemini};
}

class AiFixture : public TradingFixture {
 protected:
  HttpServer server_{{.tls = true}};

  AiFixture() {
    net::Endpoints e;
    for (const char* name : {"claude", "openai", "gemini", "chart_data"}) e.urls[name] = server_.base_url();
    e.extra_ca_pem = TestCa::get().ca_pem();
    app_ = std::make_shared<app::HeadlessHost>(dir_.path(), 2, e);
    app::reset_stores_for_tests();
    EXPECT_TRUE(watcher::init_rules_store(app_));
  }
  ~AiFixture() override {
    watcher::reset_rules_store_for_tests();
    app::reset_stores_for_tests();
  }

  ai::ChatTurnContext context(ai::AiProvider p = ai::AiProvider::Claude) {
    ai::ChatTurnContext ctx;
    ctx.app = app_;
    ctx.api_key = "sk-test-secret-key";
    ctx.environment = "staging";
    ctx.provider = p;
    return ctx;
  }
  ai::ToolOutcome tool(std::string name, std::string_view input, const ai::ChatTurnContext* ctx = nullptr) {
    auto c = ctx ? *ctx : context();
    return run(ai::run_tool(c, std::move(name), Json::parse(input)));
  }
  std::vector<watcher::Rule> rules() {
    auto r = watcher::load_rules();
    EXPECT_TRUE(r);
    return r ? *r : std::vector<watcher::Rule>{};
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : std::static_pointer_cast<app::HeadlessHost>(app_)->events())
      if (e.name == name) out.push_back(e.payload_json);
    return out;
  }
};

}  // namespace crest::test
