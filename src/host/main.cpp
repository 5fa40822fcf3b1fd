// zorve-crest: the desktop window around the core.
#include <gtk/gtk.h>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/redact.h"
#include "boot/command_table.h"
#include "boot/startup.h"
#include "host/single_instance.h"
#include "host/window_host.h"
#include "net/endpoints_file.h"
#include "util/folder_lock.h"
#include "util/format.h"

using namespace crest;

int main(int argc, char** argv) {
  // Venue and provider texts reach stderr too. Never torn down: threads may still write during exit.
  static const auto* redacted_stderr = new app::StderrRedaction();
  (void)redacted_stderr;
  std::optional<app::AppContext> ctx;
  if (int rc = boot::build_on_context_thread([&] {
        auto built = app::build_app_context();
        if (!built) throw std::runtime_error(built.error());
        ctx.emplace(std::move(*built));
      });
      rc != 0)
    return rc;

  bool automation = false;
  bool dev = false;
  net::Endpoints endpoints;
#if CREST_TEST_BUILD
  // Only test builds can be driven by the web driver, be pointed at loopback venues with the harness's
  // files, or show the page from the development server (scripts/run --dev).
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--automation") {
      automation = true;
    } else if (a == "--dev") {
      dev = true;
    } else if ((a == "--endpoints" || a == "--ca") && i + 1 < argc) {
      const std::filesystem::path file = argv[++i];
      auto st = a == "--ca" ? net::read_ca_file(endpoints, file) : net::read_endpoints_file(endpoints, file);
      if (!st) boot::exit_run_failed(st.error());
    }
  }
#endif

  std::vector<std::string> command_line(argv, argv + argc);
  g_set_prgname("zorve-crest");
  g_set_application_name(ctx->package.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) boot::exit_run_failed("cannot open the display");

  (void)boot::command_table();  // assembled before the first page can call it
  auto host = std::make_shared<host::WindowHost>(*ctx, automation, std::move(endpoints));
  // Before the web view's files or the core's: one process owns the data folder.
  auto dir = host->data_dir();
  if (!dir) boot::exit_run_failed(dir.error());
  if (auto held = util::hold_folder_lock(*dir); !held) {
    if (host::ask_running_window_forward(*dir, ctx->package.identifier)) {
      std::cerr << util::format("{} is already running: its window was brought forward\n", ctx->package.product_name);
      return 0;
    }
    if (!automation) host::show_start_failure(ctx->package.product_name, held.error());
    boot::exit_run_failed(held.error());
  }
  host::answer_later_starts(*dir, ctx->package.identifier, [host] { host->present(); });
  if (dev) host->use_dev_server("http://127.0.0.1:1420");
  host->set_command_line(std::move(command_line));
  const app::AppHandle handle = host;
  host->on_window_ready([handle] { boot::setup_or_exit(handle); });
  if (auto st = host->start(); !st) boot::exit_run_failed(st.error());

  gtk_main();
  host->stop_runtime();
  return 0;
}
