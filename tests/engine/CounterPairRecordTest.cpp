#include "engine/data/CounterPairRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(CounterPairRecordTest, ResetRestartsThePairOfTheOneGlobalRecord) {
  CounterPairRecord* record = ResetCounterPair();
  record->kept = 7;
  record->count = 9;
  record->nextNumber = 9;
  EXPECT_EQ(ResetCounterPair(), record);
  EXPECT_EQ(record->count, 0u);
  EXPECT_EQ(record->nextNumber, 1u);
  EXPECT_EQ(record->kept, 7u);
}

}  // namespace
