#pragma once
// The cloud account commands: status, server address and sign-in.
#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"

namespace crest::commands {

app::Reply cloud_status(const app::AppHandle& app, const Json& args);
app::Reply cloud_set_server(const app::AppHandle& app, const Json& args);
boost::asio::awaitable<app::Reply> cloud_sign_in(app::AppHandle app, Json args);

}  // namespace crest::commands
