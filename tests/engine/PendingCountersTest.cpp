#include "engine/managed/PendingCounters.h"

#include <gtest/gtest.h>

namespace {

TEST(PendingCountersTest, FoldPendingCount) {
  PendingCounters counters;
  counters.total = 10;
  EXPECT_EQ(FoldPendingCount(counters), 0u);  // nothing pending: total unchanged
  EXPECT_EQ(counters.total.load(), 10u);
  counters.pending = 5;
  EXPECT_EQ(FoldPendingCount(counters), 10u);  // the total before the addition
  EXPECT_EQ(counters.total.load(), 15u);
  EXPECT_EQ(counters.pending.load(), 0u);
}

}  // namespace
