#include "ai/tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "ai/news.h"
#include "ai/rule_tools.h"
#include "ai/tool_inputs.h"
#include "ai/tool_support.h"
#include "app/pause.h"
#include "app/settings.h"
#include "broker/platform.h"
#include "broker/records_json.h"
#include "broker/text_case.h"
#include "commands/broker.h"
#include "commands/chart.h"
#include "json/codec.h"
#include "portfolio/plan.h"
#include "portfolio/runner.h"
#include "portfolio/snapshot.h"
#include "portfolio/tasks.h"
#include "trading/frame.h"
#include "trading/order_text.h"
#include "trading/order_gate.h"
#include "util/format.h"

namespace crest::ai {

namespace {

constexpr std::string_view kOrderPaused = "AI is paused. Resume to place orders.";
constexpr std::size_t kMaxOrdersPerSequence = 20;

struct ToolInfo {
  std::string_view name;
  std::string_view label;
  bool read_only;
};

constexpr std::array kTools{
    ToolInfo{"get_balances", "Checking balances…", true},
    ToolInfo{"get_price", "Checking prices…", true},
    ToolInfo{"get_multiple_prices", "Checking prices…", true},
    ToolInfo{"get_orderbook", "Reading the order book…", true},
    ToolInfo{"get_orders", "Checking orders…", true},
    ToolInfo{"place_order", "Placing order…", false},
    ToolInfo{"place_order_sequence", "Placing orders…", false},
    ToolInfo{"cancel_order", "Cancelling order…", false},
    ToolInfo{"show_chart", "Drawing chart…", false},
    ToolInfo{"fetch_news", "Searching news…", true},
    ToolInfo{"save_event_rule", "Saving rule…", false},
    ToolInfo{"save_event_rebalance_rule", "Saving rule…", false},
    ToolInfo{"save_pnl_rule", "Saving rule…", false},
    ToolInfo{"save_spread_rule", "Saving rule…", false},
    ToolInfo{"save_schedule", "Saving rule…", false},
    ToolInfo{"save_rule", "Saving rule…", false},
    ToolInfo{"arm_rule", "Arming rule…", false},
    ToolInfo{"list_rules", "Reading rules…", true},
    ToolInfo{"preview_rebalance", "Planning rebalance…", true},
    ToolInfo{"rebalance_portfolio", "Starting rebalance…", false},
};

const ToolInfo* info(std::string_view name) {
  auto it = std::find_if(kTools.begin(), kTools.end(), [&](const ToolInfo& t) { return t.name == name; });
  return it == kTools.end() ? nullptr : &*it;
}

// The arguments of a single-venue trading command: the tool's platform, else the focused one.
Json venue_args(const ChatTurnContext& ctx, const std::optional<std::string>& platform) {
  Json args = Json::object();
  if (!ctx.environment.empty()) args["environment"] = ctx.environment;
  if (platform) args["platform"] = *platform;
  else if (ctx.focus) args["platform"] = *ctx.focus;
  return args;
}

template <class T>
Result<T> read_input(const Json& input) {
  auto r = json::from_value<T>(input);
  if (!r) return fail("invalid input: " + r.error());
  return r;
}

// The lower-cased dollar pair the chart card shows: "BTC-USDT" and "btc/usd" both read as "btcusd".
std::string chart_pair(std::string_view pair) {
  auto p = commands::chart_symbol(pair);
  if (p.ends_with("usdt") || p.ends_with("usdc")) p.pop_back();
  return p.empty() ? std::string("btcusd") : p;
}

std::string chart_label(const std::string& pair) {
  std::string base = pair.ends_with("usd") ? pair.substr(0, pair.size() - 3) : pair;
  return broker::unicode_upper(base) + (pair.ends_with("usd") ? "/USD" : "");
}

// ---- orders

// Every leg is checked, valued and held against the maximum before any is sent: nothing is half-done.
boost::asio::awaitable<ToolOutcome> place_legs(const ChatTurnContext& ctx, std::vector<OrderLeg> legs,
                                               const std::optional<std::string>& platform, bool single) {
  if (app::pause_flag()) co_return tool_error(std::string(kOrderPaused));
  if (legs.empty()) co_return tool_error("orders must hold at least one order");
  if (legs.size() > kMaxOrdersPerSequence)
    co_return tool_error(util::format("at most {} orders at once", kMaxOrdersPerSequence));
  std::vector<broker::OrderParams> checked;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    auto& leg = legs[i];
    const auto where = single ? std::string() : util::format("order {}: ", i + 1);
    auto side = order_side(leg.side);
    if (!side) co_return tool_error(where + side.error());
    auto type = order_type(leg.order_type);
    if (!type) co_return tool_error(where + type.error());
    if (auto st = positive("quantity", leg.quantity); !st) co_return tool_error(where + st.error());
    if (leg.currency_pair.empty()) co_return tool_error(where + "currency_pair must not be empty");
    if (*type == "limit" && !leg.price) co_return tool_error(where + "a limit order needs a price");
    if (leg.price)
      if (auto st = positive("price", *leg.price); !st) co_return tool_error(where + st.error());
    // A market order carries no price: the gate values it at the ask or bid it reads.
    const bool limit = *type == "limit";
    checked.push_back({std::move(*side), std::move(leg.currency_pair), leg.quantity, std::move(*type),
                       limit ? leg.price : std::nullopt});
  }

  auto venue = trading::resolve_platform(platform ? platform : ctx.focus,
                                          ctx.environment.empty() ? std::nullopt : std::optional(ctx.environment), ctx.app);
  if (!venue) co_return tool_error(std::move(venue.error()));
  const std::string venue_name(broker::platform_name(*venue));

  // The whole batch is held to the gate's checks first; each leg passes the gate again as it is sent.
  for (const auto& leg : checked) {
    trading::GateOrder order{leg};
    trading::GateOptions options;
    auto a = co_await trading::check_order(ctx.app, {*venue}, std::move(order), std::move(options));
    if (a.sent() || a.dry_run()) continue;
    if (a.outcome == trading::GateOutcome::Paused) co_return tool_error(std::string(kOrderPaused));
    if (a.outcome == trading::GateOutcome::OverMaximum)
      co_return tool_error(util::format(
          "{} is worth ${:.2}, above the maximum order value of ${:.2} (Settings → Safety Controls); no order was placed.",
          trading::order_line(leg), *a.value_usd, a.max_order_usd));
    co_return tool_error(util::format("{}: {}; no order was placed.", trading::order_line(leg), a.text));
  }

  if (!ctx.turn->take_legs(checked.size()))
    co_return tool_error(util::format("at most {} orders in one turn and {} were already sent in it; no order was "
                                      "placed. Ask the user to go on in their next message.",
                                      kMaxOrderLegsPerTurn, ctx.turn->legs()));

  auto ex = ctx.app->executor();
  std::vector<portfolio::Joinable<app::Reply>> running;
  running.reserve(checked.size());
  for (auto& leg : checked) {
    Json args = {{"platform", venue_name}, {"params", json::to_json(leg)}};
    running.emplace_back(ex, commands::place_manual_order(ctx.app, std::move(args)));
  }
  if (single) {
    auto r = co_await running[0].join();
    if (!r) co_return tool_error("the order task ended without an answer");
    co_return tool_reply(std::move(*r));
  }
  std::string out = "[";
  for (std::size_t i = 0; i < running.size(); ++i) {
    auto r = co_await running[i].join();
    if (i) out += ',';
    out += R"({"order":)" + json::quoted(trading::order_line(checked[i]));
    if (r && *r) out += R"(,"result":)" + **r + "}";
    else out += R"(,"error":)" + json::quoted(r ? r->error() : "the order task ended without an answer") + "}";
  }
  out += "]";
  co_return tool_ok(std::move(out));
}

// ---- chart

boost::asio::awaitable<ToolOutcome> show_chart(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<ChartInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  ChartData chart;
  chart.pair = chart_pair(in->pair.value_or(""));
  chart.timeframe = in->timeframe.value_or("1W");
  if (chart.timeframe != "1D" && chart.timeframe != "1W" && chart.timeframe != "1M" && chart.timeframe != "3M")
    chart.timeframe = "1W";
  chart.label = chart_label(chart.pair);
  if (in->current_price && std::isfinite(*in->current_price)) chart.current_price = in->current_price;
  if (in->pending_order) {
    const auto& po = *in->pending_order;
    if (po.side && po.price && po.quantity) {
      auto side = order_side(*po.side);
      if (!side) co_return tool_error("pending_order: " + side.error());
      chart.pending_order = PendingOrder{*side, *po.price, *po.quantity, po.currency_pair.value_or(chart.pair)};
    }
  }
  ctx.chart->set(chart);

  // The candles tell the model what the user now sees.
  Json args = {{"pair", chart.pair}, {"timeframe", chart.timeframe}};
  auto candles = co_await commands::fetch_ohlcv(ctx.app, std::move(args));
  OJson out = {{"shown", true}, {"pair", chart.pair}, {"timeframe", chart.timeframe}};
  if (!candles) {
    out["candles_error"] = candles.error();
  } else if (auto rows = Json::parse(*candles, nullptr, false); rows.is_array() && !rows.empty()) {
    double high = rows[0][2].get<double>(), low = rows[0][3].get<double>();
    for (const auto& c : rows) {
      high = std::max(high, c[2].get<double>());
      low = std::min(low, c[3].get<double>());
    }
    out["candles"] = rows.size();
    out["first_open"] = rows.front()[1];
    out["last_close"] = rows.back()[4];
    out["high"] = high;
    out["low"] = low;
  } else {
    out["candles"] = 0;
  }
  co_return tool_ok(json::dump_compact(out));
}

// ---- rebalancing

boost::asio::awaitable<ToolOutcome> preview_rebalance(const ChatTurnContext& ctx, const Json& input) {
  auto in = read_input<RebalanceInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  if (!in->template_name) {
    OJson list = OJson::array();
    for (const auto& t : portfolio::load_templates(ctx.app)) {
      OJson assets = OJson::object();
      for (const auto& a : t.assets) assets[a.symbol] = a.target_weight;
      list.push_back({{"id", t.id}, {"name", t.name}, {"assets", std::move(assets)}});
    }
    co_return tool_ok(json::dump_compact(OJson{{"templates", std::move(list)}}));
  }
  auto tpl = find_template(ctx.app, *in->template_name);
  if (!tpl) co_return tool_error(std::move(tpl.error()));
  auto plans = co_await portfolio::compute_rebalance_plan(ctx.app, tpl->id, in->platforms);
  if (!plans) co_return tool_error(std::move(plans.error()));
  co_return tool_ok(portfolio::plans_to_compact(*plans));
}

boost::asio::awaitable<ToolOutcome> rebalance_portfolio(const ChatTurnContext& ctx, const Json& input) {
  if (app::pause_flag()) co_return tool_error(std::string(kOrderPaused));
  auto in = read_input<RebalanceInput>(input);
  if (!in) co_return tool_error(std::move(in.error()));
  if (!in->template_name) co_return tool_error("invalid input: missing field `template`");
  if (in->strategy && *in->strategy != "market" && *in->strategy != "limit")
    co_return tool_error("strategy must be \"market\" or \"limit\"");
  auto tpl = find_template(ctx.app, *in->template_name);
  if (!tpl) co_return tool_error(std::move(tpl.error()));
  auto plans = co_await portfolio::compute_rebalance_plan(ctx.app, tpl->id, in->platforms);
  if (!plans) co_return tool_error(std::move(plans.error()));
  auto kept = portfolio::runnable_plans(std::move(*plans));
  const auto orders = portfolio::order_count(kept);
  if (kept.empty()) co_return tool_error("Every account is already within target; nothing to rebalance.");
  const auto accounts = kept.size();
  // Its legs count against the turn's order legs like any other order.
  if (!ctx.turn->fits_legs(orders))
    co_return tool_error(util::format("at most {} orders in one turn and {} were already sent in it; this rebalance "
                                      "needs {}, so it was not started. Ask the user to go on in their next message.",
                                      kMaxOrderLegsPerTurn, ctx.turn->legs(), orders));
  // Each leg passes the order gate, which reads the pause, dry run and the maximum at its send.
  auto id = portfolio::start_rebalance(ctx.app, tpl->id, std::move(kept), in->strategy);
  if (!id) co_return tool_error(std::move(id.error()));
  (void)ctx.turn->take_legs(orders);
  OJson out = {{"session_id", *id},
               {"template", tpl->name},
               {"orders", orders},
               {"accounts", accounts},
               {"dry_run", app::load_settings(ctx.app).dry_run}};
  co_return tool_ok(json::dump_compact(out));
}

}  // namespace

std::string_view tool_label(std::string_view name) {
  const auto* t = info(name);
  return t ? t->label : std::string_view("Working…");
}

bool is_read_only_tool(std::string_view name) {
  const auto* t = info(name);
  return t && t->read_only;
}

std::vector<ToolDefinition> tools_for(const ChatTurnContext& ctx) {
  auto tools = tool_definitions();
  if (ctx.read_only) std::erase_if(tools, [](const ToolDefinition& t) { return !is_read_only_tool(t.name); });
  return tools;
}

boost::asio::awaitable<ToolOutcome> run_tool(const ChatTurnContext& ctx, std::string name, Json input) {
  if (!info(name)) co_return tool_error(util::format("unknown tool: {}", name));
  if (ctx.read_only && !is_read_only_tool(name))
    co_return tool_error(util::format("{} is not available in this conversation", name));
  if (!input.is_object()) co_return tool_error("invalid input: the tool input must be a JSON object");
  if (auto refused = ctx.turn->admit(name, input)) co_return tool_error(std::move(*refused));
  const auto& app = ctx.app;

  if (name == "get_balances") {
    auto in = read_input<VenueInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    auto args = venue_args(ctx, in->platform);
    co_return tool_reply(co_await commands::get_balances(app, std::move(args)));
  }
  if (name == "get_price" || name == "get_orderbook") {
    auto in = read_input<PairInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    auto args = venue_args(ctx, in->platform);
    args["pair"] = in->pair;
    if (name == "get_price") co_return tool_reply(co_await commands::get_price(app, std::move(args)));
    co_return tool_reply(co_await commands::get_orderbook(app, std::move(args)));
  }
  if (name == "get_multiple_prices") {
    auto in = read_input<PairsInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    auto args = venue_args(ctx, in->platform);
    args["pairs"] = in->pairs;
    co_return tool_reply(co_await commands::get_prices(app, std::move(args)));
  }
  if (name == "get_orders") {
    auto in = read_input<OrdersInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    auto args = venue_args(ctx, in->platform);
    args["status"] = in->status.value_or("open");
    co_return tool_reply(co_await commands::get_orders(app, std::move(args)));
  }
  if (name == "place_order") {
    auto in = read_input<PlaceOrderInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    std::vector<OrderLeg> legs{{std::move(in->side), std::move(in->currency_pair), in->quantity,
                                std::move(in->order_type), in->price}};
    co_return co_await place_legs(ctx, std::move(legs), in->platform, true);
  }
  if (name == "place_order_sequence") {
    auto in = read_input<SequenceInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    co_return co_await place_legs(ctx, std::move(in->orders), in->platform, false);
  }
  if (name == "cancel_order") {
    auto in = read_input<CancelInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    auto args = venue_args(ctx, in->platform);
    args["id"] = in->order_id;
    auto r = co_await commands::cancel_order(app, std::move(args));
    if (!r) co_return tool_error(std::move(r.error()));
    co_return tool_ok(json::dump_compact(OJson{{"cancelled", in->order_id}}));
  }
  if (name == "show_chart") co_return co_await show_chart(ctx, input);
  if (name == "fetch_news") {
    auto in = read_input<NewsInput>(input);
    if (!in) co_return tool_error(std::move(in.error()));
    co_return tool_reply(co_await fetch_news(app, ctx.trusted_sources, in->query, in->source_filter));
  }
  if (name == "save_event_rule") co_return co_await save_event_rule(ctx, input);
  if (name == "save_event_rebalance_rule") co_return co_await save_event_rebalance_rule(ctx, input);
  if (name == "save_pnl_rule") co_return co_await save_pnl_rule(ctx, input);
  if (name == "save_spread_rule") co_return co_await save_spread_rule(ctx, input);
  if (name == "save_schedule") co_return co_await save_schedule(ctx, input);
  if (name == "save_rule") co_return co_await save_price_rule(ctx, input);
  if (name == "arm_rule") co_return co_await arm_rule(ctx, input);
  if (name == "list_rules") co_return list_rules(input);
  if (name == "preview_rebalance") co_return co_await preview_rebalance(ctx, input);
  co_return co_await rebalance_portfolio(ctx, input);
}

}  // namespace crest::ai
