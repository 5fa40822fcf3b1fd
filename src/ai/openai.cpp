// OpenAI chat completions with tool calls.
#include "ai/provider.h"
#include "json/codec.h"

namespace crest::ai {

namespace {

constexpr std::string_view kModel = "gpt-4o";

class OpenAiWire final : public ProviderWire {
 public:
  explicit OpenAiWire(WireSetup s) : s_(std::move(s)) {
    messages_ = Json::array();
    messages_.push_back({{"role", "system"}, {"content", s_.system}});
    for (const auto& m : s_.history) messages_.push_back({{"role", m.role}, {"content", m.content}});
    messages_.push_back({{"role", "user"}, {"content", s_.message}});
    tools_ = Json::array();
    for (auto& t : s_.tools)
      tools_.push_back({{"type", "function"},
                        {"function",
                         {{"name", t.name}, {"description", t.description}, {"parameters", std::move(t.input_schema)}}}});
  }

  std::string_view label() const override { return "OpenAI"; }

  net::HttpRequest request() const override {
    Json body = Json::object();
    body["model"] = kModel;
    body["messages"] = messages_;
    body["tools"] = tools_;
    net::HttpRequest r;
    r.method = "POST";
    r.url = s_.base_url + "/v1/chat/completions";
    r.headers = {{"Authorization", "Bearer " + s_.api_key, true}, {"Content-Type", "application/json"}};
    r.body = body.dump();
    return r;
  }

  Result<ModelStep> read(const Json& reply) override {
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
      return fail("OpenAI sent a reply without choices");
    const auto& choice = (*choices)[0];
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return fail("OpenAI sent a reply without a message");
    ModelStep step;
    if (auto c = message->find("content"); c != message->end() && c->is_string()) step.text = c->get<std::string>();
    if (auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array()) {
      for (const auto& tc : *calls) {
        if (!tc.is_object()) continue;
        ToolCall call;
        call.id = tc.value("id", std::string());
        auto fn = tc.find("function");
        if (fn != tc.end() && fn->is_object()) {
          call.name = fn->value("name", std::string());
          auto args = fn->find("arguments");
          if (args != fn->end() && args->is_string()) {
            auto parsed = json::parse(args->get_ref<const std::string&>());
            if (!parsed) call.input = fail("the arguments are not JSON: " + parsed.error());
            else if (!parsed->is_object()) call.input = fail("the arguments are not a JSON object");
            else call.input = std::move(*parsed);
          } else {
            call.input = fail("the call has no arguments text");
          }
        } else {
          call.input = fail("the call names no function");
        }
        step.calls.push_back(std::move(call));
      }
    }
    messages_.push_back(*message);
    return step;
  }

  void add_results(const std::vector<ToolCall>& calls, const std::vector<ToolOutcome>& outcomes) override {
    for (std::size_t i = 0; i < calls.size(); ++i)
      messages_.push_back({{"role", "tool"}, {"tool_call_id", calls[i].id}, {"content", outcomes[i].text}});
  }

 private:
  WireSetup s_;
  Json messages_;
  Json tools_;
};

}  // namespace

std::unique_ptr<ProviderWire> openai_wire(WireSetup setup) { return std::make_unique<OpenAiWire>(std::move(setup)); }

}  // namespace crest::ai
