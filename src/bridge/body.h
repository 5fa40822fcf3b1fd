#pragma once
// The request bodies a paired device sends, read strictly: 415 without a JSON content type, 413 over
// 2 MiB, 400 for malformed JSON, 422 for JSON of the wrong form, each with its plain-text reason.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/http.h"
#include "json/codec.h"
#include "watcher/rules.h"

namespace crest::bridge {

inline constexpr std::size_t kMaxBodyBytes = 2'097'152;

struct RuleTriggerPayload {
  std::string type;
  double value = 0;
};

struct RuleActionPayload {
  std::string side;
  double size = 0;
  std::optional<std::string> size_unit;
  std::optional<std::string> order_type;
};

struct CreateRulePayload {
  std::string name;
  std::optional<std::string> lp;
  std::string pair;
  RuleTriggerPayload trigger;
  RuleActionPayload action;
  bool one_shot = false;
  bool active = true;
};

struct TogglePayload {
  bool active = false;
};

struct OrderPayload {
  std::optional<std::string> lp;
  std::string pair;
  std::string side;
  double size = 0;
  std::optional<std::string> size_unit;
};

// Whether the Content-Type names application/json or an application/...+json type (any case, parameters
// allowed).
bool is_json_content_type(std::string_view value);

// The record, or the refusal to answer with.
template <class T>
std::variant<T, Response> read_body(const Request& req);

// A price rule with one place_order action, built from the body as it is.
watcher::Rule rule_from_payload(std::string id, const CreateRulePayload& p);

}  // namespace crest::bridge

namespace crest::json {

template <>
struct Record<bridge::RuleTriggerPayload> {
  static constexpr std::string_view name = "RuleTriggerPayload";
  static inline const auto fields = std::tuple{
      required("type", &bridge::RuleTriggerPayload::type),
      required("value", &bridge::RuleTriggerPayload::value),
  };
};

template <>
struct Record<bridge::RuleActionPayload> {
  static constexpr std::string_view name = "RuleActionPayload";
  static inline const auto fields = std::tuple{
      required("side", &bridge::RuleActionPayload::side),
      required("size", &bridge::RuleActionPayload::size),
      optional("size_unit", &bridge::RuleActionPayload::size_unit),
      optional("order_type", &bridge::RuleActionPayload::order_type),
  };
};

template <>
struct Record<bridge::CreateRulePayload> {
  static constexpr std::string_view name = "CreateRulePayload";
  static inline const auto fields = std::tuple{
      required("name", &bridge::CreateRulePayload::name),
      optional("lp", &bridge::CreateRulePayload::lp),
      required("pair", &bridge::CreateRulePayload::pair),
      required("trigger", &bridge::CreateRulePayload::trigger),
      required("action", &bridge::CreateRulePayload::action),
      defaulted("one_shot", &bridge::CreateRulePayload::one_shot, false),
      defaulted("active", &bridge::CreateRulePayload::active, true),
  };
};

template <>
struct Record<bridge::TogglePayload> {
  static constexpr std::string_view name = "TogglePayload";
  static inline const auto fields = std::tuple{required("active", &bridge::TogglePayload::active)};
};

template <>
struct Record<bridge::OrderPayload> {
  static constexpr std::string_view name = "OrderPayload";
  static inline const auto fields = std::tuple{
      optional("lp", &bridge::OrderPayload::lp).needed_in_array(),
      required("pair", &bridge::OrderPayload::pair),
      required("side", &bridge::OrderPayload::side),
      required("size", &bridge::OrderPayload::size),
      optional("size_unit", &bridge::OrderPayload::size_unit),
  };
};

}  // namespace crest::json
