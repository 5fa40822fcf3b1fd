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
#include "trading/order_gate.h"
#include "util/result.h"
#include "watcher/rules.h"

namespace crest::watcher {

// carried: done (alert sent, dry-run notice sent, or the venue accepted the order); false: refused by the
// maximum order value, the user has been told. An error: nothing was notified for it; the caller reports it.
struct ActionDone {
  bool carried = false;
  bool dry_run = false;  // the order was only simulated
  explicit operator bool() const { return carried; }
};
using ActionOutcome = Result<ActionDone>;

// `adapter` is the venue's. `reference_price`: the price that fired the rule, 0 when the caller has none;
// it is only told in an alert. The order passes the order gate, which values it at what it fills at and
// reads the pause, dry run and the maximum as it is sent. `fresh`: a ticker the caller has just read.
boost::asio::awaitable<ActionOutcome> execute_rule_action(
    std::optional<std::vector<app::NotificationHighlight>> highlights, const app::AppHandle& app,
    broker::Broker& adapter, broker::Platform venue, const Action& action, const std::string& rule_name,
    double reference_price, std::optional<trading::FreshTicker> fresh = std::nullopt);

// The venue's order id in its reply to a placed order: a text member "id" unchanged, an integer in
// decimal, otherwise "?".
std::string reply_order_id(const Json& reply);

}  // namespace crest::watcher
