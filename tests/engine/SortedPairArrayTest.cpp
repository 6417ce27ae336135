#include "engine/object/SortedPairArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/object/IdHashMap.h"
#include "runtime/tolm/DLHeap283.h"
#include "runtime/tolm/Settings.h"

namespace {

std::vector<uint32_t> Keys(const SortedPairArray<uint32_t>& a) {
  std::vector<uint32_t> keys;
  for (const auto& p : a) keys.push_back(p.key);
  return keys;
}

TEST(SortedPairArrayTest, FindReportsTheLowerBound) {
  SortedPairArray<uint32_t> a;
  uint32_t value = 99, index = 99;
  EXPECT_FALSE(a.Find(5, &value, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(value, 99u);
  EXPECT_TRUE(a.GetArray().IsOrdered());

  EXPECT_TRUE(a.InsertOrAssign(5, 50));
  EXPECT_TRUE(a.InsertOrAssign(1, 10));
  EXPECT_TRUE(a.InsertOrAssign(3, 30));
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{1, 3, 5}));
  struct Case {
    uint32_t key;
    bool found;
    uint32_t index;
  };
  for (const Case& c : {Case{0, false, 0}, Case{1, true, 0}, Case{2, false, 1}, Case{5, true, 2}, Case{9, false, 3}}) {
    EXPECT_EQ(a.Find(c.key, &value, &index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
    if (c.found) {
      EXPECT_EQ(value, c.key * 10);
    }
  }
  EXPECT_FALSE(a.InsertOrAssign(3, 33));  // replaced, not inserted
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.FindValue(3), 33u);
  a.InsertOrAssign(7, 0);
  EXPECT_EQ(a.FindValue(7), a.FindValue(8));  // a stored 0 reads like a missing key

  EXPECT_TRUE(a.Erase(1));
  EXPECT_FALSE(a.Erase(1));
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{3, 5, 7}));
}

TEST(SortedPairArrayTest, KeysCompareUnsignedAndOrderHoldsUnderChurn) {
  SortedPairArray<uint32_t> a;
  a.InsertOrAssign(0x80000000u, 1);
  a.InsertOrAssign(0x7FFFFFFFu, 2);
  a.InsertOrAssign(0xFFFFFFFFu, 3);
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}));

  SortedPairArray<uint32_t> b;
  uint32_t state = 1;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    if (state & 0x100) b.Erase(state % 500); else b.InsertOrAssign(state % 500, i);
  }
  const auto keys = Keys(b);
  for (size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);

  SortedPairArray<uint32_t> copy;
  copy.InsertOrAssign(12345, 1);
  ASSERT_TRUE(copy.Assign(b));
  EXPECT_EQ(Keys(copy), keys);

  // Cursor: key and value 0 on an empty array.
  SortedPairArray<uint32_t> empty;
  SortedPairArray<uint32_t>::Cursor none(empty);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.key, 0u);
  uint32_t visited = 0;
  for (SortedPairArray<uint32_t>::Cursor c(b); c.Valid(); c.Next()) ++visited;
  EXPECT_EQ(visited, b.Count());
}

TEST(SortedPairArrayTest, AFullArrayRefusesInsteadOfWrapping) {
  SortedPairArray<uint32_t> a;
  uint32_t key = 1;
  while (a.PushBack({key, key})) ++key;  // up to what the 14-bit fields allow
  const uint32_t full = a.Count();
  EXPECT_LE(full, 16383u);
  EXPECT_GT(full, 10000u);
  Tolm::ClearLastError();
  EXPECT_FALSE(a.InsertOrAssign(key + 100, 1));
  EXPECT_EQ(a.Count(), full);
  EXPECT_NE(Tolm::GetLastError(), 0u);
  EXPECT_EQ(a.FindValue(full), full);
}

TEST(SortedPairArrayTest, IdHashMapOperationsAndTheContainerHeapSlot) {
  auto heap = std::make_unique<Tolm::DLHeap283>();
  IdHashMap<uint32_t> map;
  EXPECT_EQ(map.Find(4), 0u);
  uint32_t* slot = map.Insert(heap.get(), 4, 40);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, 40u);
  EXPECT_EQ(ContainerHeap::Get(), nullptr);  // cleared after every call
  map.Insert(heap.get(), 4, 44);
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.Find(4), 44u);
  uint32_t out = 7;
  EXPECT_FALSE(map.TryGet(5, &out));
  EXPECT_EQ(out, 7u);
  EXPECT_TRUE(map.TryGet(4, &out));
  EXPECT_EQ(out, 44u);
  EXPECT_EQ(map.Insert(heap.get(), 0, 1), nullptr);  // key 0 is the deleted key: refused
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_TRUE(map.Erase(heap.get(), 4));
  EXPECT_FALSE(map.Erase(heap.get(), 4));
  EXPECT_EQ(ContainerHeap::Get(), nullptr);
  EXPECT_FALSE(map.Contains(4));

  IdHashMap<uint32_t> invalid(0xFFFFFFFFu);
  EXPECT_EQ(invalid.Find(3), 0xFFFFFFFFu);

  IdHashSet set;
  EXPECT_TRUE(set.Insert(heap.get(), 9).inserted);
  EXPECT_FALSE(set.Insert(heap.get(), 9).inserted);
  EXPECT_TRUE(set.Contains(9));
  EXPECT_TRUE(set.Erase(heap.get(), 9));
  EXPECT_EQ(ContainerHeap::Get(), nullptr);
}

}  // namespace
