#include "boot/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/credentials.h"
#include "app/pause.h"
#include "app/settings.h"
#include "bridge/mod.h"
#include "cloud/exec_ws.h"
#include "cloud/mod.h"
#include "net/local_address.h"
#include "sync/writer.h"
#include "util/fd_limit.h"
#include "util/folder_lock.h"
#include "util/format.h"
#include "watcher/store.h"
#include "watcher/tasks.h"

namespace crest::boot {

namespace asio = boost::asio;

namespace {

struct ContextJob {
  const std::function<void()>* build;
  bool failed = false;
  std::string what;
};

void* run_context_job(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    (*job->build)();
  } catch (const std::exception& e) {
    job->failed = true;
    job->what = e.what();
  } catch (...) {
    job->failed = true;
    job->what = "unknown exception";
  }
  return nullptr;
}

}  // namespace

Status setup(const app::AppHandle& app) {
  app::AppHandle handle = app;
  // Before anything reads or writes the folder: a second core on it would write back its stale copies.
  if (auto dir = handle->data_dir(); dir)
    if (auto st = util::hold_folder_lock(*dir); !st) return st;
  // The usual soft limit of 1,024 files is soon reached by the bridge's and the feeds' sockets.
  util::raise_open_file_limit();
  app::migrate_legacy_vault(handle);

  // Creates the data folder and fixes "rules.json" there; nothing later runs without it.
  if (auto st = watcher::init_rules_store(handle); !st) return st;

  // The pause flag is loaded before any background task could read it.
  app::load_pause_state(handle);

  // Alerts, orders and errors of the watchers reach the cloud from their first notification on.
  cloud::install_cloud_push();
  watcher::start_watchers(handle);

  const auto settings = app::load_settings(handle);
  auto ex = handle->executor();
  if (settings.mobile_enabled) {
    // The bridge first, so the address reported to the cloud is one the phone can reach.
    bridge::start_bridge(handle, settings.mobile_port);
    auto lookup = []() -> std::optional<std::string> {
      auto ip = net::local_ipv4_address();
      return ip ? std::optional(*ip) : std::nullopt;
    };
    asio::co_spawn(ex, cloud::report_device_address(handle, settings.mobile_port, lookup), asio::detached);
  }
  // Each decides at every turn whether the cloud is configured and signed in, and ends with the host: they
  // hold it only weakly, so dropping the host's last handle stops its runtime and joins its threads.
  const std::weak_ptr<app::Host> weak = handle;
  asio::co_spawn(ex, cloud::run_device_heartbeat(weak), asio::detached);
  asio::co_spawn(ex, sync::run_sync_writer(weak), asio::detached);
  asio::co_spawn(ex, cloud::run_execute_relay(weak), asio::detached);
  return {};
}

int build_on_context_thread(const std::function<void()>& build) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStack);
  ContextJob job{&build};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << util::format("unable to create thread with 8MiB stack: {}\n", std::strerror(rc));
    return kFatalExitCode;
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::cerr << util::format("the generated application context failed during creation: {}\n", job.what);
    return kFatalExitCode;
  }
  return 0;
}

void setup_or_exit(const app::AppHandle& app) {
  if (auto st = setup(app); !st) {
    std::cerr << util::format("Failed to setup app: {}\n", st.error()) << std::flush;
    std::_Exit(kFatalExitCode);
  }
}

void exit_run_failed(std::string_view error) {
  std::cerr << util::format("error while running application: {}\n", error) << std::flush;
  std::_Exit(kFatalExitCode);
}

}  // namespace crest::boot
