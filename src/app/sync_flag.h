#pragma once
// Whether rules, credentials, OAuth connections or orders changed since the last sync snapshot.
// Set from any thread; the sync writer takes it.

namespace crest::app {

void mark_sync_dirty();
// Clears the flag and answers whether it was set.
bool take_sync_dirty();
bool sync_dirty();

}  // namespace crest::app
