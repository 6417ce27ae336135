#include "system/containers/CircularQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/Handle.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace CircularQueueTestFile {

// The view history's 36-byte sample.
struct Sample {
  float a, b, c;
  uint32_t value[4];
  float d, e;
};
static_assert(sizeof(Sample) == 36);

Sample MakeSample(uint32_t n) { return Sample{float(n), 0, 0, {n, n, n, n}, 0, float(n)}; }

std::vector<uint32_t> Contents(const CircularQueue<Sample>& q) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < q.Size(); ++i) out.push_back(q.At(i).value[0]);
  return out;
}

uint32_t OwnerCount(const HandleRecord* r) { return r->ownerWord.load() & 0x00FFFFFFu; }

TEST(CircularQueueTest, PushesGrowTheRingOnlyWhenNoSlotWouldStayFree) {
  CircularQueue<Sample> q;
  EXPECT_EQ(q.Capacity(), 0u);
  EXPECT_EQ(q.Ring(), nullptr);
  // Capacity after each push, from empty.
  std::vector<uint32_t> capacities;
  for (uint32_t n = 1; n <= 26; ++n) {
    ASSERT_TRUE(q.PushBack(MakeSample(n)));
    capacities.push_back(q.Capacity());
    EXPECT_LT(q.Size(), q.Capacity());
  }
  const std::vector<uint32_t> expected = {3,  3,  6,  6,  6,  10, 10, 10, 10, 16, 16, 16, 16,
                                          16, 16, 25, 25, 25, 25, 25, 25, 25, 25, 25, 39, 39};
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(q.Head(), 0u);
  EXPECT_EQ(q.Size(), 26u);
  EXPECT_EQ(q.At(25).e, 26.0f);

  CircularQueue<Sample> first;
  first.PushBack(MakeSample(1));
  EXPECT_EQ(first.Capacity(), 3u);
  EXPECT_EQ(first.Head(), 0u);
  EXPECT_EQ(first.Tail(), 1u);
  EXPECT_EQ(first.Size(), 1u);
}

TEST(CircularQueueTest, GrowthKeepsEveryRecordAtItsAbsoluteIndex) {
  CircularQueue<Sample> q;
  ASSERT_TRUE(q.Reserve(2));
  ASSERT_EQ(q.Capacity(), 4u);
  for (uint32_t n = 1; n <= 3; ++n) q.PushBack(MakeSample(n));
  for (int i = 0; i < 3; ++i) q.PopFront();
  for (uint32_t n = 4; n <= 6; ++n) q.PushBack(MakeSample(n));
  ASSERT_EQ(q.Head(), 3u);
  ASSERT_EQ(q.Tail(), 2u);
  EXPECT_EQ(q.Size(), 3u);  // 4 - 3 + 2, wrapped
  EXPECT_TRUE(q.Reserve(3));  // room already
  EXPECT_EQ(q.Capacity(), 4u);

  q.PushBack(MakeSample(7));
  EXPECT_EQ(q.Capacity(), 7u);
  EXPECT_EQ(q.Head(), 3u);
  EXPECT_EQ(q.Tail(), 0u);
  const Sample* ring = q.Ring();
  const uint32_t slots[] = {3, 4, 5, 6};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ring[slots[i]].value[3], 4 + i);
  EXPECT_EQ(Contents(q), (std::vector<uint32_t>{4, 5, 6, 7}));
}

TEST(CircularQueueTest, RemovingAndSizeOnWrappedAndUnwrappedRings) {
  CircularQueue<Sample> q;
  q.PushBack(MakeSample(1));
  const Sample* ring = q.Ring();
  EXPECT_TRUE(q.PopFront());
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.Head(), q.Tail());
  EXPECT_EQ(q.Ring(), ring);  // the ring is kept

  Tolm::ClearLastError();
  EXPECT_FALSE(q.PopFront());  // nothing to remove: head stays on tail
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(q.Head(), q.Tail());

  // Walk the queue around its ring several times at a constant length of 2.
  uint32_t n = 2;
  q.PushBack(MakeSample(n++));
  for (int step = 0; step < 10; ++step) {
    q.PushBack(MakeSample(n++));
    EXPECT_EQ(q.Size(), 2u);
    EXPECT_EQ(Contents(q), (std::vector<uint32_t>{n - 2, n - 1}));
    q.PopFront();
  }
  EXPECT_EQ(q.Capacity(), 3u);

  q.Release();
  EXPECT_EQ(q.Ring(), nullptr);
  EXPECT_EQ(q.Capacity(), 0u);
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_TRUE(q.PushBack(MakeSample(1)));  // usable after release
}

TEST(CircularQueueTest, RefusedGrowthAndAPushOfAnOwnRecord) {
  MemoryProbe probe;
  CircularQueue<Sample> q;
  for (uint32_t n = 1; n <= 5; ++n) q.PushBack(MakeSample(n));
  ASSERT_EQ(q.Capacity(), 6u);
  const Sample* ring = q.Ring();

  probe.refuse = true;
  Tolm::ClearLastError();
  EXPECT_FALSE(q.PushBack(MakeSample(6)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_EQ(q.Ring(), ring);
  EXPECT_EQ(Contents(q), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(q.Reserve(UINT32_MAX));
  probe.refuse = false;

  // The oldest record pushed again while the ring must grow: copied before it moves.
  ASSERT_TRUE(q.PushBack(q.Front()));
  EXPECT_EQ(Contents(q), (std::vector<uint32_t>{1, 2, 3, 4, 5, 1}));
}

TEST(CircularQueueTest, OwningHandleRingKeepsTheOwningCounts) {
  HandleRecord* record = HandleManager::GetNullRecord();
  const uint32_t before = OwnerCount(record);
  {
    OwningHandleRing ring;
    SharedPtr owner;
    ASSERT_TRUE(ring.Reserve(2));
    ASSERT_EQ(ring.Capacity(), 4u);
    EXPECT_TRUE(ring.Reserve(3) && ring.Capacity() == 4u);  // 3 elements fit in 4 slots

    // Wrap the elements (head > tail), then grow: order and counts survive the move.
    for (int i = 0; i < 3; ++i) ring.PushBack(owner);
    ring.PopFront();
    ring.PopFront();
    ring.PushBack(owner);
    ring.PushBack(owner);
    ASSERT_GT(ring.Head(), ring.Tail());
    EXPECT_EQ(OwnerCount(record), before + 1 + 3);
    ASSERT_TRUE(ring.Reserve(4));
    EXPECT_EQ(ring.Capacity(), 7u);
    EXPECT_EQ(ring.Size(), 3u);
    EXPECT_EQ(OwnerCount(record), before + 1 + 3);
    for (uint32_t i = 0; i < ring.Size(); ++i) EXPECT_EQ(ring.At(i).GetRecord(), record);
  }
  EXPECT_EQ(OwnerCount(record), before);  // the ring released what it held
}

}  // namespace CircularQueueTestFile
