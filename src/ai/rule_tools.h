#pragma once
// The tools that stage automated rules. Rules that place orders are stored inactive; arm_rule activates them.
#include <boost/asio/awaitable.hpp>

#include "ai/tools.h"

namespace crest::ai {

boost::asio::awaitable<ToolOutcome> save_event_rule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> save_event_rebalance_rule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> save_pnl_rule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> save_spread_rule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> save_schedule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> save_price_rule(const ChatTurnContext& ctx, const Json& input);
boost::asio::awaitable<ToolOutcome> arm_rule(const ChatTurnContext& ctx, const Json& input);
ToolOutcome list_rules(const Json& input);

}  // namespace crest::ai
