#pragma once
// Handlers of the credential and exchange sign-in commands.
#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"

namespace crest::commands {

app::Reply save_keys(const app::AppHandle& app, const Json& args);
app::Reply clear_key(const app::AppHandle& app, const Json& args);
app::Reply key_status(const app::AppHandle& app, const Json& args);
app::Reply get_account_value(const app::AppHandle& app, const Json& args);

boost::asio::awaitable<app::Reply> oauth_connect(app::AppHandle app, Json args);
app::Reply oauth_status(const app::AppHandle& app, const Json& args);
app::Reply oauth_disconnect(const app::AppHandle& app, const Json& args);

boost::asio::awaitable<app::Reply> test_exchange_connection(app::AppHandle app, Json args);

}  // namespace crest::commands
