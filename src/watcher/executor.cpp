#include "watcher/executor.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "broker/text_case.h"
#include "trading/order_value.h"
#include "util/format.h"
#include "watcher/budget.h"

namespace crest::watcher {

namespace {

bool usable_price(double p) { return std::isfinite(p) && p > 0; }

}  // namespace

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
    double reference_price) {
  if (action.type == "notify") {
    std::string body = reference_price > 0 ? util::format("Triggered at ${:.4}", reference_price) : "Triggered.";
    app::watcher_notify(app, util::format("Alert: {}", rule_name), std::move(body), "alert", std::move(highlights));
    co_return true;
  }

  // The same test the relay arms rules by: what it calls no order never becomes one here.
  if (!action_places_orders(action)) co_return fail(util::format("a {} action places no order", action.type));
  if (!action.currency_pair) co_return fail("place_order action missing currency_pair");
  if (!action.side) co_return fail("place_order action missing side");
  const std::string& pair = *action.currency_pair;
  const std::string& side = *action.side;

  double quantity = 0;
  std::optional<double> budget_ask;  // the pair's ask when sizing read it
  if (!action.quantity_mode || *action.quantity_mode == "fixed") {
    if (!action.quantity) co_return fail("rule has no quantity");
    quantity = *action.quantity;
  } else {
    auto resolved = co_await resolve_budget_quantity(adapter, action, &budget_ask);
    if (!resolved) co_return fail(resolved.error());
    quantity = *resolved;
  }
  if (!(quantity > 0)) co_return fail("resolved quantity is zero");
  // A budget over a zero ask divides to infinity; no venue can fill that.
  if (!std::isfinite(quantity)) co_return fail("resolved quantity is not a finite number");

  const auto settings = app::load_settings(app);
  std::optional<double> ask = budget_ask;  // the pair's ask when read for the budget or the cap
  if (settings.max_order_usd > 0) {
    // Automated orders without a firing price are valued too, so the cap protects every order.
    std::optional<double> price;
    if (reference_price > 0) price = reference_price;
    else if (action.price) price = action.price;
    else if (budget_ask && usable_price(*budget_ask)) price = budget_ask;
    auto v = co_await trading::order_value_usd(&adapter, venue, {side, pair, quantity, price});
    if (v.pair_ticker) ask = v.pair_ticker->ask;
    if (!v.usd) {
      app::watcher_notify(app, "Safety Block",
                          util::format("order value unknown ({}); MAX ${:.2} cannot be checked", v.why_unknown,
                                       settings.max_order_usd),
                          "error");
      co_return false;
    }
    if (*v.usd > settings.max_order_usd) {
      app::watcher_notify(app, "Safety Block",
                          util::format("${:.2} exceeds MAX ${:.2}", *v.usd, settings.max_order_usd), "error");
      co_return false;
    }
  }

  const std::string order_type = action.order_type.value_or("market");
  const std::string side_upper = broker::unicode_upper(side);
  const std::string pair_upper = broker::unicode_upper(pair);

  if (settings.dry_run) {
    app::watcher_notify(app, util::format("DRY RUN: {}", rule_name),
                        util::format("Would {} {:.6} {}", side_upper, quantity, pair_upper), "dry_run");
    co_return true;
  }

  std::optional<double> price = action.price;
  if (!price && order_type == "market") {
    if (settings.max_order_usd > 0 && ask) {
      price = ask;  // read once above for the cap
    } else {
      auto ticker = co_await adapter.fetch_ticker(pair);
      if (ticker) price = ticker->ask;  // without it the market order goes unpriced
    }
  }

  broker::OrderParams params;
  params.side = side;
  params.currency_pair = pair;
  params.quantity = std::round(quantity * 100000000.0) / 100000000.0;
  params.order_type = order_type;
  params.price = price;
  const double sent_quantity = params.quantity;
  auto reply = co_await adapter.submit_order(std::move(params));
  if (!reply) co_return fail(reply.error());

  app::watcher_notify(app, util::format("Order Placed: {}", rule_name),
                      util::format("{} {:.6} {} — ID: {}", side_upper, sent_quantity, pair_upper, reply_order_id(*reply)),
                      "order");
  co_return true;
}

}  // namespace crest::watcher
