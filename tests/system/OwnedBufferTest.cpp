#include "system/handles/OwnedBuffer.h"

#include <gtest/gtest.h>

#include <utility>

#include "runtime/tolm/memory/Allocator.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace OwnedBufferTestFile {

TEST(OwnedBufferTest, FreesOnceAndEmptyIsANoOp) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  const uint32_t live = heap->GetLiveCount();
  {
    OwnedBuffer buffer;
    buffer.Free();  // empty: nothing
    buffer.buffer = Tolm::MemAlloc(64);
    buffer.size = 64;
    OwnedBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.buffer, nullptr);
    EXPECT_EQ(heap->GetLiveCount(), live + 1);
    moved.Free();
    EXPECT_EQ(moved.buffer, nullptr);
    EXPECT_EQ(moved.size, 0u);
    EXPECT_EQ(heap->GetLiveCount(), live);
    moved.buffer = Tolm::MemAlloc(16);  // the destructor frees what is left
  }
  EXPECT_EQ(heap->GetLiveCount(), live);
}

}  // namespace OwnedBufferTestFile
