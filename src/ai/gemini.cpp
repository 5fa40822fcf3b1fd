// Gemini generateContent with function calling. The key travels in a header, never in the URL.
#include "ai/provider.h"

namespace crest::ai {

namespace {

constexpr std::string_view kModel = "gemini-2.5-flash";

class GeminiWire final : public ProviderWire {
 public:
  explicit GeminiWire(WireSetup s) : s_(std::move(s)) {
    contents_ = Json::array();
    for (const auto& m : s_.history)
      contents_.push_back({{"role", m.role == "assistant" ? "model" : "user"}, {"parts", Json::array({{{"text", m.content}}})}});
    contents_.push_back({{"role", "user"}, {"parts", Json::array({{{"text", s_.message}}})}});
    Json decls = Json::array();
    for (auto& t : s_.tools) {
      Json d = {{"name", t.name}, {"description", t.description}};
      // Gemini refuses an object schema without properties: such a tool is declared without parameters.
      if (!t.input_schema["properties"].empty()) d["parameters"] = std::move(t.input_schema);
      decls.push_back(std::move(d));
    }
    tools_ = Json::array({{{"functionDeclarations", std::move(decls)}}});
  }

  std::string_view label() const override { return "Gemini"; }

  net::HttpRequest request() const override {
    Json body = Json::object();
    body["systemInstruction"] = {{"parts", Json::array({{{"text", s_.system}}})}};
    body["contents"] = contents_;
    body["tools"] = tools_;
    net::HttpRequest r;
    r.method = "POST";
    r.url = s_.base_url + "/v1beta/models/" + std::string(kModel) + ":generateContent";
    r.headers = {{"x-goog-api-key", s_.api_key, true}, {"Content-Type", "application/json"}};
    r.body = body.dump();
    return r;
  }

  Result<ModelStep> read(const Json& reply) override {
    auto candidates = reply.find("candidates");
    if (candidates == reply.end() || !candidates->is_array() || candidates->empty() || !(*candidates)[0].is_object())
      return fail("Gemini sent a reply without candidates");
    auto content = (*candidates)[0].find("content");
    if (content == (*candidates)[0].end() || !content->is_object()) return fail("Gemini sent a candidate without content");
    ModelStep step;
    if (auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
      for (const auto& part : *parts) {
        if (!part.is_object()) continue;
        if (auto t = part.find("text"); t != part.end() && t->is_string()) step.text += t->get<std::string>();
        if (auto fc = part.find("functionCall"); fc != part.end() && fc->is_object()) {
          ToolCall call;
          call.name = fc->value("name", std::string());
          call.id = call.name;
          auto args = fc->find("args");
          if (args == fc->end()) call.input = Json::object();
          else if (args->is_object()) call.input = *args;
          else call.input = fail("the args are not a JSON object");
          step.calls.push_back(std::move(call));
        }
      }
    }
    Json turn = *content;
    turn["role"] = "model";
    contents_.push_back(std::move(turn));
    return step;
  }

  void add_results(const std::vector<ToolCall>& calls, const std::vector<ToolOutcome>& outcomes) override {
    Json parts = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Json response = {{outcomes[i].is_error ? "error" : "result", outcomes[i].text}};
      parts.push_back({{"functionResponse", {{"name", calls[i].name}, {"response", std::move(response)}}}});
    }
    contents_.push_back({{"role", "user"}, {"parts", std::move(parts)}});
  }

 private:
  WireSetup s_;
  Json contents_;
  Json tools_;
};

}  // namespace

std::unique_ptr<ProviderWire> gemini_wire(WireSetup setup) { return std::make_unique<GeminiWire>(std::move(setup)); }

}  // namespace crest::ai
