#pragma once
// One assistant turn: the provider, the system prompt built from the turn's context, and the provider's
// tool-calling loop whose tools act on the application.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ai/context.h"
#include "util/result.h"

namespace crest::ai {

// Full Unicode lower-casing first: claude/anthropic, gpt/openai/chatgpt, gemini/google;
// otherwise "unknown provider: {}" with the lower-cased name.
Result<AiProvider> parse_provider(std::string_view name);
// "claude", "openai", "gemini": the provider's id, its credential entry and its endpoint name.
std::string_view provider_id(AiProvider p);

std::string system_prompt(const ChatTurnContext& ctx, const app::AppSettings& settings);

boost::asio::awaitable<Result<ChatReply>> route_chat(std::string message, std::vector<Message> history,
                                                     ChatTurnContext ctx);

// route_chat, or a scripted stand-in in tests of its callers.
using ChatFn = std::function<boost::asio::awaitable<Result<ChatReply>>(std::string, std::vector<Message>,
                                                                      ChatTurnContext)>;

}  // namespace crest::ai
