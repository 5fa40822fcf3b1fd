#pragma once
// The one gate every order and position close passes, as the last step before it is sent: the pause, the
// caller's own stop reason, the order's side and numbers, its dollar value at what it will fill at held
// against the maximum order value, dry run, and then the send itself. The pause, dry run and the maximum
// are read after the last venue read the valuation needs, with nothing awaited between them and the send;
// the pause, the stop reason and dry run go down with the order as its last look, asked again right before
// each write of the order or close request (after any read of the adapter's own, and before each retry).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/host.h"
#include "broker/broker.h"
#include "broker/platform.h"

namespace crest::trading {

// An order as the venue will get it. A market order sized in its quote currency has `quote_size` set;
// the gate converts it at the ask (buy) or bid (sell) it reads, and the quantity it carries is ignored.
struct GateOrder {
  broker::OrderParams params;
  std::optional<double> quote_size;
};

// A ticker the caller has just read for `pair`, handed over instead of a second read.
struct FreshTicker {
  std::string pair;
  broker::Ticker ticker;
};

struct GateOptions {
  // The caller's own reason not to send (a session that changed, a cancelled run), asked together with
  // the pause at the moment of the send; none lets the order go.
  std::function<std::optional<std::string>()> stop;
  // Used to value the order only when it is the order's own pair.
  std::optional<FreshTicker> fresh;
};

// Where the order goes. Without an adapter the gate builds the venue's own when it has to read or send.
struct GateVenue {
  broker::Platform platform;
  broker::Broker* adapter = nullptr;
};

enum class GateOutcome {
  Sent,          // the venue took it; `reply` is its answer
  DryRun,        // dry run is on: nothing was sent
  Paused,        // trading is paused
  Stopped,       // the caller's stop reason
  Invalid,       // side, type, quantity or price refused
  OverMaximum,   // worth more than the maximum order value
  ValueUnknown,  // its value cannot be known under a maximum
  Unpriced,      // sized in its quote currency with no price to convert it at
  NoAdapter,     // the venue's adapter could not be built; nothing was sent
  Failed,        // sent, and the venue refused it or the request failed
};

struct GateAnswer {
  GateOutcome outcome = GateOutcome::Invalid;
  std::string text;                  // why, for every outcome but Sent and DryRun
  Json reply;                        // the venue's answer when sent
  broker::OrderParams order;         // as sent or simulated, a quote size converted to a quantity
  std::optional<double> value_usd;   // when the order was valued
  std::optional<double> unit_price;  // what one unit was valued at, in the quote currency
  double max_order_usd = 0;          // the maximum read at the send
  bool sent() const { return outcome == GateOutcome::Sent; }
  bool dry_run() const { return outcome == GateOutcome::DryRun; }
  // Went to the venue, whether or not it took it.
  bool reached_venue() const { return outcome == GateOutcome::Sent || outcome == GateOutcome::Failed; }
};

// The order is valued when a maximum is set, or when it is sized in its quote currency. Pass named values,
// not temporaries: GCC 12 mishandles temporaries with destructors inside a co_await expression.
boost::asio::awaitable<GateAnswer> send_order(const app::AppHandle& app, GateVenue venue, GateOrder order,
                                              GateOptions options);

// Every check of send_order, run now, without sending: Sent here means it would go. For callers that must
// refuse a whole batch before any of it is sent; each order still passes send_order.
boost::asio::awaitable<GateAnswer> check_order(const app::AppHandle& app, GateVenue venue, GateOrder order,
                                               GateOptions options);

// Closes a position through the same pause, stop and dry-run checks. A close only reduces what is held,
// so it is not held against the maximum order value.
boost::asio::awaitable<GateAnswer> close_position(const app::AppHandle& app, GateVenue venue,
                                                  broker::Position position, GateOptions options);

// The quote currency of a pair ("ETH-BTC", "eth/btc", "ETHBTC" give "BTC"), upper case; none when the
// pair's form does not tell it.
std::optional<std::string> quote_currency(std::string_view pair);

// "order value unknown ({why}); Max order size cannot be checked"
std::string order_value_unknown_text(std::string_view why);

}  // namespace crest::trading
