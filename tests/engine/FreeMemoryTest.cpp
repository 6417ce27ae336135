#include "engine/memory/FreeMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/containers/SparseHash.h"

namespace {

// Selection only compares allocator identities; these never serve a request.
class StubAllocator final : public Tolm::Allocator {
 public:
  StubAllocator() : Tolm::Allocator(nullptr) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "stub"; }
};

uint32_t NaturalAlignment(uint32_t size) { return size % 16 == 0 ? 16 : size % 8 == 0 ? 8 : 4; }

class FreeMemorySelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t size = 4; size <= 64; size += 4) {
      pools.push_back(std::make_unique<StubAllocator>());
      ASSERT_TRUE(FreeMemory::RegisterSmallPool(pools.back().get(), size, NaturalAlignment(size)));
    }
    FreeMemory::DefaultPool = &defaultPool;
    FreeMemory::Pool2 = &pool2;
    FreeMemory::Pool3 = &pool3;
    FreeMemory::ExclusivePool = &exclusive;
    FreeMemory::PageAllocator = &pages;
    FreeMemory::PageAllocatorBypass = false;
  }
  void TearDown() override {
    FreeMemory::ClearSmallPools();
    FreeMemory::DefaultPool = FreeMemory::Pool2 = FreeMemory::Pool3 = nullptr;
    FreeMemory::ExclusivePool = FreeMemory::PageAllocator = nullptr;
    FreeMemory::PageAllocatorBypass = false;
  }
  Tolm::Allocator* Pool(uint32_t cellSize) { return pools[cellSize / 4 - 1].get(); }

  std::vector<std::unique_ptr<StubAllocator>> pools;
  StubAllocator defaultPool, pool2, pool3, exclusive, pages;
};

TEST_F(FreeMemorySelectTest, SmallRequestsGoToThePoolOfTheRoundedSize) {
  struct Case {
    size_t size;
    int32_t alignment;
    uint32_t cell;  // 0: no pool (none big or aligned enough), the default pool itself
  };
  const Case cases[] = {
      {8, 4, 8},   {12, 8, 16}, {20, 16, 32}, {65, 4, 0}, {1, 4, 4},    {64, 16, 64},
      {24, -1, 24}, {36, -1, 36}, {48, -1, 48}, {60, 32, 0}, {4, 64, 0},  {8, 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
    Tolm::Allocator* expected = c.cell ? Pool(c.cell) : &defaultPool;
    EXPECT_EQ(FreeMemory::SelectAllocator(c.size, c.alignment, &defaultPool), expected);
  }
}

TEST_F(FreeMemorySelectTest, SpecialPoolsNeverUseSmallBlockPools) {
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &pool2), &pool2);
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &exclusive), &exclusive);
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &pool3), Pool(8));
}

TEST_F(FreeMemorySelectTest, NearlyFullLastPageGoesToThePageAllocator) {
  struct Case {
    size_t size;
    Tolm::Allocator* pool;
    bool pages;
  };
  const Case cases[] = {
      {4096, &defaultPool, true},  {8192, &defaultPool, true}, {4000, &defaultPool, true},
      {3000, &defaultPool, false}, {8292, &defaultPool, false}, {4000, &pool3, false},
      {4060, &pool3, true},        {100, &defaultPool, false},  {4096, &pool2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    EXPECT_EQ(FreeMemory::SelectAllocator(c.size, -1, c.pool), c.pages ? &pages : c.pool);
  }
}

TEST_F(FreeMemorySelectTest, BypassOrMissingPageAllocatorKeepsThePool) {
  FreeMemory::PageAllocatorBypass = true;
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &defaultPool), &defaultPool);
  FreeMemory::PageAllocatorBypass = false;
  FreeMemory::PageAllocator = nullptr;
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, AlignmentBeyondAPageStaysWithThePool) {
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, 4096, &defaultPool), &pages);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, 8192, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, PoolWithTooSmallAnAlignmentIsNotReturned) {
  StubAllocator loose;
  ASSERT_TRUE(FreeMemory::RegisterSmallPool(&loose, 16, 4));
  EXPECT_EQ(FreeMemory::FindPool(16, 4), &loose);
  EXPECT_EQ(FreeMemory::FindPool(16, 16), nullptr);
  EXPECT_EQ(FreeMemory::SelectAllocator(16, 16, &defaultPool), &defaultPool);

  FreeMemory::UnregisterSmallPool(&loose);
  EXPECT_EQ(FreeMemory::FindPool(16, 4), nullptr);
  EXPECT_EQ(FreeMemory::SelectAllocator(16, 4, &defaultPool), &defaultPool);
}

TEST_F(FreeMemorySelectTest, RegistrationRejectsUnusableCells) {
  StubAllocator extra;
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 0, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 6, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 68, 4));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(&extra, 16, 12));
  EXPECT_FALSE(FreeMemory::RegisterSmallPool(nullptr, 16, 16));
  EXPECT_EQ(FreeMemory::GetSmallPool(3).allocator, Pool(16));
}

TEST(FreeMemorySelect, WithoutPoolsOrPagesTheGivenPoolIsReturned) {
  StubAllocator heap;
  EXPECT_EQ(FreeMemory::SelectAllocator(8, 4, &heap), &heap);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, &heap), &heap);
  EXPECT_EQ(FreeMemory::SelectAllocator(8192, -1, nullptr), nullptr);
}

}  // namespace

namespace {

// Records which requests reach the memory interface and with what source tag and line.
class TagRecorder final : public Tolm::MemoryInterface {
 public:
  struct Request {
    char what;  // 'a' alloc, 'r' realloc, 'f' free
    Tolm::Allocator* allocator;
    std::string file;
    uint16_t line;
  };
  TagRecorder() { Tolm::GetMemoryInterfaceChain()->Attach(this); }
  ~TagRecorder() override { Tolm::GetMemoryInterfaceChain()->Detach(this); }
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    Note('a', allocator, file, line);
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* Realloc(void* block, size_t size, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    Note('r', allocator, file, line);
    return MemoryInterface::Realloc(block, size, allocator, line, file);
  }
  void Free(uint32_t kind, void* block, Tolm::Allocator* allocator, uint16_t line, const char* file) override {
    Note('f', allocator, file, line);
    MemoryInterface::Free(kind, block, allocator, line, file);
  }
  std::vector<Request> requests;

 private:
  void Note(char what, Tolm::Allocator* allocator, const char* file, uint16_t line) {
    if (std::this_thread::get_id() == m_thread) requests.push_back({what, allocator, file ? file : "", line});
  }
  std::thread::id m_thread = std::this_thread::get_id();
};

class FreeMemoryReallocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(heapA.IsRegistered());
    ASSERT_TRUE(heapB.IsRegistered());
  }
  Tolm::DLHeap283 heapA, heapB;
};

TEST_F(FreeMemoryReallocTest, ResizesInPlaceWithTheOwnerOrMovesToTheNamedAllocator) {
  TagRecorder recorder;
  auto* block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapA, nullptr, 16, "here", 7));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), &heapA);
  for (uint8_t i = 0; i < 16; ++i) block[i] = i;

  block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapA, block, 4000, "here", 8));  // the owner resizes
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heapA.GetLiveCount(), 1u);
  EXPECT_EQ(block[15], 15);

  block = static_cast<uint8_t*>(FreeMemory::Realloc(&heapB, block, 8, "there", 9));  // moved, 8 bytes copied
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Tolm::FindBlockOwner(block), &heapB);
  EXPECT_EQ(heapA.GetLiveCount(), 0u);
  EXPECT_EQ(block[7], 7);

  ASSERT_EQ(recorder.requests.size(), 4u);
  const std::string expected[] = {"a:here:7", "r:here:8", "a:there:9", "f:there:9"};
  Tolm::Allocator* allocators[] = {&heapA, &heapA, &heapB, &heapA};
  for (size_t i = 0; i < 4; ++i) {
    const auto& r = recorder.requests[i];
    EXPECT_EQ(std::string(1, r.what) + ":" + r.file + ":" + std::to_string(r.line), expected[i]);
    EXPECT_EQ(r.allocator, allocators[i]) << i;
  }
  Tolm::MemFree(block);
}

TEST_F(FreeMemoryReallocTest, ABlockWithoutOwnerIsRefusedAndLeftAlone) {
  uint64_t outside[4] = {1, 2, 3, 4};
  Tolm::ClearLastError();
  EXPECT_EQ(FreeMemory::Realloc(&heapA, outside, 64, "x", 1), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
  EXPECT_EQ(outside[3], 4u);
  EXPECT_EQ(heapA.GetLiveCount(), 0u);
}

// The id tables of plain words grow through the free-memory reallocation, tagged with their source.
TEST_F(FreeMemoryReallocTest, SparseTablesOfWordsResizeThroughIt) {
  const auto previous = SparseStorageHooks::SetReallocator(&FreeMemory::Realloc);
  {
    TagRecorder recorder;
    SparseIdSet set;
    for (uint32_t key = 1; key <= 3; ++key) set.insert(key);  // one group
    std::string tagged;
    for (const auto& r : recorder.requests)
      if (r.file == "system/containers/sparsehash" && r.line == 54) tagged += r.what;
    EXPECT_EQ(tagged, "arr");  // the first entry's allocation, then the block resized by its owner
    EXPECT_TRUE(set.contains(3));
  }
  SparseStorageHooks::SetReallocator(previous);
}

}  // namespace
