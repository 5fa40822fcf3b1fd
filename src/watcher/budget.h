#pragma once
// Order quantities from a budget: dollars to spend, or a share of a balance.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "broker/broker.h"
#include "util/result.h"
#include "watcher/rules.h"

namespace crest::watcher {

// The pair without any lower-case "usd" ("btcusd" -> "btc"; "BTC-USD" stays).
std::string strip_usd(std::string_view pair);

// For a `quantity_mode` other than "fixed": "fixed_usd", "balance_pct_usd" or "balance_pct_asset".
// Venue errors come back unchanged. When the pair's ticker was read, it is left in `ticker_read`.
boost::asio::awaitable<Result<double>> resolve_budget_quantity(broker::Broker& adapter, const Action& action,
                                                               std::optional<broker::Ticker>* ticker_read = nullptr);

}  // namespace crest::watcher
