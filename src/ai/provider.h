#pragma once
// The tool-calling loop shared by the three providers, and what each provider's wire format supplies to it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ai/catalogue.h"
#include "ai/context.h"
#include "ai/tools.h"
#include "net/http_client.h"
#include "util/result.h"

namespace crest::ai {

inline constexpr int kMaxToolRounds = 8;
inline constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// A tool result longer than this reaches the model cut, with a note saying so.
inline constexpr std::size_t kMaxToolResultBytes = 64 * 1024;
inline constexpr std::string_view kProgressEvent = "chat-progress";

struct ToolCall {
  std::string id;  // the provider's call id (Gemini has none: the tool name)
  std::string name;
  Result<Json> input;  // an object, or why the call's input was refused
};

struct ModelStep {
  std::string text;
  std::vector<ToolCall> calls;
};

// One conversation in one provider's wire format.
class ProviderWire {
 public:
  virtual ~ProviderWire() = default;
  virtual std::string_view label() const = 0;  // "Claude", "OpenAI", "Gemini" in error texts
  // The request for the conversation so far.
  virtual net::HttpRequest request() const = 0;
  // Reads one successful reply and keeps the model's turn in the conversation.
  virtual Result<ModelStep> read(const Json& reply) = 0;
  virtual void add_results(const std::vector<ToolCall>& calls, const std::vector<ToolOutcome>& outcomes) = 0;
};

struct WireSetup {
  std::string base_url;
  std::string api_key;
  std::string system;
  std::vector<Message> history;
  std::string message;
  std::vector<ToolDefinition> tools;
};

std::unique_ptr<ProviderWire> claude_wire(WireSetup setup);
std::unique_ptr<ProviderWire> openai_wire(WireSetup setup);
std::unique_ptr<ProviderWire> gemini_wire(WireSetup setup);

// Runs model calls and tool rounds until the model answers in text, at most kMaxToolRounds tool rounds.
// `progress`: emit "chat-progress" before each model call and each tool run.
boost::asio::awaitable<Result<std::string>> run_tool_loop(const ChatTurnContext& ctx, ProviderWire& wire,
                                                          bool progress);

// "{label} API error ({status}): {message}" from a JSON error body ({"error": {"message": ...}}),
// else with the start of the body.
std::string provider_error_text(std::string_view label, unsigned status, std::string_view body);

}  // namespace crest::ai
