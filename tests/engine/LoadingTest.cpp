#include "engine/serialization/Loading.h"

#include <gtest/gtest.h>

namespace {

// Clearing empties the queue and gives its storage back; the queue stays usable afterwards.
TEST(LoadingTest, ClearEmptiesTheQueueAndItStaysUsable) {
  Loading::ClearQueuedRequests();
  uint32_t first = 0, second = 0;
  for (uint32_t id = 1; id <= 40; ++id) ASSERT_TRUE(Loading::QueueLinkRequest(LinkKind_Value, &first, id, 0, 0, 0, 0, 0));
  ASSERT_EQ(Loading::GetQueuedRequests().Count(), 40u);

  Loading::ClearQueuedRequests();
  EXPECT_EQ(Loading::GetQueuedRequests().Count(), 0u);
  EXPECT_EQ(Loading::GetQueuedRequests().Capacity(), 0u);
  EXPECT_EQ(Loading::ExecuteLinkRequests(), 0u);

  ASSERT_TRUE(Loading::QueueLinkRequest(LinkKind_Value, &second, 7, 0, 0, 0, 0, 0));
  ASSERT_EQ(Loading::GetQueuedRequests().Count(), 1u);
  EXPECT_EQ(Loading::GetQueuedRequests()[0].objectId, 7u);
  EXPECT_EQ(Loading::ExecuteLinkRequests(), 1u);
  EXPECT_EQ(second, 7u);
  EXPECT_EQ(first, 0u);  // the cleared requests never ran

  Loading::ClearQueuedRequests();  // clearing an empty queue is harmless
  EXPECT_EQ(Loading::GetQueuedRequests().Count(), 0u);
}

}  // namespace
