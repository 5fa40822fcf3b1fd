#include "commands/chat.h"

#include "ai/router.h"
#include "app/credentials.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "commands/register.h"
#include "json/codec.h"
#include "util/format.h"

namespace crest::commands {

boost::asio::awaitable<app::Reply> chat(app::AppHandle app, Json args) {
  if (app::pause_flag()) co_return fail(std::string(kChatPaused));
  auto provider = ai::parse_provider(app::arg_string(args, "provider"));
  if (!provider) co_return fail(std::move(provider.error()));
  const auto id = std::string(ai::provider_id(*provider));
  auto key = app::keychain_get(id);
  if (!key) co_return fail(std::move(key.error()));
  if (!*key || (*key)->empty()) co_return fail(util::format("No API key set for {}. Add it in Settings.", id));

  // The command table has read both already.
  auto history = json::from_value<std::vector<ai::Message>>(args.at("history"));
  std::optional<ai::ViewContext> view;
  if (auto it = args.find("viewContext"); it != args.end() && !it->is_null())
    if (auto v = json::from_value<ai::ViewContext>(*it)) view = std::move(*v);

  const auto settings = app::load_settings(app);
  ai::ChatTurnContext ctx;
  ctx.app = app;
  ctx.api_key = std::move(**key);
  ctx.environment = app::opt_string(args, "environment").value_or(settings.sfox_environment);
  ctx.connected = broker::platform_names(broker::enabled_platforms(settings));
  ctx.trusted_sources = settings.trusted_sources;
  ctx.focus = app::opt_string(args, "platform");
  ctx.view = std::move(view);
  ctx.provider = *provider;

  std::vector<ai::Message> earlier;
  if (history) earlier = std::move(*history);
  auto message = app::arg_string(args, "message");
  auto reply = co_await ai::route_chat(std::move(message), std::move(earlier), std::move(ctx));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return json::to_compact(*reply);
}

void register_chat(app::CommandTable& t) {
  using app::ArgType;
  using app::opt;
  using app::req;
  auto history_check = [](const Json& v) -> Status {
    auto r = json::from_value<std::vector<ai::Message>>(v);
    if (!r) return fail(r.error());
    for (const auto& m : *r)
      if (m.role != "user" && m.role != "assistant")
        return fail(util::format("unknown variant `{}`, expected `user` or `assistant`", m.role));
    return {};
  };
  auto view_check = [](const Json& v) -> Status {
    if (auto r = json::from_value<ai::ViewContext>(v); !r) return fail(r.error());
    return {};
  };
  t.add_async("chat",
              {req("provider", ArgType::String), req("message", ArgType::String),
               req("history", ArgType::Array, history_check), opt("environment", ArgType::String),
               opt("platform", ArgType::String), opt("viewContext", ArgType::Record, view_check)},
              chat);
}

}  // namespace crest::commands
