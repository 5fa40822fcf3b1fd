#include "bridge/counters.h"

#include <gtest/gtest.h>

using namespace crest;

namespace {

TEST(BridgeState, CountersAndStartMarks) {
  bridge::live_client_lower();
  EXPECT_EQ(bridge::live_client_count(), 0u);
  bridge::live_client_raise();
  bridge::live_client_raise();
  bridge::live_client_lower();
  EXPECT_EQ(bridge::live_client_count(), 1u);
  bridge::live_client_lower();
  bridge::live_client_lower();
  EXPECT_EQ(bridge::live_client_count(), 0u);

  auto at = bridge::bridge_started_at();
  EXPECT_EQ(bridge::bridge_started_at(), at);
  EXPECT_FALSE(bridge::bridge_started());
  EXPECT_TRUE(bridge::mark_bridge_started());
  EXPECT_FALSE(bridge::mark_bridge_started());
  EXPECT_TRUE(bridge::bridge_started());
}

}  // namespace
