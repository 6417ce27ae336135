#include "engine/reflection/IdHashMap.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/tolm/memory/heaps/DLHeap283.h"

TEST(IdHashMapTest, OperationsAbsentValueAndTheContainerHeapSlot) {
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
