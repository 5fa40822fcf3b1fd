#pragma once
// Field tables of the rule records, for readers and writers that nest rules in their own records.
#include "json/codec.h"
#include "watcher/rules.h"

namespace crest::json {

template <>
struct Record<watcher::Action> {
  using T = watcher::Action;
  static constexpr std::string_view name = "Action";
  static inline const auto fields = std::tuple{
      required("type", &T::type),
      optional("side", &T::side),
      optional("currency_pair", &T::currency_pair),
      optional("order_type", &T::order_type),
      optional("quantity", &T::quantity),
      optional("price", &T::price),
      optional("quantity_mode", &T::quantity_mode),
      optional("budget_value", &T::budget_value),
      optional("budget_asset", &T::budget_asset),
      optional("platform", &T::platform),
      optional("template_id", &T::template_id),
  };
};

template <>
struct Record<watcher::PriceTrigger> {
  using T = watcher::PriceTrigger;
  static constexpr std::string_view name = "PriceTrigger";
  static inline const auto fields = std::tuple{
      required("asset", &T::asset),
      required("condition", &T::condition),
      required("value", &T::value),
      optional("baseline_price", &T::baseline_price),
      optional("baseline_set_at", &T::baseline_set_at),
  };
};

template <>
struct Record<watcher::PriceGuard> {
  using T = watcher::PriceGuard;
  static constexpr std::string_view name = "PriceGuard";
  static inline const auto fields = std::tuple{
      required("asset", &T::asset),
      required("condition", &T::condition),
      required("value", &T::value),
  };
};

template <>
struct Record<watcher::SpreadTrigger> {
  using T = watcher::SpreadTrigger;
  static constexpr std::string_view name = "SpreadTrigger";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      optional("pair_b", &T::pair_b),
      optional("platform_b", &T::platform_b),
      required("condition", &T::condition),
      optional("condition_value", &T::condition_value),
      defaulted("alert_only", &T::alert_only),
      defaulted("poll_seconds", &T::poll_seconds, watcher::kDefaultSpreadPollSeconds),
      defaulted("cooldown_seconds", &T::cooldown_seconds, watcher::kDefaultSpreadCooldownSeconds),
  };
};

template <>
struct Record<watcher::PnLTrigger> {
  using T = watcher::PnLTrigger;
  static constexpr std::string_view name = "PnLTrigger";
  static inline const auto fields = std::tuple{
      required("condition", &T::condition),
      required("value", &T::value),
      defaulted("scope", &T::scope, watcher::default_pnl_scope()),
      defaulted("poll_seconds", &T::poll_seconds, watcher::kDefaultPnlPollSeconds),
  };
};

template <>
struct Record<watcher::Schedule> {
  using T = watcher::Schedule;
  static constexpr std::string_view name = "Schedule";
  static inline const auto fields = std::tuple{
      required("cron", &T::cron),
      defaulted("description", &T::description),
  };
};

template <>
struct Record<watcher::EventTrigger> {
  using T = watcher::EventTrigger;
  static constexpr std::string_view name = "EventTrigger";
  static inline const auto fields = std::tuple{
      required("name", &T::name),
      required("condition_value", &T::condition_value),
      optional("window_start", &T::window_start),
      optional("window_duration_minutes", &T::window_duration_minutes),
  };
};

template <>
struct Record<watcher::Rule> {
  using T = watcher::Rule;
  static constexpr std::string_view name = "Rule";
  static inline const auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("type", &T::type),
      required("active", &T::active),
      defaulted("one_shot", &T::one_shot),
      defaulted("createdAt", &T::createdAt),
      optional("platform", &T::platform),
      optional("trigger", &T::trigger),
      optional("schedule", &T::schedule),
      optional("spread", &T::spread),
      optional("event", &T::event),
      optional("pnl_trigger", &T::pnl_trigger),
      optional("price_guard", &T::price_guard),
      optional("action", &T::action),
      optional("orders", &T::orders),
      optional("triggeredAt", &T::triggeredAt),
      optional("lastTriggerPrice", &T::lastTriggerPrice),
      optional("lastSpreadLog", &T::lastSpreadLog),
  };
};

template <>
struct Record<watcher::RuleSummary> {
  using T = watcher::RuleSummary;
  static constexpr std::string_view name = "RuleSummary";
  static inline const auto fields = std::tuple{
      required("id", &T::id),         required("name", &T::name),
      required("active", &T::active), required("type", &T::type),
      required("updated_at", &T::updated_at),
  };
};

}  // namespace crest::json
