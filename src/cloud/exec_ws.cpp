#include "cloud/exec_ws.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>

#include "app/kv_store.h"
#include "app/notify.h"
#include "app/pause.h"
#include "app/settings.h"
#include "app/sync_flag.h"
#include "broker/platform.h"
#include "json/codec.h"
#include "json/number_text.h"
#include "net/ws_client.h"
#include "trading/frame.h"
#include "trading/order_gate.h"
#include "trading/order_text.h"
#include "util/clock.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/utf8.h"
#include "watcher/store.h"
#include "watcher/tasks.h"

namespace crest::cloud {

namespace {

constexpr std::chrono::seconds kSignInCheck{30};
constexpr std::size_t kMaxMessage = 1024 * 1024;

struct ReportState {
  std::mutex mu;
  RelayReport report;
  std::string told_refusal;  // the cause last told to the user, while requests stay refused
  bool told_error = false;   // the failure to connect was told, until a connection opens
};
ReportState& report_state() {
  static ReportState s;
  return s;
}

void set_state(RelayState state) {
  auto& s = report_state();
  std::lock_guard lock(s.mu);
  s.report.state = state;
  if (state == RelayState::Listening || state == RelayState::AwaitingSignIn) {
    s.report.error.reset();
    s.told_error = false;
  }
}

// Told once per outage: the relay keeps trying, and each try would otherwise be another notice.
void connect_failed(const app::AppHandle& app, const std::string& error) {
  bool tell = false;
  {
    auto& s = report_state();
    std::lock_guard lock(s.mu);
    s.report.state = RelayState::BackingOff;
    s.report.error = error;
    tell = !std::exchange(s.told_error, true);
  }
  if (tell)
    app::watcher_notify(app, "Cloud relay not connected",
                        util::repair_utf8(util::format("The cloud relay could not connect: {}. Orders and rule changes "
                                                       "sent from the cloud do not arrive until it does; it keeps trying.",
                                                       error)),
                        "error");
}

// Whether the user should be told of this refusal cause now (and records that they were).
bool first_told(const std::string& cause, const std::string& text) {
  auto& s = report_state();
  std::lock_guard lock(s.mu);
  s.report.refusal = text;
  return std::exchange(s.told_refusal, cause) != cause;
}

void refusal_ended() {
  auto& s = report_state();
  std::lock_guard lock(s.mu);
  s.report.refusal.reset();
  s.told_refusal.clear();
}

std::string str_or(const Json& o, std::string_view key, std::string fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> opt_str(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr std::string_view kInterrupted =
    "The desktop stopped while carrying out this request, so its outcome is unknown; check the venue's orders "
    "before sending it again.";

std::optional<double> opt_num(const Json& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

ExecuteResult failed(std::string id, std::string why) { return {std::move(id), "failed", std::nullopt, std::nullopt, std::move(why)}; }
ExecuteResult applied(std::string id) { return {std::move(id), "applied", std::nullopt, std::nullopt, std::nullopt}; }

constexpr std::string_view kSignedOut =
    "Not carried out: the session ended (signed out) before the order was sent; nothing was sent.";

// None: the session changed before the send, so the request is dropped.
boost::asio::awaitable<std::optional<ExecuteResult>> execute_order(app::AppHandle app, const Json& msg,
                                                                   std::uint64_t session) {
  std::string id = str_or(msg, "request_id", "");
  std::string pair = str_or(msg, "pair", "");
  std::string side = str_or(msg, "side", "buy");
  double size = 0;
  if (auto it = msg.find("size"); it != msg.end() && it->is_number()) size = it->get<double>();
  auto lp_text = opt_str(msg, "lp");
  auto venue = lp_text ? broker::parse_platform(*lp_text) : std::nullopt;
  if (!venue) co_return failed(id, "unknown lp");

  // Relay orders keep the desktop's safety controls, like orders from every screen.
  if (app::pause_flag()) co_return failed(id, std::string(trading::kTradingPaused));
  const auto settings = app::load_settings(app);
  if (auto it = settings.exchanges_enabled.find(*lp_text); it != settings.exchanges_enabled.end() && !it->second)
    co_return failed(id, util::format("{} is switched off in Settings → Exchanges.", *lp_text));

  broker::OrderParams params;
  params.side = side;
  params.currency_pair = pair;
  params.quantity = size;
  params.order_type = "market";
  trading::GateOptions options;
  options.stop = [session]() -> std::optional<std::string> {
    if (session_generation() != session) return std::string(kSignedOut);
    return std::nullopt;
  };
  trading::GateOrder order{std::move(params)};
  auto a = co_await trading::send_order(app, {*venue}, std::move(order), std::move(options));
  switch (a.outcome) {
    case trading::GateOutcome::Sent:
      co_return ExecuteResult{id, "filled", std::nullopt, size, std::nullopt};
    case trading::GateOutcome::Stopped:
      co_return std::nullopt;
    case trading::GateOutcome::DryRun:
      co_return failed(id, util::format("Dry run is on: {} was simulated and not sent to the venue.",
                                        trading::order_line(a.order)));
    default:
      co_return failed(id, std::move(a.text));
  }
}

Result<bool> write_rule(const app::AppHandle& app, const std::string& operation, const Json& msg) {
  const watcher::Arrival at;
  auto rule_id = opt_str(msg, "rule_id");
  auto payload_it = msg.find("payload");
  const bool has_payload = payload_it != msg.end();
  if (operation == "create") {
    if (!has_payload) return fail("create requires a full rule payload");
    auto rule = watcher::rule_from_json_value(*payload_it);
    if (!rule) return fail("create requires a full rule payload");
    if (watcher::rule_places_orders(*rule)) rule->active = false;  // never armed from afar
    if (auto st = watcher::upsert_rule(app, std::move(*rule), at); !st) return fail(st.error());
    return true;
  }
  if (operation == "update") {
    if (!rule_id || !has_payload) return fail("update requires rule_id + payload");
    auto rules = watcher::load_rules();
    if (!rules) return fail(rules.error());
    if (std::ranges::none_of(*rules, [&](const watcher::Rule& r) { return r.id == *rule_id; }))
      return fail(util::format("no rule with id {}", *rule_id));
    // Whatever the payload names, an update never leaves a rule that trades armed.
    auto disarm = [](watcher::Rule& r) {
      if (watcher::rule_places_orders(r)) r.active = false;
      return true;
    };
    if (auto st = watcher::patch_rule(app, *rule_id, *payload_it, disarm, at); !st) return fail(st.error());
    return true;
  }
  if (operation == "delete") {
    if (!rule_id) return fail("delete requires rule_id");
    if (auto st = watcher::remove_rule(app, *rule_id, {}, {}, at); !st) return fail(st.error());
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

RelayReport relay_report() {
  auto& s = report_state();
  std::lock_guard lock(s.mu);
  return s.report;
}

OJson relay_report_json() {
  static constexpr std::string_view kNames[] = {"awaiting_sign_in", "opening", "listening", "backing_off"};
  const auto r = relay_report();
  OJson out = OJson::object();
  out["state"] = kNames[static_cast<std::size_t>(r.state)];
  out["error"] = r.error ? OJson(*r.error) : OJson(nullptr);
  out["refusal"] = r.refusal ? OJson(*r.refusal) : OJson(nullptr);
  return out;
}

void reset_relay_report_for_tests() {
  auto& s = report_state();
  std::lock_guard lock(s.mu);
  s.report = {};
  s.told_refusal.clear();
  s.told_error = false;
}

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

namespace {

constexpr std::string_view kRefusedUntil = "refused_until";
constexpr std::string_view kDamage = "damage";
constexpr std::string_view kRefusedTitle = "Remote requests refused";

std::string damage_cause(std::string_view damage, std::int64_t until) { return util::format("{}@{}", damage, until); }

bool absent_or(const Json& o, std::string_view key, bool (Json::*is)() const) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() || ((*it).*is)();
}

// What is wrong with the record's text, or empty when every outcome in it reads whole.
std::string record_damage(std::string_view text) {
  const std::string file(kRelayRecordFile);
  if (text.empty()) return file + " is empty";
  auto doc = app::read_store_text(text);
  if (!doc) return util::format("{} does not read as JSON: {}", file, doc.error());
  if (!doc->is_object()) return file + " is not a JSON object";
  if (auto it = doc->find(kRefusedUntil); it != doc->end() && !it->is_number_integer())
    return util::format("{} has a refusal without its end", file);
  auto list = doc->find("outcomes");
  if (list == doc->end() || !list->is_array()) return file + " has no list of outcomes";
  std::size_t n = 0;
  for (const auto& o : *list) {
    ++n;
    const bool whole = o.is_object() && !opt_str(o, "request_id").value_or("").empty() && opt_str(o, "status") &&
                       absent_or(o, "fill_price", &Json::is_number) && absent_or(o, "fill_size", &Json::is_number) &&
                       absent_or(o, "error", &Json::is_string);
    if (!whole) return util::format("{} has an incomplete outcome (number {})", file, n);
  }
  return {};
}

}  // namespace

Status RelayHandler::load(const app::AppHandle& app) {
  if (record_) return {};
  auto dir = app->data_dir();
  if (!dir) return fail(std::move(dir.error()));
  const auto path = *dir / kRelayRecordFile;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = util::read_file(path);
    if (!text) return fail(std::move(text.error()));
    if (auto damage = record_damage(*text); !damage.empty()) {
      // Copied first and replaced atomically, so a stop at any point leaves the damage to be found again.
      std::lock_guard lock(util::file_lock(path));
      auto aside = path;
      aside += ".corrupt-" + std::to_string(util::now_ms());
      if (!std::filesystem::copy_file(path, aside, ec))
        return fail(util::format("{}, and it could not be kept aside: {}", damage, ec.message()));
      const auto until = util::now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kResendWindow).count();
      Json fresh = {{std::string(kDamage), damage}, {"outcomes", Json::array()}, {std::string(kRefusedUntil), until}};
      if (auto st = util::write_file_atomic(path, fresh.dump(2) + "\n"); !st)
        return fail(util::format("{}, and a fresh record could not be written: {}", damage, st.error()));
      first_told(damage_cause(damage, until), util::format("the record of earlier requests is damaged ({})", damage));
      app::watcher_notify(app, std::string(kRefusedTitle),
                          util::repair_utf8(util::format(
                              "{}; it was kept as {}. Requests from the cloud are refused until {}, since any of them "
                              "may repeat one already carried out.",
                              damage, aside.string(), json::rfc3339_ms(until))),
                          "error");
    }
  }
  auto store = app::open_store(app, kRelayRecordFile);
  if (!store) return fail(std::move(store.error()));
  if (auto list = (*store)->get("outcomes"); list && list->is_array())
    for (const auto& o : *list) {
      if (!o.is_object()) continue;
      auto id = opt_str(o, "request_id");
      auto status = opt_str(o, "status");
      if (!id || id->empty() || !status) continue;
      note({*id, *status, opt_num(o, "fill_price"), opt_num(o, "fill_size"), opt_str(o, "error")});
    }
  if (auto until = (*store)->get(kRefusedUntil); until && until->is_number_integer()) {
    auto cause = opt_str((*store)->snapshot(), kDamage).value_or("");
    if (cause.empty()) cause = util::format("{} holds a refusal without its cause", kRelayRecordFile);
    // No refusal outlasts the window it stands for, whatever end the file names; the end kept is the clamped
    // one, so restarts never push it further.
    const auto latest = util::now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kResendWindow).count();
    auto end = until->get<std::int64_t>();
    if (end > latest) {
      end = latest;
      (void)(*store)->set(app, kRefusedUntil, end);
    }
    refused_ = {std::move(cause), end};
  }
  record_ = std::move(*store);
  return {};
}

ExecuteResult RelayHandler::refuse(const app::AppHandle& app, std::string id, std::string why, std::string cause) {
  if (first_told(cause, why))
    app::watcher_notify(app, std::string(kRefusedTitle),
                        util::repair_utf8(util::format("A request from the cloud was refused. {}", why)), "error");
  return failed(std::move(id), std::move(why));
}

void RelayHandler::note(const ExecuteResult& r) {
  if (auto [it, added] = done_.insert_or_assign(r.request_id, r); added) order_.push_back(r.request_id);
  while (order_.size() > kRemembered) {
    done_.erase(order_.front());
    order_.pop_front();
  }
}

Status RelayHandler::save(const app::AppHandle& app) {
  Json list = Json::array();
  for (const auto& id : order_) list.push_back(execute_result_body(done_.at(id)));
  return record_->update(app, [&](Json& values) {
    values["outcomes"] = std::move(list);
    if (!refused_) {
      values.erase(std::string(kRefusedUntil));
      values.erase(std::string(kDamage));
    }
  });
}

boost::asio::awaitable<std::optional<ExecuteResult>> RelayHandler::handle(app::AppHandle app, std::string text) {
  auto msg = json::parse(text, json::Repeats::Refused);  // its keys decide what is placed
  if (!msg || !msg->is_object()) co_return std::nullopt;
  auto type = opt_str(*msg, "type");
  if (!type || (*type != "execute_request" && *type != "rule_write_request")) co_return std::nullopt;

  // The session the request arrived in; an order is sent only while it lasts.
  const auto session = session_generation();
  std::optional<ExecuteResult> out;
  std::string id = str_or(*msg, "request_id", "");
  // Without an id nothing can be recognised: such a request is carried out each time.
  if (!id.empty()) {
    if (auto st = load(app); !st)
      co_return refuse(app, id, util::format("Not carried out: the record of earlier requests cannot be read: {}", st.error()),
                       st.error());
    if (refused_ && util::now_ms() < refused_->second)
      co_return refuse(app, id,
                       util::format("Not carried out: the record of earlier requests is damaged ({}), so a repeated "
                                    "request cannot be recognised; requests are refused until {}.",
                                    refused_->first, json::rfc3339_ms(refused_->second)),
                       damage_cause(refused_->first, refused_->second));
    // The window has passed: nothing older can come again, and the fresh record takes over at the next save.
    refused_.reset();
    refusal_ended();
    if (auto it = done_.find(id); it != done_.end()) {
      out = it->second;  // a replay places nothing
      co_return out;
    }
    note(failed(id, std::string(kInterrupted)));
    if (auto st = save(app); !st) {
      done_.erase(id);
      order_.pop_back();
      co_return failed(id, util::format("Not carried out: the request could not be recorded: {}", st.error()));
    }
  }
  if (*type == "execute_request") {
    auto r = co_await execute_order(app, *msg, session);
    if (!r) {
      // Signed out before the send: nothing went out, and nothing is posted to whoever signs in next.
      if (!id.empty()) {
        note(failed(id, std::string(kSignedOut)));
        (void)save(app);
      }
      co_return std::nullopt;
    }
    out = std::move(*r);
  } else {
    out = rule_write(app, *msg);
  }
  if (!id.empty()) {
    note(*out);
    // Still posted: what the record keeps then is the interrupted mark, which never places twice.
    if (auto st = save(app); !st)
      std::cerr << util::format("[cloud] execute relay could not record the outcome of {}: {}\n", id, st.error());
  }
  co_return out;
}

boost::asio::awaitable<void> run_execute_relay(std::weak_ptr<app::Host> weak, watcher::Timing timing,
                                               std::chrono::milliseconds ping_every) {
  Backoff backoff;
  RelayHandler handler;
  for (;;) {
    // AwaitingSignIn. The count is read first, so a change while connecting ends the new connection too.
    const auto session = session_generation();
    // The host is held only while a turn uses it, never across a wait: the relay ends with its host.
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    auto url = exec_relay_url(app);
    if (!url) {
      set_state(RelayState::AwaitingSignIn);
      watcher::release_host(app);
      co_await watcher::sleep_for(timing, kSignInCheck);
      continue;
    }
    // Opening
    net::WsClientOptions options;
    options.extra_ca_pem = app->endpoints().extra_ca_pem;
    options.max_message = kMaxMessage;
    options.allow_plain = false;
    options.ping_every = ping_every;
    set_state(RelayState::Opening);
    watcher::release_host(app);
    auto ex = co_await boost::asio::this_coro::executor;
    auto conn = co_await net::WsConnection::open(ex, std::move(*url), std::move(options));
    url.reset();
    if (!conn) {
      std::cerr << util::format("[cloud] execute relay connect failed: {}\n", conn.error());
      if (app = weak.lock(); app) connect_failed(app, conn.error());
      watcher::release_host(app);
    } else {
      // Listening
      set_state(RelayState::Listening);
      std::cerr << "[cloud] execute relay connected\n";
      backoff.reset();
      // Sign-out, another server or another token ends this connection at once.
      OnSessionChange end([c = *conn] { boost::asio::post(c->executor(), [c] { c->abort(); }); });
      while (session_generation() == session) {
        auto frame = co_await (*conn)->read(std::chrono::milliseconds::zero());
        if (!frame || frame->kind == net::WsFrameKind::Close || frame->kind == net::WsFrameKind::End) break;
        if (frame->kind != net::WsFrameKind::Text) continue;
        if (session_generation() != session) break;  // read before the change took effect
        app = weak.lock();
        if (!app) break;
        auto outcome = co_await handler.handle(app, std::move(frame->data));
        if (outcome) co_await post_execute_result(app, std::move(*outcome));
        watcher::release_host(app);
      }
      (*conn)->abort();
      set_state(RelayState::BackingOff);
      std::cerr << "[cloud] execute relay disconnected\n";
    }
    // BackingOff
    co_await watcher::sleep_for(timing, std::chrono::seconds(backoff.current()));
    backoff.grow();
  }
}

}  // namespace crest::cloud
