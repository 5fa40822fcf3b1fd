#pragma once
// The composition root: what starts every subsystem once the host is up.
#include <functional>
#include <string_view>

#include "app/host.h"
#include "util/result.h"

namespace crest::boot {

inline constexpr int kFatalExitCode = 101;

// The one-time setup hook: the data folder's lock, vault import, rules store file, pause flag, the rule
// watchers, settings. Fails when another process holds the folder (touching nothing in it) or when the rules
// store cannot be initialised, with that error unchanged.
Status setup(const app::AppHandle& app);

// Runs `build` on a new thread with an 8 MiB stack and joins it. Returns 0 on success; otherwise writes
// the start-up message to stderr and returns 101 ("unable to create thread with 8MiB stack: ..." when
// the thread cannot be made, a context failure line when `build` throws).
int build_on_context_thread(const std::function<void()>& build);

// Calls setup; on error writes "Failed to setup app: {}" to stderr and exits with 101.
void setup_or_exit(const app::AppHandle& app);

// Writes "error while running application: {}" to stderr and exits with 101.
[[noreturn]] void exit_run_failed(std::string_view error);

}  // namespace crest::boot
