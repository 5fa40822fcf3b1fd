#pragma once
// The input of each tool as a record: a model's tool input is read through these before anything acts on it.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace crest::ai {

struct VenueInput {
  std::optional<std::string> platform;
};
struct PairInput {
  std::string pair;
  std::optional<std::string> platform;
};
struct PairsInput {
  std::vector<std::string> pairs;
  std::optional<std::string> platform;
};
struct OrdersInput {
  std::optional<std::string> platform;
  std::optional<std::string> status;
};
struct OrderLeg {
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  std::optional<std::string> order_type;
  std::optional<double> price;
};
struct PlaceOrderInput {
  std::string side;
  std::string currency_pair;
  double quantity = 0;
  std::optional<std::string> order_type;
  std::optional<double> price;
  std::optional<std::string> platform;
};
struct SequenceInput {
  std::vector<OrderLeg> orders;
  std::optional<std::string> platform;
  std::optional<std::string> reason;
};
struct CancelInput {
  std::string order_id;
  std::optional<std::string> platform;
};
struct ChartOrderInput {
  std::optional<std::string> side;
  std::optional<double> price;
  std::optional<double> quantity;
  std::optional<std::string> currency_pair;
};
struct ChartInput {
  std::optional<std::string> pair;
  std::optional<std::string> timeframe;
  std::optional<double> current_price;
  std::optional<ChartOrderInput> pending_order;
};
struct NewsInput {
  std::string query;
  std::optional<std::string> source_filter;
};
struct EventRuleInput {
  std::string name;
  std::string event_name;
  std::string event_condition_value;
  std::optional<std::string> action_side;           // required by the order form, absent for rebalances
  std::optional<std::string> action_currency_pair;  // likewise
  std::optional<std::string> action_order_type;
  std::optional<double> action_quantity;
  std::optional<std::string> quantity_mode;
  std::optional<double> budget_value;
  std::optional<std::string> budget_asset;
  std::optional<std::string> rebalance_template;
  std::optional<bool> one_shot;
  std::optional<std::string> platform;
  std::optional<std::string> price_guard_asset;
  std::optional<std::string> price_guard_condition;
  std::optional<double> price_guard_value;
  std::optional<double> window_duration_minutes;
  std::optional<std::string> window_start;
};
struct PnlRuleInput {
  std::string name;
  std::string condition;
  double value = 0;
  std::optional<bool> one_shot;
  std::optional<double> poll_seconds;
};
struct SpreadLeg {
  std::string side;
  std::string currency_pair;
  std::optional<std::string> order_type;
  std::optional<double> price;
  std::optional<double> quantity;
  std::optional<std::string> quantity_mode;
  std::optional<double> budget_value;
};
struct SpreadRuleInput {
  std::string name;
  std::string pair;
  std::string condition;
  std::optional<bool> alert_only;
  std::optional<double> condition_value;
  std::optional<double> cooldown_seconds;
  std::optional<bool> one_shot;
  std::optional<std::vector<SpreadLeg>> orders;
  std::optional<std::string> pair_b;
  std::optional<std::string> platform;
  std::optional<std::string> platform_b;
  std::optional<double> poll_seconds;
};
struct ScheduleInput {
  std::string name;
  std::string cron_expression;
  std::string description;
  std::string action_type;
  std::optional<std::string> action_side;
  std::optional<std::string> action_currency_pair;
  std::optional<double> action_quantity;
  std::optional<std::string> action_order_type;
  std::optional<bool> one_shot;
  std::optional<std::string> platform;
};
struct PriceRuleInput {
  std::string name;
  std::string trigger_asset;
  std::string trigger_condition;
  double trigger_value = 0;
  std::optional<std::string> action_type;
  std::optional<std::string> action_side;
  std::optional<std::string> action_currency_pair;
  std::optional<std::string> action_order_type;
  std::optional<double> action_price;
  std::optional<double> action_quantity;
  std::optional<std::string> quantity_mode;
  std::optional<double> budget_value;
  std::optional<std::string> budget_asset;
  std::optional<bool> one_shot;
  std::optional<std::string> platform;
};
struct ArmInput {
  std::string rule_id;
};
struct RebalanceInput {
  std::optional<std::string> template_name;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> strategy;
};

}  // namespace crest::ai

namespace crest::json {

#define CREST_TOOL_INPUT(Type, ...)                            \
  template <>                                                  \
  struct Record<ai::Type> {                                    \
    using T = ai::Type;                                        \
    static constexpr std::string_view name = #Type;            \
    static inline const auto fields = std::tuple{__VA_ARGS__}; \
  };

CREST_TOOL_INPUT(VenueInput, optional("platform", &T::platform))
CREST_TOOL_INPUT(PairInput, required("pair", &T::pair), optional("platform", &T::platform))
CREST_TOOL_INPUT(PairsInput, required("pairs", &T::pairs), optional("platform", &T::platform))
CREST_TOOL_INPUT(OrdersInput, optional("platform", &T::platform), optional("status", &T::status))
CREST_TOOL_INPUT(OrderLeg, required("side", &T::side), required("currency_pair", &T::currency_pair),
                 required("quantity", &T::quantity), optional("order_type", &T::order_type),
                 optional("price", &T::price))
CREST_TOOL_INPUT(PlaceOrderInput, required("side", &T::side), required("currency_pair", &T::currency_pair),
                 required("quantity", &T::quantity), optional("order_type", &T::order_type),
                 optional("price", &T::price), optional("platform", &T::platform))
CREST_TOOL_INPUT(SequenceInput, required("orders", &T::orders), optional("platform", &T::platform),
                 optional("reason", &T::reason))
CREST_TOOL_INPUT(CancelInput, required("order_id", &T::order_id), optional("platform", &T::platform))
CREST_TOOL_INPUT(ChartOrderInput, optional("side", &T::side), optional("price", &T::price),
                 optional("quantity", &T::quantity), optional("currency_pair", &T::currency_pair))
CREST_TOOL_INPUT(ChartInput, optional("pair", &T::pair), optional("timeframe", &T::timeframe),
                 optional("current_price", &T::current_price), optional("pending_order", &T::pending_order))
CREST_TOOL_INPUT(NewsInput, required("query", &T::query), optional("source_filter", &T::source_filter))
CREST_TOOL_INPUT(EventRuleInput, required("name", &T::name), required("event_name", &T::event_name),
                 required("event_condition_value", &T::event_condition_value),
                 optional("action_side", &T::action_side), optional("action_currency_pair", &T::action_currency_pair),
                 optional("action_order_type", &T::action_order_type),
                 optional("action_quantity", &T::action_quantity), optional("quantity_mode", &T::quantity_mode),
                 optional("budget_value", &T::budget_value), optional("budget_asset", &T::budget_asset),
                 optional("rebalance_template", &T::rebalance_template), optional("one_shot", &T::one_shot),
                 optional("platform", &T::platform), optional("price_guard_asset", &T::price_guard_asset),
                 optional("price_guard_condition", &T::price_guard_condition),
                 optional("price_guard_value", &T::price_guard_value),
                 optional("window_duration_minutes", &T::window_duration_minutes),
                 optional("window_start", &T::window_start))
CREST_TOOL_INPUT(PnlRuleInput, required("name", &T::name), required("condition", &T::condition),
                 required("value", &T::value), optional("one_shot", &T::one_shot),
                 optional("poll_seconds", &T::poll_seconds))
CREST_TOOL_INPUT(SpreadLeg, required("side", &T::side), required("currency_pair", &T::currency_pair),
                 optional("order_type", &T::order_type), optional("price", &T::price),
                 optional("quantity", &T::quantity), optional("quantity_mode", &T::quantity_mode),
                 optional("budget_value", &T::budget_value))
CREST_TOOL_INPUT(SpreadRuleInput, required("name", &T::name), required("pair", &T::pair),
                 required("condition", &T::condition), optional("alert_only", &T::alert_only),
                 optional("condition_value", &T::condition_value),
                 optional("cooldown_seconds", &T::cooldown_seconds), optional("one_shot", &T::one_shot),
                 optional("orders", &T::orders), optional("pair_b", &T::pair_b), optional("platform", &T::platform),
                 optional("platform_b", &T::platform_b), optional("poll_seconds", &T::poll_seconds))
CREST_TOOL_INPUT(ScheduleInput, required("name", &T::name), required("cron_expression", &T::cron_expression),
                 required("description", &T::description), required("action_type", &T::action_type),
                 optional("action_side", &T::action_side), optional("action_currency_pair", &T::action_currency_pair),
                 optional("action_quantity", &T::action_quantity),
                 optional("action_order_type", &T::action_order_type), optional("one_shot", &T::one_shot),
                 optional("platform", &T::platform))
CREST_TOOL_INPUT(PriceRuleInput, required("name", &T::name), required("trigger_asset", &T::trigger_asset),
                 required("trigger_condition", &T::trigger_condition), required("trigger_value", &T::trigger_value),
                 optional("action_type", &T::action_type), optional("action_side", &T::action_side),
                 optional("action_currency_pair", &T::action_currency_pair),
                 optional("action_order_type", &T::action_order_type), optional("action_price", &T::action_price),
                 optional("action_quantity", &T::action_quantity), optional("quantity_mode", &T::quantity_mode),
                 optional("budget_value", &T::budget_value), optional("budget_asset", &T::budget_asset),
                 optional("one_shot", &T::one_shot), optional("platform", &T::platform))
CREST_TOOL_INPUT(ArmInput, required("rule_id", &T::rule_id))
CREST_TOOL_INPUT(RebalanceInput, optional("template", &T::template_name), optional("platforms", &T::platforms),
                 optional("strategy", &T::strategy))

#undef CREST_TOOL_INPUT

}  // namespace crest::json
