// Placing and cancelling orders, with the pause, dry-run and maximum-order rules.
#include <cmath>
#include <optional>
#include <string>

#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "broker/text_case.h"
#include "commands/broker.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "trading/frame.h"
#include "trading/order_text.h"
#include "trading/order_value.h"
#include "util/format.h"

namespace crest::commands {

namespace {

constexpr std::string_view kOrderPaused = "AI is paused. Resume to place orders.";
constexpr std::string_view kSimulated = R"({"simulated":true})";

broker::OrderParams params_of(const Json& args) {
  // The command table has read these already, so this cannot fail here.
  return *broker::read_order_params(args.at("params"));
}

std::string failure_body(std::string_view head, std::string_view error) { return util::format("{} — {}", head, error); }

// Sends the order once and tells the user how it went; sets sync_dirty when the venue took it.
boost::asio::awaitable<Result<Json>> submit_and_notify(const app::AppHandle& app, broker::BrokerPtr adapter,
                                                       broker::OrderParams params, const std::string& line) {
  auto r = co_await adapter->submit_order(std::move(params));
  adapter.reset();
  if (!r) {
    app::watcher_notify(app, "Order failed", failure_body(line, r.error()), "error");
    co_return r;
  }
  app::mark_sync_dirty();
  app::watcher_notify(app, "Order placed", line, "order");
  co_return r;
}

std::string manual_result(bool dry_run, std::optional<double> value, std::string_view result_json) {
  std::string out = R"({"dry_run":)";
  out += dry_run ? "true" : "false";
  out += R"(,"value_usd":)";
  if (value && std::isfinite(*value)) json::append_double(out, *value);
  else out += "null";
  out += R"(,"result":)";
  out += result_json;
  out += '}';
  return out;
}

// Holds the order against a positive maximum order value; its dollar value when it passes.
boost::asio::awaitable<Result<double>> within_max(const app::AppHandle& app, double max_order_usd,
                                                 const Result<broker::Platform>& venue,
                                                 const broker::OrderParams& params, std::optional<double> price) {
  if (!venue) co_return fail(venue.error());
  auto v = co_await trading::order_value_usd(app, *venue, {params.side, params.currency_pair, params.quantity, price});
  if (!v.usd) co_return fail(trading::order_value_unknown_text(v.why_unknown));
  if (*v.usd > max_order_usd) co_return fail(trading::max_order_text(*v.usd, max_order_usd));
  co_return *v.usd;
}

}  // namespace

Cmd place_manual_order(app::AppHandle app, Json args) {
  if (app::pause_flag()) co_return fail(std::string(trading::kTradingPaused));
  auto platform = app::opt_string(args, "platform");
  auto params = params_of(args);
  auto ref_price = app::opt_number(args, "refPrice");
  const auto settings = app::load_settings(app);

  std::optional<double> value;
  if (params.price) value = params.quantity * *params.price;
  else if (ref_price) value = params.quantity * *ref_price;
  if (settings.max_order_usd > 0) {
    auto held = co_await within_max(app, settings.max_order_usd, trading::resolve_platform(platform, std::nullopt, app), params,
                                    params.price ? params.price : ref_price);
    if (!held) co_return fail(std::move(held.error()));
    value = *held;
  }

  const auto line = trading::order_line(params);
  if (settings.dry_run) {
    app::watcher_notify(app, "DRY RUN: order", line, "dry_run");
    co_return manual_result(true, value, kSimulated);
  }

  auto venue = trading::resolve_platform(platform, std::nullopt, app);
  if (!venue) co_return fail(std::move(venue.error()));
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return fail(std::move(adapter.error()));
  auto r = co_await submit_and_notify(app, std::move(*adapter), std::move(params), line);
  if (!r) co_return fail(std::move(r.error()));
  co_return manual_result(false, value, json::dump_compact(*r));
}

Cmd place_order(app::AppHandle app, Json args) {
  if (app::pause_flag()) co_return fail(std::string(kOrderPaused));
  auto params = params_of(args);
  const auto settings = app::load_settings(app);
  if (settings.max_order_usd > 0) {
    auto venue = trading::resolve_platform(app::opt_string(args, "platform"), app::opt_string(args, "environment"), app);
    auto held = co_await within_max(app, settings.max_order_usd, venue, params, params.price);
    if (!held) co_return fail(std::move(held.error()));
  }
  // Dry run holds for every screen: nothing reaches the venue, not even a credential read (without a cap).
  if (settings.dry_run) {
    app::watcher_notify(app, "DRY RUN: order", trading::order_line(params), "dry_run");
    co_return std::string(kSimulated);
  }
  auto venue = trading::resolve_platform(app::opt_string(args, "platform"), app::opt_string(args, "environment"), app);
  if (!venue) co_return fail(std::move(venue.error()));
  const auto line = trading::order_line(params);
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return fail(std::move(adapter.error()));
  auto r = co_await submit_and_notify(app, std::move(*adapter), std::move(params), line);
  if (!r) co_return fail(std::move(r.error()));
  co_return json::dump_compact(*r);
}

Cmd cancel_order(app::AppHandle app, Json args) {
  auto venue = trading::resolve_platform(app::opt_string(args, "platform"), app::opt_string(args, "environment"), app);
  if (!venue) co_return fail(std::move(venue.error()));
  auto adapter = trading::adapter_for_platform(app, *venue);
  if (!adapter) co_return fail(std::move(adapter.error()));
  auto id = app::arg_string(args, "id");
  auto r = co_await (*adapter)->request_cancel(id);
  adapter->reset();
  if (!r) {
    app::watcher_notify(app, "Cancel failed", failure_body(id, r.error()), "error");
    co_return fail(std::move(r.error()));
  }
  app::watcher_notify(app, "Order cancelled", id, "info");
  co_return app::reply_null();
}

}  // namespace crest::commands
