#include "ai/catalogue.h"

#include <initializer_list>
#include <utility>

namespace crest::ai {

namespace {

using Props = std::initializer_list<std::pair<std::string_view, Json>>;
using Names = std::initializer_list<std::string_view>;

Json with_description(Json s, std::string_view description) {
  if (!description.empty()) s["description"] = description;
  return s;
}

Json text(std::string_view description = {}, Names values = {}) {
  Json s = Json::object();
  s["type"] = "string";
  if (values.size() != 0) {
    Json e = Json::array();
    for (auto v : values) e.push_back(v);
    s["enum"] = std::move(e);
  }
  return with_description(std::move(s), description);
}

Json number(std::string_view description = {}) { return with_description(Json{{"type", "number"}}, description); }
Json boolean(std::string_view description = {}) { return with_description(Json{{"type", "boolean"}}, description); }

Json texts(std::string_view description = {}) {
  Json s = Json::object();
  s["type"] = "array";
  s["items"] = Json{{"type", "string"}};
  return with_description(std::move(s), description);
}

Json properties(Props props) {
  Json p = Json::object();
  for (const auto& [key, schema] : props) p[key] = schema;
  return p;
}

Json names(Names list) {
  Json r = Json::array();
  for (auto n : list) r.push_back(n);
  return r;
}

// An object schema with its "required" list (empty lists are written too).
Json schema(Props props, Names required) {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = properties(props);
  s["required"] = names(required);
  return s;
}

Json array_of(Json items, std::string_view description = {}) {
  Json s = Json::object();
  s["type"] = "array";
  s["items"] = std::move(items);
  return with_description(std::move(s), description);
}

// A nested object without a "required" list.
Json object_of(Props props, std::string_view description = {}) {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = properties(props);
  return with_description(std::move(s), description);
}

Json platform() {
  return text(
      "Optional. Exchange platform id: 'sfox_staging', 'sfox_prod', 'okx', 'coinbase', 'kraken', 'cryptocom'. "
      "Omit to use the currently focused platform.");
}

}  // namespace

namespace {

std::vector<ToolDefinition> build_catalogue() {
  std::vector<ToolDefinition> tools;
  tools.reserve(20);
  auto add = [&](std::string_view name, std::string_view description, Json schema) {
    tools.push_back({name, description, std::move(schema)});
  };
  add("get_balances",
      "Get all balances in the user's exchange account. Pass platform to target a specific exchange; omit to use the focused platform.",
      schema({
        {"platform", platform()}},
        {}));
  add("get_price",
      "Get current price for a trading pair e.g. btcusd, ethusd, BTC-USDT",
      schema({
        {"pair", text()},
        {"platform", platform()}},
        {"pair"}));
  add("get_multiple_prices",
      "Get prices for multiple trading pairs at once",
      schema({
        {"pairs", texts()},
        {"platform", platform()}},
        {"pairs"}));
  add("get_orderbook",
      "Get the live order book for a trading pair showing bids and asks. Use this when the user asks about the orderbook, market depth, bid/ask spread, liquidity, or wants to monitor rates and price levels.",
      schema({
        {"pair", text("Trading pair e.g. btcusd, ethusd, BTC-USDT")},
        {"platform", platform()}},
        {"pair"}));
  add("get_orders",
      "List orders from the exchange. status='open' returns currently open/pending orders. status='filled' returns filled trade history. Use 'open' when the user asks about open/pending/active orders or wants to cancel something.",
      schema({
        {"platform", platform()},
        {"status", text({}, {"all", "open", "filled", "cancelled"})}},
        {}));
  add("place_order",
      "Place a buy or sell order. Always confirm with user first.",
      schema({
        {"currency_pair", text()},
        {"order_type", text({}, {"market", "limit"})},
        {"platform", platform()},
        {"price", number()},
        {"quantity", number()},
        {"side", text({}, {"buy", "sell"})}},
        {"side", "currency_pair", "quantity"}));
  add("place_order_sequence",
      "Execute multiple orders simultaneously. Use for arbitrage, hedging, or any strategy requiring multiple orders fired at the same time. All orders are placed on the same platform.",
      schema({
        {"orders", array_of(schema({
            {"currency_pair", text()},
            {"order_type", text({}, {"market", "limit"})},
            {"price", number()},
            {"quantity", number()},
            {"side", text({}, {"buy", "sell"})}},
            {"side", "currency_pair", "quantity"}), {})},
        {"platform", platform()},
        {"reason", text()}},
        {"orders"}));
  add("cancel_order",
      "Cancel an open order by its ID",
      schema({
        {"order_id", text()},
        {"platform", platform()}},
        {"order_id"}));
  add("show_chart",
      "Display a candlestick price chart for a trading pair. ALWAYS call this: (1) after get_price or get_multiple_prices when the user asks about price or market data; (2) when presenting a LIMIT order confirmation — include the order details so a price line is shown on the chart. Do NOT call this for market orders, balance queries, or rule creation.",
      schema({
        {"current_price", number("Current price from get_price, used as reference annotation.")},
        {"pair", text("Trading pair, e.g. btcusd, ethusd, solusd")},
        {"pending_order", object_of({
              {"currency_pair", text()},
              {"price", number()},
              {"quantity", number()},
              {"side", text({}, {"buy", "sell"})}}, "If this is a limit-order confirmation, include details to render a price line.")},
        {"timeframe", text("Default 1W.", {"1D", "1W", "1M", "3M"})}},
        {"pair"}));
  add("fetch_news",
      "Fetch recent financial news, market analysis, or macro data from trusted sources. Use this for current events, market sentiment, macro conditions, geopolitical news, or anything requiring fresh information beyond price data.",
      schema({
        {"query", text("What to search for — e.g. 'Bitcoin ETF approval', 'Fed rate decision', 'CPI release'.")},
        {"source_filter", text("Optional: restrict to a single trusted source domain, e.g. 'reuters.com'")}},
        {"query"}));
  add("save_event_rule",
      "Save an event-triggered trading rule that fires when a specific economic/macro event occurs AND an optional price condition is met. Use for FOMC, CPI, NFP, GDP etc. The watcher uses AI + news to detect the event outcome.",
      schema({
        {"action_currency_pair", text()},
        {"action_order_type", text({}, {"market", "limit"})},
        {"action_quantity", number()},
        {"action_side", text({}, {"buy", "sell"})},
        {"budget_asset", text()},
        {"budget_value", number()},
        {"event_condition_value", text("Outcome to watch for, e.g. 'cut', 'hike', 'hold', 'above expectations', 'below expectations'")},
        {"event_name", text("Economic event to monitor, e.g. 'FOMC rate decision', 'CPI release', 'Non-Farm Payrolls'")},
        {"name", text()},
        {"one_shot", boolean()},
        {"platform", platform()},
        {"price_guard_asset", text("Optional asset for the price guard, e.g. btcusd")},
        {"price_guard_condition", text({}, {"price_above", "price_below"})},
        {"price_guard_value", number()},
        {"quantity_mode", text({}, {"fixed", "balance_pct_usd", "fixed_usd", "balance_pct_asset"})},
        {"window_duration_minutes", number("How long to keep high-frequency monitoring active. Default 60.")},
        {"window_start", text("Optional ISO 8601 datetime to start high-frequency monitoring. During window, checks run every 60 seconds. Include timezone offset.")}},
        {"name", "event_name", "event_condition_value", "action_side", "action_currency_pair"}));
  add("save_event_rebalance_rule",
      "Save an event-triggered PORTFOLIO REBALANCE rule: when a macro/economic event happens with the given outcome (and an optional price guard passes), automatically rebalance every eligible account to a saved allocation template. Use for \"if NFP comes in below expectations, rebalance to template X\". For two-way logic (\"lower → template X, higher → template Y\"), create TWO rules — one per outcome. Like all order-placing rules it is saved INACTIVE and must be armed (end with \"Shall I place it?\", then arm_rule on confirmation). Once armed it rebalances automatically with no further approval, honoring the app's dry-run safety setting.",
      schema({
        {"event_condition_value", text("Outcome to watch for, e.g. 'below expectations', 'above expectations', 'cut', 'hike'.")},
        {"event_name", text("Economic event to monitor, e.g. 'Non-Farm Payrolls', 'CPI release', 'FOMC rate decision'.")},
        {"name", text()},
        {"one_shot", boolean("Default true — rebalance once then deactivate.")},
        {"price_guard_asset", text("Optional asset for an additional price guard, e.g. btcusd.")},
        {"price_guard_condition", text({}, {"price_above", "price_below"})},
        {"price_guard_value", number()},
        {"rebalance_template", text("Name or id of the saved allocation template to rebalance to when this fires.")},
        {"window_duration_minutes", number("How long to keep high-frequency monitoring active. Default 60.")},
        {"window_start", text("Optional ISO 8601 datetime to start 60s high-frequency monitoring. Include timezone offset.")}},
        {"name", "event_name", "event_condition_value", "rebalance_template"}));
  add("save_pnl_rule",
      "Save a rule that CLOSES ALL OPEN PERP POSITIONS across every connected exchange when the aggregate return-on-margin (total unrealized PnL ÷ total initial margin, in percent) crosses a threshold. Use for \"close all my perps if total open PnL hits +1%\" (take-profit → condition=roi_above, value=1) or \"... if it drops to -5%\" (stop-loss → condition=roi_below, value=-5). Supported venues: OKX and Crypto.com — other exchanges' perps aren't wired yet, so tell the user if they ask about another venue. Fails safe: the aggregate is only evaluated when every open perp reports both PnL and margin; if any is missing the rule will NOT fire. Like all order-placing rules it is saved INACTIVE and must be armed (end with \"Shall I arm it?\", then arm_rule on confirmation). Honors the app's dry-run safety setting.",
      schema({
        {"condition", text("roi_above = take-profit (close when ROI rises to/through value). roi_below = stop-loss (close when ROI falls to/through value).", {"roi_above", "roi_below"})},
        {"name", text()},
        {"one_shot", boolean("Default true — close once then deactivate.")},
        {"poll_seconds", number("Position poll interval in seconds. Default 5; kept slow because it hits signed account endpoints.")},
        {"value", number("Return-on-margin threshold in PERCENT, e.g. 1 for +1%, -5 for -5%.")}},
        {"name", "condition", "value"}));
  add("save_spread_rule",
      "Save a spread/arbitrage monitoring rule that watches orderbook spread conditions and fires multiple orders simultaneously when triggered. Use for: bid/ask inversions, spread narrowing/widening, cross-pair arbitrage.",
      schema({
        {"alert_only", boolean("true = just send a notification when the condition is met, NEVER place an order. Use this whenever the user asks to be 'alerted'/'notified' about an arbitrage or spread opportunity rather than auto-trading it. When true, `orders` can be omitted.")},
        {"condition", text("ask_lt_bid = inverted spread. spread_pct_below/above = spread vs threshold (percent). cross_pair_arb = pair bid > pair_b ask.", {"ask_lt_bid", "spread_pct_below", "spread_pct_above", "cross_pair_arb"})},
        {"condition_value", number("Threshold percentage. For spread_pct_below/above it's the spread threshold. For cross_pair_arb it's the MINIMUM arb margin in percent (e.g. 0.05 = fire only when the sell price exceeds the buy price by ≥0.05%). Omit for ask_lt_bid.")},
        {"cooldown_seconds", number("Minimum seconds between fires. Default 60.")},
        {"name", text()},
        {"one_shot", boolean()},
        {"orders", array_of(schema({
            {"budget_value", number()},
            {"currency_pair", text()},
            {"order_type", text({}, {"market", "limit"})},
            {"price", number()},
            {"quantity", number()},
            {"quantity_mode", text({}, {"fixed", "balance_pct_usd", "fixed_usd"})},
            {"side", text({}, {"buy", "sell"})}},
            {"side", "currency_pair"}), "Orders to execute simultaneously when the condition is met. Omit when alert_only=true.")},
        {"pair", text("Primary pair to monitor, e.g. btcusd")},
        {"pair_b", text("Second pair for cross-pair arb. Omit for same-pair.")},
        {"platform", platform()},
        {"platform_b", text("Optional second platform for cross-platform arb (e.g. compare BTC bid on OKX vs BTC ask on SFox). Same platform format as the `platform` field. Only used when condition='cross_pair_arb'.")},
        {"poll_seconds", number("Orderbook poll interval in seconds. Default 10.")}},
        {"name", "pair", "condition"}));
  add("save_schedule",
      "Save a recurring time-based rule. Use for DCA (\"buy $50 BTC every Monday at 9am\"), balance snapshots, or scheduled cancellations.",
      schema({
        {"action_currency_pair", text()},
        {"action_order_type", text({}, {"market", "limit"})},
        {"action_quantity", number()},
        {"action_side", text({}, {"buy", "sell"})},
        {"action_type", text({}, {"place_order", "log_balances", "cancel_all_open"})},
        {"cron_expression", text("6-field cron: second minute hour day month weekday. e.g. '0 0 9 * * Mon-Fri' = 9am weekdays")},
        {"description", text("Plain-English schedule, e.g. 'every Monday at 9am'")},
        {"name", text()},
        {"one_shot", boolean()},
        {"platform", platform()}},
        {"name", "cron_expression", "description", "action_type"}));
  add("save_rule",
      "Save an automated if/then price-trigger rule. Use this when the user asks for a conditional order ('if BTC drops below X buy Y') OR a price alert ('alert me when BTC hits $X'). For alerts, set action_type='notify' — no order is placed, just a notification fires. For trades, action_type='place_order' (default).",
      schema({
        {"action_currency_pair", text("Required for action_type=place_order.")},
        {"action_order_type", text({}, {"market", "limit"})},
        {"action_price", number()},
        {"action_quantity", number("Fixed quantity. Only used when quantity_mode is 'fixed' or omitted.")},
        {"action_side", text("Required for action_type=place_order.", {"buy", "sell"})},
        {"action_type", text("place_order = execute a buy/sell when triggered. notify = just emit an alert notification (no trade). Default place_order.", {"place_order", "notify"})},
        {"budget_asset", text()},
        {"budget_value", number()},
        {"name", text()},
        {"one_shot", boolean("true = fires once then deactivates. false = repeats. Default true for notify, false for place_order.")},
        {"platform", platform()},
        {"quantity_mode", text("How to determine order quantity at execution time.", {"fixed", "balance_pct_usd", "fixed_usd", "balance_pct_asset"})},
        {"trigger_asset", text("e.g. btcusd, ethusd")},
        {"trigger_condition", text("price_above/price_below = absolute dollar trigger. change_pct_up/down = % change in one direction from the baseline captured at rule creation. change_pct_any = fires when price moves at least that % in EITHER direction (use this for 'alert me when X moves' requests).", {"price_above", "price_below", "change_pct_up", "change_pct_down", "change_pct_any"})},
        {"trigger_value", number("Dollar value for price_above/below. Percentage for change_pct_up/down (e.g. 5 = 5%).")}},
        {"name", "trigger_asset", "trigger_condition", "trigger_value"}));
  add("arm_rule",
      "Activate (arm) a staged automated rule so it will fire AUTOMATICALLY when its conditions are met — with NO further approval at fire time. Order-placing rules (save_rule with action_type='place_order', save_schedule with action_type='place_order', a non-alert spread rule, or any event rule) are saved INACTIVE and must be armed with this tool. Call it ONLY after the user has reviewed the staged rule and explicitly confirmed (e.g. clicked Yes to 'Shall I place it?'). Alerts/notifications and balance-log/cancel-all schedules are active on save and never need arming.",
      schema({
        {"rule_id", text("The rule_id returned by the save_* tool that staged the rule.")}},
        {"rule_id"}));
  add("list_rules",
      "List the user's CURRENT saved rules (id, name, type, and active/armed state). Read-only — places no orders and changes nothing. ALWAYS call this before telling the user what rules exist or which are armed/active: rules can be created, armed, paused, or deleted in the UI at any time, so earlier tool results in this conversation may be stale.",
      schema({},
        {}));
  add("preview_rebalance",
      "Preview a portfolio rebalance for a saved allocation template WITHOUT placing any orders. Returns each connected account's current-vs-target allocation (drift) and the exact buy/sell orders that would bring it to target. ALWAYS call this before rebalance_portfolio. `template` is the template's name (or id); if the user hasn't named one, call this with no `template` to list the saved templates and ask which to use.",
      schema({
        {"platforms", texts("Optional subset of exchange platform ids to rebalance. Omit for all eligible crypto accounts.")},
        {"template", text("Name or id of the saved allocation template. Omit to list available templates.")}},
        {}));
  add("rebalance_portfolio",
      "Execute a portfolio rebalance: place the buy/sell orders that bring each connected account to the target allocation in the named template. This PLACES REAL ORDERS unless the app's dry-run safety setting is on. NEVER call this until you have (1) called preview_rebalance, (2) shown the user the drift and the planned orders, and (3) received explicit confirmation. Treat it exactly like placing an order — end your proposal with the verbatim line \"Shall I place it?\" and only call this once the user agrees.",
      schema({
        {"platforms", texts("Optional subset of exchange platform ids. Omit for all eligible crypto accounts.")},
        {"strategy", text("Order type for the rebalance. Default market.", {"market", "limit"})},
        {"template", text("Name or id of the saved allocation template to rebalance to.")}},
        {"template"}));
  return tools;
}

}  // namespace

// Built once; every call hands out its own copy, so callers may change what they get.
std::vector<ToolDefinition> tool_definitions() {
  static const std::vector<ToolDefinition> catalogue = build_catalogue();
  return catalogue;
}

}  // namespace crest::ai
