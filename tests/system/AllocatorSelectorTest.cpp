#include "system/AllocatorSelector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "system/arrays/EngineArray.h"
#include "system/containers/NodeBlockPool.h"
#include "system/containers/RingBuffer.h"
#include "system/containers/SparseHash.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace AllocatorSelectorTestFile {

struct Request {
  size_t size;
  int32_t alignment;
  Tolm::Allocator* heap;
};

// One selector for every container: records each request and sends it to the test's heap.
class AllocatorSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_target = &target;
    s_requests.clear();
  }
  void TearDown() override {
    SetAllocatorSelector(nullptr);
    s_target = nullptr;
  }
  static Tolm::Allocator* Select(size_t size, int32_t alignment, Tolm::Allocator* heap) {
    s_requests.push_back({size, alignment, heap});
    return s_target;
  }

  Tolm::DLHeap283 target;
  Tolm::DLHeap283 named;
  static inline Tolm::Allocator* s_target = nullptr;
  static inline std::vector<Request> s_requests;
};

TEST_F(AllocatorSelectorTest, OneSelectorServesEveryContainerKind) {
  EXPECT_EQ(SetAllocatorSelector(&Select), nullptr);
  EXPECT_EQ(GetAllocatorSelector(), &Select);

  EngineArray<uint32_t> array;
  ASSERT_TRUE(array.Reserve(10, &named));
  ASSERT_EQ(s_requests.size(), 1u);
  EXPECT_EQ(s_requests[0].size, 40u);
  EXPECT_EQ(s_requests[0].alignment, -1);
  EXPECT_EQ(s_requests[0].heap, &named);  // the caller's heap reaches the selector
  EXPECT_EQ(target.GetLiveCount(), 1u);
  EXPECT_EQ(named.GetLiveCount(), 0u);

  NodeBlock block;
  block.count = 4;
  ASSERT_TRUE(block.Init(16));
  EXPECT_EQ(s_requests.back().size, 64u);
  EXPECT_EQ(s_requests.back().heap, nullptr);

  void* ring = RingStorage::Allocate(8, 4);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(target.GetLiveCount(), 3u);

  {
    SparseIdMap<uint32_t> map;
    ASSERT_TRUE(map.insert({5, 50}).second);
    EXPECT_EQ(s_requests.back().heap, nullptr);  // entry blocks ask for the default heap
    EXPECT_EQ(target.GetLiveCount(), 4u);
  }
  EXPECT_EQ(target.GetLiveCount(), 3u);

  RingStorage::Free(ring);
  block.Release();
  array.Reset();
  EXPECT_EQ(target.GetLiveCount(), 0u);

  // Without a selector a block goes to the heap the caller named.
  EXPECT_EQ(SetAllocatorSelector(nullptr), &Select);
  const size_t seen = s_requests.size();
  ASSERT_TRUE(array.Reserve(10, &named));
  EXPECT_EQ(named.GetLiveCount(), 1u);
  EXPECT_EQ(target.GetLiveCount(), 0u);
  EXPECT_EQ(s_requests.size(), seen);
  EXPECT_EQ(SelectContainerAllocator(100, -1, &named), &named);
  EXPECT_EQ(SelectContainerAllocator(100, -1, nullptr), nullptr);
  array.Reset();
  EXPECT_EQ(named.GetLiveCount(), 0u);
}

}  // namespace AllocatorSelectorTestFile
