#include <gtest/gtest.h>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/containers/ArraySetBase.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ArraySetBaseTestFile {

TEST(ArraySetBaseTest, StartsEmptyAndOrderedAndReturnsOnlyHeapStorage) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  uint32_t live = heap->GetLiveCount();
  {
    ArraySetBase set;
    EXPECT_EQ(heap->GetLiveCount(), live);
    for (auto* array : {&set.A(), &set.B(), static_cast<EngineArray<uint32_t>*>(&set.C()),
                        static_cast<EngineArray<uint32_t>*>(&set.D()), &set.E()}) {
      EXPECT_EQ(array->Count(), 0u);
      EXPECT_TRUE(array->IsOrdered());
    }
    EXPECT_EQ(set.C().Capacity(), 2u);
    EXPECT_FALSE(set.C().OwnsStorage());
    set.C().PushBack(1);
    set.C().PushBack(2);
    EXPECT_EQ(heap->GetLiveCount(), live);  // still inside the object
    set.D().PushBack(1);
    set.D().PushBack(2);
    set.D().PushBack(3);  // grows onto the heap
    set.A().PushBack(5);
    EXPECT_GT(heap->GetLiveCount(), live);
    // Ordered: removing the first keeps the rest in order.
    set.D().Erase(0);
    EXPECT_EQ(set.D()[0], 2u);
    EXPECT_EQ(set.D()[1], 3u);
  }
  EXPECT_EQ(heap->GetLiveCount(), live);
}

}  // namespace ArraySetBaseTestFile
