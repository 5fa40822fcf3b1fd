#include "cloud/mod.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/credentials.h"
#include "app/notify.h"
#include "app/redact.h"
#include "app/settings.h"
#include "app/text.h"
#include "json/codec.h"
#include "net/http_client.h"
#include "net/url_parts.h"
#include "util/format.h"
#include "util/utf8.h"
#include "watcher/tasks.h"

namespace crest::cloud {

namespace {

constexpr std::chrono::seconds kRequestTimeout{15};
constexpr std::chrono::seconds kHeartbeatEvery{30};
constexpr std::string_view kInsecure = "cloud server address must use https";

// Created once, at the first request, so TLS connections to the service are reused.
Result<std::shared_ptr<net::HttpClient>> shared_client(const app::AppHandle& app) {
  static std::mutex mu;
  static std::shared_ptr<net::HttpClient> client;
  std::lock_guard lock(mu);
  if (client) return client;
  net::HttpClientOptions options;
  options.timeout = kRequestTimeout;
  options.extra_ca_pem = app->endpoints().extra_ca_pem;
  auto made = net::HttpClient::create(std::move(options));
  if (!made) return fail(util::format("cloud http client: {}", made.error()));
  client = *made;
  return client;
}

Json opt_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_number(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

std::atomic<std::uint64_t> g_generation{0};
std::mutex g_hooks_mu;
std::uint64_t g_next_hook = 0;
std::map<std::uint64_t, std::function<void()>>& hooks() {
  static std::map<std::uint64_t, std::function<void()>> h;
  return h;
}

// The configuration when the background messages may send: configured and signed in.
std::optional<CloudConfig> signed_in(const app::AppHandle& app) {
  auto cfg = load_cloud_config(app);
  if (!cfg || !cfg->session_token) return std::nullopt;
  return cfg;
}

// One request under a configuration already read.
boost::asio::awaitable<Result<Json>> send(app::AppHandle app, const CloudConfig& cfg, std::string method,
                                          std::string path, std::string body) {
  // Identity and session tokens travel only over TLS; a URL the client cannot read fails in the client.
  if (net::url_parts(cfg.base_url, boost::urls::scheme::https, boost::urls::scheme::http) &&
      !secure_base_url(app, cfg.base_url))
    co_return fail(std::string(kInsecure));
  auto client = shared_client(app);
  if (!client) co_return fail(std::move(client.error()));

  net::HttpRequest request;
  request.method = std::move(method);
  request.url = cfg.base_url + path;
  request.headers.push_back({"Content-Type", "application/json"});
  if (cfg.session_token) request.headers.push_back({"Authorization", "Bearer " + *cfg.session_token, true});
  request.body = std::move(body);
  auto reply = co_await (*client)->send(std::move(request));
  if (!reply) co_return fail(reply.error().text());
  if (reply->status >= 200 && reply->status <= 299) {
    // Its keys decide what is stored (the session token): a key named twice is refused, not guessed.
    auto parsed = json::parse(reply->body, json::Repeats::Refused);
    if (!parsed && json::parse(reply->body)) co_return fail(util::format("cloud reply refused: {}", parsed.error()));
    co_return parsed ? std::move(*parsed) : Json(nullptr);
  }
  co_return fail(util::format("cloud HTTP {}: {}", net::status_text(reply->status), util::repair_utf8(reply->body)));
}

// A JSON body under a configuration already read.
boost::asio::awaitable<Result<Json>> send_json(app::AppHandle app, const CloudConfig& cfg, std::string method,
                                               std::string path, const Json& body) {
  co_return co_await send(std::move(app), cfg, std::move(method), std::move(path), json::dump_compact(body));
}

}  // namespace

std::optional<std::string> cloud_base_url(std::string_view stored) {
  std::string_view s = app::trim_unicode(stored);
  if (s.empty()) return std::nullopt;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::optional<CloudConfig> load_cloud_config(const app::AppHandle& app) {
  auto base = cloud_base_url(app::load_settings(app).cloud_server_url);
  if (!base) return std::nullopt;
  CloudConfig cfg{std::move(*base), std::nullopt};
  if (auto token = app::keychain_get(kSessionTokenEntry); token && token->has_value()) cfg.session_token = **token;
  return cfg;
}

bool secure_base_url(const app::AppHandle& app, std::string_view base_url) {
  auto parts = net::url_parts(base_url, boost::urls::scheme::https, boost::urls::scheme::http);
  if (!parts) return false;
  if (parts->tls) return true;
  return parts->loopback && app->endpoints().url(kPlainCloudEndpoint, "") == base_url;
}

boost::asio::awaitable<Result<Json>> cloud_request(app::AppHandle app, std::string method, std::string path,
                                                   Json body) {
  co_return co_await cloud_request_text(std::move(app), std::move(method), std::move(path), json::dump_compact(body));
}

boost::asio::awaitable<Result<Json>> cloud_request_text(app::AppHandle app, std::string method, std::string path,
                                                        std::string body) {
  auto cfg = load_cloud_config(app);
  if (!cfg) co_return fail(std::string(kNotConfigured));
  co_return co_await send(std::move(app), *cfg, std::move(method), std::move(path), std::move(body));
}

void log_failure(std::string_view name, std::string_view error) {
  std::cerr << util::format("[cloud] {} failed: {}\n", name, error);
}

Status forget_token_if_server_changed(std::string_view old_stored, std::string_view new_stored) {
  if (cloud_base_url(old_stored) == cloud_base_url(new_stored)) return {};
  auto st = app::keychain_delete(kSessionTokenEntry);
  if (st) session_changed();
  return st;
}

Status store_session_token(std::string_view token) {
  auto st = app::keychain_set(kSessionTokenEntry, token);
  if (st) session_changed();
  return st;
}

std::uint64_t session_generation() { return g_generation.load(); }

void session_changed() {
  ++g_generation;
  // Under the lock, so a hook never runs after its owner has gone.
  std::lock_guard lock(g_hooks_mu);
  for (auto& [id, end] : hooks()) end();
}

OnSessionChange::OnSessionChange(std::function<void()> end) {
  std::lock_guard lock(g_hooks_mu);
  id_ = ++g_next_hook;
  hooks().emplace(id_, std::move(end));
}

OnSessionChange::~OnSessionChange() {
  std::lock_guard lock(g_hooks_mu);
  hooks().erase(id_);
}

boost::asio::awaitable<void> push_cloud_notification(app::AppHandle app, std::string event_type,
                                                     std::optional<std::string> rule_id, std::optional<std::string> lp,
                                                     std::optional<std::string> pair, std::optional<double> amount) {
  auto cfg = signed_in(app);
  if (!cfg) co_return;
  Json body = Json::object();
  body["event_type"] = std::move(event_type);
  body["rule_id"] = opt_value(rule_id);
  body["lp"] = opt_value(lp);
  body["pair"] = opt_value(pair);
  body["amount"] = opt_number(amount);
  auto r = co_await send_json(app, *cfg, "POST", "/notify", body);
  if (!r) log_failure("notify", r.error());
}

Json execute_result_body(const ExecuteResult& r) {
  Json body = Json::object();
  body["request_id"] = r.request_id;
  body["status"] = r.status;
  body["fill_price"] = opt_number(r.fill_price);
  body["fill_size"] = opt_number(r.fill_size);
  body["error"] = r.error ? Json(app::redact_secrets(*r.error)) : Json(nullptr);  // venue errors may echo a key
  return body;
}

namespace {

// Local paths stay on this machine: an error text about a file of the data folder names the file alone.
std::string without_local_paths(const app::AppHandle& app, std::string text) {
  auto replace_all = [&](const std::string& what, std::string_view with) {
    if (what.empty() || what == "/") return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  if (auto dir = app->data_dir()) {
    replace_all(dir->string() + "/", "");
    replace_all(dir->string(), "the data folder");
  }
  if (const char* home = std::getenv("HOME")) replace_all(home, "~");
  return text;
}

}  // namespace

boost::asio::awaitable<void> post_execute_result(app::AppHandle app, ExecuteResult result) {
  auto cfg = signed_in(app);
  if (!cfg) co_return;
  if (result.error) result.error = without_local_paths(app, std::move(*result.error));
  const Json body = execute_result_body(result);
  auto r = co_await send_json(app, *cfg, "POST", "/execute/result", body);
  if (!r) log_failure("execute_result", r.error());
}

boost::asio::awaitable<void> report_device_address(app::AppHandle app, std::uint16_t port, LocalAddressFn lookup) {
  auto ip = lookup ? lookup() : std::nullopt;
  if (!ip) co_return;
  auto cfg = signed_in(app);
  if (!cfg) co_return;
  Json body = Json::object();
  body["local_ip"] = *ip;
  body["port"] = port;
  auto r = co_await send_json(app, *cfg, "POST", "/device/address", body);
  if (!r) log_failure("device_address", r.error());
}

boost::asio::awaitable<void> run_device_heartbeat(std::weak_ptr<app::Host> weak, watcher::Timing timing) {
  for (;;) {
    app::AppHandle app = weak.lock();
    if (!app) co_return;
    if (auto cfg = signed_in(app)) {
      const Json body = Json::object();
      auto r = co_await send_json(app, *cfg, "POST", "/device/heartbeat", body);
      if (!r) log_failure("heartbeat", r.error());
    }
    watcher::release_host(app);
    co_await watcher::sleep_for(timing, kHeartbeatEvery);
  }
}

boost::asio::awaitable<Status> put_sync(app::AppHandle app, std::string sorted_doc) {
  auto cfg = signed_in(app);
  if (!cfg) co_return Status{};
  auto r = co_await send(app, *cfg, "PUT", "/rules", std::move(sorted_doc));
  if (!r) {
    log_failure("put_sync", r.error());
    co_return fail(std::move(r.error()));
  }
  co_return Status{};
}

void install_cloud_push() {
  app::set_cloud_push_hook([](const app::AppHandle& app, std::string event_type) {
    boost::asio::co_spawn(app->executor(), push_cloud_notification(app, std::move(event_type)), boost::asio::detached);
  });
}

}  // namespace crest::cloud
