#pragma once
// The assistant's chat command: one user message answered by the chosen provider, with tools.
#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"

namespace crest::commands {

inline constexpr std::string_view kChatPaused = "AI is paused. Resume to send messages.";

boost::asio::awaitable<app::Reply> chat(app::AppHandle app, Json args);

}  // namespace crest::commands
