#include "watcher/executor.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "broker/text_case.h"
#include "util/format.h"
#include "watcher/budget.h"

namespace crest::watcher {

std::string reply_order_id(const Json& reply) {
  if (!reply.is_object()) return "?";
  auto it = reply.find("id");
  if (it == reply.end()) return "?";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "?";
    return std::to_string(u);
  }
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return "?";
}

boost::asio::awaitable<ActionOutcome> execute_rule_action(
    std::optional<std::vector<app::NotificationHighlight>> highlights, const app::AppHandle& app,
    broker::Broker& adapter, broker::Platform venue, const Action& action, const std::string& rule_name,
    double reference_price, std::optional<trading::FreshTicker> fresh) {
  if (action.type == "notify") {
    std::string body = reference_price > 0 ? util::format("Triggered at ${:.4}", reference_price) : "Triggered.";
    app::watcher_notify(app, util::format("Alert: {}", rule_name), std::move(body), "alert", std::move(highlights));
    co_return ActionDone{true};
  }

  // The same test the relay arms rules by: what it calls no order never becomes one here.
  if (!action_places_orders(action)) co_return fail(util::format("a {} action places no order", action.type));
  if (!action.currency_pair) co_return fail("place_order action missing currency_pair");
  if (!action.side) co_return fail("place_order action missing side");
  const std::string& pair = *action.currency_pair;
  const std::string& side = *action.side;
  if (fresh && fresh->pair != pair) fresh.reset();

  double quantity = 0;
  if (!action.quantity_mode || *action.quantity_mode == "fixed") {
    if (!action.quantity) co_return fail("rule has no quantity");
    quantity = *action.quantity;
  } else {
    std::optional<broker::Ticker> read;
    auto resolved = co_await resolve_budget_quantity(adapter, action, &read);
    if (!resolved) co_return fail(resolved.error());
    quantity = *resolved;
    if (read) fresh = trading::FreshTicker{pair, std::move(*read)};
  }
  if (!(quantity > 0)) co_return fail("resolved quantity is zero");
  // A budget over a zero ask divides to infinity; no venue can fill that.
  if (!std::isfinite(quantity)) co_return fail("resolved quantity is not a finite number");

  const std::string order_type = action.order_type.value_or("market");
  std::optional<double> price = action.price;
  if (!price && order_type == "market") {
    if (!fresh) {
      auto ticker = co_await adapter.fetch_ticker(pair);
      if (ticker) fresh = trading::FreshTicker{pair, std::move(*ticker)};
    }
    if (fresh) price = fresh->ticker.ask;  // without it the market order goes unpriced
  }

  broker::OrderParams params;
  params.side = side;
  params.currency_pair = pair;
  params.quantity = std::round(quantity * 100000000.0) / 100000000.0;
  params.order_type = order_type;
  params.price = price;
  trading::GateOrder order{std::move(params)};
  trading::GateOptions options;
  options.fresh = std::move(fresh);
  auto a = co_await trading::send_order(app, {venue, &adapter}, std::move(order), std::move(options));

  const std::string side_upper = broker::unicode_upper(side);
  const std::string pair_upper = broker::unicode_upper(pair);
  switch (a.outcome) {
    case trading::GateOutcome::Sent:
      app::watcher_notify(app, util::format("Order Placed: {}", rule_name),
                          util::format("{} {:.6} {} — ID: {}", side_upper, a.order.quantity, pair_upper,
                                       reply_order_id(a.reply)),
                          "order");
      co_return ActionDone{true};
    case trading::GateOutcome::DryRun:
      app::watcher_notify(app, util::format("DRY RUN: {}", rule_name),
                          util::format("Would {} {:.6} {}", side_upper, quantity, pair_upper), "dry_run");
      co_return ActionDone{true, true};
    case trading::GateOutcome::OverMaximum:
      app::watcher_notify(app, "Safety Block",
                          util::format("${:.2} exceeds MAX ${:.2}", *a.value_usd, a.max_order_usd), "error");
      co_return ActionDone{false};
    case trading::GateOutcome::ValueUnknown:
      app::watcher_notify(app, "Safety Block", a.text, "error");
      co_return ActionDone{false};
    default:
      co_return fail(std::move(a.text));
  }
}

}  // namespace crest::watcher
