#include "watcher/edit_order.h"

#include <gtest/gtest.h>

namespace crest::watcher {
namespace {

// The order rule as the rules store asks it: an edit is dropped only for a newer one that is on disk or
// goes into the same write, never for one still on its way.
TEST(EditOrder, AnEditGivesWayOnlyToANewerOneWrittenOrInTheSameWrite) {
  const std::string id = "edit-order-rule";
  bool active = true;
  const Arrival first, second, third;

  EXPECT_TRUE(may_land(id, first, &active));  // newer ones are sent but not written: it lands
  settle(id, true);

  EXPECT_TRUE(may_land(id, third, &active));
  EXPECT_FALSE(may_land(id, second, &active));  // the third is in the same write
  settle(id, false);                            // which failed
  EXPECT_TRUE(may_land(id, second, &active));   // so the second is the newest that may land
  settle(id, true);
  EXPECT_TRUE(may_land(id, third, &active));
  settle(id, true);
  EXPECT_FALSE(may_land(id, second, &active));  // the third is on disk

  const Arrival deleted, late;
  EXPECT_TRUE(may_land(id, deleted, nullptr));
  settle(id, true);
  EXPECT_FALSE(may_land(id, third, &active));

  const Arrival toggle;  // sent after `late`: its `active` wins
  EXPECT_TRUE(may_land_toggle(id, toggle, false));
  settle(id, true);
  active = true;
  EXPECT_TRUE(may_land(id, late, &active));
  EXPECT_FALSE(active);
  settle(id, true);
}

// A toggle gives way to newer edits; one whose write failed is forgotten.
TEST(EditOrder, AToggleGivesWayToNewerEditsAndAFailedOneIsForgotten) {
  const std::string id = "toggled-rule";
  const Arrival update, refused, older_toggle, newer_toggle, late_toggle, newest_update;
  bool active = false;

  EXPECT_TRUE(may_land_toggle(id, refused, true));
  settle(id, false);  // its write failed
  EXPECT_TRUE(may_land(id, update, &active));
  EXPECT_FALSE(active);  // the update keeps its own `active`
  settle(id, true);

  EXPECT_TRUE(may_land_toggle(id, newer_toggle, true));
  settle(id, true);
  EXPECT_FALSE(may_land_toggle(id, older_toggle, false));  // a newer toggle is on disk

  EXPECT_TRUE(may_land(id, newest_update, &active));
  settle(id, true);
  EXPECT_FALSE(may_land_toggle(id, late_toggle, false));  // a newer update is on disk
}

}  // namespace
}  // namespace crest::watcher
