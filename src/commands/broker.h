#pragma once
// Handlers of the trading commands over the venues' adapters, and the collectors that the bridge, the
// sync writer and the perpetual return snapshot share with them.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/command_table.h"
#include "broker/records.h"

namespace crest::commands {

using Cmd = boost::asio::awaitable<app::Reply>;

// One venue.
Cmd get_balances(app::AppHandle app, Json args);
Cmd get_prices(app::AppHandle app, Json args);
Cmd get_price(app::AppHandle app, Json args);
Cmd get_orderbook(app::AppHandle app, Json args);
Cmd get_orders(app::AppHandle app, Json args);
Cmd list_markets(app::AppHandle app, Json args);

// Orders.
Cmd place_manual_order(app::AppHandle app, Json args);
Cmd place_order(app::AppHandle app, Json args);
Cmd cancel_order(app::AppHandle app, Json args);

// Every enabled venue, one after the other; failing venues are left out, records carry their venue.
boost::asio::awaitable<std::vector<broker::Balance>> collect_all_balances(app::AppHandle app);
boost::asio::awaitable<std::vector<broker::Position>> collect_all_positions(app::AppHandle app);
boost::asio::awaitable<std::vector<broker::Order>> collect_all_orders(app::AppHandle app, std::string status);

Cmd aggregated_balances(app::AppHandle app, Json args);
Cmd aggregated_positions(app::AppHandle app, Json args);
Cmd aggregated_orders(app::AppHandle app, Json args);
Cmd aggregated_ticker(app::AppHandle app, Json args);
Cmd aggregated_funding_rates(app::AppHandle app, Json args);
Cmd aggregated_ohlcv(app::AppHandle app, Json args);

// Rejected with the failure's JSON object as its text.
Cmd perp_roi_snapshot(app::AppHandle app, Json args);

}  // namespace crest::commands
