#include "system/containers/LinearAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace LinearAllocatorTestFile {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
size_t Usable(const LinearAllocator& a) { return size_t(a.BlockEnd() - a.BlockStart()); }

// The event arena's set-up: 32 KiB initial block, first growth at least 32 KiB, later 4 KiB.
void SetUpEventArena(LinearAllocator& arena) { ASSERT_TRUE(arena.SetUp(32768, 4096, 32768)); }

TEST(LinearAllocatorTest, AlignsTheCursorAndRecordsTheFirstAllocation) {
  LinearAllocator arena;
  SetUpEventArena(arena);
  const char* start = arena.BlockStart();
  ASSERT_EQ(Addr(start) % 16, 0u);
  EXPECT_EQ(arena.FirstAllocation(), nullptr);

  // Size 0 returns the aligned cursor, leaves the cursor there and sets the first allocation.
  EXPECT_EQ(arena.Allocate(0, 4), start);
  EXPECT_EQ(arena.Cursor(), start);
  EXPECT_EQ(arena.FirstAllocation(), start);

  struct Step {
    size_t size, alignment;
    ptrdiff_t expected;  // offset from the block start
  };
  const Step steps[] = {
      {4, 1, 0},     // cursor 4 past a 16-byte boundary
      {8, 16, 16},   // next boundary: 12 bytes skipped
      {1, 1, 24},    //
      {2, 2, 26},    // 25 rounds up to 26
      {12, 4, 28},   //
      {0, 8, 40},    // zero bytes still align
      {184, 8, 40},  //
  };
  for (const Step& s : steps) {
    char* p = static_cast<char*>(arena.Allocate(s.size, s.alignment));
    EXPECT_EQ(p - start, s.expected) << s.size << "@" << s.alignment;
    EXPECT_EQ(arena.Cursor(), p + s.size);
  }
  EXPECT_EQ(arena.FirstAllocation(), start);
  EXPECT_FALSE(arena.HasGrown());
}

TEST(LinearAllocatorTest, GrowthBlocksFollowTheMinimumsAndLeaveTheOldTail) {
  MemoryProbe probe;
  LinearAllocator arena;
  SetUpEventArena(arena);
  probe.allocs = 0;  // count growth blocks only
  const char* initial = arena.BlockStart();

  // Fill the initial block to 8 bytes short of its end; 8 more fit exactly, 9 do not.
  ASSERT_NE(arena.Allocate(32768 - 8, 4), nullptr);
  EXPECT_EQ(arena.Allocate(8, 4), initial + 32760);
  ASSERT_EQ(arena.Cursor(), arena.BlockEnd());
  EXPECT_EQ(probe.allocs, 0);

  // First growth: the initial minimum (100 + 4 is smaller).
  char* a = static_cast<char*>(arena.Allocate(100, 4));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, arena.BlockStart());
  EXPECT_EQ(arena.FirstAllocation(), a);
  EXPECT_EQ(Usable(arena), 32768u);
  EXPECT_EQ(arena.GrowthBlockCount(), 1u);
  EXPECT_EQ(probe.allocs, 1);

  // A request that misses the rest of the block by one byte grows; the next small one is served
  // from the new block, not from the abandoned tail.
  const size_t rest = size_t(arena.BlockEnd() - arena.Cursor());
  char* big = static_cast<char*>(arena.Allocate(rest + 1, 1));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(arena.GrowthBlockCount(), 2u);
  EXPECT_EQ(Usable(arena), rest + 2);  // size + alignment beats 4096
  char* small = static_cast<char*>(arena.Allocate(1, 1));
  EXPECT_EQ(small, big + rest + 1);

  // Later growths: the larger of size + alignment and the growth minimum.
  struct Case {
    size_t size, alignment, usable;
  };
  const Case cases[] = {{100, 4, 4096}, {5000, 8, 5008}, {4092, 4, 4096}, {4093, 4, 4097}};
  for (const Case& c : cases) {
    ASSERT_NE(arena.Allocate(size_t(arena.BlockEnd() - arena.Cursor()), 1), nullptr);  // fill up
    const uint32_t blocks = arena.GrowthBlockCount();
    char* p = static_cast<char*>(arena.Allocate(c.size, c.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(arena.GrowthBlockCount(), blocks + 1) << c.size;
    EXPECT_EQ(Usable(arena), c.usable) << c.size;
    EXPECT_EQ(Addr(p) % c.alignment, 0u);
  }
  const int grown = probe.allocs;

  // Reset(false): every growth block freed, the initial block reused from its start.
  arena.Reset(false);
  EXPECT_EQ(probe.frees, grown);
  EXPECT_FALSE(arena.HasGrown());
  EXPECT_EQ(arena.BlockStart(), initial);
  EXPECT_EQ(arena.BlockEnd(), initial + 32768);
  EXPECT_EQ(arena.FirstAllocation(), nullptr);
  EXPECT_EQ(arena.Allocate(24, 4), initial);
  EXPECT_EQ(arena.InitialMinimum(), 32768u);
  EXPECT_EQ(arena.GrowthMinimum(), 4096u);
}

TEST(LinearAllocatorTest, ResetRestoresTheStateBeforeTheFirstGrowth) {
  LinearAllocator arena;
  SetUpEventArena(arena);
  char* kept = static_cast<char*>(arena.Allocate(32000, 4));
  const char* cursorBefore = arena.Cursor();
  for (int i = 0; i < 5; ++i) ASSERT_NE(arena.Allocate(20000, 16), nullptr);
  EXPECT_EQ(arena.GrowthBlockCount(), 5u);

  // The walk back restores the cursor in the initial block as it stood before growing; a reset
  // without freeing then rewinds it.
  arena.Reset(false);
  EXPECT_EQ(arena.Cursor(), arena.BlockStart());
  EXPECT_EQ(arena.BlockStart(), kept);
  EXPECT_NE(cursorBefore, arena.Cursor());
}

TEST(LinearAllocatorTest, ResetOnAnArenaThatNeverGrewAndFreeingEverything) {
  MemoryProbe probe;
  {
    LinearAllocator arena;
    SetUpEventArena(arena);
    ASSERT_EQ(probe.allocs, 1);
    ASSERT_NE(arena.Allocate(64, 4), nullptr);

    arena.Reset(false);  // nothing to free
    EXPECT_EQ(probe.frees, 0);
    EXPECT_EQ(arena.Cursor(), arena.BlockStart());

    arena.Reset(true);  // only the initial block
    EXPECT_EQ(probe.frees, 1);
    EXPECT_EQ(arena.BlockStart(), nullptr);
    EXPECT_EQ(arena.Cursor(), nullptr);
    EXPECT_EQ(arena.BlockEnd(), nullptr);
    arena.Reset(true);  // a second time: nothing
    EXPECT_EQ(probe.frees, 1);

    // The emptied arena still works: the request adds a block sized by the initial minimum.
    char* p = static_cast<char*>(arena.Allocate(100, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Usable(arena), 32768u);
    EXPECT_EQ(arena.InitialMinimum(), 32768u);

    // Reset(false) on an arena without an initial block leaves it empty.
    arena.Reset(false);
    EXPECT_EQ(arena.BlockStart(), nullptr);
    EXPECT_EQ(probe.frees, 2);
    ASSERT_NE(arena.Allocate(8, 8), nullptr);
  }
  EXPECT_EQ(probe.frees, probe.allocs);  // the destructor frees whatever is left
}

TEST(LinearAllocatorTest, ConstructedArenaGrowsByTheDefaultMinimum) {
  LinearAllocator arena;
  EXPECT_EQ(arena.BlockStart(), nullptr);
  // Even a zero-byte request needs a block: an empty arena has no address to give.
  void* p = arena.Allocate(0, 4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Usable(arena), 4096u);
}

TEST(LinearAllocatorTest, RefusesBadRequestsAndSurvivesRefusedMemory) {
  MemoryProbe probe;
  LinearAllocator arena;
  SetUpEventArena(arena);
  ASSERT_NE(arena.Allocate(32760, 8), nullptr);
  const char* cursor = arena.Cursor();

  struct Bad {
    size_t size, alignment;
    uint32_t error;
  };
  const Bad bad[] = {
      {8, 0, Tolm::BadParameter},
      {8, 3, Tolm::BadParameter},
      {8, 24, Tolm::BadParameter},
      {SIZE_MAX - 4, 8, Tolm::Overflow},  // size + alignment wraps
      {SIZE_MAX - 40, 8, Tolm::Overflow},  // the block plus its header wraps
  };
  for (const Bad& b : bad) {
    Tolm::ClearLastError();
    EXPECT_EQ(arena.Allocate(b.size, b.alignment), nullptr) << b.size << "@" << b.alignment;
    EXPECT_EQ(Tolm::GetLastError(), b.error) << b.size << "@" << b.alignment;
    EXPECT_EQ(arena.Cursor(), cursor);
    EXPECT_FALSE(arena.HasGrown());
  }

  // The memory interface refuses the growth block: null, arena unchanged, usable afterwards.
  probe.refuse = true;
  Tolm::ClearLastError();
  EXPECT_EQ(arena.Allocate(64, 8), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_EQ(arena.Cursor(), cursor);
  EXPECT_FALSE(arena.HasGrown());
  EXPECT_NE(arena.Allocate(8, 8), nullptr);  // still fits in the initial block
  probe.refuse = false;
  EXPECT_NE(arena.Allocate(64, 8), nullptr);
  EXPECT_TRUE(arena.HasGrown());

  // A set-up whose initial block is refused leaves an empty arena that grows on demand.
  LinearAllocator other;
  probe.refuse = true;
  EXPECT_FALSE(other.SetUp(32768, 4096, 32768));
  probe.refuse = false;
  EXPECT_EQ(other.BlockStart(), nullptr);
  EXPECT_NE(other.Allocate(16, 4), nullptr);
  EXPECT_EQ(Usable(other), 32768u);
}

}  // namespace LinearAllocatorTestFile
