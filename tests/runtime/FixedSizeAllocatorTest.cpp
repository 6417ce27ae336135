#include "runtime/tolm/memory/FixedSizeAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FixedSizeAllocatorTestFile {

using Tolm::FixedSizeAllocator;
using Tolm::FixedSizeAllocatorBase;
using Tolm::FreePageFixedSizeAllocator;

constexpr size_t kPage = 4096;

enum class Kind { Plain, FreePage };

const char* KindName(Kind kind) { return kind == Kind::Plain ? "plain" : "free-page"; }

// A page source that refuses a number of requests, or every request above a size, before it
// hands the rest to the system.
class LimitedPageSource : public Tolm::PageSource {
 public:
  void* AllocPages(void* address, size_t size, uint32_t flags) override {
    ++requests;
    if (failNext > 0) {
      --failNext;
      return nullptr;
    }
    if (size > maxSize) return nullptr;
    return system.AllocPages(address, size, flags);
  }
  bool FreePages(void* address, size_t size, uint32_t flags) override {
    return system.FreePages(address, size, flags);
  }
  bool IsValidFlags(uint32_t flags) const override { return flags < 8; }

  Tolm::SystemPageSource system;
  int failNext = 0;
  size_t maxSize = SIZE_MAX;
  int requests = 0;
};

class FixedSizeAllocatorTest : public ::testing::Test {
 protected:
  FixedSizeAllocatorTest() : map(&source) {}

  std::unique_ptr<FixedSizeAllocatorBase> Make(Kind kind, uint32_t cell, uint32_t alignment,
                                               Tolm::PageSource* pages = nullptr) {
    if (!pages) pages = &source;
    if (kind == Kind::Plain) return std::make_unique<FixedSizeAllocator>(cell, alignment, pages, &map);
    return std::make_unique<FreePageFixedSizeAllocator>(cell, alignment, pages, &map);
  }

  Tolm::SystemPageSource source;
  Tolm::PageMap map;
};

// Fills a cell with a pattern derived from a key, and checks it back.
void Fill(void* cell, size_t size, uint32_t key) {
  auto* bytes = static_cast<unsigned char*>(cell);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(key * 131 + i * 7 + 1);
}

bool Holds(const void* cell, size_t size, uint32_t key) {
  const auto* bytes = static_cast<const unsigned char*>(cell);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<unsigned char>(key * 131 + i * 7 + 1)) return false;
  return true;
}

TEST_F(FixedSizeAllocatorTest, CellSizeIsRoundedToTheAlignmentAndHoldsALink) {
  struct Case {
    uint32_t cell, alignment, expected;
  } cases[] = {
      {12, 4, 12}, {13, 8, 16}, {32, 4, 32}, {33, 16, 48}, {20, 4, 20}, {1, 4, 8}, {4, 4, 8}, {5, 16, 16},
  };
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    for (const Case& c : cases) {
      auto a = Make(kind, c.cell, c.alignment);
      SCOPED_TRACE(testing::Message() << KindName(kind) << " cell " << c.cell << " alignment " << c.alignment);
      ASSERT_TRUE(a->IsUsable());
      EXPECT_EQ(a->GetCellSize(), c.expected);
      EXPECT_EQ(a->GetMaxAllocSize(), c.expected);
      EXPECT_EQ(a->GetAlignment(), c.alignment);
      size_t header = 99, trailer = 99;
      void* cell = a->Alloc(c.expected);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(a->GetSize(cell, &header, &trailer), c.expected);
      EXPECT_EQ(header, 0u);
      EXPECT_EQ(trailer, 0u);
      a->Free(cell);
    }
  }
}

TEST_F(FixedSizeAllocatorTest, RunSizeIsOnePageUnlessTheCellIsLarger) {
  struct Case {
    uint32_t cell;
    size_t run;
  } cases[] = {{12, kPage}, {4096, kPage}, {4097, 2 * kPage}, {8192, 3 * kPage}, {9000, 3 * kPage}};
  for (const Case& c : cases) {
    FixedSizeAllocator a(c.cell, 4, &source, &map);
    EXPECT_EQ(a.GetRunSize(), c.run) << "cell " << c.cell;
  }
}

TEST_F(FixedSizeAllocatorTest, NamesAndVersions) {
  FixedSizeAllocator plain(16, 4, &source, &map);
  FreePageFixedSizeAllocator freePage(16, 4, &source, &map);
  EXPECT_STREQ(plain.GetName(), "Tolm Fixed32-Size Allocator");
  EXPECT_STREQ(plain.GetVersion(), "1.00");
  EXPECT_STREQ(freePage.GetName(), "Tolm Fixed32-Size Allocator (Free-Page version)");
  EXPECT_STREQ(freePage.GetVersion(), "3.10.01");
}

TEST_F(FixedSizeAllocatorTest, FreePageGeometryKeepsTheHeaderAtThePageEnd) {
  // The 64-bit header (two links, a count and a free list) takes 32 bytes; 32-byte cells still
  // come 127 to a page, as with a 16-byte header.
  struct Case {
    uint32_t cell, alignment;
    size_t header;
    uint32_t cellsPerPage;
  } cases[] = {
      {32, 4, 32, 127}, {12, 4, 32, 338}, {64, 64, 64, 63}, {4064, 4, 32, 1}, {2000, 16, 32, 2},
  };
  EXPECT_GE(FreePageFixedSizeAllocator::HeaderBytesFor(1), sizeof(FreePageFixedSizeAllocator::PageHeader));
  for (const Case& c : cases) {
    FreePageFixedSizeAllocator a(c.cell, c.alignment, &source, &map);
    SCOPED_TRACE(testing::Message() << "cell " << c.cell << " alignment " << c.alignment);
    ASSERT_TRUE(a.IsUsable());
    EXPECT_EQ(a.GetHeaderBytes(), c.header);
    EXPECT_EQ(a.GetUsableBytes(), kPage - c.header);
    EXPECT_EQ(a.GetCellsPerPage(), c.cellsPerPage);
    // Exactly one page's worth of cells fits before a second page is fetched.
    std::vector<void*> cells;
    for (uint32_t i = 0; i < c.cellsPerPage; ++i) cells.push_back(a.Alloc(c.cell));
    EXPECT_EQ(a.GetPageCount(), 1u);
    EXPECT_EQ(a.GetUsedBytes(), kPage);
    for (void* cell : cells) {
      ASSERT_NE(cell, nullptr);
      // No cell reaches into the header.
      const uintptr_t offset = reinterpret_cast<uintptr_t>(cell) & (kPage - 1);
      EXPECT_LE(offset + c.cell, kPage - c.header);
    }
    void* next = a.Alloc(c.cell);
    EXPECT_EQ(a.GetPageCount(), 2u);
    a.Free(next);
    for (void* cell : cells) a.Free(cell);
    EXPECT_EQ(a.GetPageCount(), 0u);
  }
}

TEST_F(FixedSizeAllocatorTest, RefusedConstructionServesNothing) {
  struct Case {
    Kind kind;
    uint32_t cell, alignment;
    bool nullSource, nullMap;
  } cases[] = {
      {Kind::Plain, 0, 4, false, false},          {Kind::Plain, 16, 0, false, false},
      {Kind::Plain, 16, 12, false, false},        {Kind::Plain, 16, 8192, false, false},
      {Kind::Plain, 16, 4, true, false},          {Kind::Plain, 16, 4, false, true},
      {Kind::Plain, 0xFFFFFFF0u, 64, false, false},
      {Kind::FreePage, 4065, 4, false, false},  // does not fit beside the page header
      {Kind::FreePage, 4097, 4, false, false},    {Kind::FreePage, 64, 4096, false, false},
      {Kind::FreePage, 0, 4, false, false},       {Kind::FreePage, 16, 4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << KindName(c.kind) << " cell " << c.cell << " alignment " << c.alignment
                                    << (c.nullSource ? " no source" : "") << (c.nullMap ? " no map" : ""));
    Tolm::ClearLastError();
    std::unique_ptr<FixedSizeAllocatorBase> a;
    Tolm::PageMap* pageMap = c.nullMap ? nullptr : &map;
    Tolm::PageSource* pages = c.nullSource ? nullptr : &source;
    if (c.kind == Kind::Plain)
      a = std::make_unique<FixedSizeAllocator>(c.cell, c.alignment, pages, pageMap);
    else
      a = std::make_unique<FreePageFixedSizeAllocator>(c.cell, c.alignment, pages, pageMap);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_FALSE(a->IsUsable());
    EXPECT_EQ(a->GetMaxAllocSize(), 0u);
    Tolm::ClearLastError();
    EXPECT_EQ(a->Alloc(1), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_EQ(a->Realloc(nullptr, 1), nullptr);
    EXPECT_EQ(a->GetLiveCount(), 0u);
    EXPECT_EQ(a->GetId(), Tolm::kUnregisteredAllocatorId);  // takes no page-map slot
  }
}

TEST_F(FixedSizeAllocatorTest, CellsAreDistinctAlignedOwnedAndKeepTheirContents) {
  struct Case {
    Kind kind;
    uint32_t cell, alignment, count;
  } cases[] = {
      {Kind::Plain, 12, 4, 1000},    {Kind::Plain, 24, 8, 700},      {Kind::Plain, 100, 16, 300},
      {Kind::Plain, 4097, 4, 5},     {Kind::Plain, 1000, 32, 30},    {Kind::FreePage, 12, 4, 1000},
      {Kind::FreePage, 32, 4, 400},  {Kind::FreePage, 100, 16, 300}, {Kind::FreePage, 2000, 64, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << KindName(c.kind) << " cell " << c.cell << " alignment " << c.alignment);
    auto a = Make(c.kind, c.cell, c.alignment);
    const size_t size = a->GetCellSize();
    std::vector<char*> cells;
    for (uint32_t i = 0; i < c.count; ++i) {
      char* cell = static_cast<char*>(a->Alloc(c.cell));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(cell) % c.alignment, 0u);
      EXPECT_EQ(map.FindOwner(cell), a.get());
      EXPECT_EQ(map.FindOwner(cell + size - 1), a.get());
      Fill(cell, size, i);
      cells.push_back(cell);
    }
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_TRUE(Holds(cells[i], size, i)) << "cell " << i;
    std::vector<char*> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(sorted[i] - sorted[i - 1], static_cast<ptrdiff_t>(size));
    for (char* cell : cells) a->Free(cell);
  }
}

TEST_F(FixedSizeAllocatorTest, PlainReusesFreedCellsLastInFirstOut) {
  FixedSizeAllocator a(16, 8, &source, &map);
  void* first = a.Alloc(16);
  void* second = a.Alloc(16);
  const uint64_t used = a.GetUsedBytes();
  a.Free(first);
  a.Free(second);
  a.Free(nullptr);
  EXPECT_EQ(a.Alloc(16), second);
  EXPECT_EQ(a.Alloc(16), first);
  EXPECT_EQ(a.GetUsedBytes(), used);
}

TEST_F(FixedSizeAllocatorTest, PlainCarvesRunsAndAbandonsTheirTails) {
  // 1000-byte cells: four to a page, the fifth starts a new run.
  FixedSizeAllocator small(1000, 4, &source, &map);
  char* cells[5];
  for (int i = 0; i < 4; ++i) cells[i] = static_cast<char*>(small.Alloc(1000));
  EXPECT_EQ(small.GetUsedBytes(), kPage);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(cells[i], cells[0] + 1000 * i);
  cells[4] = static_cast<char*>(small.Alloc(1000));
  EXPECT_EQ(small.GetUsedBytes(), 2 * kPage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cells[4]) % kPage, 0u);

  // 4097-byte cells: one cell per two-page run.
  FixedSizeAllocator large(4097, 4, &source, &map);
  void* a = large.Alloc(4097);
  void* b = large.Alloc(4097);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(large.GetUsedBytes(), 4 * kPage);
  // Cells are never given back to the system before destruction.
  large.Free(a);
  large.Free(b);
  EXPECT_EQ(large.GetUsedBytes(), 4 * kPage);
}

TEST_F(FixedSizeAllocatorTest, PlainRetriesOnceWithOnePage) {
  LimitedPageSource pages;
  {
    // The first request fails, the one-page retry succeeds.
    FixedSizeAllocator a(64, 8, &pages, &map);
    pages.failNext = 1;
    EXPECT_NE(a.Alloc(64), nullptr);
    EXPECT_EQ(pages.requests, 2);
    EXPECT_EQ(a.GetRunSize(), kPage);
  }
  {
    // Both fail: null, out of memory.
    FixedSizeAllocator a(64, 8, &pages, &map);
    pages.requests = 0;
    pages.failNext = 2;
    Tolm::ClearLastError();
    EXPECT_EQ(a.Alloc(64), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
    EXPECT_EQ(pages.requests, 2);
    EXPECT_NE(a.Alloc(64), nullptr);  // pages are back
  }
  {
    // A cell larger than a page: a one-page run could never hold it, so there is no retry and
    // no cell is cut from a run too small for it.
    FixedSizeAllocator a(5000, 8, &pages, &map);
    pages.requests = 0;
    pages.maxSize = kPage;
    EXPECT_EQ(a.Alloc(5000), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
    EXPECT_EQ(pages.requests, 1);
    EXPECT_EQ(a.GetUsedBytes(), 0u);
    EXPECT_EQ(a.GetRunSize(), 2 * kPage);
    pages.maxSize = SIZE_MAX;
    EXPECT_NE(a.Alloc(5000), nullptr);
  }
}

TEST_F(FixedSizeAllocatorTest, FreePageReturnsAnEmptyPageAtOnceUnlessKept) {
  FreePageFixedSizeAllocator a(32, 4, &source, &map);
  void* cell = a.Alloc(32);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(a.GetPageCount(), 1u);
  EXPECT_EQ(a.GetUsedBytes(), kPage);
  a.Free(cell);
  EXPECT_EQ(a.GetPageCount(), 0u);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
  EXPECT_EQ(map.FindOwner(cell), nullptr);  // the page is no longer this allocator's

  a.SetKeepPages(1);
  cell = a.Alloc(32);
  void* other = a.Alloc(32);
  a.Free(cell);
  a.Free(other);
  EXPECT_EQ(a.GetPageCount(), 1u);
  EXPECT_EQ(map.FindOwner(cell), &a);
  // The kept page serves the next cells without fetching another.
  std::set<void*> again{a.Alloc(32), a.Alloc(32)};
  EXPECT_EQ(again, (std::set<void*>{cell, other}));
  EXPECT_EQ(a.GetUsedBytes(), kPage);
}

TEST_F(FixedSizeAllocatorTest, FreePageMovesPagesBetweenFullAndAvailable) {
  FreePageFixedSizeAllocator a(32, 4, &source, &map);
  const uint32_t perPage = a.GetCellsPerPage();
  std::vector<void*> first, second;
  for (uint32_t i = 0; i < perPage; ++i) first.push_back(a.Alloc(32));
  for (uint32_t i = 0; i < perPage; ++i) second.push_back(a.Alloc(32));
  EXPECT_EQ(a.GetPageCount(), 2u);
  // A cell back on a full page makes that page serve the next request.
  a.Free(first[5]);
  EXPECT_EQ(a.Alloc(32), first[5]);
  EXPECT_EQ(a.GetPageCount(), 2u);
  // Emptying the older page releases it while the newer stays full.
  for (void* cell : first) a.Free(cell);
  EXPECT_EQ(a.GetPageCount(), 1u);
  EXPECT_EQ(a.GetUsedBytes(), kPage);
  for (void* cell : second) a.Free(cell);
  EXPECT_EQ(a.GetPageCount(), 0u);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
}

// Random traffic against a model: every live cell keeps its pattern, pages are held only while
// they have live cells (keep 0), and the page map's bytes match the pages held.
TEST_F(FixedSizeAllocatorTest, FreePageRandomTrafficMatchesTheModel) {
  for (uint32_t keep : {0u, 2u}) {
    FreePageFixedSizeAllocator a(48, 16, &source, &map);
    a.SetKeepPages(keep);
    std::mt19937 random(1234 + keep);
    std::vector<std::pair<char*, uint32_t>> live;
    uint32_t key = 0;
    for (int step = 0; step < 20000; ++step) {
      const bool alloc = live.empty() || (random() % 100) < (step < 10000 ? 60u : 35u);
      if (alloc) {
        char* cell = static_cast<char*>(a.Alloc(48));
        ASSERT_NE(cell, nullptr);
        Fill(cell, 48, ++key);
        live.emplace_back(cell, key);
      } else {
        const size_t index = random() % live.size();
        ASSERT_TRUE(Holds(live[index].first, 48, live[index].second)) << "step " << step;
        a.Free(live[index].first);
        live[index] = live.back();
        live.pop_back();
      }
      if (step % 997 == 0 || live.empty()) {
        std::set<uintptr_t> pages;
        for (auto& entry : live) pages.insert(reinterpret_cast<uintptr_t>(entry.first) & ~(kPage - 1));
        ASSERT_GE(a.GetPageCount(), pages.size());
        ASSERT_LE(a.GetPageCount(), std::max<size_t>(pages.size(), keep));
        ASSERT_EQ(a.GetUsedBytes(), a.GetPageCount() * kPage);
      }
    }
    for (auto& entry : live) {
      ASSERT_TRUE(Holds(entry.first, 48, entry.second));
      a.Free(entry.first);
    }
    EXPECT_LE(a.GetPageCount(), keep);
  }
}

TEST_F(FixedSizeAllocatorTest, ReallocRules) {
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, 24, 8);
    // A null block takes one cell and counts it.
    void* cell = a->Realloc(nullptr, 10);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(a->GetLiveCount(), 1u);
    // Any size that fits returns the same cell.
    for (size_t size : {1, 10, 23, 24}) EXPECT_EQ(a->Realloc(cell, size), cell) << size;
    EXPECT_EQ(a->ReallocAligned(cell, 24, 8), cell);
    // A cell cannot grow: null, and the cell stays the caller's.
    Fill(cell, 24, 7);
    Tolm::ClearLastError();
    EXPECT_EQ(a->Realloc(cell, 25), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_TRUE(Holds(cell, 24, 7));
    // Size 0 frees it and uncounts it.
    EXPECT_EQ(a->Realloc(cell, 0), nullptr);
    EXPECT_EQ(a->GetLiveCount(), 0u);
    if (kind == Kind::FreePage) {
      EXPECT_EQ(a->GetUsedBytes(), 0u);
    }
    // An alignment above the allocator's is refused for a new cell.
    EXPECT_EQ(a->ReallocAligned(nullptr, 8, 16), nullptr);
    EXPECT_EQ(a->GetLiveCount(), 0u);
    void* aligned = a->ReallocAligned(nullptr, 8, 8);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(a->GetLiveCount(), 1u);
    EXPECT_EQ(a->ReallocAligned(aligned, 0, 64), nullptr);
    EXPECT_EQ(a->GetLiveCount(), 0u);
  }
}

TEST_F(FixedSizeAllocatorTest, RequestsOneCellCannotServeAreRefused) {
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, 20, 4);
    Tolm::ClearLastError();
    EXPECT_EQ(a->Alloc(21), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_EQ(a->AllocAligned(8, 8), nullptr);
    void* cell = a->AllocAligned(20, 4);
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(a->AllocAligned(0, 1), nullptr);  // size and alignment below the cell's are fine
    EXPECT_EQ(a->GetUsedBytes(), kPage);
  }
}

TEST_F(FixedSizeAllocatorTest, FreeChainFollowsTheNamedLinkWord) {
  struct Node {
    uint64_t payload;
    Node* next;  // the link word the caller names
    uint64_t more;
  };
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, sizeof(Node), alignof(Node));
    std::set<void*> taken;
    Node* head = nullptr;
    for (int i = 0; i < 300; ++i) {
      auto* node = static_cast<Node*>(a->Alloc(sizeof(Node)));
      ASSERT_NE(node, nullptr);
      node->payload = i;
      node->next = head;
      head = node;
      taken.insert(node);
    }
    const uint64_t used = a->GetUsedBytes();
    a->FreeChain(head, offsetof(Node, next));
    a->FreeChain(nullptr, 8);
    if (kind == Kind::FreePage) {
      EXPECT_EQ(a->GetUsedBytes(), 0u);
    } else {
      // Every cell is back: the same cells come out again without new pages.
      std::set<void*> again;
      for (int i = 0; i < 300; ++i) again.insert(a->Alloc(sizeof(Node)));
      EXPECT_EQ(again, taken);
      EXPECT_EQ(a->GetUsedBytes(), used);
    }
  }
}

TEST_F(FixedSizeAllocatorTest, DestructionGivesBackEveryPageAndTheSlot) {
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, 64, 8);
    const uint8_t id = a->GetId();
    ASSERT_NE(id, Tolm::kUnregisteredAllocatorId);
    EXPECT_EQ(map.GetAllocator(id), a.get());
    std::vector<void*> cells;
    for (int i = 0; i < 200; ++i) cells.push_back(a->Alloc(64));
    const uint64_t used = a->GetUsedBytes();
    EXPECT_GE(used, 3 * kPage);
    const uint64_t total = map.GetTotalBytes();
    a.reset();
    EXPECT_EQ(map.GetAllocator(id), nullptr);
    for (void* cell : cells) EXPECT_EQ(map.FindOwner(cell), nullptr);
    EXPECT_EQ(map.GetTotalBytes(), total - used);
  }
}

// Sees what an allocator looks like when it announces its destruction.
class DestructionRecorder : public Tolm::MemoryInterface {
 public:
  void AllocatorDestroyed(Tolm::Allocator* allocator) override {
    ++calls;
    name = allocator->GetName();
    usedBytes = allocator->GetUsedBytes();
    registered = allocator->IsRegistered();
    MemoryInterface::AllocatorDestroyed(allocator);
    closedAfter = allocator->IsClosed();  // the default implementation below marks it
  }
  int calls = 0;
  std::string name;
  uint64_t usedBytes = 0;
  bool registered = false;
  bool closedAfter = false;
};

TEST_F(FixedSizeAllocatorTest, LiveCountsAndDestructionThroughTheMemoryInterface) {
  Tolm::MemoryInterfaceChain chain;
  DestructionRecorder recorder;
  ASSERT_TRUE(chain.Attach(&recorder));
  Tolm::MemoryInterfaceChain* previous = Tolm::GetMemoryInterfaceChain();
  Tolm::PublishMemoryInterfaceChain(&chain);
  Tolm::MemoryInterface* memory = chain.GetHead();
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, 12, 4);
    void* block = memory->Alloc(Tolm::kAllocRaw, 12, a.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(a->GetLiveCount(), 1u);
    memory->Free(Tolm::kFreeRaw, block, a.get());
    EXPECT_EQ(a->GetLiveCount(), 0u);
    // The memory interface does not count reallocations; these allocators count the two that
    // create and destroy a cell.
    block = memory->Realloc(nullptr, 12, a.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(a->GetLiveCount(), 1u);
    EXPECT_EQ(memory->Realloc(block, 5, a.get()), block);
    EXPECT_EQ(a->GetLiveCount(), 1u);
    EXPECT_EQ(memory->Realloc(block, 0, a.get()), nullptr);
    EXPECT_EQ(a->GetLiveCount(), 0u);
    EXPECT_EQ(memory->GetSize(block, a.get(), nullptr, nullptr), 12u);

    // Destruction is announced first, while the allocator still is what it is and holds its pages.
    block = memory->Alloc(Tolm::kAllocRaw, 12, a.get());
    recorder.calls = 0;
    a.reset();
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.name, kind == Kind::Plain ? "Tolm Fixed32-Size Allocator"
                                                 : "Tolm Fixed32-Size Allocator (Free-Page version)");
    EXPECT_EQ(recorder.usedBytes, kPage);
    EXPECT_TRUE(recorder.registered);
    EXPECT_TRUE(recorder.closedAfter);
    EXPECT_EQ(map.FindOwner(block), nullptr);
  }
  Tolm::PublishMemoryInterfaceChain(previous);
  chain.Detach(&recorder);
}

TEST_F(FixedSizeAllocatorTest, AllocatorWithoutAPageMapSlotServesNothing) {
  std::vector<std::unique_ptr<FixedSizeAllocator>> all;
  for (uint32_t i = 0; i < Tolm::kMaxAllocators; ++i) {
    all.push_back(std::make_unique<FixedSizeAllocator>(16, 4, &source, &map));
    ASSERT_TRUE(all.back()->IsUsable()) << i;
  }
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    auto extra = Make(kind, 16, 4);
    EXPECT_FALSE(extra->IsUsable()) << KindName(kind);
    EXPECT_EQ(extra->Alloc(16), nullptr);
    EXPECT_EQ(extra->GetUsedBytes(), 0u);
  }
  // A slot given back is taken by the next allocator.
  all.pop_back();
  FreePageFixedSizeAllocator late(16, 4, &source, &map);
  EXPECT_TRUE(late.IsUsable());
  EXPECT_NE(late.Alloc(16), nullptr);
}

// Four threads allocate and free concurrently; each cell carries a pattern unique to its owner
// and moment, so a cell handed to two threads at once shows up as a broken pattern.
TEST_F(FixedSizeAllocatorTest, ConcurrentAllocAndFreeKeepCellsPrivate) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  constexpr int kBatch = 150;
  for (Kind kind : {Kind::Plain, Kind::FreePage}) {
    SCOPED_TRACE(KindName(kind));
    auto a = Make(kind, 40, 8);
    std::atomic<int> ready{0};
    std::atomic<int> broken{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<std::pair<void*, uint32_t>>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        uint32_t key = static_cast<uint32_t>(t) << 24;
        std::vector<std::pair<void*, uint32_t>> cells;
        for (int round = 0; round < kRounds; ++round) {
          for (int i = 0; i < kBatch; ++i) {
            void* cell = a->Alloc(40);
            if (!cell) {
              failed.fetch_add(1);
              continue;
            }
            Fill(cell, 40, ++key);
            cells.emplace_back(cell, key);
          }
          // Free all but a few, newest first; the rest stay live to the end.
          while (cells.size() > static_cast<size_t>(round % 3)) {
            if (!Holds(cells.back().first, 40, cells.back().second)) broken.fetch_add(1);
            a->Free(cells.back().first);
            cells.pop_back();
          }
          kept[t].insert(kept[t].end(), cells.begin(), cells.end());
          cells.clear();
        }
        for (auto& [cell, cellKey] : kept[t])
          if (!Holds(cell, 40, cellKey)) broken.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    std::set<void*> distinct;
    size_t total = 0;
    for (auto& cells : kept) {
      for (auto& entry : cells) distinct.insert(entry.first);
      total += cells.size();
    }
    size_t keptPerThread = 0;
    for (int round = 0; round < kRounds; ++round) keptPerThread += round % 3;
    EXPECT_EQ(total, kThreads * keptPerThread);
    EXPECT_EQ(distinct.size(), total);
    for (auto& cells : kept)
      for (auto& entry : cells) a->Free(entry.first);
    if (kind == Kind::FreePage) {
      EXPECT_EQ(static_cast<FreePageFixedSizeAllocator*>(a.get())->GetPageCount(), 0u);
      EXPECT_EQ(a->GetUsedBytes(), 0u);
    }
  }
}

}  // namespace FixedSizeAllocatorTestFile
