#pragma once
// One order for every edit of the rules, whoever makes it (the page, the phone, the relay): each edit
// takes its place as it arrives, however long it then waits for a venue before it is written.
// A whole edit (an update, a delete, a relay's patch) is dropped when a newer whole edit of its id is on
// disk already, or goes into the same write before it: the newer one has the last word. It is never
// dropped for one still on its way, so a steady stream of edits keeps landing. A toggle is dropped the
// same way, and for a newer toggle; a whole edit that lands after a newer toggle keeps that toggle's
// `active`, as if the two had been applied in order. An edit whose write is refused leaves no trace.
#include <cstdint>
#include <string_view>

namespace crest::watcher {

std::uint64_t next_edit_ticket();

// An edit's place in the order, taken where it is made: `Arrival at;` as the request arrives.
struct Arrival {
  std::uint64_t ticket = next_edit_ticket();
};

// Asked by the rules store under its lock as an edit is applied: false when it must be dropped; else
// true and it counts as applied. A whole edit's `active` (when given) is replaced by a newer toggle's.
bool may_land(std::string_view id, Arrival at, bool* active);
bool may_land_toggle(std::string_view id, Arrival at, bool active);
// Once the write that carries the applied edits of `id` is done: saved, they are on disk; not saved,
// it is as if they had never been applied.
void settle(std::string_view id, bool saved);

// Forgets every edit (tests only).
void reset_edit_order_for_tests();

}  // namespace crest::watcher
