// Claude messages with tool use.
#include "ai/provider.h"

namespace crest::ai {

namespace {

constexpr std::string_view kModel = "claude-sonnet-4-5";
constexpr int kMaxTokens = 4096;

class ClaudeWire final : public ProviderWire {
 public:
  explicit ClaudeWire(WireSetup s) : s_(std::move(s)) {
    messages_ = Json::array();
    for (const auto& m : s_.history) messages_.push_back({{"role", m.role}, {"content", m.content}});
    messages_.push_back({{"role", "user"}, {"content", s_.message}});
    tools_ = Json::array();
    for (auto& t : s_.tools)
      tools_.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", std::move(t.input_schema)}});
  }

  std::string_view label() const override { return "Claude"; }

  net::HttpRequest request() const override {
    Json body = Json::object();
    body["model"] = kModel;
    body["max_tokens"] = kMaxTokens;
    body["system"] = s_.system;
    body["tools"] = tools_;
    body["messages"] = messages_;
    net::HttpRequest r;
    r.method = "POST";
    r.url = s_.base_url + "/v1/messages";
    r.headers = {{"x-api-key", s_.api_key, true},
                 {"anthropic-version", "2023-06-01"},
                 {"content-type", "application/json"}};
    r.body = body.dump();
    return r;
  }

  Result<ModelStep> read(const Json& reply) override {
    auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) return fail("Claude sent a reply without content");
    ModelStep step;
    for (const auto& block : *content) {
      if (!block.is_object()) continue;
      auto type = block.value("type", std::string());
      if (type == "text" && block.contains("text") && block["text"].is_string()) {
        step.text += block["text"].get<std::string>();
      } else if (type == "tool_use") {
        ToolCall call;
        call.id = block.value("id", std::string());
        call.name = block.value("name", std::string());
        auto input = block.find("input");
        if (input != block.end() && input->is_object()) call.input = *input;
        else call.input = fail("the input is not a JSON object");
        step.calls.push_back(std::move(call));
      }
    }
    messages_.push_back({{"role", "assistant"}, {"content", *content}});
    return step;
  }

  void add_results(const std::vector<ToolCall>& calls, const std::vector<ToolOutcome>& outcomes) override {
    Json results = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Json r = {{"type", "tool_result"}, {"tool_use_id", calls[i].id}, {"content", outcomes[i].text}};
      if (outcomes[i].is_error) r["is_error"] = true;
      results.push_back(std::move(r));
    }
    messages_.push_back({{"role", "user"}, {"content", std::move(results)}});
  }

 private:
  WireSetup s_;
  Json messages_;
  Json tools_;
};

}  // namespace

std::unique_ptr<ProviderWire> claude_wire(WireSetup setup) { return std::make_unique<ClaudeWire>(std::move(setup)); }

}  // namespace crest::ai
