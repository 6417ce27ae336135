#include "engine/data/IndexRange.h"

#include <gtest/gtest.h>

namespace {

TEST(IndexRangeTest, NewRangeIsEmptyWithNoPosition) {
  const IndexRange range;
  EXPECT_EQ(range.begin, 0u);
  EXPECT_EQ(range.end, 0u);
  EXPECT_EQ(range.cursor, -1);
}

}  // namespace
