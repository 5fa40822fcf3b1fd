#pragma once
// What one assistant turn runs with and what it answers: the records the chat command reads and writes.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/turn_limits.h"
#include "app/host.h"
#include "app/settings.h"
#include "json/codec.h"

namespace crest::ai {

enum class AiProvider { Claude, OpenAI, Gemini };

struct Message {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct ViewContext {
  std::optional<std::string> tab, marketTab, pair, category, market;
};

struct PendingOrder {
  std::string side;
  double price = 0;
  double quantity = 0;
  std::string currency_pair;
};

struct ChartData {
  std::string pair;  // canonical dollar pair
  std::string timeframe;
  std::string label;
  std::optional<double> current_price;
  std::optional<PendingOrder> pending_order;
};

struct ChatReply {
  std::string text;
  std::string provider;
  std::optional<ChartData> chart_data;
};

// Filled by the chart tool; shared between the turn and whoever reads the reply.
class ChartSlot {
 public:
  void set(ChartData c) {
    std::lock_guard lock(mu_);
    chart_ = std::move(c);
  }
  std::optional<ChartData> get() const {
    std::lock_guard lock(mu_);
    return chart_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<ChartData> chart_;
};

struct ChatTurnContext {
  app::AppHandle app;
  std::string api_key;
  std::string environment;             // the sFOX environment
  std::vector<std::string> connected;  // venue identifiers; empty leaves the block out of the prompt
  std::vector<app::TrustedSource> trusted_sources;
  std::optional<std::string> focus;  // none: the global view
  std::optional<ViewContext> view;
  std::shared_ptr<ChartSlot> chart = std::make_shared<ChartSlot>();
  std::shared_ptr<TurnLimits> turn = std::make_shared<TurnLimits>();
  AiProvider provider = AiProvider::Claude;
  // A turn that only looks things up (the event watcher's question): no tool that changes the account.
  bool read_only = false;
};

}  // namespace crest::ai

namespace crest::json {

template <>
struct Record<ai::Message> {
  using T = ai::Message;
  static constexpr std::string_view name = "Message";
  static inline const auto fields = std::tuple{required("role", &T::role), required("content", &T::content)};
};

template <>
struct Record<ai::ViewContext> {
  using T = ai::ViewContext;
  static constexpr std::string_view name = "ViewContext";
  static inline const auto fields = std::tuple{
      optional("tab", &T::tab),           optional("marketTab", &T::marketTab), optional("pair", &T::pair),
      optional("category", &T::category), optional("market", &T::market),
  };
};

template <>
struct Record<ai::PendingOrder> {
  using T = ai::PendingOrder;
  static constexpr std::string_view name = "PendingOrder";
  static inline const auto fields = std::tuple{
      required("side", &T::side),
      required("price", &T::price),
      required("quantity", &T::quantity),
      required("currency_pair", &T::currency_pair),
  };
};

template <>
struct Record<ai::ChartData> {
  using T = ai::ChartData;
  static constexpr std::string_view name = "ChartData";
  static inline const auto fields = std::tuple{
      required("pair", &T::pair),
      required("timeframe", &T::timeframe),
      required("label", &T::label),
      optional("current_price", &T::current_price).write_null(),
      optional("pending_order", &T::pending_order),
  };
};

template <>
struct Record<ai::ChatReply> {
  using T = ai::ChatReply;
  static constexpr std::string_view name = "ChatReply";
  static inline const auto fields = std::tuple{
      required("text", &T::text),
      required("provider", &T::provider),
      optional("chart_data", &T::chart_data).write_null(),
  };
};

}  // namespace crest::json
