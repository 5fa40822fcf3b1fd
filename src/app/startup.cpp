#include "app/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/credentials.h"
#include "app/pause.h"
#include "app/settings.h"
#include "util/format.h"
#include "watcher/store.h"
#include "watcher/tasks.h"

namespace crest::app {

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

Status setup(const AppHandle& app) {
  AppHandle handle = app;
  migrate_legacy_vault(handle);

  // Creates the data folder and fixes "rules.json" there; nothing later runs without it.
  if (auto st = watcher::init_rules_store(handle); !st) return st;

  // The pause flag is loaded before any background task could read it.
  load_pause_state(handle);

  watcher::start_watchers(handle);

  // Read once for the bridge settings; the bridge and the cloud tasks are started by their
  // subsystems' steps here once they exist.
  (void)load_settings(handle);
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

void setup_or_exit(const AppHandle& app) {
  if (auto st = setup(app); !st) {
    std::cerr << util::format("Failed to setup app: {}\n", st.error()) << std::flush;
    std::_Exit(kFatalExitCode);
  }
}

void exit_run_failed(std::string_view error) {
  std::cerr << util::format("error while running application: {}\n", error) << std::flush;
  std::_Exit(kFatalExitCode);
}

}  // namespace crest::app
