#include "app/pause.h"

#include <atomic>

#include "app/kv_store.h"
#include "app/settings.h"

namespace crest::app {

namespace {
std::atomic<bool> g_paused{false};

Status store_paused(const AppHandle& app, bool paused) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return fail(store.error());
  auto seq = (*store)->sequence();
  return (*store)->set(app, "paused", paused);
}
}  // namespace

bool pause_flag() { return g_paused.load(); }
void set_pause_flag(bool paused) { g_paused.store(paused); }

void load_pause_state(const AppHandle& app) {
  auto store = open_store(app, kSettingsFile);
  if (!store) return;
  auto v = (*store)->get("paused");
  if (v && v->is_boolean()) g_paused.store(v->get<bool>());
}

Status set_pause_state(const AppHandle& app, bool paused) {
  g_paused.store(paused);
  Status stored = store_paused(app, paused);
  // Emitted even when the store failed: the interface shows the state the core is actually in.
  Status emitted = app->emit(kPauseEvent, paused ? "true" : "false");
  if (!stored) return stored;
  return emitted;
}

}  // namespace crest::app
