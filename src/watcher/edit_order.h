#pragma once
// Edits of one rule take effect in the order they were sent, however long an update waits for its venue.
// Every edit takes a ticket as it arrives. An update or delete is dropped when a newer update or delete of
// its id is on disk already, or goes into the same write before it (the newer one has the last word); it is
// never dropped for one that is still on its way, so a steady stream of edits keeps landing. An update that
// lands after a newer toggle was sent keeps that toggle's `active`, as if the two had been applied in order.
#include <cstdint>
#include <string_view>

namespace crest::watcher {

std::uint64_t arrive_update(std::string_view id);
std::uint64_t arrive_delete(std::string_view id);
void arrive_toggle(std::string_view id, bool active);

// Asked under the rules store's lock as an update or delete is applied: false when it must be dropped;
// else true, it counts as applied, and an update's `active` is replaced by a newer toggle's.
bool may_land(std::string_view id, std::uint64_t ticket, bool& active);
bool may_land(std::string_view id, std::uint64_t ticket);
// Called under the same lock once the write that carries an applied edit is done: saved, the edit is on
// disk; not saved, it is as if it had never been applied.
void settle(std::string_view id, std::uint64_t ticket, bool saved);

}  // namespace crest::watcher
