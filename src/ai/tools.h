#pragma once
// Carries out the catalogue's tools on the application, through the same operations as the interface.
// Inputs are untrusted: each is read through its record before anything acts on it.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ai/catalogue.h"
#include "ai/context.h"

namespace crest::ai {

struct ToolOutcome {
  std::string text;  // compact JSON for a result, plain text for an error
  bool is_error = false;
};

boost::asio::awaitable<ToolOutcome> run_tool(const ChatTurnContext& ctx, std::string name, Json input);

// The short progress text shown while the tool runs ("Working…" for a name without one).
std::string_view tool_label(std::string_view name);
// Tools that only read: what a read-only turn is offered and allowed.
bool is_read_only_tool(std::string_view name);
// The catalogue as the turn may use it.
std::vector<ToolDefinition> tools_for(const ChatTurnContext& ctx);

}  // namespace crest::ai
