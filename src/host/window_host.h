#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/host.h"
#include "app/runtime.h"
#include "app/updater.h"

namespace crest::host {

// The desktop host: one GTK window whose web view shows the embedded interface, the page API between that
// page and the command table, and event delivery to the page. GTK and WebKit are touched on the main
// thread only; emit may be called from any thread.
class WindowHost final : public app::Host, public std::enable_shared_from_this<WindowHost> {
 public:
  WindowHost(const app::AppContext& ctx, bool automation, net::Endpoints endpoints = {});
  ~WindowHost() override;

  Result<std::filesystem::path> data_dir() const override;
  Status emit(std::string_view event, std::string payload_json) override;
  boost::asio::any_io_executor executor() override { return runtime_.executor(); }
  const net::Endpoints& endpoints() const override { return endpoints_; }

  // Main thread. Builds the web context; with automation, the window waits for the driver to ask for it.
  Status start();
  // Development runs: the page comes from the local development server instead of the embedded table.
  void use_dev_server(std::string origin) { dev_origin_ = std::move(origin); }
  // Called once, after the window exists.
  void on_window_ready(std::function<void()> f) { ready_ = std::move(f); }
  void stop_runtime() { runtime_.stop(); }
  // The command line a restart starts again with (taken before the toolkit removes its own options).
  void set_command_line(std::vector<std::string> args) { args_ = std::move(args); }
  // Main thread. Brings the window forward (a second start of the app asked for it).
  void present();

 private:
  WebKitWebView* create_window();
  std::string page_url() const;
  void deliver(const std::string& event, const std::string& payload);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer self);
  bool is_own_page(std::string_view uri) const;
  app::Answer answer_for(WebKitScriptMessageReply* reply);
  void run_facility(const std::string& kind, const app::Answer& answer);
  app::Updater updater() const;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void page_process_ended(WebKitWebProcessTerminationReason reason);
#if CREST_TEST_BUILD
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
#endif

  const app::AppContext& ctx_;
  const app::WindowConfig& window_;
  bool automation_;
  net::Endpoints endpoints_;
  app::Runtime runtime_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  JSCContext* js_ = nullptr;  // makes the reply values
  GtkWidget* window_widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, int, std::less<>> listening_;  // event -> page listeners, reset with each page
  std::function<void()> ready_;
  std::string dev_origin_;  // empty: the embedded table only
  std::filesystem::path executable_;  // resolved at start: after an install the running image is no longer it
  std::vector<std::string> args_;
  std::optional<app::UpdateManifest> offered_;  // main thread: the update the last check found
  std::atomic<bool> installing_{false};
  std::vector<std::chrono::steady_clock::time_point> page_ends_;  // main thread: the page's recent crashes
  bool software_rendering_ = false;
  bool reload_notice_ = false;  // main thread: the reloaded page is told once it listens for notifications
};

}  // namespace crest::host
