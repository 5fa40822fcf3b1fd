#pragma once
// Runs one command through the process table, as the web view would, and waits for its answer.
#include <future>
#include <string_view>

#include "app/command_table.h"
#include "app/host.h"

namespace crest::test {

// Fails the test when no command is registered under `name`; "no answer" when none comes within 30 s.
app::Reply call_command(const app::AppHandle& app, std::string_view name, std::string_view args_json);
// The same without waiting: the command has arrived when this returns, its answer comes in the future.
std::future<app::Reply> send_command(const app::AppHandle& app, std::string_view name, std::string_view args_json);

}  // namespace crest::test
