#include "ai/router.h"

#include "ai/provider.h"
#include "app/pause.h"
#include "app/redact.h"
#include "broker/text_case.h"
#include "util/format.h"
#include "util/utf8.h"

namespace crest::ai {

namespace {

constexpr std::string_view kClaudeUrl = "https://api.anthropic.com";
constexpr std::string_view kOpenAiUrl = "https://api.openai.com";
constexpr std::string_view kGeminiUrl = "https://generativelanguage.googleapis.com";

std::string_view default_url(AiProvider p) {
  switch (p) {
    case AiProvider::Claude: return kClaudeUrl;
    case AiProvider::OpenAI: return kOpenAiUrl;
    case AiProvider::Gemini: return kGeminiUrl;
  }
  return kClaudeUrl;
}

void add_screen_line(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value && !value->empty()) out += util::format("- {}: {}\n", key, *value);
}

}  // namespace

Result<AiProvider> parse_provider(std::string_view name) {
  const auto lower = broker::unicode_lower(name);
  if (lower == "claude" || lower == "anthropic") return AiProvider::Claude;
  if (lower == "gpt" || lower == "openai" || lower == "chatgpt") return AiProvider::OpenAI;
  if (lower == "gemini" || lower == "google") return AiProvider::Gemini;
  return fail(util::format("unknown provider: {}", lower));
}

std::string_view provider_id(AiProvider p) {
  switch (p) {
    case AiProvider::Claude: return "claude";
    case AiProvider::OpenAI: return "openai";
    case AiProvider::Gemini: return "gemini";
  }
  return "claude";
}

std::string system_prompt(const ChatTurnContext& ctx, const app::AppSettings& settings) {
  std::string p =
      "You are the trading assistant of ZORVE Crest, a desktop app in which the user trades and manages crypto "
      "holdings across several exchange accounts. Use the tools to read live balances, prices, order books and "
      "orders, to place or cancel orders, to draw charts, to search news, and to stage automated rules. Never "
      "invent prices or balances: read them with a tool. Keep answers short and concrete.\n\n"
      "Orders: before placing any order, state the exact order (side, quantity, pair, type, price, exchange) and "
      "ask for confirmation, ending with the line \"Shall I place it?\". Place it only after the user agrees. "
      "Rules that place orders are saved inactive; arm them with arm_rule only after the user confirms.\n";
  if (ctx.read_only)
    p += "\nThis conversation has look-up tools only: nothing here can place, cancel or schedule an order.\n";
  p += util::format("\nsFOX environment: {}.\n", ctx.environment.empty() ? "staging" : ctx.environment);
  if (!ctx.connected.empty()) {
    p += "\nConnected exchanges (platform ids):\n";
    for (const auto& v : ctx.connected) p += util::format("- {}\n", v);
  }
  if (ctx.focus && !ctx.focus->empty())
    p += util::format("\nFocused exchange: {}. Tools use it when you pass no platform.\n", *ctx.focus);
  else
    p += "\nNo exchange is focused (global view). Pass the platform explicitly, or ask the user which exchange "
         "when it matters.\n";
  if (ctx.view) {
    std::string screen;
    add_screen_line(screen, "tab", ctx.view->tab);
    add_screen_line(screen, "market tab", ctx.view->marketTab);
    add_screen_line(screen, "pair", ctx.view->pair);
    add_screen_line(screen, "category", ctx.view->category);
    add_screen_line(screen, "market", ctx.view->market);
    if (!screen.empty()) p += "\nThe user's current screen:\n" + screen;
  }
  std::string sources;
  for (const auto& s : ctx.trusted_sources)
    if (s.enabled) sources += util::format("- {} ({})\n", s.label.empty() ? s.url : s.label, s.url);
  if (!sources.empty()) p += "\nTrusted news sources (fetch_news reads these only):\n" + sources;
  p += settings.dry_run ? "\nDry run is ON: orders are simulated and nothing reaches an exchange. Say so when you "
                          "report an order.\n"
                        : "\nDry run is OFF: orders are real and reach the exchange.\n";
  if (app::pause_flag()) p += "Trading is PAUSED: no order can be placed until the user resumes.\n";
  if (settings.max_order_usd > 0)
    p += util::format("The largest order allowed is ${:.2}.\n", settings.max_order_usd);
  return p;
}

boost::asio::awaitable<Result<ChatReply>> route_chat(std::string message, std::vector<Message> history,
                                                     ChatTurnContext ctx) {
  const auto settings = app::load_settings(ctx.app);
  WireSetup setup;
  setup.base_url = ctx.app->endpoints().url(provider_id(ctx.provider), default_url(ctx.provider));
  setup.api_key = ctx.api_key;
  setup.system = system_prompt(ctx, settings);
  setup.history = std::move(history);
  setup.message = std::move(message);
  setup.tools = tools_for(ctx);

  std::unique_ptr<ProviderWire> wire;
  switch (ctx.provider) {
    case AiProvider::Claude: wire = claude_wire(std::move(setup)); break;
    case AiProvider::OpenAI: wire = openai_wire(std::move(setup)); break;
    case AiProvider::Gemini: wire = gemini_wire(std::move(setup)); break;
  }
  auto text = co_await run_tool_loop(ctx, *wire, ctx.provider == AiProvider::Claude);
  if (!text) co_return fail(util::repair_utf8(app::redact_secrets(std::move(text.error()))));
  ChatReply reply{std::move(*text), std::string(provider_id(ctx.provider)), ctx.chart->get()};
  co_return reply;
}

}  // namespace crest::ai
