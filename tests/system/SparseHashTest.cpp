#include "system/containers/SparseHash.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/AllocatorSelector.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SparseHashTestFile {

TEST(SparseHashIdHashTest, KnownValuesAndRange) {
  struct Case {
    uint32_t key;
    uint32_t hash;
  };
  const Case cases[] = {
      {0, 1624386513u},       {1, 1624369706u},  {2, 1624352899u},
      {0xDEADBEEFu, 0},       {0xFFFFFFFFu, 523080327u},
      {0x21524110u, 2147466840u},  // mixed value -1: negative quotient and remainder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SparseIdHash(c.key), c.hash) << std::hex << c.key;
    EXPECT_EQ(IdHash()(c.key), c.hash);
  }
  // Every mixed value with the top bit set goes through the negative branch; none may come out
  // at or above 2^31 - 1.
  for (uint64_t key = 0; key <= 0xFFFFFFFFu; key += 0x10001) {
    EXPECT_LT(SparseIdHash(static_cast<uint32_t>(key)), 0x7FFFFFFFu);
  }
  static_assert(SparseIdHash(0xDEADBEEFu) == 0);
  EXPECT_TRUE(IdEqual()(7, 7));
  EXPECT_FALSE(IdEqual()(7, 8));
}

TEST(SparseHashIdHashTest, BucketsOfA32BucketTable) {
  EXPECT_EQ(SparseIdHash(0) & 31, 17u);
  EXPECT_EQ(SparseIdHash(1) & 31, 10u);
  EXPECT_EQ(SparseIdHash(2) & 31, 3u);
  SparseIdMap<uint32_t> map;
  EXPECT_EQ(map.bucket_count(), 32u);
}

// Routes the tables' blocks to a heap of the test's own, so its live count shows them alone.
class SparseHashStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap = std::make_unique<Tolm::DLHeap283>();
    ASSERT_TRUE(heap->IsRegistered());
    s_heap = heap.get();
    previous = SetAllocatorSelector([](size_t, int32_t, Tolm::Allocator*) -> Tolm::Allocator* { return s_heap; });
  }
  void TearDown() override {
    SetAllocatorSelector(previous);
    s_heap = nullptr;
  }
  uint32_t Live() const { return heap->GetLiveCount(); }

  static inline Tolm::Allocator* s_heap = nullptr;
  std::unique_ptr<Tolm::DLHeap283> heap;
  AllocatorSelector previous = nullptr;
};

TEST_F(SparseHashStorageTest, GroupBlocksComeFromTheMemoryInterfaceAndAllGoBack) {
  {
    SparseIdMap<uint32_t> map;
    EXPECT_EQ(Live(), 0u);  // an empty table owns no entry block
    for (uint32_t key = 1; key <= 500; ++key) ASSERT_TRUE(map.insert({key, key * 3}).second);
    EXPECT_EQ(map.size(), 500u);
    EXPECT_GT(Live(), 0u);
    for (uint32_t key = 1; key <= 500; ++key) ASSERT_EQ(map.find(key)->second, key * 3);
    for (uint32_t key = 1; key <= 500; ++key) ASSERT_EQ(map.erase(key), 1u);
    EXPECT_EQ(map.size(), 0u);
    for (uint32_t key = 1; key <= 100; ++key) map.insert({key, key});
    const size_t buckets = map.bucket_count();
    map.clear();
    EXPECT_EQ(Live(), 0u);  // clearing frees every group's block and keeps the buckets
    EXPECT_EQ(map.bucket_count(), buckets);
    EXPECT_EQ(map.find(5), map.end());
    for (uint32_t key = 1; key <= 100; ++key) map.insert({key, key});
    for (uint32_t key = 1; key <= 100; ++key) map.erase(key);
  }
  EXPECT_EQ(Live(), 0u);  // erased entries' blocks go back with the table
  {
    SparseIdSet set;
    for (uint32_t key = 1; key <= 300; ++key) set.insert(key * 7919u);
    EXPECT_GT(Live(), 0u);
  }
  EXPECT_EQ(Live(), 0u);
}

// Group level: a group's block holds exactly its stored entries.
TEST_F(SparseHashStorageTest, GroupBlockFollowsItsEntries) {
  google::sparsetable<uint32_t, 48, SparseStorage<uint32_t>> table(96);
  table.set(3, 30);
  EXPECT_EQ(Live(), 1u);  // first entry of an empty group: a one-entry block
  table.set(5, 50);
  table.set(50, 500);  // second group
  EXPECT_EQ(Live(), 2u);
  EXPECT_EQ(table.get(5), 50u);
  table.erase(3);
  EXPECT_EQ(table.get(5), 50u);
  table.erase(5);
  EXPECT_EQ(Live(), 1u);  // the group's last entry took its block with it
  EXPECT_EQ(table.num_nonempty(), 1u);
  table.set(4, 40);
  EXPECT_EQ(Live(), 2u);
  google::sparsetable<uint32_t, 48, SparseStorage<uint32_t>> copy(table);
  EXPECT_EQ(Live(), 4u);  // a block per non-empty group; none for the empty one
  copy = google::sparsetable<uint32_t, 48, SparseStorage<uint32_t>>(96);
  EXPECT_EQ(Live(), 2u);
  table.clear();
  EXPECT_EQ(Live(), 0u);
}

TEST_F(SparseHashStorageTest, CopyAndSwapKeepTheirOwnBlocks) {
  SparseIdMap<uint32_t> a;
  SparseIdMap<uint32_t> empty;
  for (uint32_t key = 1; key <= 64; ++key) a.insert({key, key + 1});
  const uint32_t liveA = Live();
  {
    SparseIdMap<uint32_t> emptyCopy(empty);
    EXPECT_EQ(Live(), liveA);  // copying an empty table takes no block
    SparseIdMap<uint32_t> copy(a);
    EXPECT_EQ(Live(), 2 * liveA);
    EXPECT_EQ(copy.find(64)->second, 65u);
    copy.swap(emptyCopy);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(emptyCopy.size(), 64u);
  }
  EXPECT_EQ(Live(), liveA);
}

// Records every call of the reallocation hook and forwards it to the runtime, or refuses it.
struct ReallocCall {
  Tolm::Allocator* allocator;
  bool hadBlock;
  size_t size;
  std::string file;
  uint16_t line;
};
std::vector<ReallocCall> g_reallocs;
bool g_refuse = false;
void* RecordingRealloc(Tolm::Allocator* allocator, void* block, size_t size, const char* file, uint16_t line) {
  g_reallocs.push_back({allocator, block != nullptr, size, file ? file : "", line});
  return g_refuse ? nullptr : Tolm::MemRealloc(block, size, allocator);
}

class SparseHashReallocTest : public SparseHashStorageTest {
 protected:
  void SetUp() override {
    SparseHashStorageTest::SetUp();
    g_reallocs.clear();
    g_refuse = false;
    previousRealloc = SparseStorageHooks::SetReallocator(&RecordingRealloc);
  }
  void TearDown() override {
    SparseStorageHooks::SetReallocator(previousRealloc);
    SparseHashStorageTest::TearDown();
  }
  std::vector<size_t> Sizes() const {
    std::vector<size_t> sizes;
    for (const ReallocCall& call : g_reallocs) sizes.push_back(call.size);
    return sizes;
  }
  SparseStorageHooks::Reallocator previousRealloc = nullptr;
};

// The id set's group storage as the library drives it (erasing from a table only marks entries).
using WordTable = google::sparsetable<SparseKey, 48, google::libc_allocator_with_realloc<SparseKey>>;

// A value with a default of its own is not a plain word to the library.
struct InvalidByDefault {
  uint32_t value = 0xFFFFFFFFu;
};

TEST_F(SparseHashReallocTest, PlainWordTablesResizeTheirBlockByOneEntryThroughTheHook) {
  {
    WordTable table(96);
    for (uint32_t bucket : {3u, 5u, 7u}) table.set(bucket, bucket * 10);
    table.erase(5);
    table.erase(3);
    EXPECT_EQ(Sizes(), (std::vector<size_t>{4, 8, 12, 8, 4}));
    EXPECT_FALSE(g_reallocs[0].hadBlock);  // the group's first entry
    EXPECT_TRUE(g_reallocs[1].hadBlock);
    for (const ReallocCall& call : g_reallocs) {
      EXPECT_EQ(call.allocator, s_heap);  // the selector's choice for the new size
      EXPECT_EQ(call.file, "system/containers/sparsehash");
      EXPECT_EQ(call.line, 54);
    }
    EXPECT_EQ(uint32_t(table.get(7)), 70u);
    EXPECT_EQ(Live(), 1u);
    table.erase(7);  // the last entry frees the block instead
    EXPECT_EQ(g_reallocs.size(), 5u);
    EXPECT_EQ(Live(), 0u);
  }
  g_reallocs.clear();
  {
    SparseIdSet set;  // 32 buckets: one group
    for (uint32_t key : {1u, 2u, 3u}) ASSERT_TRUE(set.insert(key).second);
    SparseIdMap<uint32_t> words;
    words.insert({1, 10});
    words.insert({2, 20});
    EXPECT_EQ(Sizes(), (std::vector<size_t>{4, 8, 12, 8, 16}));
    EXPECT_EQ(words.find(2)->second, 20u);
  }
  g_reallocs.clear();
  {
    SparseIdMap<InvalidByDefault> records;  // new block, copy, free: the hook is never asked
    for (uint32_t key = 1; key <= 20; ++key) records.FindOrInsert(key)->value = key;
    for (uint32_t key = 1; key <= 20; key += 2) records.erase(key);
    EXPECT_TRUE(g_reallocs.empty());
    EXPECT_EQ(records.find(4)->second.value, 4u);
    EXPECT_EQ(records.find(3), records.end());
  }
  EXPECT_EQ(Live(), 0u);
}

TEST_F(SparseHashReallocTest, RefusedResizesLoseNoEntry) {
  // A group's first entry needs a block: refused, the insert throws and the table is as it was.
  WordTable grown(96);
  grown.set(1, 10);
  g_refuse = true;
  EXPECT_THROW(grown.set(60, 600), std::bad_alloc);
  g_refuse = false;
  EXPECT_EQ(grown.num_nonempty(), 1u);
  EXPECT_FALSE(grown.test(60));
  EXPECT_EQ(uint32_t(grown.get(1)), 10u);
  grown.set(60, 600);
  EXPECT_EQ(uint32_t(grown.get(60)), 600u);
  grown.clear();
  EXPECT_EQ(Live(), 0u);

  // A shrink that cannot be had keeps the larger block, which still holds every entry.
  WordTable table(96);
  for (uint32_t bucket : {1u, 2u, 3u, 4u}) table.set(bucket, bucket);
  g_refuse = true;
  table.erase(2);
  table.erase(4);
  g_refuse = false;
  EXPECT_EQ(table.num_nonempty(), 2u);
  EXPECT_EQ(uint32_t(table.get(1)), 1u);
  EXPECT_EQ(uint32_t(table.get(3)), 3u);
  EXPECT_FALSE(table.test(2));
  table.set(2, 22);
  EXPECT_EQ(uint32_t(table.get(2)), 22u);
  EXPECT_EQ(uint32_t(table.get(3)), 3u);
  table.clear();
  EXPECT_EQ(Live(), 0u);
}

TEST_F(SparseHashReallocTest, WithoutAHookTheRuntimeResizesTheBlock) {
  SparseStorageHooks::SetReallocator(nullptr);
  {
    SparseIdSet set;
    for (uint32_t key = 1; key <= 200; ++key) ASSERT_TRUE(set.insert(key).second);
    for (uint32_t key = 1; key <= 200; key += 3) set.erase(key);
    for (uint32_t key = 1; key <= 200; ++key) ASSERT_EQ(set.contains(key), key % 3 != 1) << key;
    WordTable table(96);
    for (uint32_t bucket = 0; bucket < 96; bucket += 5) table.set(bucket, bucket);
    for (uint32_t bucket = 0; bucket < 96; bucket += 10) table.erase(bucket);
    for (uint32_t bucket = 5; bucket < 96; bucket += 10) ASSERT_EQ(uint32_t(table.get(bucket)), bucket);
    EXPECT_GT(Live(), 0u);
  }
  EXPECT_TRUE(g_reallocs.empty());
  EXPECT_EQ(Live(), 0u);
}

TEST(SparseHashDeletedKeyTest, TheDeletedKeyIsRefusedInsteadOfLost) {
  SparseIdMap<uint32_t> map;
  map.insert({7, 70});
  Tolm::ClearLastError();
  auto result = map.insert({0, 1});
  EXPECT_FALSE(result.second);
  EXPECT_EQ(result.first, map.end());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(map.FindOrInsert(0), nullptr);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find(0), map.end());

  // An owner that needs key 0 moves the deleted key before it inserts.
  SparseIdSet set;
  ASSERT_TRUE(set.SetDeletedKey(0xFFFFFFFFu));
  EXPECT_TRUE(set.insert(0).second);
  EXPECT_TRUE(set.contains(0));
  EXPECT_FALSE(set.insert(0xFFFFFFFFu).second);
  EXPECT_EQ(set.size(), 1u);
  // Moving the deleted key onto a stored key would lose that entry: refused.
  EXPECT_FALSE(set.SetDeletedKey(0));
  EXPECT_EQ(set.DeletedKey(), 0xFFFFFFFFu);
  EXPECT_TRUE(set.contains(0));
}

TEST(SparseHashMapTest, BehavesLikeAMapUnderChurn) {
  SparseIdMap<uint32_t> map;
  std::map<uint32_t, uint32_t> reference;
  uint32_t state = 12345;
  for (int step = 0; step < 20000; ++step) {
    state = state * 1664525u + 1013904223u;
    const uint32_t key = (state >> 8) % 2000 + 1;
    if (state & 1) {
      map.erase(key);
      reference.erase(key);
    } else {
      *map.FindOrInsert(key) = state;
      reference[key] = state;
    }
  }
  ASSERT_EQ(map.size(), reference.size());
  for (const auto& [key, value] : reference) ASSERT_EQ(map.find(key)->second, value);
  size_t visited = 0;
  for (const auto& entry : map) {
    ++visited;
    ASSERT_EQ(reference.at(entry.first), entry.second);
  }
  EXPECT_EQ(visited, reference.size());
}

}  // namespace SparseHashTestFile
