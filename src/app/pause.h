#pragma once
#include "app/host.h"
#include "util/result.h"

namespace crest::app {

inline constexpr std::string_view kPauseEvent = "pause-state-changed";

// The process-wide pause switch read before every automated or assisted order.
bool pause_flag();
void set_pause_flag(bool paused);

// Sets the flag from the stored `paused`; only a stored JSON boolean changes it.
void load_pause_state(const AppHandle& app);

// Sets the flag first (never undone), then stores it; "pause-state-changed" is emitted whenever the
// flag was set, so the interface follows the core even when the store fails. The result is the
// store's error, else the emission's.
Status set_pause_state(const AppHandle& app, bool paused);

}  // namespace crest::app
