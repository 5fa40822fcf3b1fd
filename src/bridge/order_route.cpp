// POST "/order": a market order from the paired device, under the pause, dry-run and maximum-value rules.
#include <cmath>

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "bridge/pairing.h"
#include "bridge/routes.h"
#include "broker/platform.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "market/state.h"
#include "trading/frame.h"
#include "trading/order_text.h"
#include "trading/order_gate.h"
#include "util/clip.h"
#include "util/format.h"

namespace crest::bridge {

namespace {

void put_value(json::Writer& w, const std::optional<double>& v) {
  if (v && std::isfinite(*v)) w.number(*v);
  else w.null();
}

std::string order_reply(bool dry_run, const OJson& result, const std::optional<double>& value) {
  json::Writer w(false);
  w.begin_object();
  w.key("dry_run");
  w.boolean(dry_run);
  w.key("ok");
  w.boolean(true);
  w.key("result");
  w.value(result);
  w.key("value_usd");
  put_value(w, value);
  w.end_object();
  return w.take();
}

}  // namespace

Route bridge_place_order(app::AppHandle app, const Request& req, OrderPayload body) {
  if (!request_authorised(req)) co_return unauthorized();
  if (app::pause_flag()) co_return text_reply(503, "Trading is paused");
  // Refused before anything is priced or sent: a venue would otherwise see any side and any size.
  if (body.side != "buy" && body.side != "sell")
    co_return text_reply(400, util::format("Invalid side: {} (expected buy or sell)", util::clip(body.side)));
  if (!std::isfinite(body.size) || body.size <= 0) co_return text_reply(400, "Invalid size: must be a number above 0");

  const auto settings = app::load_settings(app);
  broker::Platform venue;
  if (!body.lp) {
    auto first = broker::first_enabled_platform(settings);
    if (!first) co_return text_reply(400, "No enabled exchange");
    venue = *first;
  } else {
    auto named = broker::parse_platform(*body.lp);
    if (!named) co_return text_reply(400, util::format("Unknown lp: {}", util::clip(*body.lp)));
    if (!broker::is_platform_enabled(settings, *named))
      co_return text_reply(400, util::format("Exchange not enabled: {}", util::clip(*body.lp)));
    venue = *named;
  }
  const std::string venue_name(broker::platform_name(venue));

  const bool in_quote = body.size_unit && *body.size_unit == "quote";
  trading::GateOrder order;
  order.params.side = body.side;
  order.params.currency_pair = body.pair;
  order.params.quantity = in_quote ? 0 : body.size;
  order.params.order_type = "market";
  if (in_quote) order.quote_size = body.size;
  // The gate values the order at the ask or bid it reads and converts a quote size at it.
  trading::GateOptions options;
  auto a = co_await trading::send_order(app, {venue}, std::move(order), std::move(options));
  const auto line = trading::order_line(a.order);
  // Reported: the gate's valuation where it made one (under a maximum, or to convert a quote size), else the
  // quantity at the cached price; none without either.
  std::optional<double> price = a.unit_price, value = a.value_usd;
  if (!value) {
    price = market::cached_mid_price(venue_name, body.pair);
    if (price) value = a.order.quantity * *price;
  }
  using trading::GateOutcome;
  switch (a.outcome) {
    case GateOutcome::Paused:
      co_return text_reply(503, "Trading is paused");
    case GateOutcome::Unpriced:
      co_return text_reply(400, "Price unavailable for quote-denominated sizing");
    case GateOutcome::ValueUnknown:
      co_return text_reply(400, "Cannot price order to enforce Max order size");
    case GateOutcome::OverMaximum:
      co_return text_reply(403, util::format("Order value ${:.2} exceeds Max order size ${:.2}", *a.value_usd,
                                             a.max_order_usd));
    case GateOutcome::DryRun:
      app::watcher_notify(app, "DRY RUN: order", util::format("{} (mobile)", line), "dry_run");
      co_return json_reply(order_reply(true, OJson{{"simulated", true}}, value));
    case GateOutcome::Failed:
      app::watcher_notify(app, "Order failed", util::format("{} — {} (mobile)", line, a.text), "error");
      co_return text_reply(502, std::move(a.text));
    case GateOutcome::Sent:
      break;
    default:
      co_return text_reply(400, std::move(a.text));
  }
  app::mark_sync_dirty();
  app::watcher_notify(app, "Order placed", util::format("{} (mobile)", line), "order");
  const OJson result = OJson::parse(a.reply.dump());
  json::Writer w(false);
  w.begin_object();
  w.key("price");
  put_value(w, price);
  w.key("result");
  w.value(result);
  w.key("side");
  w.string(body.side);
  w.key("size");
  w.number(a.order.quantity);
  w.end_object();
  market::publish_bridge_event(market::MarketWsMessage{venue_name, "trade_executed", body.pair, w.take()});
  co_return json_reply(order_reply(false, result, value));
}

}  // namespace crest::bridge
