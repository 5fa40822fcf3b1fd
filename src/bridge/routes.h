#pragma once
// The bridge's route handlers. Each refuses a request whose header check failed first (401, empty body;
// see request_authorised) and then answers
// 200 with JSON or a status with a plain-text reason.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "bridge/body.h"
#include "bridge/http.h"

namespace crest::bridge {

using Route = boost::asio::awaitable<Response>;

inline constexpr std::string_view kVersion = "0.1.0";

Route bridge_status(app::AppHandle app, const Request& req);
Route bridge_snapshot(app::AppHandle app, const Request& req);

Route bridge_list_rules(app::AppHandle app, const Request& req);
Route bridge_create_rule(app::AppHandle app, const Request& req, CreateRulePayload body);
Route bridge_update_rule(app::AppHandle app, const Request& req, std::string id, CreateRulePayload body);
Route bridge_delete_rule(app::AppHandle app, const Request& req, std::string id);
Route bridge_toggle_rule(app::AppHandle app, const Request& req, std::string id, TogglePayload body);

Route bridge_list_orders(app::AppHandle app, const Request& req, std::optional<std::string> status);
Route bridge_list_markets(app::AppHandle app, const Request& req);

Route bridge_place_order(app::AppHandle app, const Request& req, OrderPayload body);

// Gives a percentage-change trigger without a baseline the venue's current ask; silent on every failure.
boost::asio::awaitable<void> capture_price_baseline(watcher::Rule& rule, app::AppHandle app);

}  // namespace crest::bridge
