#pragma once
// Rebalancing commands: templates, plans, sessions, their log and CSV, start, abort and retry.
#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"

namespace crest::commands {

app::Reply list_templates(const app::AppHandle& app, const Json& args);
app::Reply save_template(const app::AppHandle& app, const Json& args);
app::Reply delete_template(const app::AppHandle& app, const Json& args);
app::Reply get_rebalance_session(const app::AppHandle& app, const Json& args);
app::Reply list_rebalance_sessions(const app::AppHandle& app, const Json& args);
app::Reply read_rebalance_log(const app::AppHandle& app, const Json& args);
app::Reply export_rebalance_csv(const app::AppHandle& app, const Json& args);
boost::asio::awaitable<app::Reply> compute_rebalance_plan(app::AppHandle app, Json args);
app::Reply rebalance_platforms(const app::AppHandle& app, const Json& args);
app::Reply start_rebalance(const app::AppHandle& app, const Json& args);
app::Reply abort_rebalance(const app::AppHandle& app, const Json& args);
boost::asio::awaitable<app::Reply> retry_rebalance_order(app::AppHandle app, Json args);

}  // namespace crest::commands
