#include "runtime/tolm/memory/heaps/TCHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/threads/ThreadRegistry.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace TCHeapTestFile {

using Tolm::TCHeap;

constexpr size_t kPage = 4096;

#ifdef GLS_SANITIZED
constexpr uint32_t kStressOperations = 60000;
constexpr uint32_t kThreadOperations = 40000;
#else
constexpr uint32_t kStressOperations = 400000;
constexpr uint32_t kThreadOperations = 300000;
#endif

// A started runtime (page map, thread registry) and a heap on a page source of its own, so that
// the source's reservation count shows what the heap still holds.
class TCHeapTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    heap = std::make_unique<TCHeap>(&source);
    ASSERT_TRUE(heap->IsUsable());
  }
  void TearDown() override {
    heap.reset();
    EXPECT_EQ(source.GetReservationCount(), 0u) << "the heap kept pages after its destruction";
    RuntimeFixture::TearDown();
  }

  void ExpectConsistent() {
    char message[256];
    EXPECT_TRUE(heap->CheckHeap(message, sizeof(message))) << message;
  }
  // Every page the heap took from the system is free again.
  void ExpectAllPagesFree() {
    EXPECT_EQ(uint64_t(heap->GetFreePages()) * kPage, heap->GetSystemBytes());
    ExpectConsistent();
  }
  // Size class by the definition: the smallest class at least the size.
  uint32_t ClassBySearch(size_t size) const {
    for (uint32_t c = 1; c <= heap->GetClassCount(); ++c)
      if (heap->GetClassSize(c) >= size) return c;
    return 0;
  }

  Tolm::SystemPageSource source;
  std::unique_ptr<TCHeap> heap;
};

// A block stamped with a byte pattern derived from a seed; any overlap or reuse while live shows.
void Fill(void* block, size_t size, uint32_t seed) {
  auto* p = static_cast<unsigned char*>(block);
  for (size_t i = 0; i + 1 < size; i += 61) p[i] = static_cast<unsigned char>(seed + i);
  if (size) p[size - 1] = static_cast<unsigned char>(seed ^ 0xA5);
}
bool Holds(const void* block, size_t size, uint32_t seed) {
  auto* p = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i + 1 < size; i += 61)
    if (p[i] != static_cast<unsigned char>(seed + i)) return false;
  return !size || p[size - 1] == static_cast<unsigned char>(seed ^ 0xA5);
}

// ---------------------------------------------------------------------------------------------
// Size classes

TEST_F(TCHeapTest, SizeClassesFollowTheSpacingRule) {
  // 16-112 by 16, 128-224 by 32, 256-448 by 64, 512-896 by 128, then by 256 up to 32768.
  std::vector<size_t> expected;
  for (size_t s = 16; s <= 112; s += 16) expected.push_back(s);
  for (size_t s = 128; s <= 224; s += 32) expected.push_back(s);
  for (size_t s = 256; s <= 448; s += 64) expected.push_back(s);
  for (size_t s = 512; s <= 896; s += 128) expected.push_back(s);
  for (size_t s = 1024; s <= 32768; s += 256) expected.push_back(s);
  ASSERT_EQ(heap->GetClassCount(), expected.size());
  ASSERT_LE(heap->GetClassCount(), TCHeap::kMaxClasses - 1);
  for (uint32_t c = 1; c <= heap->GetClassCount(); ++c) EXPECT_EQ(heap->GetClassSize(c), expected[c - 1]) << c;
  EXPECT_EQ(heap->GetClassSize(0), 0u);

  // The two log2-indexed tables agree with the definition at every size.
  for (size_t size = 1; size <= TCHeap::kMaxSmallSize; ++size)
    ASSERT_EQ(heap->SizeToClass(size), ClassBySearch(size)) << "size " << size;
  EXPECT_EQ(heap->SizeToClass(0), 1u);
}

TEST_F(TCHeapTest, RequestsGetTheirClassSize) {
  struct Case {
    size_t request;
    size_t usable;
  };
  const Case cases[] = {{0, 16},      {1, 16},       {15, 16},      {16, 16},     {17, 32},
                        {112, 112},   {113, 128},    {129, 160},    {225, 256},   {1000, 1024},
                        {1025, 1280}, {32767, 32768}, {32768, 32768}, {32769, 9 * kPage}};
  for (const Case& c : cases) {
    void* p = heap->Alloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    size_t header = 1, trailer = 1;
    EXPECT_EQ(heap->GetSize(p, &header, &trailer), c.usable) << c.request;
    EXPECT_EQ(header, 0u);
    EXPECT_EQ(trailer, 0u);
    std::memset(p, 0x5A, c.usable);
    heap->Free(p);
  }
  EXPECT_EQ(heap->SizeToClass(32768), heap->GetClassCount());
}

TEST_F(TCHeapTest, SpansWasteAtMostAnEighth) {
  struct Case {
    size_t size;
    uint32_t pages;
  };
  // 1792: 4096 mod 1792 = 512, one page. 2304: two pages leave 1280 > 1024, three leave 768.
  const Case cases[] = {{16, 1}, {512, 1}, {1792, 1}, {2304, 3}, {4096, 1}, {32768, 8}};
  for (const Case& c : cases) EXPECT_EQ(heap->GetClassPages(heap->SizeToClass(c.size)), c.pages) << c.size;

  for (uint32_t c = 1; c <= heap->GetClassCount(); ++c) {
    const size_t size = heap->GetClassSize(c);
    const uint32_t pages = heap->GetClassPages(c);
    if (kPage % size <= 512) {
      EXPECT_EQ(pages, 1u) << size;
      continue;
    }
    ASSERT_GE(pages, 2u) << size;
    EXPECT_LE(pages * kPage % size, pages * kPage / 8) << size;
    for (uint32_t k = 2; k < pages; ++k) EXPECT_GT(k * kPage % size, k * kPage / 8) << size << " could use " << k;
  }
}

// ---------------------------------------------------------------------------------------------
// Thread caches

TEST_F(TCHeapTest, PerThreadBudgetSharesTheTotal) {
  struct Case {
    uint32_t caches;
    size_t budget;
  };
  const Case cases[] = {{0, 0x200000}, {1, 0x200000}, {8, 0x200000}, {16, 0x100000},
                        {32, 0x80000}, {256, 65536},  {512, 65536},  {100000, 65536}};
  for (const Case& c : cases) EXPECT_EQ(TCHeap::BudgetFor(c.caches), c.budget) << c.caches;
}

TEST_F(TCHeapTest, BudgetShrinksWhileThreadsHoldCachesAndRecoversWhenTheyEnd) {
  constexpr int kThreads = 32;
  std::latch holding(kThreads);
  std::latch release(1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      void* p = heap->Alloc(48);
      holding.count_down();
      release.wait();
      heap->Free(p);
    });
  holding.wait();
  EXPECT_EQ(heap->GetCacheCount(), uint32_t(kThreads));
  EXPECT_EQ(heap->GetPerThreadBudget(), 512u * 1024);
  release.count_down();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(heap->GetCacheCount(), 0u);
  EXPECT_EQ(heap->GetPerThreadBudget(), TCHeap::kMaxPerThreadBudget);
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, OverlongListSendsABatchToTheCentralList) {
  for (size_t size : {16, 48}) {
    const uint32_t c = heap->SizeToClass(size);
    std::vector<void*> blocks(400);
    for (void*& b : blocks) ASSERT_NE(b = heap->Alloc(size), nullptr);
    // Free until the cache's list holds exactly 256.
    size_t next = 0;
    while (heap->GetCacheListLength(c) < TCHeap::kMaxListLength) heap->Free(blocks[next++]);
    ASSERT_EQ(heap->GetCacheListLength(c), 256u);
    const size_t central = heap->GetCentralFreeObjects(c);
    heap->Free(blocks[next++]);  // the 257th
    EXPECT_EQ(heap->GetCacheListLength(c), 256u + 1 - TCHeap::kBatchSize) << size;
    EXPECT_EQ(heap->GetCentralFreeObjects(c), central + TCHeap::kBatchSize) << size;
    ExpectConsistent();
    while (next < blocks.size()) heap->Free(blocks[next++]);
  }
}

TEST_F(TCHeapTest, ReachingTheBudgetScavengesHalfTheLowWaterMark) {
  // A fresh thread, so only one list holds anything: 32768-byte objects, 64 of them fill the
  // 2 MiB budget.
  std::thread([&] {
    const uint32_t c = heap->GetClassCount();
    std::vector<void*> blocks(100);
    for (void*& b : blocks) ASSERT_NE(b = heap->Alloc(32768), nullptr);
    // A span holds one such object, and a refill stops when the central list runs empty: every
    // allocation took the one object a refill brought, and the low-water mark stayed at 0.
    ASSERT_EQ(heap->GetCacheListLength(c), 0u);
    size_t next = 0;
    while (heap->GetCacheListLength(c) < 64) heap->Free(blocks[next++]);
    // At 64 the budget was reached with a low-water mark of 0: nothing given back, mark = 64.
    EXPECT_EQ(heap->GetCachedBytes(), 64u * 32768);
    heap->Free(blocks[next++]);
    // 65 reach it again: half the mark (32) goes back.
    EXPECT_EQ(heap->GetCacheListLength(c), 33u);
    EXPECT_EQ(heap->GetCachedBytes(), 33u * 32768);
    while (next < blocks.size()) heap->Free(blocks[next++]);
    EXPECT_LE(heap->GetCachedBytes(), TCHeap::kMaxPerThreadBudget);
  }).join();
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, EndingThreadReturnsItsCache) {
  heap->Free(heap->Alloc(64));  // the heap has grown once
  ASSERT_TRUE(heap->ReleaseCurrentThreadCache());
  EXPECT_FALSE(heap->ReleaseCurrentThreadCache());
  ExpectAllPagesFree();

  std::atomic<size_t> cachedInThread{0};
  std::thread([&] {
    std::vector<void*> blocks;
    for (size_t size : {16, 100, 700, 5000, 30000})
      for (int i = 0; i < 40; ++i) blocks.push_back(heap->Alloc(size));
    for (void* b : blocks) heap->Free(b);
    cachedInThread = heap->GetCachedBytes();
    EXPECT_EQ(heap->GetCacheCount(), 1u);
  }).join();
  EXPECT_GT(cachedInThread.load(), 0u);
  EXPECT_EQ(heap->GetCacheCount(), 0u);
  ExpectAllPagesFree();
}

// One thread using two heaps in turn, a heap built where a destroyed one lived, and a cache given
// back while its thread goes on: each request must reach the calling thread's cache of that very
// heap, never one of another heap or one already given back.
TEST_F(TCHeapTest, EachHeapServesTheCallingThreadFromItsOwnCache) {
  Tolm::SystemPageSource otherSource;
  struct Storage {
    alignas(TCHeap) unsigned char bytes[sizeof(TCHeap)];
  };
  auto storage = std::make_unique<Storage>();
  const uint32_t c = heap->SizeToClass(64);
  for (int round = 0; round < 2; ++round) {
    // The second round's heap sits at the address of the first, destroyed, one.
    TCHeap* other = ::new (storage->bytes) TCHeap(&otherSource);
    ASSERT_TRUE(other->IsUsable());
    EXPECT_EQ(other->GetCachedBytes(), 0u) << round;
    EXPECT_EQ(other->GetCacheCount(), 0u) << round;
    void* a = heap->Alloc(64);
    void* b = other->Alloc(64);
    void* a2 = heap->Alloc(64);
    ASSERT_TRUE(a && b && a2);
    const uint32_t ours = heap->GetCacheListLength(c);
    const uint32_t theirs = other->GetCacheListLength(c);
    heap->Free(a);
    other->Free(b);
    heap->Free(a2);
    EXPECT_EQ(heap->GetCacheListLength(c), ours + 2) << round;
    EXPECT_EQ(other->GetCacheListLength(c), theirs + 1) << round;
    EXPECT_EQ(heap->GetCacheCount(), 1u) << round;
    EXPECT_EQ(other->GetCacheCount(), 1u) << round;
    char message[256];
    EXPECT_TRUE(other->CheckHeap(message, sizeof(message))) << message;
    other->~TCHeap();
    EXPECT_EQ(otherSource.GetReservationCount(), 0u) << round;
  }

  // Given back right after use, and used again: the next request needs a new cache.
  heap->Free(heap->Alloc(64));
  ASSERT_TRUE(heap->ReleaseCurrentThreadCache());
  EXPECT_EQ(heap->GetCachedBytes(), 0u);
  EXPECT_EQ(heap->GetCacheListLength(c), 0u);
  heap->Free(heap->Alloc(64));
  EXPECT_EQ(heap->GetCacheCount(), 1u);
  EXPECT_EQ(heap->GetCacheListLength(c), TCHeap::kBatchSize);
  ExpectConsistent();
}

TEST_F(TCHeapTest, FreesFromAnotherThreadComeBack) {
  // A producer hands stamped blocks to a consumer that checks and frees them.
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::pair<void*, uint32_t>> queue;
  bool done = false;
  constexpr uint32_t kBlocks = 20000;
  std::atomic<uint32_t> broken{0};

  std::thread consumer([&] {
    for (;;) {
      std::unique_lock<std::mutex> guard(lock);
      ready.wait(guard, [&] { return !queue.empty() || done; });
      if (queue.empty()) return;
      auto [block, seed] = queue.front();
      queue.pop_front();
      guard.unlock();
      const size_t size = seed % 3000 + 1;
      if (!Holds(block, size, seed)) ++broken;
      heap->Free(block);
    }
  });
  std::thread producer([&] {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      const uint32_t seed = i * 2654435761u;
      const size_t size = seed % 3000 + 1;
      void* block = heap->Alloc(size);
      if (!block) {
        ++broken;
        break;
      }
      Fill(block, size, seed);
      {
        std::lock_guard<std::mutex> guard(lock);
        queue.emplace_back(block, seed);
      }
      ready.notify_one();
    }
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    ready.notify_one();
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(broken.load(), 0u);
  EXPECT_EQ(heap->GetCacheCount(), 0u);
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, ThreadOutlivingTheHeapEndsCleanly) {
  std::latch holding(1);
  std::latch heapGone(1);
  std::thread holder([&] {
    heap->Alloc(64);  // left for the heap's destruction
    holding.count_down();
    heapGone.wait();
  });
  holding.wait();
  EXPECT_EQ(heap->GetCacheCount(), 1u);
  heap.reset();
  EXPECT_EQ(source.GetReservationCount(), 0u);
  heapGone.count_down();
  holder.join();
}

TEST(TCHeapStandaloneTest, WithoutARegistryEverythingGoesThroughTheCentralLists) {
  if (Tolm::GetThreadRegistry()) GTEST_SKIP() << "needs a process without a published registry";
  Tolm::SystemPageSource source;
  Tolm::PageMap map(&source);
  {
    TCHeap heap(&source, &map);
    ASSERT_TRUE(heap.IsUsable());
    EXPECT_EQ(heap.GetThreadSlot(), Tolm::kNoThreadSlot);
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(heap.Alloc(static_cast<size_t>(i % 50) * 17));
    for (void* b : blocks) ASSERT_NE(b, nullptr);
    EXPECT_EQ(heap.GetCacheCount(), 0u);
    for (void* b : blocks) heap.Free(b);
    EXPECT_EQ(uint64_t(heap.GetFreePages()) * kPage, heap.GetSystemBytes());
    EXPECT_TRUE(heap.CheckHeap());
  }
}

TEST(TCHeapStandaloneTest, RefusedConstructionHandsOutNothing) {
  Tolm::SystemPageSource source;
  Tolm::PageMap map(&source);
  TCHeap heap(nullptr, &map);
  EXPECT_FALSE(heap.IsUsable());
  EXPECT_EQ(heap.Alloc(16), nullptr);
  EXPECT_EQ(heap.AllocAligned(16, 64), nullptr);
  EXPECT_EQ(heap.Realloc(nullptr, 100), nullptr);
  heap.Free(reinterpret_cast<void*>(0x10000));
  EXPECT_EQ(heap.GetSize(reinterpret_cast<void*>(0x10000), nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------------------------------------
// Page runs, alignment, reallocation, bad input

TEST_F(TCHeapTest, LargeRequestsGetPageRunsThatGoBack) {
  heap->Free(heap->Alloc(16));
  ASSERT_TRUE(heap->ReleaseCurrentThreadCache());
  for (size_t size : {size_t(32769), size_t(100000), size_t(1) << 20, size_t(3) << 20, size_t(40) << 20}) {
    char* p = static_cast<char*>(heap->Alloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kPage, 0u);
    EXPECT_EQ(heap->GetSize(p, nullptr, nullptr), (size + kPage - 1) / kPage * kPage);
    p[0] = 1;
    p[size - 1] = 2;
    heap->Free(p);
    EXPECT_EQ(heap->GetSize(p, nullptr, nullptr), 0u);
    ExpectAllPagesFree();
  }
  // The first growth took 256 pages; a run above that grew by exactly what it asked.
  EXPECT_EQ(heap->GetSystemBytes() % kPage, 0u);
}

// The system's pages, refused on demand.
class RefusingPageSource : public Tolm::PageSource {
 public:
  void* AllocPages(void* address, size_t size, uint32_t flags) override {
    return refuse ? nullptr : system.AllocPages(address, size, flags);
  }
  bool FreePages(void* address, size_t size, uint32_t flags) override { return system.FreePages(address, size, flags); }
  bool QueryPages(const void* address, Tolm::RegionInfo* out) override { return system.QueryPages(address, out); }
  bool IsValidFlags(uint32_t flags) const override { return system.IsValidFlags(flags); }

  Tolm::SystemPageSource system;
  bool refuse = false;
};

std::atomic<uint32_t> g_outOfPages{0};
uint32_t CountOutOfPages(uint32_t, uintptr_t, uint32_t) {
  ++g_outOfPages;
  return 0;
}

TEST_F(TCHeapTest, GrowthFailureReturnsNullAndTellsTheListeners) {
  RefusingPageSource refusing;
  Tolm::PageMap* map = Tolm::GetPageMap();
  ASSERT_TRUE(map->AddListener(Tolm::PageMap::kChannelOutOfPages, &CountOutOfPages, 0));
  {
    TCHeap starved(&refusing);
    ASSERT_TRUE(starved.IsUsable());
    // The first growth (256 pages) serves these; the next must fail.
    std::vector<void*> kept;
    kept.push_back(starved.Alloc(600 * 1024));
    ASSERT_NE(kept.back(), nullptr);
    refusing.refuse = true;
    g_outOfPages = 0;
    Tolm::SetLastError(Tolm::Ok);
    EXPECT_EQ(starved.Alloc(2 << 20), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfMemory));
    // What the heap already holds still serves requests that fit in it.
    for (size_t size : {size_t(16), size_t(30000), size_t(100000)}) {
      kept.push_back(starved.Alloc(size));
      EXPECT_NE(kept.back(), nullptr) << size;
    }
    EXPECT_EQ(starved.AllocAligned(100, 1 << 20), nullptr);
    EXPECT_GT(g_outOfPages.load(), 0u);
    char message[256];
    EXPECT_TRUE(starved.CheckHeap(message, sizeof(message))) << message;
    // Pages again: the heap grows as before.
    refusing.refuse = false;
    void* big = starved.Alloc(2 << 20);
    ASSERT_NE(big, nullptr);
    kept.push_back(big);
    for (void* p : kept) starved.Free(p);
    starved.ReleaseCurrentThreadCache();
    EXPECT_EQ(uint64_t(starved.GetFreePages()) * kPage, starved.GetSystemBytes());
  }
  map->RemoveListener(Tolm::PageMap::kChannelOutOfPages, &CountOutOfPages);
  EXPECT_EQ(refusing.system.GetReservationCount(), 0u);
}

TEST_F(TCHeapTest, OversizedRequestsFail) {
  for (size_t size : {SIZE_MAX, SIZE_MAX - kPage, SIZE_MAX / 2, size_t(1) << 62}) {
    Tolm::SetLastError(Tolm::Ok);
    EXPECT_EQ(heap->Alloc(size), nullptr) << size;
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfMemory));
    EXPECT_EQ(heap->AllocAligned(size, 8192), nullptr) << size;
  }
  EXPECT_EQ(heap->AllocAligned(16, SIZE_MAX), nullptr);
  EXPECT_EQ(heap->AllocAligned(16, (SIZE_MAX >> 1) + 2), nullptr);
  void* p = heap->Alloc(100);
  EXPECT_EQ(heap->Realloc(p, SIZE_MAX), nullptr);
  EXPECT_EQ(heap->GetSize(p, nullptr, nullptr), 112u) << "a failed resize keeps the block";
  heap->Free(p);
  ExpectConsistent();
}

TEST_F(TCHeapTest, AlignedRequests) {
  struct Case {
    size_t size;
    size_t alignment;
    size_t expectAlignment;
    bool pageRun;
  };
  const Case cases[] = {
      {1, 8, 16, false},         {100, 16, 16, false},          {1, 32, 32, false},
      {100, 64, 64, false},      {24, 48, 64, false},           {300, 256, 256, false},
      {4000, 2048, 2048, false}, {30000, 2048, 2048, false},    {5000, 4096, 4096, true},
      {100, 8192, 8192, true},   {70000, 65536, 65536, true},   {0, size_t(1) << 20, size_t(1) << 20, true},
      {40000, 3000, 4096, true},
  };
  heap->Free(heap->Alloc(16));
  ASSERT_TRUE(heap->ReleaseCurrentThreadCache());
  for (const Case& c : cases) {
    char* p = static_cast<char*>(heap->AllocAligned(c.size, c.alignment));
    ASSERT_NE(p, nullptr) << c.size << "/" << c.alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expectAlignment, 0u) << c.size << "/" << c.alignment;
    const size_t usable = heap->GetSize(p, nullptr, nullptr);
    EXPECT_GE(usable, std::max<size_t>(c.size, 1));
    if (c.pageRun)
      EXPECT_EQ(usable, std::max<size_t>((c.size + kPage - 1) / kPage, 1) * kPage) << "pages around it went back";
    else
      EXPECT_EQ(usable % c.expectAlignment, 0u);
    std::memset(p, 0x11, usable);
    heap->Free(p);
  }
  heap->ReleaseCurrentThreadCache();
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, ReallocKeepsFittingBlocksAndMovesContents) {
  char* p = static_cast<char*>(heap->Realloc(nullptr, 20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heap->GetSize(p, nullptr, nullptr), 32u);
  Fill(p, 20, 7);
  EXPECT_EQ(heap->Realloc(p, 32), p) << "still fits its class";
  EXPECT_EQ(heap->Realloc(p, 1), p);
  ASSERT_TRUE(Holds(p, 20, 7));

  // Growing through the classes and into page runs keeps the contents.
  size_t size = 20;
  for (size_t next : {size_t(33), size_t(500), size_t(9000), size_t(40000), size_t(300000)}) {
    char* q = static_cast<char*>(heap->Realloc(p, next));
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(Holds(q, size, 7)) << next;
    Fill(q, next, 7);
    size = next;
    p = q;
  }
  EXPECT_EQ(heap->Realloc(p, 5000), p) << "a smaller size still fits the run";
  EXPECT_TRUE(Holds(p, size, 7));
  EXPECT_EQ(heap->Realloc(p, 0), nullptr);
  EXPECT_EQ(heap->GetSize(p, nullptr, nullptr), 0u) << "size 0 frees";

  char* a = static_cast<char*>(heap->ReallocAligned(nullptr, 100, 256));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
  Fill(a, 100, 3);
  char* b = static_cast<char*>(heap->ReallocAligned(a, 200, 8192));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8192, 0u);
  EXPECT_TRUE(Holds(b, 100, 3));
  EXPECT_EQ(heap->ReallocAligned(b, 0, 64), nullptr);
  heap->ReleaseCurrentThreadCache();
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, AddressesThatStartNoBlockAreRefused) {
  char* small = static_cast<char*>(heap->Alloc(64));
  char* run = static_cast<char*>(heap->Alloc(100000));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(run, nullptr);
  Fill(small, 64, 1);
  Fill(run, 100000, 2);
  int local = 0;
  void* bad[] = {small + 16, small + 1, run + kPage, run + 8, &local, reinterpret_cast<void*>(0x1000)};
  for (void* b : bad) {
    Tolm::SetLastError(Tolm::Ok);
    heap->Free(b);
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::BadParameter)) << b;
    EXPECT_EQ(heap->GetSize(b, nullptr, nullptr), 0u) << b;
    EXPECT_EQ(heap->Realloc(b, 10), nullptr) << b;
  }
  heap->Free(nullptr);
  EXPECT_TRUE(Holds(small, 64, 1));
  EXPECT_TRUE(Holds(run, 100000, 2));
  EXPECT_EQ(heap->GetSize(small, nullptr, nullptr), 64u);
  heap->Free(small);
  heap->Free(run);
  Tolm::SetLastError(Tolm::Ok);
  heap->Free(run);  // a second release of the run finds it free
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::BadParameter));
  heap->ReleaseCurrentThreadCache();
  ExpectAllPagesFree();
}

TEST_F(TCHeapTest, IdentityAndLimits) {
  EXPECT_STREQ(heap->GetName(), "Tolm TC Malloc");
  EXPECT_STREQ(heap->GetVersion(), "0.5");
  EXPECT_EQ(heap->GetAlignment(), 16u);
  EXPECT_GT(heap->GetMaxAllocSize(), size_t(1) << 40);
  EXPECT_EQ(heap->GetBlockOverhead(), 0u);
  EXPECT_EQ(heap->GetOwnPagesBlockOverhead(), 0u);
  EXPECT_TRUE(heap->IsRegistered());
  void* p = heap->Alloc(16);
  EXPECT_EQ(Tolm::GetPageMap()->FindOwner(p), heap.get());
  void* q = heap->Alloc(1 << 20);
  EXPECT_EQ(Tolm::GetPageMap()->FindOwner(q), heap.get());
  heap->Free(p);
  heap->Free(q);
}

// ---------------------------------------------------------------------------------------------
// Stress

struct Live {
  size_t size;
  size_t usable;
  uint32_t seed;
};

// Random allocations, resizes and releases on one thread, checked against a model of the live
// blocks: no two overlap, each is aligned and keeps its contents.
TEST_F(TCHeapTest, RandomTrafficMatchesAShadowModel) {
  std::mt19937_64 random(0x7C4EA9ull);
  std::uniform_real_distribution<double> sizeLog(0.0, 18.5);
  std::map<uintptr_t, Live> live;
  uint32_t nextSeed = 1;

  auto checkPlacement = [&](void* p, size_t size, size_t alignment) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(a % alignment, 0u);
    const size_t usable = heap->GetSize(p, nullptr, nullptr);
    EXPECT_GE(usable, size);
    auto after = live.lower_bound(a);
    if (after != live.end()) {
      EXPECT_LE(a + usable, after->first) << "overlaps the next live block";
    }
    if (after != live.begin()) {
      auto before = std::prev(after);
      EXPECT_LE(before->first + before->second.usable, a) << "overlaps the previous live block";
    }
    return usable;
  };
  auto drawSize = [&] {
    const uint64_t r = random();
    if (r % 16 == 0) {
      const size_t edges[] = {0, 1, 16, 17, 32768, 32769, kPage, kPage + 1};
      return edges[(r >> 8) % 8];
    }
    return static_cast<size_t>(std::exp2(sizeLog(random)));
  };

  for (uint32_t op = 0; op < kStressOperations; ++op) {
    const uint32_t what = static_cast<uint32_t>(random() % 100);
    if (live.empty() || what < 45) {
      const size_t size = drawSize();
      size_t alignment = 16;
      void* p;
      if (what % 9 == 0) {
        alignment = size_t(1) << (random() % 17);
        p = heap->AllocAligned(size, alignment);
        alignment = std::max<size_t>(alignment, 16);
      } else {
        p = heap->Alloc(size);
      }
      ASSERT_NE(p, nullptr);
      const size_t usable = checkPlacement(p, size, alignment);
      Fill(p, size, nextSeed);
      live[reinterpret_cast<uintptr_t>(p)] = Live{size, usable, nextSeed++};
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % std::min<size_t>(live.size(), 64)));
      if (random() % 2) it = live.lower_bound(static_cast<uintptr_t>(random() % (uintptr_t(1) << 47)));
      if (it == live.end()) it = live.begin();
      void* p = reinterpret_cast<void*>(it->first);
      Live block = it->second;
      ASSERT_TRUE(Holds(p, block.size, block.seed)) << "block of " << block.size << " changed while live";
      live.erase(it);
      if (what < 60) {
        const size_t size = drawSize();
        void* q = heap->Realloc(p, size);
        if (size == 0) {
          EXPECT_EQ(q, nullptr);
          continue;
        }
        ASSERT_NE(q, nullptr);
        // A smaller size always fits, so the whole old block is still there, moved or not.
        ASSERT_TRUE(Holds(q, block.size, block.seed));
        if (size <= block.usable) {
          EXPECT_EQ(q, p) << "a fitting block is kept";
        }
        const size_t usable = checkPlacement(q, size, 16);
        Fill(q, size, block.seed);
        live[reinterpret_cast<uintptr_t>(q)] = Live{size, usable, block.seed};
      } else {
        heap->Free(p);
      }
    }
    if (op % 50000 == 0) ExpectConsistent();
  }
  for (auto& [address, block] : live) {
    ASSERT_TRUE(Holds(reinterpret_cast<void*>(address), block.size, block.seed));
    heap->Free(reinterpret_cast<void*>(address));
  }
  heap->ReleaseCurrentThreadCache();
  ExpectAllPagesFree();
}

// Four threads allocate, check and free, and pass a share of their blocks to each other.
TEST_F(TCHeapTest, FourThreadStress) {
  constexpr int kThreads = 4;
  struct Mailbox {
    std::mutex lock;
    std::vector<std::pair<void*, uint32_t>> blocks;
  };
  Mailbox boxes[kThreads];
  std::atomic<uint32_t> broken{0}, failed{0};
  std::latch finished(kThreads);
  auto sizeOf = [](uint32_t seed) { return (seed >> 4) % 8 == 0 ? size_t(seed % 200000) : size_t(seed % 4000); };

  auto work = [&](int self) {
    std::mt19937 random(1234u + static_cast<uint32_t>(self));
    std::vector<std::pair<void*, uint32_t>> mine;
    for (uint32_t op = 0; op < kThreadOperations; ++op) {
      const uint32_t what = random() % 100;
      if (mine.empty() || (what < 50 && mine.size() < 3000)) {
        const uint32_t seed = static_cast<uint32_t>(random());
        void* p = heap->Alloc(sizeOf(seed));
        if (!p) {
          ++failed;
          continue;
        }
        Fill(p, sizeOf(seed), seed);
        mine.emplace_back(p, seed);
      } else if (what < 60) {
        // Hand a block to another thread.
        Mailbox& box = boxes[(self + 1 + random() % (kThreads - 1)) % kThreads];
        std::lock_guard<std::mutex> guard(box.lock);
        box.blocks.push_back(mine.back());
        mine.pop_back();
      } else {
        if (what < 70) {
          std::lock_guard<std::mutex> guard(boxes[self].lock);
          mine.insert(mine.end(), boxes[self].blocks.begin(), boxes[self].blocks.end());
          boxes[self].blocks.clear();
        }
        const size_t index = random() % mine.size();
        auto [p, seed] = mine[index];
        mine[index] = mine.back();
        mine.pop_back();
        if (!Holds(p, sizeOf(seed), seed)) ++broken;
        heap->Free(p);
      }
    }
    for (auto [p, seed] : mine) {
      if (!Holds(p, sizeOf(seed), seed)) ++broken;
      heap->Free(p);
    }
    finished.arrive_and_wait();
    // Everyone has stopped handing blocks over: free what arrived.
    for (auto [p, seed] : boxes[self].blocks) {
      if (!Holds(p, sizeOf(seed), seed)) ++broken;
      heap->Free(p);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0u);
  EXPECT_EQ(failed.load(), 0u);
  EXPECT_EQ(heap->GetCacheCount(), 0u);
  ExpectAllPagesFree();
}

}  // namespace TCHeapTestFile
