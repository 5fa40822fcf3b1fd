#include "ai/provider.h"

#include <chrono>

#include "app/host.h"
#include "app/redact.h"
#include "json/codec.h"
#include "util/format.h"
#include "util/utf8.h"

namespace crest::ai {

namespace {

constexpr auto kModelTimeout = std::chrono::seconds(120);
constexpr std::size_t kShownBodyBytes = 300;

void emit_progress(const ChatTurnContext& ctx, const OJson& payload) { (void)app::emit_json(ctx.app, kProgressEvent, payload); }

}  // namespace

std::string provider_error_text(std::string_view label, unsigned status, std::string_view body) {
  auto parsed = json::parse(body);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    if (it != parsed->end() && it->is_object()) {
      auto m = it->find("message");
      if (m != it->end() && m->is_string())
        return util::format("{} API error ({}): {}", label, status, app::redact_secrets(m->get<std::string>()));
    }
  }
  // Redacted before the cut, so no part of a key straddling it survives.
  std::string shown = app::redact_secrets(std::string(body));
  if (shown.size() > kShownBodyBytes) shown.resize(kShownBodyBytes);
  return util::format("{} API error ({}): {}", label, status, shown.empty() ? net::status_text(status) : shown);
}

boost::asio::awaitable<Result<std::string>> run_tool_loop(const ChatTurnContext& ctx, ProviderWire& wire,
                                                          bool progress) {
  app::remember_secret(ctx.api_key);
  net::HttpClientOptions options;
  options.timeout = kModelTimeout;
  options.pool_idle_per_host = 0;
  options.extra_ca_pem = ctx.app->endpoints().extra_ca_pem;
  auto client = net::HttpClient::create(options);
  if (!client) co_return fail(util::format("{} client: {}", wire.label(), client.error()));

  for (int round = 0; round <= kMaxToolRounds; ++round) {
    if (progress) emit_progress(ctx, OJson{{"stage", "thinking"}});
    auto request = wire.request();
    request.body = app::redact_json_text(std::move(request.body));  // keys travel in headers only
    request.body_limit = kMaxReplyBytes;
    auto res = co_await (*client)->send(std::move(request));
    if (!res && res.error().over_limit)
      co_return fail(util::format("{} reply too large (over {} bytes)", wire.label(), kMaxReplyBytes));
    if (!res) co_return fail(util::format("{} request failed: {}", wire.label(), res.error().text()));
    if (res->status < 200 || res->status > 299) co_return fail(provider_error_text(wire.label(), res->status, res->body));
    auto reply = json::parse(res->body);
    if (!reply) co_return fail(util::format("{} sent a reply that is not a JSON object: {}", wire.label(), reply.error()));
    if (!reply->is_object()) co_return fail(util::format("{} sent a reply that is not a JSON object", wire.label()));
    auto step = wire.read(*reply);
    if (!step) co_return fail(std::move(step.error()));
    if (step->calls.empty()) {
      if (step->text.empty()) co_return fail(util::format("{} returned an empty answer", wire.label()));
      co_return std::move(step->text);
    }
    if (round == kMaxToolRounds) break;

    std::vector<ToolOutcome> outcomes;
    outcomes.reserve(step->calls.size());
    for (const auto& call : step->calls) {
      if (outcomes.size() >= kMaxToolCallsPerRound) {
        outcomes.push_back({util::format("at most {} tool calls in one round; this one was not run", kMaxToolCallsPerRound), true});
        continue;
      }
      if (progress)
        emit_progress(ctx, OJson{{"stage", "tool"}, {"tool", call.name}, {"label", std::string(tool_label(call.name))}});
      if (!call.input) {
        outcomes.push_back({util::format("invalid input for {}: {}", call.name, call.input.error()), true});
        continue;
      }
      auto outcome = co_await run_tool(ctx, call.name, *call.input);
      outcome.text = util::repair_utf8(app::redact_secrets(std::move(outcome.text)));  // venue and feed texts are outside bytes
      if (outcome.text.size() > kMaxToolResultBytes) {
        std::size_t cut = kMaxToolResultBytes;  // never inside a UTF-8 sequence
        while (cut > 0 && (static_cast<unsigned char>(outcome.text[cut]) & 0xC0) == 0x80) --cut;
        outcome.text.resize(cut);
        outcome.text += " …(result cut: too long)";
      }
      outcomes.push_back(std::move(outcome));
    }
    wire.add_results(step->calls, outcomes);
  }
  co_return fail(util::format("{} kept calling tools without answering; stopped after {} rounds.", wire.label(),
                              kMaxToolRounds));
}

}  // namespace crest::ai
