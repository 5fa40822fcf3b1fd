#pragma once
// Edits of one rule take effect in the order they were sent, however long an update waits for its venue.
// Every edit takes a ticket as it arrives. An update that lands after a newer update or delete of its id
// was sent is dropped (the newer one has the last word); one that lands after a newer toggle keeps that
// toggle's `active`, as if the two had been applied in order.
#include <cstdint>
#include <string_view>

namespace crest::watcher {

std::uint64_t arrive_update(std::string_view id);
void arrive_delete(std::string_view id);
void arrive_toggle(std::string_view id, bool active);

// Asked under the rules store's lock as an update lands: false when it must be dropped; else true, with
// `active` replaced by a newer toggle's.
bool may_land(std::string_view id, std::uint64_t ticket, bool& active);

}  // namespace crest::watcher
