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
#include "trading/order_gate.h"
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

// Sends the order through the gate and tells the user what became of it: a dry-run notice, the order
// placed (sync_dirty set) or failed at the venue. A refusal tells nothing; the caller answers with it.
boost::asio::awaitable<Result<trading::GateAnswer>> gate_and_notify(const app::AppHandle& app,
                                                                    const Result<broker::Platform>& venue,
                                                                    broker::OrderParams params) {
  // Nothing can be sent without a venue; while paused the pause is the answer.
  if (!venue) co_return fail(app::pause_flag() ? std::string(trading::kTradingPaused) : venue.error());
  trading::GateOrder order{std::move(params)};
  trading::GateOptions options;
  auto a = co_await trading::send_order(app, {*venue}, std::move(order), std::move(options));
  const auto line = trading::order_line(a.order);
  if (a.dry_run()) {
    app::watcher_notify(app, "DRY RUN: order", line, "dry_run");
  } else if (a.sent()) {
    app::mark_sync_dirty();
    app::watcher_notify(app, "Order placed", line, "order");
  } else if (a.outcome == trading::GateOutcome::Failed) {
    app::watcher_notify(app, "Order failed", failure_body(line, a.text), "error");
  }
  co_return a;
}

// The value reported: the gate's own where it valued the order (under a maximum, at the ask or bid it read),
// else the quantity at the order's price or, failing that, at the dialog's reference price.
std::optional<double> reported_value(const trading::GateAnswer& a, std::optional<double> ref_price) {
  if (a.value_usd) return a.value_usd;
  auto price = a.order.price ? a.order.price : ref_price;
  if (!price) return std::nullopt;
  return a.order.quantity * *price;
}

}  // namespace

Cmd place_manual_order(app::AppHandle app, Json args) {
  auto params = params_of(args);
  const auto ref_price = app::opt_number(args, "refPrice");
  auto a = co_await gate_and_notify(app, trading::resolve_platform(app::opt_string(args, "platform"), std::nullopt, app),
                                    std::move(params));
  if (!a) co_return fail(std::move(a.error()));
  if (a->dry_run()) co_return manual_result(true, reported_value(*a, ref_price), kSimulated);
  if (!a->sent()) co_return fail(std::move(a->text));
  co_return manual_result(false, reported_value(*a, ref_price), json::dump_compact(a->reply));
}

Cmd place_order(app::AppHandle app, Json args) {
  auto params = params_of(args);
  auto venue = trading::resolve_platform(app::opt_string(args, "platform"), app::opt_string(args, "environment"), app);
  auto a = co_await gate_and_notify(app, venue, std::move(params));
  if (!a) co_return fail(app::pause_flag() ? std::string(kOrderPaused) : std::move(a.error()));
  if (a->outcome == trading::GateOutcome::Paused) co_return fail(std::string(kOrderPaused));
  if (a->dry_run()) co_return std::string(kSimulated);
  if (!a->sent()) co_return fail(std::move(a->text));
  co_return json::dump_compact(a->reply);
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
