#pragma once
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"

namespace crest::commands {

// The webhook address carries its secret token, so it lives in the credential store under this entry
// (the host's endpoint "suggestion_webhook" takes its place in tests).
inline constexpr std::string_view kSuggestionWebhookEntry = "suggestion_webhook_url";
inline constexpr std::string_view kSuggestionWebhookEndpoint = "suggestion_webhook";
inline constexpr std::string_view kAppVersion = "0.1.0";

// Appends one compact JSON line to "suggestions.jsonl" in the data folder.
Status append_suggestion(const app::AppHandle& app, std::string_view text);

// The submit_suggestion command: stored locally first, then posted to the webhook.
boost::asio::awaitable<app::Reply> submit_suggestion(app::AppHandle app, std::string text);

}  // namespace crest::commands
