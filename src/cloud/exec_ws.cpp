#include "cloud/exec_ws.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "app/pause.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "broker/platform.h"
#include "commands/broker.h"
#include "commands/trading_frame.h"
#include "json/codec.h"
#include "net/ws_client.h"
#include "util/format.h"
#include "watcher/store.h"

namespace crest::cloud {

namespace {

constexpr std::chrono::seconds kSignInCheck{30};
constexpr std::size_t kMaxMessage = 1024 * 1024;

std::string str_or(const Json& o, std::string_view key, std::string fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> opt_str(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ExecuteResult failed(std::string id, std::string why) { return {std::move(id), "failed", std::nullopt, std::nullopt, std::move(why)}; }
ExecuteResult applied(std::string id) { return {std::move(id), "applied", std::nullopt, std::nullopt, std::nullopt}; }

// Rules that trade when they fire; the relay never arms them.
bool trades(const watcher::Action& a) { return a.type != "notify" && a.type != "log_balances"; }
bool places_orders(const watcher::Rule& r) {
  if (r.type == "pnl_trigger") return true;  // closes positions
  if (r.action && trades(*r.action)) return true;
  if (r.orders)
    for (const auto& a : *r.orders)
      if (trades(a)) return true;
  return false;
}

boost::asio::awaitable<ExecuteResult> execute_order(app::AppHandle app, const Json& msg) {
  std::string id = str_or(msg, "request_id", "");
  std::string pair = str_or(msg, "pair", "");
  std::string side = str_or(msg, "side", "buy");
  double size = 0;
  if (auto it = msg.find("size"); it != msg.end() && it->is_number()) size = it->get<double>();
  auto lp_text = opt_str(msg, "lp");
  auto venue = lp_text ? broker::parse_platform(*lp_text) : std::nullopt;
  if (!venue) co_return failed(id, "unknown lp");

  // Relay orders keep the desktop's safety controls, like orders from every screen.
  if (app::pause_flag()) co_return failed(id, std::string(commands::kTradingPaused));
  const auto settings = app::load_settings(app);
  if (auto it = settings.exchanges_enabled.find(*lp_text); it != settings.exchanges_enabled.end() && !it->second)
    co_return failed(id, util::format("{} is switched off in Settings → Exchanges.", *lp_text));

  broker::OrderParams params;
  params.side = side;
  params.currency_pair = pair;
  params.quantity = size;
  params.order_type = "market";
  // As on every screen, dry run sends nothing, not even a credential read.
  if (settings.dry_run)
    co_return failed(id, util::format("Dry run is on: {} was simulated and not sent to the venue.",
                                      commands::order_line(params)));

  auto adapter = commands::adapter_for_platform(app, *venue);
  if (!adapter) co_return failed(id, std::move(adapter.error()));

  if (settings.max_order_usd > 0) {
    auto ticker = co_await (*adapter)->fetch_ticker(pair);
    if (!ticker) co_return failed(id, util::format("order value unknown ({}); Max order size cannot be checked", ticker.error()));
    double value = size * ticker->ask;
    if (!std::isfinite(ticker->ask) || !(ticker->ask > 0))
      co_return failed(id, "order value unknown (the pair's ask is not a positive number); Max order size cannot be checked");
    if (value > settings.max_order_usd) co_return failed(id, commands::max_order_text(value, settings.max_order_usd));
  }
  auto reply = co_await (*adapter)->submit_order(std::move(params));
  if (!reply) co_return failed(id, std::move(reply.error()));
  ExecuteResult filled{id, "filled", std::nullopt, size, std::nullopt};
  co_return filled;
}

bool rule_exists(std::string_view rule_id, const watcher::Rule** out, const std::vector<watcher::Rule>& rules) {
  for (const auto& r : rules)
    if (r.id == rule_id) {
      *out = &r;
      return true;
    }
  return false;
}

Result<bool> write_rule(const app::AppHandle& app, const std::string& operation, const Json& msg) {
  auto rule_id = opt_str(msg, "rule_id");
  auto payload_it = msg.find("payload");
  const bool has_payload = payload_it != msg.end();
  if (operation == "create") {
    if (!has_payload) return fail("create requires a full rule payload");
    auto rule = watcher::rule_from_json_value(*payload_it);
    if (!rule) return fail("create requires a full rule payload");
    if (places_orders(*rule)) rule->active = false;
    if (auto st = watcher::upsert_rule(app, std::move(*rule)); !st) return fail(st.error());
    return true;
  }
  if (operation == "update") {
    if (!rule_id || !has_payload) return fail("update requires rule_id + payload");
    auto rules = watcher::load_rules();
    if (!rules) return fail(rules.error());
    const watcher::Rule* stored = nullptr;
    if (!rule_exists(*rule_id, &stored, *rules)) return fail(util::format("no rule with id {}", *rule_id));
    Json patch = *payload_it;
    if (patch.is_object()) {
      auto active = patch.find("active");
      if (active != patch.end() && active->is_boolean() && active->get<bool>()) {
        Json merged = watcher::rule_to_json_value(*stored);
        for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = *it;
        auto rule = watcher::rule_from_json_value(merged);
        if (rule && places_orders(*rule)) patch["active"] = false;
      }
    }
    if (auto st = watcher::patch_rule(app, *rule_id, std::move(patch)); !st) return fail(st.error());
    return true;
  }
  if (operation == "delete") {
    if (!rule_id) return fail("delete requires rule_id");
    if (auto st = watcher::remove_rule(app, *rule_id); !st) return fail(st.error());
    return true;
  }
  return fail(util::format("unknown operation: {}", operation));
}

ExecuteResult rule_write(const app::AppHandle& app, const Json& msg) {
  std::string id = str_or(msg, "request_id", "");
  auto r = write_rule(app, str_or(msg, "operation", ""), msg);
  if (!r) return failed(id, std::move(r.error()));
  app::mark_sync_dirty();
  return applied(id);
}

}  // namespace

std::optional<std::string> exec_relay_url(const app::AppHandle& app) {
  auto cfg = load_cloud_config(app);
  if (!cfg) return std::nullopt;
  // The token rides in the query, so only a verified TLS connection may carry it.
  if (!secure_base_url(app, cfg->base_url)) return std::nullopt;
  if (!cfg->session_token) return std::nullopt;
  std::string base = cfg->base_url;
  if (auto at = base.find("https://"); at != std::string::npos) base.replace(at, 8, "wss://");
  else if (auto at2 = base.find("http://"); at2 != std::string::npos) base.replace(at2, 7, "ws://");
  return util::format("{}/rules/live?token={}", base, *cfg->session_token);
}

void RelayHandler::remember(const ExecuteResult& r) {
  if (r.request_id.empty()) return;
  if (done_.emplace(r.request_id, r).second) order_.push_back(r.request_id);
  while (order_.size() > kRemembered) {
    done_.erase(order_.front());
    order_.pop_front();
  }
}

boost::asio::awaitable<std::optional<ExecuteResult>> RelayHandler::handle(app::AppHandle app, std::string text) {
  auto msg = json::parse(text);
  if (!msg || !msg->is_object()) co_return std::nullopt;
  auto type = opt_str(*msg, "type");
  if (!type || (*type != "execute_request" && *type != "rule_write_request")) co_return std::nullopt;

  std::optional<ExecuteResult> out;
  std::string id = str_or(*msg, "request_id", "");
  if (auto it = done_.find(id); !id.empty() && it != done_.end()) {
    out = it->second;  // a replay places nothing
    co_return out;
  }
  if (*type == "execute_request") {
    ExecuteResult r = co_await execute_order(app, *msg);
    out = std::move(r);
  } else {
    out = rule_write(app, *msg);
  }
  remember(*out);
  co_return out;
}

boost::asio::awaitable<void> run_execute_relay(app::AppHandle app, watcher::Timing timing,
                                               std::chrono::milliseconds ping_every) {
  Backoff backoff;
  RelayHandler handler;
  for (;;) {
    // AwaitingSignIn
    auto url = exec_relay_url(app);
    if (!url) {
      co_await watcher::sleep_for(timing, kSignInCheck);
      continue;
    }
    // Opening
    net::WsClientOptions options;
    options.extra_ca_pem = app->endpoints().extra_ca_pem;
    options.max_message = kMaxMessage;
    options.allow_plain = false;
    options.ping_every = ping_every;
    auto ex = co_await boost::asio::this_coro::executor;
    auto conn = co_await net::WsConnection::open(ex, std::move(*url), std::move(options));
    url.reset();
    if (!conn) {
      std::cerr << util::format("[cloud] execute relay connect failed: {}\n", conn.error());
    } else {
      // Listening
      std::cerr << "[cloud] execute relay connected\n";
      backoff.reset();
      for (;;) {
        auto frame = co_await (*conn)->read(std::chrono::milliseconds::zero());
        if (!frame || frame->kind == net::WsFrameKind::Close || frame->kind == net::WsFrameKind::End) break;
        if (frame->kind != net::WsFrameKind::Text) continue;
        auto outcome = co_await handler.handle(app, std::move(frame->data));
        if (outcome) co_await post_execute_result(app, std::move(*outcome));
      }
      (*conn)->abort();
      std::cerr << "[cloud] execute relay disconnected\n";
    }
    // BackingOff
    co_await watcher::sleep_for(timing, std::chrono::seconds(backoff.current()));
    backoff.grow();
  }
}

}  // namespace crest::cloud
