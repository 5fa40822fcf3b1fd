#pragma once
// Sends the missing quantity of one leg of a stored session again, as a market or a limit order.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "portfolio/session.h"
#include "util/result.h"

namespace crest::portfolio {

struct RetryRequest {
  std::string session_id;
  std::string platform;
  std::string symbol;
  std::string action;
  bool as_market = true;
};

// The whole updated session. The venue is asked about the leg's earlier order first: one that filled is
// recorded as filled, one still open is left alone, and in neither case is a second order placed.
boost::asio::awaitable<Result<RebalanceSession>> retry_rebalance_order(app::AppHandle app, RetryRequest req);

}  // namespace crest::portfolio
