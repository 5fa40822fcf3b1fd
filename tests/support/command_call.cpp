#include "support/command_call.h"
#include "boot/command_table.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace crest::test {

std::future<app::Reply> send_command(const app::AppHandle& app, std::string_view name, std::string_view args_json) {
  // Shared, so that an answer arriving after the wait gave up has somewhere to go.
  auto answer = std::make_shared<std::promise<app::Reply>>();
  auto reply = answer->get_future();
  bool handled = boot::command_table().invoke(app, name, Json::parse(args_json),
                                             [answer](app::Reply r) { answer->set_value(std::move(r)); });
  EXPECT_TRUE(handled) << name;
  if (!handled) answer->set_value(fail(app::unknown_command_message(name)));
  return reply;
}

app::Reply call_command(const app::AppHandle& app, std::string_view name, std::string_view args_json) {
  auto reply = send_command(app, name, args_json);
  if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
  return reply.get();
}

}  // namespace crest::test
