#include "system/containers/RingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RingBufferTestFile {

std::vector<uint32_t> Peek(const RingBuffer<>& q) {
  std::vector<uint32_t> out;
  uint32_t v = 0;
  for (int32_t i = 0; q.TryPeek(i, &v); ++i) out.push_back(v);
  return out;
}

// Capacity 4 after pushing 1-4, popping twice and pushing 5 and 6: holds 3, 4, 5, 6 wrapped.
void MakeWrapped(RingBuffer<>& q) {
  ASSERT_TRUE(q.Allocate(4));
  for (uint32_t v : {1u, 2u, 3u, 4u}) ASSERT_TRUE(q.TryPush(v));
  uint32_t out = 0;
  EXPECT_FALSE(q.TryPush(9));  // full
  ASSERT_TRUE(q.TryPop(&out));
  EXPECT_EQ(out, 1u);
  ASSERT_TRUE(q.TryPop(&out));
  EXPECT_EQ(out, 2u);
  ASSERT_TRUE(q.TryPush(5));
  ASSERT_TRUE(q.TryPush(6));
}

TEST(RingBufferTest, WrappedQueueReadsInOrder) {
  RingBuffer<> q;
  MakeWrapped(q);
  EXPECT_EQ(q.ReadIndex(), 2);
  EXPECT_EQ(q.WriteIndex(), 2);
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{3, 4, 5, 6}));

  uint32_t v = 0;
  EXPECT_TRUE(q.TryPeek(3, &v));
  EXPECT_EQ(v, 6u);
  EXPECT_FALSE(q.TryPeek(4, &v));
  EXPECT_FALSE(q.TryPeek(-1, &v));
  EXPECT_TRUE(q.TrySet(2, 50));
  EXPECT_FALSE(q.TrySet(4, 0));
  EXPECT_FALSE(q.TrySet(-1, 0));
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{3, 4, 50, 6}));

  int32_t first = -1, second = -1;
  EXPECT_EQ(q.ReadableSpans(10, &first, &second), 4);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(q.ReadableSpans(1, &first, &second), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(q.Count(), 4);

  uint32_t out[8] = {};
  EXPECT_EQ(q.PopMany(out, 10), 4);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{3, 4, 50, 6}));
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.ReadIndex(), 2);
  EXPECT_FALSE(q.TryPop(&v));
}

TEST(RingBufferTest, PopManyTakesNothingForNoRequestANegativeCountOrAnEmptyQueue) {
  RingBuffer<> q(4);
  uint32_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(q.PopMany(out, 3), 0);  // empty
  q.TryPush(1);
  q.TryPush(2);
  struct Case {
    int32_t n;
    Tolm::Result error;  // a negative count is refused, 0 is simply nothing to do
  };
  for (const Case& c : {Case{0, Tolm::Ok}, Case{-5, Tolm::BadParameter}, Case{INT32_MIN, Tolm::BadParameter}}) {
    Tolm::ClearLastError();
    EXPECT_EQ(q.PopMany(out, c.n), 0) << c.n;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.n;
    EXPECT_EQ(q.Count(), 2);
    int32_t first = 9, second = 9;
    Tolm::ClearLastError();
    EXPECT_EQ(q.ReadableSpans(c.n, &first, &second), 0) << c.n;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.n;
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
  }
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(q.PopMany(out, 1), 1);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{2}));
}

TEST(RingBufferTest, SetCapacityKeepsTheOldestValuesThatFit) {
  MemoryProbe probe;
  struct Case {
    int32_t capacity;
    bool keep;
    std::vector<uint32_t> expected;
    int32_t writeIndex;
    bool pushFits;
  };
  const Case cases[] = {
      {2, true, {3, 4}, 0, false},           // the newest are dropped
      {6, true, {3, 4, 5, 6}, 4, true},      // unwrapped from slot 0
      {4, true, {3, 4, 5, 6}, 2, false},     // same capacity: nothing changes
      {4, false, {}, 0, true},               // same capacity, dropped: block kept
      {8, false, {}, 0, true},               //
      {0, true, {}, 0, false},               // no block at all
  };
  for (const Case& c : cases) {
    RingBuffer<> q;
    MakeWrapped(q);
    const int allocs = probe.allocs;
    ASSERT_TRUE(q.SetCapacity(c.capacity, c.keep)) << c.capacity;
    EXPECT_EQ(q.Capacity(), c.capacity);
    EXPECT_EQ(Peek(q), c.expected) << c.capacity << " " << c.keep;
    EXPECT_EQ(q.WriteIndex(), c.writeIndex) << c.capacity << " " << c.keep;
    EXPECT_EQ(probe.allocs - allocs, c.capacity == 4 || c.capacity == 0 ? 0 : 1);
    EXPECT_EQ(q.TryPush(77), c.pushFits) << c.capacity << " " << c.keep;
  }
  EXPECT_EQ(probe.frees, probe.allocs);

  // An empty queue frees its block and takes a fresh one.
  RingBuffer<> empty(4);
  const int frees = probe.frees;
  ASSERT_TRUE(empty.SetCapacity(16));
  EXPECT_EQ(probe.frees, frees + 1);
  EXPECT_EQ(empty.Capacity(), 16);
}

TEST(RingBufferTest, RefusedBlocksAndBadCapacities) {
  MemoryProbe probe;
  RingBuffer<> q;
  MakeWrapped(q);

  probe.refuse = true;
  Tolm::ClearLastError();
  EXPECT_FALSE(q.SetCapacity(16384 + 4));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_EQ(q.Capacity(), 4);  // the values survive
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{3, 4, 5, 6}));

  RingBuffer<> refused;
  EXPECT_FALSE(refused.Allocate(1024));
  EXPECT_EQ(refused.Capacity(), 0);
  EXPECT_FALSE(refused.TryPush(1));  // every push fails
  probe.refuse = false;

  Tolm::ClearLastError();
  EXPECT_FALSE(q.Allocate(-1));
  EXPECT_FALSE(q.SetCapacity(-1));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{3, 4, 5, 6}));

  // The handle manager's rule: a failed push grows by 16384 with the values kept, then retries.
  ASSERT_TRUE(q.SetCapacity(q.Capacity() + 16384));
  EXPECT_TRUE(q.TryPush(7));
  EXPECT_EQ(Peek(q), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
}

TEST(RingBufferTest, HoldsPointerSizedValues) {
  int objects[3] = {};
  RingBuffer<int*> q(2);
  EXPECT_TRUE(q.TryPush(&objects[0]));
  EXPECT_TRUE(q.TryPush(&objects[1]));
  EXPECT_FALSE(q.TryPush(&objects[2]));
  int* out = nullptr;
  EXPECT_TRUE(q.TryPop(&out));
  EXPECT_EQ(out, &objects[0]);
  EXPECT_TRUE(q.TryPush(&objects[2]));
  EXPECT_TRUE(q.TryPop(&out));
  EXPECT_EQ(out, &objects[1]);
  EXPECT_TRUE(q.TryPop(&out));
  EXPECT_EQ(out, &objects[2]);
}

}  // namespace RingBufferTestFile
