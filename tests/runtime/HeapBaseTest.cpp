#include "runtime/tolm/memory/heaps/HeapBase.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <memory>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "tests/runtime/ShapedPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace HeapBaseTestFile {

using Tolm::HeapBase;

constexpr size_t kPage = 4096;
constexpr size_t kGranule = 65536;

using runtime_test::ShapedPageSource;

// The allocator the heap base records its pages under.
class Owner : public Tolm::Allocator {
 public:
  Owner(Tolm::PageSource* source, Tolm::PageMap* map) : Allocator(source), m_map(map) { RegisterWithPageMap(map); }
  ~Owner() override {
    m_map->ReleaseAllPages(this, m_pageSource);
    m_map->UnregisterAllocator(this);
  }
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "heap base test owner"; }

 private:
  Tolm::PageMap* m_map;
};

// A free stretch of address space: reserved and released again, so that nothing of ours is there.
char* FindHole(size_t size) {
  Tolm::SystemPageSource probe;
  void* p = probe.AllocPages(nullptr, size, Tolm::kPageReserve);
  if (p) probe.FreePages(p, 0, Tolm::kPageCommit);
  return static_cast<char*>(p);
}

Tolm::RegionInfo Query(Tolm::PageMap& map, Tolm::PageSource& source, const void* address) {
  Tolm::RegionInfo info;
  EXPECT_TRUE(map.QueryRegion(address, &info, &source));
  return info;
}

class HeapBaseTest : public ::testing::Test {
 protected:
  HeapBaseTest() : map(&leaves) {}

  struct Heap {
    Heap(bool contiguous, Tolm::PageMap* map) : source(contiguous), owner(&source, map), base(&owner, &source, map) {}
    ShapedPageSource source;
    Owner owner;
    HeapBase base;
  };

  std::unique_ptr<Heap> Make(bool contiguous) { return std::make_unique<Heap>(contiguous, &map); }

  Tolm::SystemPageSource leaves;
  Tolm::PageMap map;
};

TEST_F(HeapBaseTest, ModeFollowsTheTopDownFlagAndRecordsLiveInTheirOwnAllocator) {
  auto contiguous = Make(true);
  auto simple = Make(false);
  EXPECT_TRUE(contiguous->base.IsContiguous());
  EXPECT_FALSE(simple->base.IsContiguous());
  for (Heap* heap : {contiguous.get(), simple.get()}) {
    EXPECT_EQ(heap->base.GetPageSize(), kPage);
    EXPECT_EQ(heap->base.GetGranularity(), kGranule);
    Tolm::FixedSizeAllocator& records = heap->base.GetRecordAllocator();
    EXPECT_TRUE(records.IsRegistered());
    EXPECT_EQ(records.GetCellSize(), HeapBase::kRecordSize);
    EXPECT_EQ(HeapBase::kRecordSize, 5 * sizeof(void*));
    EXPECT_EQ(heap->base.GetBreak(), nullptr);
    EXPECT_EQ(heap->base.GetSegmentCount(), 0u);
  }
}

TEST_F(HeapBaseTest, SimpleModeMakesOneSegmentPerGrowthAndRefusesToShrink) {
  auto heap = Make(false);
  HeapBase& base = heap->base;

  char* first = base.MoreCore(100);
  ASSERT_FALSE(HeapBase::IsFailure(first));
  EXPECT_EQ(base.GetBreak(), first + HeapBase::kSimpleSegmentMinimum);  // at least 64 KiB
  std::memset(first, 0xA5, HeapBase::kSimpleSegmentMinimum);
  EXPECT_EQ(map.FindOwner(first), &heap->owner);

  char* second = base.MoreCore(200000);  // above the minimum: page-rounded
  ASSERT_FALSE(HeapBase::IsFailure(second));
  EXPECT_EQ(base.GetBreak(), second + 200704);
  std::memset(second, 0x5A, 200704);
  EXPECT_EQ(base.GetSegmentCount(), 2u);

  EXPECT_TRUE(HeapBase::IsFailure(base.MoreCore(-4096)));
  EXPECT_EQ(base.GetBreak(), second + 200704);
  EXPECT_EQ(map.FindOwner(first), &heap->owner);  // nothing was given back
}

TEST_F(HeapBaseTest, SimpleModeQueryAnswersTheLastBreakOfAnyHeap) {
  auto a = Make(false);
  auto b = Make(false);
  char* fromA = a->base.MoreCore(kPage);
  char* fromB = b->base.MoreCore(kPage);
  ASSERT_FALSE(HeapBase::IsFailure(fromA));
  ASSERT_FALSE(HeapBase::IsFailure(fromB));
  EXPECT_EQ(a->base.MoreCore(0), fromB + HeapBase::kSimpleSegmentMinimum);
  EXPECT_EQ(b->base.MoreCore(0), fromB + HeapBase::kSimpleSegmentMinimum);
  // Each heap still knows its own break.
  EXPECT_EQ(a->base.GetBreak(), fromA + HeapBase::kSimpleSegmentMinimum);
}

TEST_F(HeapBaseTest, ContiguousModeCommitsPageByPageAndGrowsItsReservationInPlace) {
  char* hole = FindHole(64 << 20);
  ASSERT_NE(hole, nullptr);
  auto heap = Make(true);
  heap->source.placeAt = hole;
  HeapBase& base = heap->base;

  char* start = base.MoreCore(10000);
  ASSERT_EQ(start, hole);
  EXPECT_EQ(base.MoreCore(0), start + 10000);
  // Committed up to the page holding the break, reserved behind it.
  EXPECT_EQ(Query(map, heap->source, start).state, Tolm::kRegionCommitted);
  EXPECT_EQ(Query(map, heap->source, start).size, 3 * kPage);
  EXPECT_EQ(Query(map, heap->source, start + 3 * kPage).state, Tolm::kRegionReserved);

  // Past the first granule: the range right behind is free, so the segment grows.
  EXPECT_EQ(base.MoreCore(60000), start + 10000);
  EXPECT_EQ(base.GetBreak(), start + 70000);
  EXPECT_EQ(base.GetSegmentCount(), 1u);
  std::memset(start, 0x3C, 70000);
  EXPECT_EQ(map.FindOwner(start + 69999), &heap->owner);

  // Shrinking decommits whole pages above the break and keeps the reservation.
  EXPECT_EQ(base.MoreCore(-60000), start + 70000);
  EXPECT_EQ(base.GetBreak(), start + 10000);
  EXPECT_EQ(Query(map, heap->source, start + 2 * kPage).state, Tolm::kRegionCommitted);
  EXPECT_EQ(Query(map, heap->source, start + 3 * kPage).state, Tolm::kRegionReserved);
  EXPECT_EQ(Query(map, heap->source, start + kGranule + kPage).state, Tolm::kRegionReserved);
  EXPECT_EQ(start[9999], 0x3C);

  // Growing again commits the pages anew.
  EXPECT_EQ(base.MoreCore(100000), start + 10000);
  std::memset(start + 10000, 0x11, 100000);
  // Refused: more than the heap holds.
  EXPECT_TRUE(HeapBase::IsFailure(base.MoreCore(-200000)));
  EXPECT_EQ(base.GetBreak(), start + 110000);
}

TEST_F(HeapBaseTest, ContiguousModeStartsANewSegmentWhenTheRangeAboveIsTakenAndDropsItWhenEmptied) {
  char* hole = FindHole(64 << 20);
  ASSERT_NE(hole, nullptr);
  auto heap = Make(true);
  heap->source.placeAt = hole;
  HeapBase& base = heap->base;

  char* start = base.MoreCore(10000);
  ASSERT_EQ(start, hole);
  // Someone else holds the granule right behind the reservation.
  void* blocker = heap->source.system.AllocPages(start + kGranule, kGranule, Tolm::kPageReserve);
  ASSERT_EQ(blocker, start + kGranule);

  char* more = base.MoreCore(100000);
  ASSERT_FALSE(HeapBase::IsFailure(more));
  EXPECT_EQ(more, start + 2 * kGranule);  // the first free aligned region walking up
  EXPECT_EQ(base.GetBreak(), more + 100000);
  EXPECT_EQ(base.GetSegmentCount(), 2u);
  std::memset(more, 0x77, 100000);

  struct Seen {
    char* base[4];
    char* brk[4];
    int count = 0;
  } seen;
  base.ForEachSegment(
      [](void* c, char* b, char* k) {
        auto* s = static_cast<Seen*>(c);
        s->base[s->count] = b;
        s->brk[s->count++] = k;
      },
      &seen);
  ASSERT_EQ(seen.count, 2);
  EXPECT_EQ(seen.base[0], more);  // current first
  EXPECT_EQ(seen.brk[0], more + 100000);
  EXPECT_EQ(seen.base[1], start);
  EXPECT_EQ(seen.brk[1], start + 10000);

  // Emptying the new segment releases it; the old one is current again.
  EXPECT_EQ(base.MoreCore(-100000), more + 100000);
  EXPECT_EQ(base.GetSegmentCount(), 1u);
  EXPECT_EQ(base.GetBreak(), start + 10000);
  EXPECT_EQ(map.FindOwner(more), nullptr);
  EXPECT_EQ(Query(map, heap->source, more).state, Tolm::kRegionFree);

  // The record went to the free list and serves the next new segment.
  more = base.MoreCore(100000);
  ASSERT_FALSE(HeapBase::IsFailure(more));
  EXPECT_EQ(base.GetSegmentCount(), 2u);
  heap->source.system.FreePages(blocker, 0, Tolm::kPageCommit);
}

TEST_F(HeapBaseTest, ContiguousModeWalksPastMappingsThePageSourceDoesNotKnow) {
  char* hole = FindHole(64 << 20);
  ASSERT_NE(hole, nullptr);
  auto heap = Make(true);
  heap->source.placeAt = hole;
  HeapBase& base = heap->base;

  char* start = base.MoreCore(kPage);
  ASSERT_EQ(start, hole);
  // A mapping made behind the page source's back: its region reads as free, but cannot be taken.
  void* foreign = mmap(start + kGranule, kGranule, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(foreign, static_cast<void*>(start + kGranule));

  char* more = base.MoreCore(2 * kGranule);
  ASSERT_FALSE(HeapBase::IsFailure(more));
  EXPECT_NE(more, start + kPage);
  EXPECT_FALSE(more >= start + kGranule && more < start + 2 * kGranule);
  std::memset(more, 0x42, 2 * kGranule);
  EXPECT_EQ(base.GetSegmentCount(), 2u);
  munmap(foreign, kGranule);
}

TEST_F(HeapBaseTest, DirectPagesAreTheOwnersAndGoBackWhole) {
  auto heap = Make(true);
  char* p = static_cast<char*>(heap->base.AllocDirect(10000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, 0u);
  std::memset(p, 1, 10000);
  EXPECT_EQ(map.FindOwner(p + 9999), &heap->owner);
  void* runStart;
  void* runEnd;
  map.FindRun(p, &runStart, &runEnd);
  EXPECT_EQ(runStart, p);
  EXPECT_EQ(runEnd, p + 3 * kPage);
  heap->base.FreeDirect(p, 3 * kPage);
  EXPECT_EQ(map.FindOwner(p), nullptr);
}

TEST_F(HeapBaseTest, AlignedSystemAllocationMeetsTheAlignmentInBothModes) {
  struct Case {
    size_t size;
    size_t alignment;
    size_t expected;  // at least 8, a power of two
  } cases[] = {{1, 1, 8}, {100, 8, 8}, {4096 * 256, 4096, 4096}, {5000, 1 << 20, 1 << 20}, {300, 24, 32}};
  for (bool contiguous : {true, false}) {
    auto heap = Make(contiguous);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (contiguous ? "contiguous" : "simple") << " size " << c.size
                                      << " alignment " << c.alignment);
      char* p = static_cast<char*>(heap->base.AllocSystemAligned(c.size, c.alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected, 0u);
      std::memset(p, 0xEE, c.size);
      EXPECT_EQ(map.FindOwner(p), &heap->owner);
    }
  }
}

TEST_F(HeapBaseTest, AlignedSystemAllocationFallsBackToDirectPagesAndSkipsAFailedWay) {
  auto heap = Make(false);
  // The simple mode's segments (flags 3) are refused; direct pages (flags 7) are not.
  int breakAttempts = 0;
  heap->source.refuse = [&](void*, size_t, uint32_t flags) {
    if ((flags & 7) == 3) {
      ++breakAttempts;
      return true;
    }
    return false;
  };
  void* p = heap->base.AllocSystemAligned(8192, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  EXPECT_EQ(breakAttempts, 1);
  EXPECT_TRUE(heap->base.BreakFailed());
  EXPECT_FALSE(heap->base.DirectFailed());

  // The break is skipped while its failure byte is set.
  ASSERT_NE(heap->base.AllocSystemAligned(8192, 4096), nullptr);
  EXPECT_EQ(breakAttempts, 1);

  // Everything refused: both ways fail, the bytes are cleared after each failed round.
  heap->source.refuse = [](void*, size_t, uint32_t) { return true; };
  Tolm::ClearLastError();
  EXPECT_EQ(heap->base.AllocSystemAligned(8192, 4096), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_FALSE(heap->base.BreakFailed());
  EXPECT_FALSE(heap->base.DirectFailed());

  // An overflowing size fails at once, without asking for pages.
  heap->source.refuse = nullptr;
  heap->source.refused = 0;
  const uint64_t owned = heap->owner.GetUsedBytes();
  EXPECT_EQ(heap->base.AllocSystemAligned(SIZE_MAX - 100, 4096), nullptr);
  EXPECT_EQ(heap->base.AllocSystemAligned(SIZE_MAX / 2, 4096), nullptr);
  EXPECT_EQ(heap->owner.GetUsedBytes(), owned);
}

TEST_F(HeapBaseTest, BreakFailsCleanlyWhenPagesRunOut) {
  for (bool contiguous : {true, false}) {
    auto heap = Make(contiguous);
    ASSERT_FALSE(HeapBase::IsFailure(heap->base.MoreCore(kPage)));
    char* brk = heap->base.GetBreak();
    heap->source.refuse = [](void*, size_t, uint32_t) { return true; };
    EXPECT_TRUE(HeapBase::IsFailure(heap->base.MoreCore(10 << 20)));
    EXPECT_EQ(heap->base.GetBreak(), brk);
    heap->source.refuse = nullptr;
    EXPECT_FALSE(HeapBase::IsFailure(heap->base.MoreCore(kPage)));
  }
}

}  // namespace HeapBaseTestFile
