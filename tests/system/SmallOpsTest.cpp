#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "system/SmallOps.h"

namespace {

TEST(SmallOpsTest, ClearLinkListDetachesEveryElement) {
  IntrusiveListLink head;
  head.InitHead();
  IntrusiveListLink elements[3];
  for (auto& e : elements) e.InsertBefore(&head);
  ClearLinkList(&head);
  EXPECT_TRUE(head.IsEmptyHead());
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
  for (auto& e : elements) {
    EXPECT_EQ(e.next, nullptr);
    EXPECT_EQ(e.prev, nullptr);
  }
  ClearLinkList(&head);  // an empty list stays empty
  EXPECT_EQ(head.next, &head);
}

TEST(SmallOpsTest, CopyFloatsCopiesExactlyN) {
  for (size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u}) {
    SCOPED_TRACE(n);
    std::vector<float> from(12), to(12, -1.0f);
    for (size_t i = 0; i < from.size(); ++i) from[i] = float(i) + 0.5f;
    CopyFloats(to.data(), from.data(), n);
    for (size_t i = 0; i < to.size(); ++i) EXPECT_EQ(to[i], i < n ? from[i] : -1.0f);
  }
}

TEST(ThreadedSmallOpsTest, AtomicAddAndExchange) {
  int32_t counter = 0;
  uint32_t slot = 0;
  constexpr int kThreads = 4, kAdds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        AtomicAddReturnNew(&counter, 1);
        AtomicExchange(&slot, uint32_t(i));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kAdds);
  EXPECT_EQ(AtomicAddReturnNew(&counter, -5), kThreads * kAdds - 5);
  EXPECT_EQ(AtomicExchange(&slot, 7u), uint32_t(kAdds - 1));
  EXPECT_EQ(slot, 7u);
}

}  // namespace
