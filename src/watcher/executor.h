#pragma once
// Carries out the action of a rule that fired: an alert, or an order sized, checked against the dry-run
// setting and the maximum order value, placed at the venue the caller chose, and reported.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "app/notify.h"
#include "app/settings.h"
#include "broker/broker.h"
#include "broker/platform.h"
#include "util/result.h"
#include "watcher/rules.h"

namespace crest::watcher {

// true: carried out (alert sent, dry-run notice sent, or the venue accepted the order).
// false: refused by the maximum order value; the user has been told.
// error: nothing was notified for it; the caller reports it.
using ActionOutcome = Result<bool>;

// `adapter` is the venue's. `reference_price`: the price that fired the rule, 0 when the caller has none.
// With a maximum order value set the order is valued in dollars at the reference price, else the action's
// price, else the pair's ask. Dry run and the maximum are read from the settings as the order is placed,
// never from a copy taken before a wait.
boost::asio::awaitable<ActionOutcome> execute_rule_action(
    std::optional<std::vector<app::NotificationHighlight>> highlights, const app::AppHandle& app,
    broker::Broker& adapter, broker::Platform venue, const Action& action, const std::string& rule_name,
    double reference_price);

// The venue's order id in its reply to a placed order: a text member "id" unchanged, an integer in
// decimal, otherwise "?".
std::string reply_order_id(const Json& reply);

}  // namespace crest::watcher
