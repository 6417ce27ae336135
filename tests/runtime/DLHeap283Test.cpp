#include "runtime/tolm/memory/heaps/DLHeap283.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DLHeap283TestFile {

using Tolm::DLHeap283;

constexpr size_t kGranule = 65536;

// Places the heap's reservations where a test wants them, so that segment growth (extension above
// top's segment, prepending below a segment, or a separate new segment) is deterministic. Requests
// with the top-down flag (chunks with their own pages, the segment records) go to the system as
// usual. It can also refuse a number of requests.
class PlacedPageSource : public Tolm::PageSource {
 public:
  enum Mode { kSystem, kGap, kAbove, kBelow };

  explicit PlacedPageSource(Mode mode) : m_mode(mode) {
    // Find a large free window and start in its middle.
    constexpr size_t kWindow = size_t(64) << 30;
    void* probe = mmap(nullptr, kWindow, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe != MAP_FAILED) {
      munmap(probe, kWindow);
      const uintptr_t middle = (reinterpret_cast<uintptr_t>(probe) + kWindow / 2) & ~(uintptr_t(kGranule) - 1);
      m_high = m_low = reinterpret_cast<char*>(middle);
    } else {
      m_mode = kSystem;
    }
  }

  void* AllocPages(void* address, size_t size, uint32_t flags) override {
    ++requests;
    if (failNext > 0 && (!failOnlyTopDown || (flags & Tolm::kPageTopDown))) {
      --failNext;
      return nullptr;
    }
    if (refuseAll) return nullptr;
    if (address || m_mode == kSystem || (flags & Tolm::kPageTopDown)) return system.AllocPages(address, size, flags);
    char* at = nullptr;
    switch (m_mode) {
      case kGap:
        at = m_high + (m_high == m_low ? 0 : 16 * kGranule);
        break;
      case kAbove:
        at = m_high;
        break;
      case kBelow:
        at = m_high == m_low ? m_low : m_low - size;
        break;
      case kSystem:
        break;
    }
    void* p = system.AllocPages(at, size, flags | Tolm::kPageReserve);
    if (p) {
      if (at + size > m_high || m_high == m_low) m_high = at + size;
      if (at < m_low) m_low = at;
    }
    return p;
  }
  bool FreePages(void* address, size_t size, uint32_t flags) override {
    return system.FreePages(address, size, flags);
  }
  bool QueryPages(const void* address, Tolm::RegionInfo* out) override { return system.QueryPages(address, out); }
  bool IsValidFlags(uint32_t flags) const override { return flags < 8; }
  size_t GetGranularity() const override { return system.GetGranularity(); }

  Tolm::SystemPageSource system;
  int failNext = 0;
  bool failOnlyTopDown = false;
  bool refuseAll = false;
  int requests = 0;

 private:
  Mode m_mode;
  char* m_high = nullptr;
  char* m_low = nullptr;
};

// A heap on a private page map.
struct HeapFixture {
  explicit HeapFixture(PlacedPageSource::Mode mode = PlacedPageSource::kSystem)
      : pages(mode), map(&leaves), heap(&pages, &map) {}

  std::string Check() {
    char message[256];
    return heap.CheckHeap(message, sizeof message) ? std::string() : std::string(message);
  }

  Tolm::SystemPageSource leaves;
  PlacedPageSource pages;
  Tolm::PageMap map;
  DLHeap283 heap;
};

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Pattern in the last bytes of a block, and for larger blocks in the first bytes and one word in
// the middle, tied to a key. The three parts never overlap.
void Stamp(void* block, size_t size, uint32_t key) {
  auto* b = static_cast<unsigned char*>(block);
  if (size >= 64)
    for (size_t i = 0; i < 32; ++i) b[i] = static_cast<unsigned char>(key * 31 + i);
  if (size >= 128) std::memcpy(b + (size / 2 & ~size_t(3)), &key, 4);
  const size_t tail = size < 32 ? size : 32;
  for (size_t i = 0; i < tail; ++i) b[size - 1 - i] = static_cast<unsigned char>(key * 17 + i);
}

bool HasHeadStamp(const void* block, uint32_t key) {
  const auto* b = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < 32; ++i)
    if (b[i] != static_cast<unsigned char>(key * 31 + i)) return false;
  return true;
}

bool Stamped(const void* block, size_t size, uint32_t key) {
  const auto* b = static_cast<const unsigned char*>(block);
  if (size >= 64 && !HasHeadStamp(block, key)) return false;
  if (size >= 128) {
    uint32_t mid;
    std::memcpy(&mid, b + (size / 2 & ~size_t(3)), 4);
    if (mid != key) return false;
  }
  const size_t tail = size < 32 ? size : 32;
  for (size_t i = 0; i < tail; ++i)
    if (b[size - 1 - i] != static_cast<unsigned char>(key * 17 + i)) return false;
  return true;
}

TEST(DLHeap283Test, IdentityAndConstantSlots) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  EXPECT_STREQ(h.GetName(), "Tolm DL Malloc");
  EXPECT_STREQ(h.GetVersion(), "2.83");
  EXPECT_EQ(h.GetAlignment(), 16u);
  EXPECT_EQ(h.GetBlockOverhead(), 4u);
  EXPECT_EQ(h.GetOwnPagesBlockOverhead(), 8u);
  EXPECT_EQ(h.Command(1, 2), 0u);
  EXPECT_TRUE(h.IsRegistered());
  EXPECT_EQ(f.map.FindOwner(h.Alloc(1)), &h);
  EXPECT_GT(h.GetMaxAllocSize(), size_t(1) << 30);
  EXPECT_LT(h.GetMaxAllocSize(), DLHeap283::kMaxRequest);
  EXPECT_EQ(h.GetGranularity(), kGranule);
  EXPECT_EQ(h.GetDirectThreshold(), 262144u);
  EXPECT_EQ(h.GetTrimThreshold(), 2097152u);
  EXPECT_EQ(h.GetSegmentReleaseThreshold(), 65536u);
}

// Consecutive blocks carved from top lie one chunk apart, and the usable size is chunk - 4.
TEST(DLHeap283Test, RequestRoundingTable) {
  const struct {
    size_t request;
    size_t chunk;
  } cases[] = {{0, 32},   {1, 32},   {10, 32},  {11, 32},  {12, 32},   {13, 32},     {27, 32},   {28, 32},
               {29, 48},  {44, 48},  {45, 64},  {236, 240}, {237, 256}, {1000, 1008}, {4093, 4112}, {65536, 65552},
               {262124, 262128}};
  for (const auto& c : cases) {
    HeapFixture f;
    void* first = f.heap.Alloc(c.request);
    void* second = f.heap.Alloc(16);
    ASSERT_NE(first, nullptr) << c.request;
    ASSERT_NE(second, nullptr) << c.request;
    EXPECT_EQ(Addr(first) % 16, 0u) << c.request;
    EXPECT_EQ(Addr(second) - Addr(first), c.chunk) << c.request;
    EXPECT_EQ(f.heap.GetSize(first, nullptr, nullptr), c.chunk - 4) << c.request;
    EXPECT_FALSE(f.heap.IsDirectBlock(first)) << c.request;
  }
}

TEST(DLHeap283Test, OversizedRequestsFail) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* keep = h.Alloc(100);
  const size_t sizes[] = {DLHeap283::kMaxRequest, DLHeap283::kMaxRequest + 1, SIZE_MAX, SIZE_MAX - 16,
                          size_t(1) << 33, DLHeap283::kMaxChunkSize};
  for (size_t size : sizes) {
    Tolm::ClearLastError();
    EXPECT_EQ(h.Alloc(size), nullptr) << size;
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory) << size;
    EXPECT_EQ(h.AllocAligned(size, 64), nullptr) << size;
    EXPECT_EQ(h.Realloc(keep, size), nullptr) << size;
  }
  // The aligned limit drops by the alignment.
  EXPECT_EQ(h.AllocAligned(DLHeap283::kMaxRequest - 64, 64), nullptr);
  EXPECT_EQ(h.AllocAligned(100, size_t(1) << 40), nullptr);
  // The block survives the failed reallocations.
  EXPECT_EQ(h.GetSize(keep, nullptr, nullptr), 108u);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, LargeRequestsGetTheirOwnPagesReleasedOnFree) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  h.Alloc(16);
  const uint64_t before = h.GetUsedBytes();
  const size_t footprint = h.GetFootprint();

  void* direct = h.Alloc(262128);  // chunk 262144: pages of (262144 + 40) rounded to the granularity
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(h.IsDirectBlock(direct));
  EXPECT_EQ(Addr(direct) % 16, 0u);
  EXPECT_EQ(h.GetUsedBytes() - before, 327680u);
  EXPECT_EQ(h.GetFootprint() - footprint, 327680u);
  EXPECT_EQ(h.GetSize(direct, nullptr, nullptr), 327680u - 24 - 8);
  std::memset(direct, 0x5A, h.GetSize(direct, nullptr, nullptr));
  EXPECT_EQ(f.map.FindOwner(direct), &h);
  h.Free(direct);
  EXPECT_EQ(h.GetUsedBytes(), before);
  EXPECT_EQ(h.GetFootprint(), footprint);
  EXPECT_GE(h.GetMaxFootprint(), footprint + 327680);

  void* binned = h.Alloc(262124);  // chunk 262128: from a segment
  ASSERT_NE(binned, nullptr);
  EXPECT_FALSE(h.IsDirectBlock(binned));
  EXPECT_EQ(h.GetSize(binned, nullptr, nullptr), 262124u);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, DirectPathRetriesAfterReleasingUnusedSegmentsThenFallsBack) {
  HeapFixture f(PlacedPageSource::kGap);
  DLHeap283& h = f.heap;
  h.SetSegmentRelease(false);  // keep a fully free segment around
  void* a = h.Alloc(100);
  void* b = h.Alloc(100000);  // new segment
  void* c = h.Alloc(100000);  // another; b's segment is now neither first nor holding top
  h.Free(b);
  ASSERT_EQ(h.GetSegmentCount(), 3u);
  EXPECT_EQ(f.Check(), "");

  f.pages.failOnlyTopDown = true;
  f.pages.failNext = 1;
  void* direct = h.Alloc(300000);
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(h.IsDirectBlock(direct));
  EXPECT_EQ(h.GetSegmentCount(), 2u);  // released before the retry

  // When the pages for a chunk of its own cannot be had, the request is served from a segment.
  f.pages.failNext = 2;
  void* fallback = h.Alloc(300000);
  ASSERT_NE(fallback, nullptr);
  EXPECT_FALSE(h.IsDirectBlock(fallback));
  EXPECT_EQ(f.Check(), "");
  h.Free(direct);
  h.Free(fallback);
  h.Free(a);
  h.Free(c);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, NoPagesGivesNullAndOutOfMemory) {
  HeapFixture f;
  f.pages.refuseAll = true;
  Tolm::ClearLastError();
  EXPECT_EQ(f.heap.Alloc(100), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  EXPECT_EQ(f.heap.Alloc(1 << 20), nullptr);
  f.pages.refuseAll = false;
  EXPECT_NE(f.heap.Alloc(100), nullptr);
  EXPECT_EQ(f.Check(), "");
}

// Freeing the last block of a non-first segment gives the segment back at once; with segment
// release off it stays until a trim or the release command.
TEST(DLHeap283Test, FreeingLastBlockOfNonFirstSegmentReleasesIt) {
  for (bool releaseOnFree : {true, false}) {
    SCOPED_TRACE(releaseOnFree);
    HeapFixture f(PlacedPageSource::kGap);
    DLHeap283& h = f.heap;
    if (!releaseOnFree) h.SetSegmentRelease(false);
    void* a = h.Alloc(100);      // first segment, 64 KiB
    void* b = h.Alloc(100000);   // a 128 KiB segment of its own
    const uint64_t withB = h.GetUsedBytes();
    void* c = h.Alloc(100000);   // and another, which now holds top
    ASSERT_EQ(h.GetSegmentCount(), 3u);
    const uint64_t withC = h.GetUsedBytes();
    EXPECT_EQ(withC - withB, 131072u);
    EXPECT_EQ(f.Check(), "");

    h.Free(b);
    EXPECT_EQ(f.Check(), "");
    if (releaseOnFree) {
      EXPECT_EQ(h.GetSegmentCount(), 2u);
      EXPECT_EQ(h.GetUsedBytes(), withC - 131072);
    } else {
      EXPECT_EQ(h.GetSegmentCount(), 3u);
      EXPECT_EQ(h.ReleaseCommand(0, 0, 0), 131072u);
      EXPECT_EQ(h.GetSegmentCount(), 2u);
      EXPECT_EQ(h.ReleaseCommand(0, 0, 0), 0u);
    }
    EXPECT_EQ(h.GetFootprint(), h.GetUsedBytes());
    EXPECT_EQ(f.Check(), "");
    h.Free(a);
    h.Free(c);
    EXPECT_EQ(f.Check(), "");
  }
}

TEST(DLHeap283Test, SegmentReleaseSwitchSetsThresholds) {
  HeapFixture f;
  f.heap.SetSegmentRelease(true);
  EXPECT_EQ(f.heap.GetTrimThreshold(), kGranule);
  EXPECT_EQ(f.heap.GetSegmentReleaseThreshold(), kGranule);
  f.heap.SetSegmentRelease(false);
  EXPECT_EQ(f.heap.GetTrimThreshold(), kGranule);
  EXPECT_EQ(f.heap.GetSegmentReleaseThreshold(), ~size_t(0));
}

// Pages that follow top's segment extend it; pages right below a segment are prepended to it.
TEST(DLHeap283Test, AdjacentPagesGrowTheSegment) {
  for (auto mode : {PlacedPageSource::kAbove, PlacedPageSource::kBelow}) {
    SCOPED_TRACE(mode);
    HeapFixture f(mode);
    DLHeap283& h = f.heap;
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
      void* p = h.Alloc(100000 + i * 16);
      ASSERT_NE(p, nullptr);
      Stamp(p, 100000 + i * 16, i);
      blocks.push_back(p);
      ASSERT_EQ(f.Check(), "") << i;
    }
    EXPECT_EQ(h.GetSegmentCount(), 1u);
    EXPECT_GT(h.GetUsedBytes(), 40u * 100000);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(Stamped(blocks[i], 100000 + i * 16, i)) << i;
    for (int i = 0; i < 40; i += 2) h.Free(blocks[i]);
    EXPECT_EQ(f.Check(), "");
    for (int i = 1; i < 40; i += 2) h.Free(blocks[i]);
    EXPECT_EQ(f.Check(), "");
  }
}

// Growing by extension and freeing everything: top passes the trim threshold and is trimmed; an
// explicit trim then leaves exactly the first segment.
TEST(DLHeap283Test, FreeingEverythingAndTrimReturnsToTheFirstSegment) {
  HeapFixture f(PlacedPageSource::kAbove);
  DLHeap283& h = f.heap;
  void* first = h.Alloc(16);
  const uint64_t baseline = h.GetUsedBytes();
  ASSERT_EQ(baseline, kGranule);
  std::vector<void*> blocks;
  for (int i = 0; i < 60; ++i) blocks.push_back(h.Alloc(50000));
  const uint64_t peak = h.GetUsedBytes();
  EXPECT_GT(peak, 5u << 19);  // top will pass the 2 MiB trim threshold
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) h.Free(*it);
  EXPECT_LT(h.GetUsedBytes(), peak);  // trimmed on the way once top passed the threshold
  EXPECT_EQ(f.Check(), "");
  h.Free(first);
  h.Trim();
  EXPECT_EQ(h.GetUsedBytes(), baseline);
  EXPECT_EQ(h.GetFootprint(), baseline);
  EXPECT_EQ(h.GetSegmentCount(), 1u);
  EXPECT_FALSE(h.TrimWithPad(0));  // nothing left to give back
  EXPECT_EQ(f.Check(), "");
  EXPECT_NE(h.Alloc(1000), nullptr);
}

TEST(DLHeap283Test, TrimKeepsThePad) {
  HeapFixture f(PlacedPageSource::kAbove);
  DLHeap283& h = f.heap;
  std::vector<void*> blocks;
  blocks.push_back(h.Alloc(16));
  for (int i = 0; i < 20; ++i) blocks.push_back(h.Alloc(60000));
  for (size_t i = 1; i < blocks.size(); ++i) h.Free(blocks[i]);
  const size_t pad = 5 * kGranule;
  h.TrimWithPad(pad);
  EXPECT_GE(h.GetTopSize(), pad);
  EXPECT_LT(h.GetTopSize(), pad + 2 * kGranule);
  EXPECT_FALSE(h.TrimWithPad(DLHeap283::kMaxRequest));  // a pad this large does nothing
  EXPECT_EQ(f.Check(), "");
}

// Large requests take the smallest free chunk that fits.
TEST(DLHeap283Test, LargeRequestsTakeTheBestFit) {
  HeapFixture f(PlacedPageSource::kAbove);
  DLHeap283& h = f.heap;
  std::mt19937 rng(99);
  std::map<uintptr_t, size_t> freeChunks;  // chunk address -> chunk size
  std::vector<void*> blocks;
  for (int i = 0; i < 300; ++i) {
    blocks.push_back(h.Alloc(std::uniform_int_distribution<size_t>(300, 60000)(rng)));
    h.Alloc(32);  // guard: keeps the freed blocks apart
  }
  for (void* b : blocks) {
    freeChunks[Addr(b) - 8] = h.GetSize(b, nullptr, nullptr) + 4;
    h.Free(b);
  }
  ASSERT_EQ(f.Check(), "");
  for (int i = 0; i < 400; ++i) {
    const size_t request = std::uniform_int_distribution<size_t>(240, 60000)(rng);
    const size_t nb = (request + 19) & ~size_t(15);
    size_t best = SIZE_MAX;
    for (auto& [at, size] : freeChunks)
      if (size >= nb && size < best) best = size;
    void* p = h.Alloc(request);
    ASSERT_NE(p, nullptr);
    if (best == SIZE_MAX) continue;  // served by top
    auto it = freeChunks.find(Addr(p) - 8);
    ASSERT_NE(it, freeChunks.end()) << "request " << request << " not served from a free chunk";
    ASSERT_EQ(it->second, best) << "request " << request;
    const size_t rest = it->second - nb;
    freeChunks.erase(it);
    if (rest >= 32) freeChunks[Addr(p) - 8 + nb] = rest;
  }
  EXPECT_EQ(f.Check(), "");
}

// A small request split from the tree leaves its remainder as the designated victim, which then
// serves requests it fits better than any tree chunk.
TEST(DLHeap283Test, DesignatedVictimServesWhenItFitsBest) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  char* a = static_cast<char*>(h.Alloc(1000));  // chunk 1008
  h.Alloc(32);
  char* b = static_cast<char*>(h.Alloc(2000));
  h.Alloc(32);
  h.Free(a);
  h.Free(b);
  EXPECT_EQ(h.Alloc(100), a);        // smallest tree chunk, split: 896 bytes left as the victim
  EXPECT_EQ(h.Alloc(800), a + 112);  // victim (896) fits better than b's chunk (2016)
  EXPECT_EQ(h.Alloc(40), a + 112 + 816);  // what is left of the victim serves a small request
  EXPECT_EQ(h.Alloc(1500), b);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, CheckHeapReportsABrokenChunk) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* a = h.Alloc(100);
  void* b = h.Alloc(300);
  h.Alloc(100);
  h.Free(b);
  ASSERT_EQ(f.Check(), "");
  // The free chunk's size word (just in front of b) loses 16 bytes: its foot no longer matches.
  uint32_t head;
  std::memcpy(&head, static_cast<char*>(b) - 4, 4);
  head -= 16;
  std::memcpy(static_cast<char*>(b) - 4, &head, 4);
  EXPECT_NE(f.Check(), "");
  head += 16;
  std::memcpy(static_cast<char*>(b) - 4, &head, 4);
  EXPECT_EQ(f.Check(), "");
  (void)a;
}

TEST(DLHeap283Test, ReallocNullBlockAllocatesAndSizeZeroFrees) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* p = h.Realloc(nullptr, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.GetSize(p, nullptr, nullptr), 1004u);
  h.Alloc(16);  // keeps p away from top
  EXPECT_EQ(h.Realloc(p, 0), nullptr);
  EXPECT_EQ(h.GetSize(p, nullptr, nullptr), 0u);  // no longer in use
  EXPECT_EQ(h.Alloc(1000), p);                     // and served again
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, ReallocShrinksInPlaceAndFreesTheRest) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* p = h.Alloc(1000);
  void* guard = h.Alloc(100);
  Stamp(p, 1000, 1);
  EXPECT_EQ(h.Realloc(p, 100), p);
  EXPECT_EQ(h.GetSize(p, nullptr, nullptr), 108u);
  EXPECT_TRUE(HasHeadStamp(p, 1));
  EXPECT_EQ(f.Check(), "");
  void* reuse = h.Alloc(800);  // the freed remainder serves it
  EXPECT_GT(Addr(reuse), Addr(p));
  EXPECT_LT(Addr(reuse), Addr(guard));
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, ReallocGrowsInPlaceOnlyIntoTop) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* last = h.Alloc(100);
  Stamp(last, 100, 2);
  const size_t top = h.GetTopSize();
  EXPECT_EQ(h.Realloc(last, 20000), last);
  EXPECT_TRUE(Stamped(last, 100, 2));
  EXPECT_EQ(h.GetTopSize(), top - (20016 - 112));
  // Not next to top: the block moves, with min(old usable, new size) bytes.
  void* guard = h.Alloc(100);
  (void)guard;
  Stamp(last, 20000, 3);
  void* moved = h.Realloc(last, 30000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, last);
  EXPECT_TRUE(HasHeadStamp(moved, 3));
  auto* tail = static_cast<unsigned char*>(moved) + 20000 - 32;
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(tail[31 - i], static_cast<unsigned char>(3 * 17 + i));
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, ReallocOfBlockWithOwnPages) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  h.Alloc(16);
  void* big = h.Alloc(400000);
  ASSERT_TRUE(h.IsDirectBlock(big));
  Stamp(big, 350000, 4);
  // Kept while the pages still fit without wasting more than two granules.
  EXPECT_EQ(h.Realloc(big, 350000), big);
  EXPECT_EQ(h.Realloc(big, 400000), big);
  // A small size moves it into a segment and gives the pages back.
  const uint64_t before = h.GetUsedBytes();
  void* small = h.Realloc(big, 200);
  ASSERT_NE(small, nullptr);
  EXPECT_FALSE(h.IsDirectBlock(small));
  EXPECT_TRUE(HasHeadStamp(small, 4));
  EXPECT_LT(h.GetUsedBytes(), before);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, ReallocCopiesContentFromBlockWithOwnPages) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  auto* big = static_cast<unsigned char*>(h.Alloc(400000));
  for (size_t i = 0; i < 400000; ++i) big[i] = static_cast<unsigned char>(i * 7);
  auto* small = static_cast<unsigned char*>(h.Realloc(big, 1000));
  ASSERT_NE(small, nullptr);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(small[i], static_cast<unsigned char>(i * 7)) << i;
  auto* grown = static_cast<unsigned char*>(h.Realloc(small, 2000000));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(h.IsDirectBlock(grown));
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
  h.Free(grown);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, AlignedAllocations) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  const struct {
    size_t asked;
    size_t effective;
  } alignments[] = {{1, 16},     {8, 16},    {16, 16},    {17, 32},    {32, 32},     {48, 64},
                    {64, 64},    {100, 128}, {128, 128},  {256, 256},  {1024, 1024}, {3000, 4096},
                    {4096, 4096}};
  const size_t sizes[] = {0, 1, 100, 5000, 70000};
  std::vector<std::pair<void*, size_t>> live;
  uint32_t key = 0;
  for (const auto& a : alignments) {
    for (size_t size : sizes) {
      void* p = h.AllocAligned(size, a.asked);
      ASSERT_NE(p, nullptr) << a.asked << " " << size;
      EXPECT_EQ(Addr(p) % a.effective, 0u) << a.asked << " " << size;
      EXPECT_GE(h.GetSize(p, nullptr, nullptr), size);
      // The trailing part was given back: at most one minimum chunk of slack.
      EXPECT_LT(h.GetSize(p, nullptr, nullptr), size + 48) << a.asked << " " << size;
      Stamp(p, size, ++key);
      live.emplace_back(p, size);
      ASSERT_EQ(f.Check(), "") << a.asked << " " << size;
    }
  }
  key = 0;
  for (auto& [p, size] : live) EXPECT_TRUE(Stamped(p, size, ++key));
  for (size_t i = 0; i < live.size(); i += 2) h.Free(live[i].first);
  EXPECT_EQ(f.Check(), "");
  for (size_t i = 1; i < live.size(); i += 2) h.Free(live[i].first);
  EXPECT_EQ(f.Check(), "");

  // A chunk with its own pages only moves its offset; its pages go back on free.
  const uint64_t before = h.GetUsedBytes();
  void* direct = h.AllocAligned(300000, 65536);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(Addr(direct) % 65536, 0u);
  EXPECT_TRUE(h.IsDirectBlock(direct));
  EXPECT_GE(h.GetSize(direct, nullptr, nullptr), 300000u);
  std::memset(direct, 1, 300000);
  h.Free(direct);
  EXPECT_EQ(h.GetUsedBytes(), before);

  // Aligned resize keeps the alignment and the content.
  void* p = h.AllocAligned(100, 256);
  Stamp(p, 100, 77);
  void* q = h.ReallocAligned(p, 9000, 256);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Addr(q) % 256, 0u);
  EXPECT_TRUE(Stamped(q, 100, 77));
  EXPECT_EQ(h.ReallocAligned(q, 0, 256), nullptr);
  void* r = h.ReallocAligned(nullptr, 10, 512);
  EXPECT_EQ(Addr(r) % 512, 0u);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, BadBlocksAreIgnored) {
  HeapFixture f;
  HeapFixture other;
  DLHeap283& h = f.heap;
  void* a = h.Alloc(100);
  void* b = h.Alloc(100);
  void* c = h.Alloc(100);
  h.Free(b);
  int onStack = 0;
  void* bad[] = {b,                                   // already free
                 static_cast<char*>(a) + 4,           // misaligned
                 &onStack,                            // not the heap's page
                 other.heap.Alloc(100)};              // another heap's block
  for (void* p : bad) {
    Tolm::ClearLastError();
    h.Free(p);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    EXPECT_EQ(h.Realloc(p, 50), nullptr);
    EXPECT_EQ(h.GetSize(p, nullptr, nullptr), 0u);
  }
  EXPECT_EQ(f.Check(), "");
  h.Free(a);
  h.Free(c);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283DeathTest, BrokenBinLinkStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapFixture f;
  DLHeap283& h = f.heap;
  void* a = h.Alloc(100);
  void* b = h.Alloc(100);
  void* c = h.Alloc(100);
  std::memset(a, 0, 100);
  h.Free(b);  // a and c in use: b goes to its small bin
  // A stray write after free: b's forward link now names a chunk that does not link back.
  void* wrong = static_cast<char*>(a) - 8;
  std::memcpy(b, &wrong, sizeof wrong);
  EXPECT_DEATH(h.Alloc(100), "heap corruption");
  (void)c;
}

// Random allocations, resizes and frees against a shadow model of the live blocks: no block
// overlaps another, every block keeps its stamp, and the heap's invariants hold throughout.
TEST(DLHeap283Test, RandomizedAgainstShadowModel) {
  for (auto mode : {PlacedPageSource::kSystem, PlacedPageSource::kGap, PlacedPageSource::kAbove,
                    PlacedPageSource::kBelow}) {
    SCOPED_TRACE(mode);
    HeapFixture f(mode);
    DLHeap283& h = f.heap;
    std::mt19937 rng(1234 + mode);
    struct Block {
      size_t size;
      uint32_t key;
    };
    std::map<uintptr_t, Block> live;  // by address
    uint32_t nextKey = 1;
    auto randomSize = [&] {
      // Log-uniform from 1 byte to 1 MiB.
      const double e = std::uniform_real_distribution<double>(0.0, 20.0)(rng);
      return static_cast<size_t>(std::exp2(e));
    };
    auto overlaps = [&](uintptr_t at, size_t size) {
      auto next = live.lower_bound(at);
      if (next != live.end() && next->first < at + (size ? size : 1)) return true;
      if (next != live.begin()) {
        auto prev = std::prev(next);
        if (prev->first + (prev->second.size ? prev->second.size : 1) > at) return true;
      }
      return false;
    };
    auto add = [&](void* p, size_t size) {
      ASSERT_NE(p, nullptr);
      ASSERT_FALSE(overlaps(Addr(p), size)) << size;
      ASSERT_GE(h.GetSize(p, nullptr, nullptr), size);
      const uint32_t key = nextKey++;
      Stamp(p, size, key);
      live[Addr(p)] = Block{size, key};
    };
    auto pick = [&] {
      auto it = live.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
      return it;
    };
    const int ops = 15000;
    for (int op = 0; op < ops; ++op) {
      const int choice = std::uniform_int_distribution<int>(0, 99)(rng);
      const bool grow = live.size() < 150 || (live.size() < 400 && choice < 50);
      if (grow && choice < 80) {
        const size_t size = randomSize();
        add(h.Alloc(size), size);
      } else if (grow) {
        const size_t alignment = size_t(32) << std::uniform_int_distribution<int>(0, 7)(rng);
        const size_t size = randomSize();
        void* p = h.AllocAligned(size, alignment);
        ASSERT_EQ(Addr(p) % alignment, 0u);
        add(p, size);
      } else if (choice < 30) {
        auto it = pick();
        void* p = reinterpret_cast<void*>(it->first);
        const Block old = it->second;
        ASSERT_TRUE(Stamped(p, old.size, old.key));
        const size_t size = randomSize();
        live.erase(it);
        void* q = h.Realloc(p, size);
        ASSERT_NE(q, nullptr);
        // The kept prefix came along.
        if (size >= 32 && old.size >= 64) {
          ASSERT_TRUE(HasHeadStamp(q, old.key));
        }
        add(q, size);
      } else if (choice < 32) {
        h.Trim();
      } else {
        auto it = pick();
        ASSERT_TRUE(Stamped(reinterpret_cast<void*>(it->first), it->second.size, it->second.key));
        h.Free(reinterpret_cast<void*>(it->first));
        live.erase(it);
      }
      if (op % 50 == 0) {
        ASSERT_EQ(f.Check(), "") << "op " << op;
      }
    }
    for (auto& [at, block] : live) {
      ASSERT_TRUE(Stamped(reinterpret_cast<void*>(at), block.size, block.key));
      h.Free(reinterpret_cast<void*>(at));
    }
    live.clear();
    ASSERT_EQ(f.Check(), "");
    h.Trim();
    ASSERT_EQ(f.Check(), "");
    // Everything free and trimmed: one segment is left, and the page map holds just that.
    EXPECT_EQ(h.GetSegmentCount(), 1u);
    EXPECT_EQ(h.GetUsedBytes(), h.GetFootprint());
    // A segment that grew downwards keeps what the trim cannot give back: its granules above the
    // first are released only when they start a reservation of their own.
    if (mode != PlacedPageSource::kBelow) {
      EXPECT_LE(h.GetUsedBytes(), 6 * kGranule);
    }
  }
}

TEST(DLHeap283Test, FourThreadsShareOneHeap) {
  HeapFixture f;
  DLHeap283& h = f.heap;
  std::atomic<int> failures{0};
  auto worker = [&](uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<void*, std::pair<size_t, uint32_t>>> mine;
    for (int op = 0; op < 20000; ++op) {
      if (mine.size() < 64 && (mine.size() < 8 || rng() % 2 == 0)) {
        const size_t size = size_t(1) << (rng() % 17);
        const size_t jitter = rng() % size;
        void* p = (rng() % 8 == 0) ? h.AllocAligned(size + jitter, 64) : h.Alloc(size + jitter);
        if (!p) {
          ++failures;
          continue;
        }
        const uint32_t key = seed * 100000 + op;
        Stamp(p, size + jitter, key);
        mine.push_back({p, {size + jitter, key}});
      } else {
        const size_t i = rng() % mine.size();
        auto [p, info] = mine[i];
        if (!Stamped(p, info.first, info.second)) ++failures;
        if (rng() % 4 == 0) {
          void* q = h.Realloc(p, info.first * 2 + 1);
          if (!q) {
            ++failures;
            continue;
          }
          Stamp(q, info.first * 2 + 1, info.second);
          mine[i] = {q, {info.first * 2 + 1, info.second}};
        } else {
          h.Free(p);
          mine[i] = mine.back();
          mine.pop_back();
        }
      }
    }
    for (auto& [p, info] : mine) {
      if (!Stamped(p, info.first, info.second)) ++failures;
      h.Free(p);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(f.Check(), "");
}

TEST(DLHeap283Test, DestructionGivesBackEveryPage) {
  Tolm::SystemPageSource leaves;
  Tolm::SystemPageSource pages;
  Tolm::PageMap map(&leaves);
  const uint64_t empty = map.GetTotalBytes();
  {
    DLHeap283 heap(&pages, &map);
    for (int i = 0; i < 50; ++i) heap.Alloc(size_t(1000) * i * i);
    EXPECT_GT(map.GetTotalBytes(), empty + (1u << 20));
  }
  // Only the map's own leaves remain.
  EXPECT_EQ(pages.GetReservationCount(), 0u);
}

TEST(DLHeap283Test, UnusableWithoutPageMap) {
  Tolm::SystemPageSource pages;
  DLHeap283 heap(&pages, nullptr);
  EXPECT_FALSE(heap.IsRegistered());
  EXPECT_EQ(heap.Alloc(10), nullptr);
  EXPECT_EQ(heap.AllocAligned(10, 64), nullptr);
  heap.Free(&pages);  // ignored
  EXPECT_EQ(heap.GetSize(&pages, nullptr, nullptr), 0u);
}

}  // namespace DLHeap283TestFile
