#include "system/containers/HeapArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HeapArrayTestFile {

template <typename T>
std::vector<T> Values(const HeapArray<T>& a) {
  return std::vector<T>(a.Begin(), a.End());
}

struct Vec4 {
  float x, y, z, w;
};

TEST(HeapArrayTest, PushBackGrowsByHalfOfTheCapacity) {
  MemoryProbe probe;
  {
    HeapArray<uint32_t> a;
    EXPECT_EQ(a.Data(), nullptr);
    const uint32_t capacities[] = {1, 2, 3, 4, 6, 6, 9, 9, 9, 13, 13, 13, 13, 19};
    uint32_t value = 1;
    for (uint32_t expected : capacities) {
      uint32_t* stored = a.PushBack(value);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(*stored, value);
      EXPECT_EQ(stored, a.Back());
      EXPECT_EQ(a.Capacity(), expected) << "after pushing " << value;
      ++value;
    }
    EXPECT_EQ(probe.allocs, 8);
    EXPECT_EQ(probe.frees, 7);
    for (uint32_t i = 0; i < a.Count(); ++i) EXPECT_EQ(a[i], i + 1);
    EXPECT_EQ(a.NextCapacity(20), 28u);
    EXPECT_EQ(a.NextCapacity(40), 40u);
  }
  EXPECT_EQ(probe.frees, probe.allocs);
}

TEST(HeapArrayTest, ReserveGapOpensTheGapInPlaceOrInNewStorage) {
  struct Case {
    uint32_t capacity;  // reserved first
    std::vector<uint32_t> values;
    uint32_t newCount, position;
    bool moves;  // new storage expected
    uint32_t capacityAfter;
    std::vector<int64_t> expected;  // -1: a gap slot, not checked
  };
  const Case cases[] = {
      {6, {10, 20, 30}, 5, 1, false, 6, {10, -1, -1, 20, 30}},
      {3, {10, 20, 30}, 3, 3, false, 3, {10, 20, 30}},          // nothing to do
      {6, {10, 20, 30}, 6, 3, false, 6, {10, 20, 30}},          // room: nothing moves
      {5, {10, 20, 30}, 5, 0, false, 5, {-1, -1, 10, 20, 30}},  // everything up by two
      {3, {10, 20, 30}, 5, 1, true, 5, {10, -1, -1, 20, 30}},   // grows to newCount
      {4, {1, 2, 3, 4}, 5, 2, true, 6, {1, 2, -1, 3, 4}},       // grows by half
      {0, {}, 3, 0, true, 3, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    HeapArray<uint32_t> a;
    ASSERT_TRUE(a.Reserve(c.capacity));
    for (uint32_t v : c.values) a.PushBack(v);
    const uint32_t* before = a.Data();
    ASSERT_TRUE(a.ReserveGap(c.newCount, c.position));
    EXPECT_EQ(a.Count(), c.values.size());  // the caller sets the count
    EXPECT_EQ(a.Data() != before, c.moves);
    EXPECT_EQ(a.Capacity(), c.capacityAfter);
    for (size_t i = 0; i < c.expected.size(); ++i)
      if (c.expected[i] >= 0) {
        EXPECT_EQ(a.Data()[i], uint32_t(c.expected[i])) << c.newCount << "/" << c.position << " @" << i;
      }
  }
}

TEST(HeapArrayTest, RecordVectorInsertsThroughTheGap) {
  RecordVector12 v;
  for (uint32_t i = 0; i < 4; ++i) v.PushBack(Record12{{i, i * 10, i * 100}});
  ASSERT_EQ(v.Capacity(), 4u);
  v.PushBack(Record12{{4, 40, 400}});
  EXPECT_EQ(v.Capacity(), 6u);

  // Two records in at the front, in the same buffer.
  const Record12* data = v.Data();
  ASSERT_TRUE(v.ReserveGap(v.Count() + 1, 0));
  EXPECT_EQ(v.Data(), data);
  v[0] = Record12{{7, 7, 7}};
  ASSERT_TRUE(v.SetCount(6));
  const uint32_t firstWords[] = {7, 0, 1, 2, 3, 4};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].words[0], firstWords[i]);
    if (i > 0) {
      EXPECT_EQ(v[i].words[2], firstWords[i] * 100);
    }
  }
  EXPECT_FALSE(v.SetCount(7));  // beyond the capacity
  EXPECT_TRUE(v.PopBack());
  EXPECT_EQ(v.Back()->words[0], 3u);
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(v.Capacity(), 6u);
  v.Release();
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.Capacity(), 0u);
}

TEST(HeapArrayTest, SixteenByteElementsAndPushingAnOwnElement) {
  HeapArray<Vec4> a;
  a.PushBack(Vec4{1, 2, 3, 4});
  for (int i = 0; i < 5; ++i) {
    // The pushed value is an element of the array, whose storage the growth replaces.
    ASSERT_NE(a.PushBack(a[0]), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % alignof(Vec4), 0u);
  }
  for (const Vec4& v : a) EXPECT_EQ(v.w, 4.0f);
}

TEST(HeapArrayTest, RefusedGrowthKeepsTheOldStorageAndContents) {
  MemoryProbe probe;
  HeapArray<uint32_t> a;
  for (uint32_t v : {1u, 2u, 3u, 4u}) a.PushBack(v);
  const uint32_t* data = a.Data();
  probe.refuse = true;

  Tolm::ClearLastError();
  EXPECT_EQ(a.PushBack(5), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_FALSE(a.ReserveGap(6, 0));
  EXPECT_FALSE(a.Reserve(100));
  EXPECT_EQ(a.Data(), data);
  EXPECT_EQ(a.Capacity(), 4u);
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 4}));

  // In place still works: room is there.
  EXPECT_TRUE(a.ReserveGap(4, 4));
  probe.refuse = false;
  EXPECT_NE(a.PushBack(5), nullptr);
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(HeapArrayTest, RefusesArgumentsOutsideTheArray) {
  HeapArray<uint32_t> a;
  struct Bad {
    uint32_t newCount, position, error;
  };
  for (uint32_t v : {1u, 2u, 3u}) a.PushBack(v);
  const Bad bad[] = {{2, 2, Tolm::BadParameter}, {5, 4, Tolm::BadParameter}, {3, 4, Tolm::BadParameter}};
  for (const Bad& b : bad) {
    Tolm::ClearLastError();
    EXPECT_FALSE(a.ReserveGap(b.newCount, b.position));
    EXPECT_EQ(Tolm::GetLastError(), b.error);
  }
  EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3}));

  HeapArray<uint32_t> empty;
  Tolm::ClearLastError();
  EXPECT_FALSE(empty.PopBack());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(empty.Count(), 0u);
}

}  // namespace HeapArrayTestFile
