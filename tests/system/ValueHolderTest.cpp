#include "system/ValueHolder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/containers/SparseHash.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ValueHolderTestFile {

ptrdiff_t ValueOffset(const ValueHolder* holder) {
  return static_cast<const char*>(holder->Data()) - reinterpret_cast<const char*>(holder);
}

zovMatrix44 Sample() {
  zovMatrix44 m;
  m.Set16(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  return m;
}

TEST(ValueHolderTest, LayoutsAndTypeCodes) {
  ValueCell cells[8];
  struct Case {
    ValueHolder* holder;
    uint32_t code;
    ptrdiff_t offset;  // 16-byte values at the first 16-byte boundary after the base fields
  } cases[] = {
      {ValueHolders::Create(cells[0], 2.5f), 9, 12},
      {ValueHolders::Create(cells[1], zovVector2{1, 2}), 13, 12},
      {ValueHolders::Create(cells[2], zovVector4{1, 2, 3, 4}), 14, 16},
      {ValueHolders::Create(cells[3], Sample()), 16, 16},
      {ValueHolders::Create(cells[4], zovQuaternion{0, 0, 0, 1}), 17, 16},
      {ValueHolders::Create(cells[5], uint32_t{0xDEADBEEF}), 18, 12},
      {ValueHolders::Create(cells[6], int32_t{-5}), 18, 12},
      {ValueHolders::Create(cells[7], ValueStringId{77}), 18, 12},
  };
  for (int i = 0; i < 8; ++i) {
    const Case& c = cases[i];
    ASSERT_NE(c.holder, nullptr);
    EXPECT_EQ(cells[i].holder, c.holder);  // stored into the cell
    EXPECT_EQ(c.holder->typeCode, c.code);
    EXPECT_EQ(ValueOffset(c.holder), c.offset) << c.code;
    EXPECT_EQ(c.holder->Data(), c.holder->MutableData());
    if (c.offset == 16) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.holder->Data()) % 16, 0u);
    }
  }
  EXPECT_EQ(*ValueHolders::Get<float>(cells[0]), 2.5f);
  EXPECT_EQ(ValueHolders::Get<zovVector2>(cells[1])->y, 2.0f);
  EXPECT_TRUE(zovVector4::Equals(*ValueHolders::Get<zovVector4>(cells[2]), {1, 2, 3, 4}));
  zovMatrix44 m = Sample();
  EXPECT_EQ(std::memcmp(ValueHolders::Get<zovMatrix44>(cells[3]), &m, sizeof m), 0);
  EXPECT_EQ(*ValueHolders::Get<uint32_t>(cells[5]), 0xDEADBEEFu);
  EXPECT_EQ(*ValueHolders::Get<int32_t>(cells[6]), -5);
  EXPECT_EQ(ValueHolders::Get<ValueStringId>(cells[7])->id, 77u);
  for (ValueCell& cell : cells) ValueHolder::Destroy(cell.holder);
}

TEST(ValueHolderTest, SettersAndGettersCheckTheType) {
  ValueCell cell;
  ASSERT_NE(ValueHolders::Create(cell, 1.0f), nullptr);
  ValueHolder& holder = *cell.holder;
  EXPECT_TRUE(ValueHolders::Set(holder, 4.0f));
  EXPECT_EQ(*ValueHolders::Get<float>(holder), 4.0f);
  // A matrix is far larger than a float's slot: refused, nothing written.
  EXPECT_FALSE(ValueHolders::Set(holder, Sample()));
  EXPECT_FALSE(ValueHolders::Set(holder, zovVector4{1, 1, 1, 1}));
  EXPECT_EQ(*ValueHolders::Get<float>(holder), 4.0f);
  EXPECT_EQ(ValueHolders::Get<zovMatrix44>(holder), nullptr);

  ValueCell word;
  ASSERT_NE(ValueHolders::Create(word, uint32_t{1}), nullptr);
  EXPECT_TRUE(ValueHolders::Set(*word.holder, int32_t{-1}));  // every 32-bit type shares code 18
  EXPECT_EQ(*ValueHolders::Get<uint32_t>(word), 0xFFFFFFFFu);
  EXPECT_FALSE(ValueHolders::Set(*word.holder, 1.0f));

  ValueCell empty;
  EXPECT_EQ(ValueHolders::Get<float>(empty), nullptr);
  ValueHolder::Destroy(cell.holder);
  ValueHolder::Destroy(word.holder);
}

TEST(ValueHolderTest, InsertUniqueKey25) {
  ValueMap map;
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  ASSERT_TRUE(InsertUniqueKey25(map, Sample()));
  ASSERT_EQ(map.count(25), 1u);
  ValueCell* cell = map.find(25)->second;
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->holder, nullptr);
  EXPECT_EQ(cell->holder->typeCode, 16u);
  EXPECT_EQ(ValueHolders::Get<zovMatrix44>(*cell)->row[3].w, 16.0f);

  // Present already: false, and nothing is allocated.
  const uint32_t live = heap->GetLiveCount();
  EXPECT_FALSE(InsertUniqueKey25(map, zovMatrix44::Identity()));
  EXPECT_EQ(heap->GetLiveCount(), live);
  EXPECT_EQ(map.find(25)->second, cell);
  EXPECT_EQ(ValueHolders::Get<zovMatrix44>(*cell)->row[3].w, 16.0f);

  for (auto& entry : map) ValueCell::Destroy(entry.second);
  map.clear();
  EXPECT_LT(heap->GetLiveCount(), live);
}

}  // namespace ValueHolderTestFile
