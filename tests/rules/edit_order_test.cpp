#include "watcher/edit_order.h"

#include <gtest/gtest.h>

namespace crest::watcher {
namespace {

// The order rule as the rules store asks it: an edit is dropped only for a newer one that is on disk or
// goes into the same write, never for one still on its way.
TEST(EditOrder, AnEditGivesWayOnlyToANewerOneWrittenOrInTheSameWrite) {
  const std::string id = "edit-order-rule";
  bool active = true;
  const auto first = arrive_update(id), second = arrive_update(id), third = arrive_update(id);

  EXPECT_TRUE(may_land(id, first, active));  // newer ones are sent but not written: it lands
  settle(id, first, true);

  EXPECT_TRUE(may_land(id, third, active));
  EXPECT_FALSE(may_land(id, second, active));  // the third is in the same write
  settle(id, third, false);                    // which failed
  EXPECT_TRUE(may_land(id, second, active));   // so the second is the newest that may land
  settle(id, second, true);
  EXPECT_TRUE(may_land(id, third, active));
  settle(id, third, true);
  EXPECT_FALSE(may_land(id, second, active));  // the third is on disk

  const auto deleted = arrive_delete(id);
  const auto late = arrive_update(id);
  EXPECT_TRUE(may_land(id, deleted));
  settle(id, deleted, true);
  EXPECT_FALSE(may_land(id, third, active));

  arrive_toggle(id, false);  // sent after `late`: its `active` wins
  active = true;
  EXPECT_TRUE(may_land(id, late, active));
  EXPECT_FALSE(active);
  settle(id, late, true);
}

}  // namespace
}  // namespace crest::watcher
