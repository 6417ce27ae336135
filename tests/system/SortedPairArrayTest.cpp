#include "system/containers/SortedPairArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/handles/Handle.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SortedPairArrayTestFile {

template <typename V, bool S>
std::vector<uint32_t> Keys(const SortedPairArray<V, S>& a) {
  std::vector<uint32_t> keys;
  for (const auto& p : a) keys.push_back(p.key);
  return keys;
}

struct Tracked : HandleObject {};

uint32_t Owners(const HandleRecord* r) { return r->ownerWord.load() & kHandleInUseMask; }

TEST(SortedPairArrayTest, FindReportsPresenceIndexAndValue) {
  SortedByteIndex empty;
  uint8_t value = kAbsentPosition;
  uint32_t index = 99;
  EXPECT_FALSE(empty.Find(42, &value, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(value, kAbsentPosition);

  SortedByteIndex a;
  for (uint32_t key : {0x80000000u, 20u, 0x7FFFFFFFu, 10u, 0xFFFFFFFFu}) ASSERT_TRUE(a.Append({key, uint8_t(key & 7)}));
  a.SortByKey();
  EXPECT_EQ(Keys(a), (std::vector<uint32_t>{10, 20, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu}));

  struct Case {
    uint32_t key;
    bool found;
    uint32_t index;
    uint8_t value;
  };
  const Case cases[] = {
      {5, false, 0, kAbsentPosition},           // below every key
      {10, true, 0, 2},                         //
      {15, false, 1, kAbsentPosition},          // between keys: the insertion index
      {0x7FFFFFFF, true, 2, 7},                 //
      {0x80000000u, true, 3, 0},                // unsigned: after 0x7FFFFFFF
      {0xFFFFFFFEu, false, 4, kAbsentPosition}, //
      {0xFFFFFFFFu, true, 4, 7},                //
  };
  for (const Case& c : cases) {
    value = kAbsentPosition;
    EXPECT_EQ(a.Find(c.key, &value, &index), c.found) << std::hex << c.key;
    EXPECT_EQ(index, c.index) << std::hex << c.key;
    EXPECT_EQ(value, c.value) << std::hex << c.key;
  }
  SortedByteIndex small;
  small.Append({10, 1});
  EXPECT_FALSE(small.Find(11, &value, &index));  // above every key
  EXPECT_EQ(index, 1u);
}

TEST(SortedPairArrayTest, InsertOrAssignKeepsTheKeysAscending) {
  SortedWordMap map;
  EXPECT_EQ(map.Capacity(), 0u);
  const uint32_t keys[] = {50, 0x80000000u, 7, 0x7FFFFFFF, 60, 0};
  for (uint32_t k : keys) EXPECT_EQ(map.InsertOrAssign(k, k + 1), PairInsert::Inserted);
  EXPECT_EQ(Keys(map), (std::vector<uint32_t>{0, 7, 50, 60, 0x7FFFFFFF, 0x80000000u}));

  EXPECT_EQ(map.InsertOrAssign(50, 500), PairInsert::Assigned);
  EXPECT_EQ(map.Count(), 6u);
  uint32_t value = 0;
  uint32_t index = 0;
  ASSERT_TRUE(map.Find(50, &value, &index));
  EXPECT_EQ(value, 500u);
  for (uint32_t k : {0u, 7u, 60u}) {
    ASSERT_TRUE(map.Find(k, &value, &index));
    EXPECT_EQ(value, k + 1);
  }
  EXPECT_EQ(map.FindValue(60), 61u);
  map.InsertOrAssign(8, 0);
  EXPECT_EQ(map.FindValue(8), map.FindValue(9));  // a stored 0 reads like a missing key
  EXPECT_TRUE(map.Remove(8));

  // Removal keeps the order (the array is built ordered).
  EXPECT_TRUE(map.Remove(7));
  EXPECT_FALSE(map.Remove(7));
  EXPECT_TRUE(map.Remove(0x7FFFFFFF));
  EXPECT_EQ(Keys(map), (std::vector<uint32_t>{0, 50, 60, 0x80000000u}));

  // The signed form orders 0x80000000 first.
  SignedSortedWordMap signedMap;
  for (uint32_t k : {5u, 0x80000000u, 0xFFFFFFFFu, 1u}) signedMap.InsertOrAssign(k, k);
  EXPECT_EQ(Keys(signedMap), (std::vector<uint32_t>{0x80000000u, 0xFFFFFFFFu, 1, 5}));
  ASSERT_TRUE(signedMap.Find(1, &value, &index));
  EXPECT_EQ(index, 2u);

  // Pointer values (the class registry's form): absent keys read as null.
  int objects[2] = {};
  SortedPairArray<int*> pointers;
  EXPECT_EQ(pointers.InsertOrAssign(0xFFFFFFFFu, &objects[1]), PairInsert::Inserted);
  EXPECT_EQ(pointers.InsertOrAssign(4, &objects[0]), PairInsert::Inserted);
  EXPECT_EQ(pointers.FindValue(0xFFFFFFFFu), &objects[1]);
  EXPECT_EQ(pointers.FindValue(4), &objects[0]);
  EXPECT_EQ(pointers.FindValue(5), nullptr);
}

TEST(SortedPairArrayTest, OrderHoldsUnderChurnAndCopiesKeepIt) {
  SortedWordMap map;
  EXPECT_TRUE(map.GetArray().IsOrdered());
  uint32_t state = 1;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    if (state & 0x100)
      map.Remove(state % 500);
    else
      map.InsertOrAssign(state % 500, uint32_t(i));
  }
  const std::vector<uint32_t> keys = Keys(map);
  ASSERT_FALSE(keys.empty());
  for (size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);

  SortedWordMap copy;
  copy.InsertOrAssign(12345, 1);
  ASSERT_TRUE(copy.Assign(map));
  EXPECT_EQ(Keys(copy), keys);
  EXPECT_TRUE(copy.Remove(keys[0]));  // still erases in order
  EXPECT_EQ(Keys(copy), std::vector<uint32_t>(keys.begin() + 1, keys.end()));

  // The cursor visits every pair in key order; key and value 0 once past the end.
  SortedWordMap empty;
  SortedWordMap::Cursor none(empty);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.key, 0u);
  EXPECT_EQ(none.value, 0u);
  std::vector<uint32_t> visited;
  SortedWordMap::Cursor c(map);
  for (; c.Valid(); c.Next()) {
    EXPECT_EQ(c.value, map.FindValue(c.key));
    visited.push_back(c.key);
  }
  EXPECT_EQ(visited, keys);
  EXPECT_EQ(c.key, 0u);
  EXPECT_EQ(c.value, 0u);
}

TEST(SortedPairArrayTest, AFullArrayRefusesInsteadOfWrapping) {
  SortedWordMap map;
  uint32_t key = 1;
  while (map.Append({key, key})) ++key;  // up to what the 14-bit fields allow
  const uint32_t full = map.Count();
  EXPECT_LE(full, 16383u);
  EXPECT_GT(full, 10000u);
  Tolm::ClearLastError();
  EXPECT_EQ(map.InsertOrAssign(key + 100, 1), PairInsert::Failed);
  EXPECT_EQ(map.Count(), full);
  EXPECT_NE(Tolm::GetLastError(), 0u);
  EXPECT_EQ(map.FindValue(full), full);
  EXPECT_EQ(map.InsertOrAssign(full, 7), PairInsert::Assigned);  // a present key still changes
  EXPECT_EQ(map.FindValue(full), 7u);
}

TEST(SortedPairArrayTest, InsertAtMovesOnlyThePairsFromTheIndexOn) {
  SortedWordMap map;
  ASSERT_NE(map.InsertAt(0, {10, 1}), nullptr);  // capacity 0: grows first
  ASSERT_NE(map.InsertAt(1, {20, 2}), nullptr);  // at the count: an append
  ASSERT_NE(map.InsertAt(0, {5, 0}), nullptr);   // at 0: everything moves up
  EXPECT_EQ(Keys(map), (std::vector<uint32_t>{5, 10, 20}));
  EXPECT_EQ(map[2].value, 2u);
  Tolm::ClearLastError();
  EXPECT_EQ(map.InsertAt(4, {30, 3}), nullptr);  // beyond the count
  EXPECT_EQ(map.Count(), 3u);
}

TEST(SortedPairArrayTest, RebuildIndexesUpTo255Items) {
  SortedByteIndex index;
  const uint32_t names[] = {0xB0B, 0x1, 0xFFFF0000u, 0x42};
  ASSERT_TRUE(RebuildIndex(index, names, 4));
  EXPECT_EQ(index.Capacity(), 4u);  // reserved once, exactly
  for (uint8_t i = 0; i < 4; ++i) {
    uint8_t position = kAbsentPosition;
    uint32_t at = 0;
    ASSERT_TRUE(index.Find(names[i], &position, &at));
    EXPECT_EQ(position, i);
  }

  // 300 items: positions from 255 on cannot be stored, so those items read as absent instead of
  // wrapping onto items 0 to 44.
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 300; ++i) many.push_back(1000 - i);
  Tolm::ClearLastError();
  EXPECT_FALSE(RebuildIndex(index, many.data(), 300));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(index.Count(), 255u);
  uint8_t position = kAbsentPosition;
  uint32_t at = 0;
  EXPECT_TRUE(index.Find(many[254], &position, &at));
  EXPECT_EQ(position, 254);
  position = kAbsentPosition;
  EXPECT_FALSE(index.Find(many[255], &position, &at));
  EXPECT_FALSE(index.Find(many[256], &position, &at));
  EXPECT_EQ(position, kAbsentPosition);
}

TEST(SortedPairArrayTest, HandleRegistryOwnsOneReferencePerPair) {
  HandleManager& manager = HandleManager::Instance();
  Tracked* first = Tolm::New<Tracked>(nullptr);
  Tracked* second = Tolm::New<Tracked>(nullptr);
  SharedPtr a;
  SharedPtr b;
  a.FromObject(first);
  b.FromObject(second);
  HandleRecord* ra = a.GetRecord();
  HandleRecord* rb = b.GetRecord();
  {
    SortedPairArray<SharedPtr> registry;
    EXPECT_EQ(registry.InsertOrAssign(7, a), PairInsert::Inserted);
    EXPECT_EQ(Owners(ra), 2u);  // the caller's and the registry's
    EXPECT_EQ(registry.InsertOrAssign(3, a), PairInsert::Inserted);
    EXPECT_EQ(Owners(ra), 3u);
    EXPECT_EQ(registry.InsertOrAssign(7, b), PairInsert::Assigned);
    EXPECT_EQ(Owners(ra), 2u);  // the replaced reference went
    EXPECT_EQ(Owners(rb), 2u);
    EXPECT_EQ(Keys(registry), (std::vector<uint32_t>{3, 7}));
    EXPECT_TRUE(registry.Remove(3));
    EXPECT_EQ(Owners(ra), 1u);
    registry.Reset();  // clearing releases every pair's handle
    EXPECT_EQ(Owners(rb), 1u);
    registry.InsertOrAssign(1, b);
  }
  EXPECT_EQ(Owners(rb), 1u);
  a.Reset();
  b.Reset();
  manager.ProcessDestructionQueue();
}

}  // namespace SortedPairArrayTestFile
