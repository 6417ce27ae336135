#include "engine/memory/FreeMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"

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
