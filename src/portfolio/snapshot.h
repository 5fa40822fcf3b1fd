#pragma once
// Account snapshots: balances and live prices of one account, planned against a template; and the plan
// command over several accounts at once.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/platform.h"
#include "portfolio/plan.h"
#include "portfolio/templates.h"
#include "util/result.h"

namespace crest::portfolio {

inline constexpr std::size_t kPricePermits = 3;

// Never fails: what goes wrong is the plan's `error`.
boost::asio::awaitable<AccountPlan> snapshot_account(app::AppHandle app, AllocationTemplate tpl,
                                                     broker::Platform venue);

// Every named (or every enabled, kalshi aside) account planned at once; error-free plans first, each
// group by value, largest first.
boost::asio::awaitable<Result<std::vector<AccountPlan>>> compute_rebalance_plan(
    app::AppHandle app, std::string template_id, std::optional<std::vector<std::string>> platforms);

// The enabled venues without kalshi, in identifier order.
std::vector<broker::Platform> rebalance_venues(const app::AppHandle& app);

}  // namespace crest::portfolio
