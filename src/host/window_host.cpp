#include "host/window_host.h"

#include <atomic>
#include <functional>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/command_table.h"
#include "app/notify.h"
#include "app/redact.h"
#include "boot/command_table.h"
#include "host/page_scripts.h"
#include "json/codec.h"
#include "util/format.h"

namespace crest::host {

namespace {

// Runs f on the GTK main thread: at once when called there, otherwise queued in order.
void on_main(std::function<void()> f) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void log_line(std::string_view text) { std::cerr << "[window] " << text << std::endl; }

const app::WindowConfig& main_window(const app::AppContext& ctx) {
  const app::WindowConfig* w = ctx.window("main");
  return w ? *w : ctx.windows.front();
}

// Two crashes of the page within this spell switch it to software rendering.
constexpr auto kCrashSpell = std::chrono::minutes(10);
constexpr std::size_t kCrashesBeforeSoftware = 2;
constexpr const char* kReloaded = "The window's page stopped unexpectedly and was reloaded.";
constexpr const char* kReloadedInSoftware =
    "The window's page stopped unexpectedly again and was reloaded with software rendering.";

void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace

WindowHost::WindowHost(const app::AppContext& ctx, bool automation, net::Endpoints endpoints)
    : ctx_(ctx), window_(main_window(ctx)), automation_(automation), endpoints_(std::move(endpoints)) {
  std::error_code ec;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

WindowHost::~WindowHost() {
  if (js_) g_object_unref(js_);
}

Result<std::filesystem::path> WindowHost::data_dir() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return fail("unknown path");
  return std::filesystem::path(base) / ctx_.package.identifier;
}

Status WindowHost::emit(std::string_view event, std::string payload_json) {
  payload_json = app::outgoing_event_payload(event, std::move(payload_json));
  // Both travel as GVariant strings, which must be UTF-8.
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return fail(util::format("event {} is not valid UTF-8", event));
  on_main([self = shared_from_this(), name = std::string(event), payload = std::move(payload_json)] {
    self->deliver(name, payload);
  });
  return {};
}

void WindowHost::deliver(const std::string& event, const std::string& payload) {
  auto it = listening_.find(event);
  if (!view_ || it == listening_.end() || it->second <= 0) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  g_variant_dict_insert_value(&args, "payload", g_variant_new_take_string(g_strndup(payload.data(), payload.size())));
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, g_variant_dict_end(&args), kBridgeWorld,
                                                 nullptr, nullptr, nullptr, nullptr);
}

Status WindowHost::start() {
  auto dir = data_dir();
  if (!dir) return fail(dir.error());
  const std::string web_data = (*dir / "webview").string();
  const std::string web_cache = (std::filesystem::path(g_get_user_cache_dir()) / ctx_.package.identifier).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(app::kAppScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &WindowHost::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, kBridgeWorld))
    return fail("cannot register the page's message handler");
  g_signal_connect(content_, "script-message-with-reply-received::crest", G_CALLBACK(&WindowHost::on_message), this);
  const std::string pattern = app::app_url("*");
  // Script patterns name a host, not a port; messages are still checked against the whole origin.
  const auto host_end = dev_origin_.rfind(':');
  const bool has_port = host_end != std::string::npos && host_end > dev_origin_.find("://") + 2;
  const std::string dev_pattern = (has_port ? dev_origin_.substr(0, host_end) : dev_origin_) + "/*";
  const char* allow[] = {pattern.c_str(), dev_origin_.empty() ? nullptr : dev_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                              allow, nullptr);
  WebKitUserScript* page = webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_content_manager_add_script(content_, page);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(page);
  js_ = jsc_context_new();

#if CREST_TEST_BUILD
  if (automation_) {
    // The driver asks for the window once its session starts.
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&WindowHost::on_automation_started), this);
    return {};
  }
#endif
  create_window();
  return {};
}

WebKitWebView* WindowHost::create_window() {
  if (view_) return view_;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#if CREST_TEST_BUILD
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowHost::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WindowHost::on_web_process_terminated), this);

  window_widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_widget_);
  gtk_window_set_title(win, window_.title.c_str());
  gtk_window_set_default_size(win, window_.width, window_.height);
  GdkGeometry geometry{};
  geometry.min_width = window_.min_width;
  geometry.min_height = window_.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (auto png = ctx_.file(ctx_.icons.front())) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err))
      gtk_window_set_icon(win, gdk_pixbuf_loader_get_pixbuf(loader));
    else
      log_line(util::format("window icon: {}", err ? err->message : "cannot be read"));
    if (err) g_error_free(err);
    if (loader) g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_widget_), GTK_WIDGET(view_));
  g_signal_connect(window_widget_, "destroy", G_CALLBACK(&WindowHost::on_destroy), this);

  webkit_web_view_load_uri(view_, page_url().c_str());
  gtk_widget_show_all(window_widget_);
  gtk_window_present(win);

  if (ready_) {
    auto f = std::move(ready_);
    ready_ = nullptr;
    f();
  }
  return view_;
}

std::string WindowHost::page_url() const {
  return dev_origin_.empty() ? app::app_url(window_.page) : dev_origin_ + "/";
}

void WindowHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WindowHost*>(self)->serve(request);
}

void WindowHost::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto key = app::asset_key(uri ? uri : "");
  const app::EmbeddedAsset* asset = key ? ctx_.find_asset(*key) : nullptr;
  Result<std::string> body = asset ? app::decompress_asset(*asset) : fail(util::format("not found: {}", uri ? uri : ""));
  if (!body) {
    if (asset) log_line(body.error());
    GError* err = g_error_new_literal(G_IO_ERROR, asset ? G_IO_ERROR_FAILED : G_IO_ERROR_NOT_FOUND, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* held = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(app::content_security_policy()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean WindowHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  static_cast<WindowHost*>(self)->handle_message(value, reply);
  return TRUE;
}

void WindowHost::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the bridge world posts here, and WebKit injects it only into the top frame of the app's pages;
  // the page shown now must still be one of them.
  const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!shown || !is_own_page(shown)) {
    log_line(util::format("refused a message from {}", shown ? shown : "no page"));
    return reply_error(reply, "refused: the page is not the application's own");
  }
  if (!jsc_value_is_string(value)) return reply_error(reply, "malformed message: expected JSON text");
  char* raw = jsc_value_to_string(value);
  // The strict reader's depth limit: nothing deeper reaches a recursive copy or writer.
  auto parsed = json::parse(raw ? raw : "");
  g_free(raw);
  if (!parsed) return reply_error(reply, "malformed message: " + parsed.error());
  Json msg = std::move(*parsed);
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string())
    return reply_error(reply, "malformed message: expected an object with a kind");
  const std::string kind = msg["kind"];

  if (kind == "listen" || kind == "unlisten") {
    const std::string permission = "event:" + kind;
    if (!ctx_.allows(window_.label, permission))
      return reply_error(reply, util::format("`{}` is not allowed for window `{}`", permission, window_.label));
    if (!msg.contains("event") || !msg["event"].is_string() || msg["event"].get_ref<const std::string&>().empty())
      return reply_error(reply, "malformed message: expected an event name");
    int& n = listening_[msg["event"].get<std::string>()];
    n = kind == "listen" ? n + 1 : std::max(0, n - 1);
    JSCValue* done = jsc_value_new_string(js_, "null");
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    if (reload_notice_ && kind == "listen" && msg["event"] == app::kNotificationEvent) {
      reload_notice_ = false;  // delivered after this reply, so the new listener hears it
      const char* notice = software_rendering_ ? kReloadedInSoftware : kReloaded;
      log_line(util::format("told the reloaded page: {}", notice));
      app::emit_notification(shared_from_this(), "Page reloaded", notice, "info");
    }
    return;
  }
  if (kind != "invoke") {
    // Any other kind names a host facility ("area:command"); the window's permissions decide first.
    if (!ctx_.allows(window_.label, kind))
      return reply_error(reply, util::format("`{}` is not allowed for window `{}`", kind, window_.label));
    return run_facility(kind, answer_for(reply));
  }
  if (!msg.contains("command") || !msg["command"].is_string())
    return reply_error(reply, "malformed message: expected a command name");
  const std::string command = msg["command"];
  Json args = msg.contains("args") ? std::move(msg["args"]) : Json::object();

  app::Answer answer = answer_for(reply);
  try {
    const app::AppHandle handle = shared_from_this();
    if (!boot::command_table().invoke(handle, command, std::move(args), answer))
      answer(fail(app::unknown_command_message(command)));
  } catch (const std::exception& e) {
    answer(fail(e.what()));
  }
}

app::Answer WindowHost::answer_for(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [self = shared_from_this(), reply, answered](app::Reply r) {
    if (answered->exchange(true)) return;
    on_main([self, reply, r = std::move(r)] {
      if (r) {
        JSCValue* v = jsc_value_new_string(self->js_, r->c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, r.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
    });
  };
}

app::Updater WindowHost::updater() const {
  app::UpdaterOptions o;
  o.feed_url = endpoints_.url("update_feed", ctx_.updater.endpoints.empty() ? "" : ctx_.updater.endpoints.front());
  o.pubkey = endpoints_.url("update_pubkey", ctx_.updater.pubkey);
  o.current_version = ctx_.package.version;
  o.executable = executable_;
  o.extra_ca_pem = endpoints_.extra_ca_pem;
  return app::Updater(std::move(o));
}

// Main thread. The updater's network work runs on the runtime; its outcome comes back here.
void WindowHost::run_facility(const std::string& kind, const app::Answer& answer) {
  namespace asio = boost::asio;
  if (kind == "app:version") return answer(Json(ctx_.package.version).dump());
  if (kind == "updater:check") {
    asio::co_spawn(
        runtime_.executor(),
        [self = shared_from_this(), answer, u = updater()]() -> asio::awaitable<void> {
          auto found = co_await u.check();
          on_main([self, answer, found = std::move(found)] {
            if (!found) return answer(fail(found.error()));
            self->offered_ = *found;
            if (!*found) return answer("null");
            OJson out = {{"available", true},
                         {"version", (*found)->version},
                         {"current_version", self->ctx_.package.version},
                         {"notes", (*found)->notes}};
            answer(out.dump());
          });
        },
        asio::detached);
    return;
  }
  if (kind == "updater:download_and_install") {
    if (!offered_) return answer(fail("No update to install: check for one first."));
    if (installing_.exchange(true)) return answer(fail("An update is already being installed."));
    asio::co_spawn(
        runtime_.executor(),
        [self = shared_from_this(), answer, u = updater(), update = *offered_]() -> asio::awaitable<void> {
          auto done = co_await u.download_and_install(update);
          self->installing_ = false;
          answer(done ? app::Reply("null") : app::Reply(fail(done.error())));
        },
        asio::detached);
    return;
  }
  if (kind == "process:restart") {
    std::vector<std::string> args = args_;
    if (args.empty()) args.push_back(executable_.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cerr << std::flush;
    return answer(fail(app::restart_process(executable_, argv.data()).error()));
  }
  answer(fail(util::format("`{}` is not available in this version", kind)));
}

bool WindowHost::is_own_page(std::string_view uri) const {
  if (app::is_app_uri(uri)) return true;
  return !dev_origin_.empty() && uri.starts_with(dev_origin_) &&
         (uri.size() == dev_origin_.size() || uri[dev_origin_.size()] == '/');
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && static_cast<WindowHost*>(self)->is_own_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log_line(util::format("refused navigation to {}", uri ? uri : "nothing"));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page starts with no listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowHost*>(self)->listening_.clear();
}

void WindowHost::present() {
  log_line("another start of the app asked for this window");
  if (window_widget_) gtk_window_present(GTK_WINDOW(window_widget_));
}

void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<WindowHost*>(self)->page_process_ended(reason);
}

// The page runs in a process of its own, which a graphics driver can take down; the core keeps running, so
// a new page reads its state again.
void WindowHost::page_process_ended(WebKitWebProcessTerminationReason reason) {
  if (!view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(page_ends_, [now](auto t) { return now - t > kCrashSpell; });
  page_ends_.push_back(now);
  listening_.clear();
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  if (!software_rendering_ && page_ends_.size() >= kCrashesBeforeSoftware) {
    // Again within the spell: most such crashes are in the GPU path, so the next page goes without it.
    software_rendering_ = true;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log_line(util::format("the page's process {} again; reloading it with software rendering", why));
  } else {
    log_line(util::format("the page's process {}; reloading the page", why));
  }
  reload_notice_ = true;
  webkit_web_view_load_uri(view_, page_url().c_str());
}

void WindowHost::on_destroy(GtkWidget*, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  host->view_ = nullptr;
  host->window_widget_ = nullptr;
  gtk_main_quit();
}

#if CREST_TEST_BUILD
void WindowHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<WindowHost*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->ctx_.package.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WindowHost::on_automation_create_view), self);
}

WebKitWebView* WindowHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<WindowHost*>(self)->create_window();
}
#endif

}  // namespace crest::host
