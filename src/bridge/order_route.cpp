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
#include "trading/order_value.h"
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
  if (!check_bridge_auth(req.headers)) co_return unauthorized();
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
  const bool capped = settings.max_order_usd > 0;
  std::optional<double> price = market::cached_mid_price(venue_name, body.pair);
  if (!price && (in_quote || capped)) {
    if (auto adapter = trading::adapter_for_platform(app, venue)) {
      if (auto t = co_await (*adapter)->fetch_ticker(body.pair)) {
        if (t->last > 0) price = t->last;
        else if (t->ask > 0) price = t->ask;
      }
    }
  }
  // A price of 0 or less is no price: it would size a quote order infinitely or value any order at 0.
  if (price && !(*price > 0)) price.reset();

  double quantity = body.size;
  if (in_quote) {
    if (!price) co_return text_reply(400, "Price unavailable for quote-denominated sizing");
    quantity = body.size / *price;
  }
  std::optional<double> value;
  if (price) value = quantity * *price;
  if (capped) {
    // In dollars whatever the quote, and a sell at the bid when that is higher.
    if (price) value = (co_await trading::order_value_usd(app, venue, {body.side, body.pair, quantity, price})).usd;
    if (!value) co_return text_reply(400, "Cannot price order to enforce Max order size");
    if (*value > settings.max_order_usd)
      co_return text_reply(403, util::format("Order value ${:.2} exceeds Max order size ${:.2}", *value,
                                             settings.max_order_usd));
  }

  broker::OrderParams params;
  params.side = body.side;
  params.currency_pair = body.pair;
  params.quantity = quantity;
  params.order_type = "market";
  const auto line = trading::order_line(params);

  if (settings.dry_run) {
    app::watcher_notify(app, "DRY RUN: order", util::format("{} (mobile)", line), "dry_run");
    co_return json_reply(order_reply(true, OJson{{"simulated", true}}, value));
  }

  auto adapter = trading::adapter_for_platform(app, venue);
  if (!adapter) co_return text_reply(400, std::move(adapter.error()));
  auto r = co_await (*adapter)->submit_order(std::move(params));
  adapter->reset();
  if (!r) {
    app::watcher_notify(app, "Order failed", util::format("{} — {} (mobile)", line, r.error()), "error");
    co_return text_reply(502, std::move(r.error()));
  }
  app::mark_sync_dirty();
  app::watcher_notify(app, "Order placed", util::format("{} (mobile)", line), "order");
  const OJson result = OJson::parse(r->dump());
  json::Writer w(false);
  w.begin_object();
  w.key("price");
  put_value(w, price);
  w.key("result");
  w.value(result);
  w.key("side");
  w.string(body.side);
  w.key("size");
  w.number(quantity);
  w.end_object();
  market::publish_bridge_event(market::MarketWsMessage{venue_name, "trade_executed", body.pair, w.take()});
  co_return json_reply(order_reply(false, result, value));
}

}  // namespace crest::bridge
