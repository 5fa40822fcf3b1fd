#include "broker/platform.h"
#include "commands/register.h"
#include "util/format.h"
#include "ws/mod.h"

namespace crest::commands {

using namespace app;

namespace {

std::vector<std::string> pairs_of(const Json& args) {
  std::vector<std::string> out;
  for (const auto& p : args.at("pairs")) out.push_back(p.get<std::string>());
  return out;
}

// Both commands only count and post: connection problems reach the interface as status events.
template <bool Subscribe>
Reply feed_command(const AppHandle& app, const Json& args) {
  auto text = arg_string(args, "platform");
  auto venue = broker::parse_platform(text);
  if (!venue) return fail(util::format("unknown platform: {}", text));
  auto feed = ws::feed_for_venue(*venue);
  if (!feed) return fail(util::format("ws not supported for {}", text));
  if constexpr (Subscribe) feed->subscribe(app, pairs_of(args));
  else feed->unsubscribe(app, pairs_of(args));
  return reply_null();
}

}  // namespace

void register_feeds(CommandTable& t) {
  std::vector<ArgSpec> args = {req("platform", ArgType::String), req("pairs", ArgType::StringArray)};
  t.add_sync("ws_subscribe", args, feed_command<true>);
  t.add_sync("ws_unsubscribe", args, feed_command<false>);
}

}  // namespace crest::commands
