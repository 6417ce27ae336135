#include "runtime/tolm/memory/heaps/DLHeap272.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "tests/runtime/ShapedPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DLHeap272TestFile {

using Tolm::DLHeap272;

constexpr size_t kPage = 4096;
constexpr size_t kGranule = 65536;

enum class Mode { Contiguous, Simple };

const char* ModeName(Mode mode) { return mode == Mode::Contiguous ? "contiguous" : "simple"; }

using runtime_test::ShapedPageSource;

// Takes a page-map slot and nothing else.
class SlotHolder : public Tolm::Allocator {
 public:
  SlotHolder(Tolm::PageSource* source, Tolm::PageMap* map) : Allocator(source), m_map(map) {
    RegisterWithPageMap(map);
  }
  ~SlotHolder() override { m_map->UnregisterAllocator(this); }
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "slot holder"; }

 private:
  Tolm::PageMap* m_map;
};

char* FindHole(size_t size) {
  Tolm::SystemPageSource probe;
  void* p = probe.AllocPages(nullptr, size, Tolm::kPageReserve);
  if (p) probe.FreePages(p, 0, Tolm::kPageCommit);
  return static_cast<char*>(p);
}

// A pattern that depends on a key and the byte's position, written at the start and the end of a
// block and once per page in between (every byte of small blocks).
template <typename Fn>
void ForPatternBytes(size_t size, Fn fn) {
  const size_t head = std::min<size_t>(size, 256);
  for (size_t i = 0; i < head; ++i) fn(i);
  for (size_t i = std::max(head, size > 256 ? size - 256 : 0); i < size; ++i) fn(i);
  for (size_t i = 4096; i + 256 < size; i += 4096) fn(i);
}

inline unsigned char PatternByte(uint32_t key, size_t i) { return static_cast<unsigned char>(key * 131 + i * 7 + 1); }

void Fill(void* block, size_t size, uint32_t key) {
  auto* b = static_cast<unsigned char*>(block);
  ForPatternBytes(size, [&](size_t i) { b[i] = PatternByte(key, i); });
}

// True when the pattern written for `size` bytes still holds below `limit`.
bool Holds(const void* block, size_t size, uint32_t key, size_t limit = SIZE_MAX) {
  const auto* b = static_cast<const unsigned char*>(block);
  bool ok = true;
  ForPatternBytes(size, [&](size_t i) {
    if (i < limit && b[i] != PatternByte(key, i)) ok = false;
  });
  return ok;
}

class DLHeap272Test : public ::testing::Test {
 protected:
  DLHeap272Test() : map(&leaves) {}

  struct Heap {
    Heap(Mode mode, Tolm::PageMap* map) : source(mode == Mode::Contiguous), heap(&source, map) {}
    ShapedPageSource source;
    DLHeap272 heap;
  };

  std::unique_ptr<Heap> Make(Mode mode = Mode::Contiguous) { return std::make_unique<Heap>(mode, &map); }

  static void ExpectConsistent(DLHeap272& heap) {
    char message[256];
    EXPECT_TRUE(heap.CheckHeap(message, sizeof(message))) << message;
  }

  Tolm::SystemPageSource leaves;
  Tolm::PageMap map;
};

class DLHeap272ModeTest : public DLHeap272Test, public ::testing::WithParamInterface<Mode> {};

INSTANTIATE_TEST_SUITE_P(Modes, DLHeap272ModeTest, ::testing::Values(Mode::Contiguous, Mode::Simple),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(ModeName(info.param)); });

TEST_F(DLHeap272Test, IdentifiesItselfAndAnswersTheConstantSlots) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  EXPECT_STREQ(heap.GetName(), "Tolm DL Malloc");
  EXPECT_STREQ(heap.GetVersion(), "2.72");
  EXPECT_EQ(heap.GetBlockOverhead(), 0u);
  EXPECT_EQ(heap.GetOwnPagesBlockOverhead(), 0u);
  EXPECT_EQ(heap.GetAlignment(), 16u);
  EXPECT_EQ(heap.GetMaxAllocSize(), Tolm::GetSystemInfo()->addressSpaceSize);
  EXPECT_TRUE(heap.IsRegistered());
  EXPECT_TRUE(heap.GetHeapBase().IsContiguous());
  EXPECT_FALSE(Make(Mode::Simple)->heap.GetHeapBase().IsContiguous());

  void* p = heap.Alloc(1000);
  heap.Free(heap.Alloc(500000));
  const DLHeap272::Summary before = heap.GetSummary();
  heap.Trim();  // does nothing in this version
  const DLHeap272::Summary after = heap.GetSummary();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
  heap.Free(p);
}

TEST_P(DLHeap272ModeTest, RequestsRoundToSixteenPlusTheHeader) {
  auto h = Make(GetParam());
  h->source.placeAt = FindHole(64 << 20);  // room for the contiguous break to stay contiguous
  DLHeap272& heap = h->heap;
  struct Case {
    size_t request;
    size_t chunk;
  } cases[] = {{0, 32},     {1, 32},     {15, 32},    {16, 32},   {17, 48},    {32, 48},
               {64, 80},    {65, 96},    {80, 96},    {100, 128}, {1000, 1024}, {4080, 4096},
               {4081, 4112}, {200000, 200016}};
  // A fresh heap carves each block from top, one chunk behind the other.
  char* previous = nullptr;
  size_t previousChunk = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(DLHeap272::RequestToChunk(c.request), c.chunk);
    char* p = static_cast<char*>(heap.Alloc(c.request));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(heap.GetSize(p, nullptr, nullptr), c.chunk - 16);
    EXPECT_EQ(map.FindOwner(p), &heap);
    std::memset(p, 0xCD, c.request);
    if (previous && GetParam() == Mode::Contiguous) {
      EXPECT_EQ(static_cast<size_t>(p - previous), previousChunk);
    }
    previous = p;
    previousChunk = c.chunk;
  }
  ExpectConsistent(heap);
}

TEST_F(DLHeap272Test, RequestsThatCannotFitA32BitChunkFailWithoutWrapping) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  char* keep = static_cast<char*>(heap.Alloc(100));
  ASSERT_NE(keep, nullptr);
  Fill(keep, 100, 7);
  const size_t sizes[] = {0xFFFFFFDFu, 0xFFFFFFE0u, 0xFFFFFFFFu, size_t(1) << 32, SIZE_MAX - 15, SIZE_MAX};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    Tolm::ClearLastError();
    EXPECT_EQ(heap.Alloc(size), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
    EXPECT_EQ(heap.AllocAligned(size, 64), nullptr);
    EXPECT_EQ(heap.Realloc(keep, size), nullptr);
    EXPECT_EQ(heap.ReallocAligned(keep, size, 64), nullptr);
    EXPECT_TRUE(Holds(keep, 100, 7));
  }
  EXPECT_EQ(heap.AllocAligned(100, size_t(1) << 40), nullptr);
  ExpectConsistent(heap);
  EXPECT_EQ(heap.GetSummary().directChunks, 0u);
  heap.Free(keep);
}

TEST_F(DLHeap272Test, ParameterSetterAcceptsItsFiveNumbersOnly) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  heap.Free(heap.Alloc(1));  // first use sets the defaults
  EXPECT_EQ(heap.GetMaxFastChunk(), 80u);
  EXPECT_EQ(heap.GetTrimThreshold(), 262144u);
  EXPECT_EQ(heap.GetTopPad(), 0u);
  EXPECT_EQ(heap.GetDirectThreshold(), 262144u);
  EXPECT_EQ(heap.GetMaxDirectCount(), 65536);

  struct Case {
    int32_t number;
    int32_t value;
    bool accepted;
    std::function<uint64_t(DLHeap272&)> read;  // the value the setter changes
    uint64_t expected;
  };
  auto maxFast = [](DLHeap272& x) -> uint64_t { return x.GetMaxFastChunk(); };
  const Case cases[] = {
      {1, 80, true, maxFast, 96},
      {1, 81, false, maxFast, 96},
      {1, -1, false, maxFast, 96},
      {1, 64, true, maxFast, 80},
      {1, 1, true, maxFast, 32},
      {1, 0, true, maxFast, 8},  // no fast chunks
      {1, 20, true, maxFast, 48},
      {0, 10, false, maxFast, 48},
      {2, 10, false, maxFast, 48},
      {-5, 10, false, maxFast, 48},
      {-1, 100000, true, [](DLHeap272& x) -> uint64_t { return x.GetTrimThreshold(); }, 100000},
      {-1, -1, true, [](DLHeap272& x) -> uint64_t { return x.GetTrimThreshold(); }, 0xFFFFFFFFu},
      {-2, 8192, true, [](DLHeap272& x) -> uint64_t { return x.GetTopPad(); }, 8192},
      {-3, 1 << 20, true, [](DLHeap272& x) -> uint64_t { return x.GetDirectThreshold(); }, 1 << 20},
      {-4, 3, true, [](DLHeap272& x) -> uint64_t { return static_cast<uint64_t>(x.GetMaxDirectCount()); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter " << c.number << " value " << c.value);
    EXPECT_EQ(heap.SetParameter(c.number, c.value), c.accepted);
    EXPECT_EQ(c.read(heap), c.expected);
  }
}

TEST_F(DLHeap272Test, FastBinsHandBackTheLastFreedChunkFirst) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  void* a = heap.Alloc(40);
  void* b = heap.Alloc(40);
  void* c = heap.Alloc(40);
  void* guard = heap.Alloc(40);
  heap.Free(a);
  heap.Free(b);
  heap.Free(c);
  EXPECT_EQ(heap.GetSummary().fastChunks, 3u);
  ExpectConsistent(heap);
  EXPECT_EQ(heap.Alloc(40), c);
  EXPECT_EQ(heap.Alloc(33), b);  // same chunk size
  EXPECT_EQ(heap.Alloc(48), a);
  EXPECT_EQ(heap.GetSummary().fastChunks, 0u);

  // Only chunks up to the maximum fast size wait in the fast bins.
  struct Case {
    size_t request;
    bool fast;
  } cases[] = {{1, true}, {64, true}, {65, false}, {1000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    void* p = heap.Alloc(k.request);
    void* fence = heap.Alloc(16);
    heap.Free(p);
    EXPECT_EQ(heap.GetSummary().fastChunks, k.fast ? 1u : 0u);
    EXPECT_EQ(heap.Alloc(k.request), p);
    heap.Free(fence);
    EXPECT_EQ(heap.Alloc(16), fence);
  }

  // With a maximum fast size of 0 nothing waits there, and neighbours merge at once.
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamMaxFast, 0));
  heap.Free(a);
  heap.Free(b);
  EXPECT_EQ(heap.GetSummary().fastChunks, 0u);
  EXPECT_EQ(heap.GetSummary().freeChunks, 2u);  // a and b merged, plus top
  ExpectConsistent(heap);
  heap.Free(c);
  heap.Free(guard);
  ExpectConsistent(heap);
}

TEST_F(DLHeap272Test, FastChunksAreConsolidatedByLargeFreesAndLargeRequests) {
  auto h = Make();
  h->source.placeAt = FindHole(64 << 20);  // room for the break to stay contiguous
  DLHeap272& heap = h->heap;
  std::vector<void*> small;
  for (int i = 0; i < 100; ++i) small.push_back(heap.Alloc(40));
  void* big = heap.Alloc(200000);
  void* guard = heap.Alloc(40);
  for (void* p : small) heap.Free(p);
  EXPECT_EQ(heap.GetSummary().fastChunks, 100u);
  ExpectConsistent(heap);

  // A free that leaves a chunk of 128 KiB or more merges the fast chunks: all of them and the big
  // block become one free chunk.
  heap.Free(big);
  DLHeap272::Summary s = heap.GetSummary();
  EXPECT_EQ(s.fastChunks, 0u);
  EXPECT_EQ(s.freeChunks, 2u);
  ExpectConsistent(heap);
  // That chunk now serves a request as large as all of it.
  EXPECT_EQ(heap.Alloc(100 * 64 + 200016 - 16), small.front());

  // A large request merges waiting fast chunks before it searches the bins.
  void* x = heap.Alloc(40);
  void* y = heap.Alloc(40);
  void* z = heap.Alloc(40);
  heap.Free(x);
  heap.Free(z);
  EXPECT_EQ(heap.GetSummary().fastChunks, 2u);
  void* large = heap.Alloc(5000);
  EXPECT_EQ(heap.GetSummary().fastChunks, 0u);
  ExpectConsistent(heap);
  heap.Free(large);
  heap.Free(y);
  heap.Free(guard);
  ExpectConsistent(heap);
}

TEST_F(DLHeap272Test, LargeChunksGetPagesOfTheirOwnAndGiveThemBackOnFree) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  struct Case {
    size_t request;
    bool direct;
  } cases[] = {{262112, false}, {262128, true}, {300000, true}, {5 << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    char* p = static_cast<char*>(heap.Alloc(c.request));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5E, c.request);
    const DLHeap272::Summary s = heap.GetSummary();
    const size_t pages = (DLHeap272::RequestToChunk(c.request) + kPage - 1) & ~(kPage - 1);
    if (c.direct) {
      EXPECT_EQ(s.directChunks, 1u);
      EXPECT_EQ(s.directBytes, pages);
      EXPECT_EQ(heap.GetSize(p, nullptr, nullptr), pages - 16);
      void* runStart;
      void* runEnd;
      map.FindRun(p, &runStart, &runEnd);
      EXPECT_EQ(runStart, p - 16);
      EXPECT_EQ(runEnd, p - 16 + pages);
    } else {
      EXPECT_EQ(s.directChunks, 0u);
    }
    heap.Free(p);
    EXPECT_EQ(heap.GetSummary().directChunks, 0u);
    EXPECT_EQ(heap.GetSummary().directBytes, 0u);
    if (c.direct) {
      EXPECT_EQ(map.FindOwner(p), nullptr);
    }
    ExpectConsistent(heap);
  }

  // The threshold and the number of such chunks are settable.
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamDirectThreshold, 1 << 20));
  void* p = heap.Alloc(300000);
  EXPECT_EQ(heap.GetSummary().directChunks, 0u);
  heap.Free(p);
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamDirectThreshold, 262144));
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamMaxDirectCount, 1));
  void* first = heap.Alloc(300000);
  void* second = heap.Alloc(300000);
  EXPECT_EQ(heap.GetSummary().directChunks, 1u);
  EXPECT_EQ(map.FindOwner(second), &heap);
  heap.Free(first);
  heap.Free(second);
  ExpectConsistent(heap);
}

TEST_F(DLHeap272Test, ReallocResizesInPlaceWhenItCanAndKeepsTheContents) {
  auto h = Make();
  DLHeap272& heap = h->heap;

  // A null block allocates; size 0 frees and returns null.
  char* p = static_cast<char*>(heap.Realloc(nullptr, 100));
  ASSERT_NE(p, nullptr);
  void* guard = heap.Alloc(16);
  const uint64_t inUse = heap.GetSummary().inUseBytes;
  EXPECT_EQ(heap.Realloc(p, 0), nullptr);
  EXPECT_EQ(heap.GetSummary().inUseBytes, inUse - 128);
  EXPECT_EQ(heap.Alloc(100), p);  // the released chunk is reused
  Fill(p, 100, 1);

  // Growing into top keeps the block where it is.
  char* last = static_cast<char*>(heap.Alloc(100));
  Fill(last, 100, 2);
  EXPECT_EQ(heap.Realloc(last, 5000), last);
  EXPECT_TRUE(Holds(last, 100, 2));
  EXPECT_GE(heap.GetSize(last, nullptr, nullptr), 5000u);

  // Growing into a free neighbour, too.
  char* a = static_cast<char*>(heap.Alloc(300));
  char* b = static_cast<char*>(heap.Alloc(300));
  void* guard2 = heap.Alloc(16);
  Fill(a, 300, 3);
  heap.Free(b);
  EXPECT_EQ(heap.Realloc(a, 500), a);
  EXPECT_TRUE(Holds(a, 300, 3));
  ExpectConsistent(heap);

  // Shrinking keeps the block and frees the tail.
  const uint64_t freeBefore = heap.GetSummary().freeBytes;
  EXPECT_EQ(heap.Realloc(last, 100), last);
  EXPECT_GT(heap.GetSummary().freeBytes, freeBefore);
  EXPECT_TRUE(Holds(last, 100, 2));

  // Boxed in: the contents move to a new block and the old one is freed.
  char* moved = static_cast<char*>(heap.Realloc(p, 3000));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, p);
  EXPECT_TRUE(Holds(moved, 100, 1));
  ExpectConsistent(heap);

  // A chunk with pages of its own keeps them while it fits, else moves.
  char* d = static_cast<char*>(heap.Alloc(300000));
  Fill(d, 300000, 4);
  EXPECT_EQ(heap.Realloc(d, 1000), d);
  EXPECT_EQ(heap.Realloc(d, 300000), d);
  char* d2 = static_cast<char*>(heap.Realloc(d, 400000));
  ASSERT_NE(d2, nullptr);
  EXPECT_NE(d2, d);
  EXPECT_TRUE(Holds(d2, 300000, 4));
  EXPECT_EQ(heap.GetSummary().directChunks, 1u);
  EXPECT_EQ(map.FindOwner(d), nullptr);

  for (void* q : {static_cast<void*>(moved), static_cast<void*>(last), static_cast<void*>(a), guard, guard2,
                  static_cast<void*>(d2)})
    heap.Free(q);
  ExpectConsistent(heap);
}

TEST_P(DLHeap272ModeTest, AlignedAllocationsMeetTheirAlignment) {
  auto h = Make(GetParam());
  DLHeap272& heap = h->heap;
  struct Case {
    size_t alignment;
    size_t effective;
  } alignments[] = {{1, 16},   {8, 16},     {16, 16},     {24, 32},      {32, 32},       {48, 64},
                    {64, 64},  {100, 128},  {256, 256},   {4096, 4096},  {65536, 65536}};
  const size_t sizes[] = {1, 100, 5000, 300000};
  struct Live {
    void* p;
    size_t size;
    uint32_t key;
  };
  std::vector<Live> live;
  uint32_t key = 0;
  for (const Case& a : alignments) {
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "alignment " << a.alignment << " size " << size);
      void* p = heap.AllocAligned(size, a.alignment);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a.effective, 0u);
      EXPECT_GE(heap.GetSize(p, nullptr, nullptr), size);
      Fill(p, size, ++key);
      live.push_back({p, size, key});
    }
  }
  ExpectConsistent(heap);
  for (const Live& l : live) EXPECT_TRUE(Holds(l.p, l.size, l.key));

  // Aligned resizing keeps the alignment and the contents.
  void* p = heap.AllocAligned(100, 256);
  Fill(p, 100, 99);
  void* q = heap.ReallocAligned(p, 5000, 256);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 256, 0u);
  EXPECT_TRUE(Holds(q, 100, 99));
  EXPECT_EQ(heap.ReallocAligned(q, 0, 256), nullptr);
  void* fresh = heap.ReallocAligned(nullptr, 64, 1024);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 1024, 0u);
  heap.Free(fresh);

  for (const Live& l : live) heap.Free(l.p);
  ExpectConsistent(heap);
  EXPECT_EQ(heap.GetSummary().directChunks, 0u);
}

TEST_P(DLHeap272ModeTest, RandomOperationsMatchAShadowModel) {
  auto h = Make(GetParam());
  DLHeap272& heap = h->heap;
  std::mt19937 rng(GetParam() == Mode::Contiguous ? 1234 : 5678);
  struct Block {
    char* p;
    size_t size;
    uint32_t key;
  };
  std::vector<Block> live;
  uint32_t nextKey = 1;
  auto randomSize = [&]() -> size_t {
    const uint32_t r = rng() % 100;
    if (r < 60) return rng() % 97;
    if (r < 85) return 97 + rng() % 2000;
    if (r < 97) return 2049 + rng() % 100000;
    return 200000 + rng() % 400000;
  };
  char message[256];
  for (int op = 0; op < 20000; ++op) {
    const uint32_t r = rng() % 100;
    if (r < 45 || live.empty()) {
      const size_t size = randomSize();
      char* p = static_cast<char*>(heap.Alloc(size));
      ASSERT_NE(p, nullptr) << "op " << op << " size " << size;
      ASSERT_GE(heap.GetSize(p, nullptr, nullptr), size);
      Fill(p, size, nextKey);
      live.push_back({p, size, nextKey++});
    } else if (r < 55) {
      const size_t alignments[] = {32, 64, 128, 4096};
      const size_t alignment = alignments[rng() % 4];
      const size_t size = randomSize();
      char* p = static_cast<char*>(heap.AllocAligned(size, alignment));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      Fill(p, size, nextKey);
      live.push_back({p, size, nextKey++});
    } else if (r < 70) {
      Block& b = live[rng() % live.size()];
      ASSERT_TRUE(Holds(b.p, b.size, b.key)) << "op " << op;
      const size_t size = rng() % 50 == 0 ? 0 : randomSize();
      char* q = static_cast<char*>(heap.Realloc(b.p, size));
      if (size == 0) {
        ASSERT_EQ(q, nullptr);
        b = live.back();
        live.pop_back();
        continue;
      }
      ASSERT_NE(q, nullptr);
      ASSERT_TRUE(Holds(q, b.size, b.key, std::min(b.size, size))) << "op " << op;
      b = {q, size, nextKey};
      Fill(q, size, nextKey++);
    } else if (r < 99) {
      const size_t i = rng() % live.size();
      ASSERT_TRUE(Holds(live[i].p, live[i].size, live[i].key)) << "op " << op;
      heap.Free(live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamMaxFast, static_cast<int32_t>(rng() % 81)));
    }
    if (op % 500 == 0) {
      ASSERT_TRUE(heap.CheckHeap(message, sizeof(message))) << "op " << op << ": " << message;
    }
  }
  for (const Block& b : live) {
    ASSERT_TRUE(Holds(b.p, b.size, b.key));
    heap.Free(b.p);
  }
  ASSERT_TRUE(heap.CheckHeap(message, sizeof(message))) << message;
  // Nothing is left in use but the fences that close the runs of chunks.
  const DLHeap272::Summary s = heap.GetSummary();
  EXPECT_EQ(s.directChunks, 0u);
  EXPECT_EQ(s.directBytes, 0u);
  EXPECT_LE(s.inUseBytes, 48u * heap.GetHeapBase().GetSegmentCount());
}

TEST_P(DLHeap272ModeTest, TopIsTrimmedOnlyWhenTheBreakCanShrink) {
  // Room above the first reservation, so that the contiguous break does not have to move.
  char* hole = FindHole(64 << 20);
  ASSERT_NE(hole, nullptr);
  auto h = Make(GetParam());
  h->source.placeAt = hole;
  DLHeap272& heap = h->heap;
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(heap.Alloc(50000));
  const DLHeap272::Summary grown = heap.GetSummary();
  EXPECT_GE(grown.heldBytes, 40u * 50016);
  // The last free merges everything into top.
  for (void* p : blocks) heap.Free(p);
  const DLHeap272::Summary s = heap.GetSummary();
  ExpectConsistent(heap);
  if (GetParam() == Mode::Contiguous) {
    // Top went above the trim threshold and was given back down to less than a page of spare room.
    EXPECT_LT(s.topBytes, kPage + 64);
    EXPECT_LT(s.heldBytes, grown.heldBytes / 4);
    EXPECT_EQ(s.maxHeldBytes, grown.maxHeldBytes);
  } else {
    // The simple mode cannot shrink its break: every segment stays.
    EXPECT_EQ(s.heldBytes, grown.heldBytes);
    EXPECT_GT(heap.GetHeapBase().GetSegmentCount(), 1u);
  }
  // With trimming switched off, top keeps what was freed.
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamTrimThreshold, -1));
  void* p = heap.Alloc(200000);
  const uint64_t held = heap.GetSummary().heldBytes;
  heap.Free(p);
  EXPECT_EQ(heap.GetSummary().heldBytes, held);
  ExpectConsistent(heap);
}

TEST_F(DLHeap272Test, GrowthThatCannotStayContiguousClosesTheOldTopAndKeepsItsSpace) {
  char* hole = FindHole(64 << 20);
  ASSERT_NE(hole, nullptr);
  auto h = Make(Mode::Contiguous);
  h->source.placeAt = hole;
  DLHeap272& heap = h->heap;
  ASSERT_TRUE(heap.SetParameter(DLHeap272::kParamTopPad, 40000));  // a roomy top to be closed
  char* first = static_cast<char*>(heap.Alloc(100));
  ASSERT_GE(first, hole);
  ASSERT_LT(first, hole + kGranule);
  // The granule behind the first reservation is taken by someone else.
  void* blocker = h->source.system.AllocPages(hole + kGranule, kGranule, Tolm::kPageReserve);
  ASSERT_EQ(blocker, hole + kGranule);

  char* far = static_cast<char*>(heap.Alloc(100000));
  ASSERT_NE(far, nullptr);
  EXPECT_GE(far, hole + 2 * kGranule);
  EXPECT_EQ(heap.GetHeapBase().GetSegmentCount(), 2u);
  ExpectConsistent(heap);
  // The rest of the old top was freed into the bins and serves requests that fit it.
  char* near = static_cast<char*>(heap.Alloc(30000));
  EXPECT_GT(near, first);
  EXPECT_LT(near, hole + kGranule);
  std::memset(near, 1, 30000);
  ExpectConsistent(heap);
  heap.Free(near);
  heap.Free(far);
  heap.Free(first);
  ExpectConsistent(heap);
  h->source.system.FreePages(blocker, 0, Tolm::kPageCommit);
}

TEST_F(DLHeap272Test, ReportPrintsItsLinesInOrder) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  void* a = heap.Alloc(10000);
  void* d = heap.Alloc(400000);
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  heap.PrintStats(out);
  std::rewind(out);
  const char* labels[] = {"free bytes       = ", "reserved bytes   = ", "committed bytes  = ",
                          "max system bytes = ", "system bytes     = ", "in use bytes     = ",
                          "kernel ms        = ", "user ms          = "};
  unsigned long values[8] = {};
  char line[256];
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_NE(std::fgets(line, sizeof(line), out), nullptr);
    const size_t labelLength = std::strlen(labels[i]);
    ASSERT_EQ(std::strncmp(line, labels[i], labelLength), 0) << line;
    EXPECT_GE(std::strlen(line), labelLength + 10 + 1);  // right-aligned in ten columns, then a newline
    EXPECT_EQ(line[std::strlen(line) - 1], '\n');
    EXPECT_EQ(std::sscanf(line + labelLength, "%lu", &values[i]), 1);
  }
  EXPECT_EQ(std::fgets(line, sizeof(line), out), nullptr);
  std::fclose(out);

  const DLHeap272::Summary s = heap.GetSummary();
  EXPECT_GT(values[0], 0u);
  EXPECT_GT(values[2], 0u);
  EXPECT_EQ(values[3], s.maxHeldBytes);
  EXPECT_EQ(values[4], s.heldBytes + s.directBytes);
  EXPECT_EQ(values[5], s.inUseBytes + s.directBytes);
  EXPECT_GE(values[5], 10016u + 400016u);
  heap.Free(a);
  heap.Free(d);
}

TEST_F(DLHeap272Test, ThreadsSharingOneHeapKeepItConsistent) {
  auto h = Make();
  DLHeap272& heap = h->heap;
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::atomic<bool> failed{false};
  auto work = [&](uint32_t seed) {
    std::mt19937 rng(seed);
    struct Block {
      char* p;
      size_t size;
      uint32_t key;
    };
    std::vector<Block> live;
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int op = 0; op < 5000 && !failed; ++op) {
      if (live.size() < 64 && (live.empty() || rng() % 2)) {
        const size_t size = rng() % 4 ? rng() % 128 : rng() % 20000;
        const uint32_t key = seed * 100000 + static_cast<uint32_t>(op);
        char* p = static_cast<char*>(rng() % 8 ? heap.Alloc(size) : heap.AllocAligned(size, 64));
        if (!p) {
          failed = true;
          break;
        }
        Fill(p, size, key);
        live.push_back({p, size, key});
      } else {
        const size_t i = rng() % live.size();
        if (!Holds(live[i].p, live[i].size, live[i].key)) failed = true;
        if (rng() % 4 == 0) {
          const size_t size = rng() % 3000 + 1;
          char* q = static_cast<char*>(heap.Realloc(live[i].p, size));
          if (!q || !Holds(q, live[i].size, live[i].key, std::min(size, live[i].size))) failed = true;
          if (!q) break;
          live[i] = {q, size, live[i].key + 7};
          Fill(q, size, live[i].key);
        } else {
          heap.Free(live[i].p);
          live[i] = live.back();
          live.pop_back();
        }
      }
    }
    for (const Block& b : live) {
      if (!Holds(b.p, b.size, b.key)) failed = true;
      heap.Free(b.p);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, static_cast<uint32_t>(t + 1));
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed);
  ExpectConsistent(heap);
  EXPECT_EQ(heap.GetSummary().directChunks, 0u);
}

TEST_F(DLHeap272Test, OutOfPagesGivesNullAndTheHeapCarriesOn) {
  for (Mode mode : {Mode::Contiguous, Mode::Simple}) {
    SCOPED_TRACE(ModeName(mode));
    auto h = Make(mode);
    DLHeap272& heap = h->heap;
    void* small = heap.Alloc(1000);
    ASSERT_NE(small, nullptr);
    h->source.refuseAll = true;
    Tolm::ClearLastError();
    EXPECT_EQ(heap.Alloc(1 << 20), nullptr);  // neither its own pages nor the break
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
    EXPECT_EQ(heap.Alloc(100000), nullptr);
    void* fromTop = heap.Alloc(100);  // top still has room
    EXPECT_NE(fromTop, nullptr);
    ExpectConsistent(heap);
    h->source.refuseAll = false;
    void* big = heap.Alloc(1 << 20);
    EXPECT_NE(big, nullptr);
    heap.Free(big);
    heap.Free(fromTop);
    heap.Free(small);
    ExpectConsistent(heap);
  }
}

TEST_F(DLHeap272Test, DestructionGivesBackEveryPageAndSlot) {
  const uint64_t baseline = map.GetTotalBytes();
  uint8_t id;
  uint8_t recordsId;
  {
    auto h = Make(Mode::Simple);
    DLHeap272& heap = h->heap;
    id = heap.GetId();
    recordsId = heap.GetHeapBase().GetRecordAllocator().GetId();
    ASSERT_LT(id, Tolm::kMaxAllocators);
    ASSERT_LT(recordsId, Tolm::kMaxAllocators);
    for (int i = 0; i < 50; ++i) heap.Alloc(30000);
    heap.Alloc(500000);
    EXPECT_GT(map.GetTotalBytes(), baseline + 50 * 30000);
  }
  // The leaves of the map stay; everything the heap held is gone.
  EXPECT_LE(map.GetTotalBytes(), baseline + 64 * kPage);
  EXPECT_EQ(map.GetAllocator(id), nullptr);
  EXPECT_EQ(map.GetAllocator(recordsId), nullptr);
}

TEST_F(DLHeap272Test, WithoutAPageMapSlotEveryRequestIsRefused) {
  ShapedPageSource source(true);
  std::vector<std::unique_ptr<SlotHolder>> holders;
  for (uint32_t i = 0; i < Tolm::kMaxAllocators; ++i) {
    auto holder = std::make_unique<SlotHolder>(&source, &map);
    if (!holder->IsRegistered()) break;
    holders.push_back(std::move(holder));
  }
  DLHeap272 heap(&source, &map);
  EXPECT_FALSE(heap.IsRegistered());
  Tolm::ClearLastError();
  EXPECT_EQ(heap.Alloc(100), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(heap.AllocAligned(100, 64), nullptr);
  EXPECT_EQ(heap.Realloc(nullptr, 100), nullptr);
}

TEST_F(DLHeap272Test, CorruptionStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto h = Make();
  DLHeap272& heap = h->heap;
  void* fast = heap.Alloc(40);
  void* normal = heap.Alloc(1000);
  void* other = heap.Alloc(1000);
  void* guard = heap.Alloc(40);
  heap.Free(fast);
  EXPECT_DEATH(heap.Free(fast), "freed twice");
  heap.Free(normal);
  EXPECT_DEATH(heap.Free(normal), "not in use");
  alignas(16) static char foreign[64];
  EXPECT_DEATH(heap.Free(foreign + 16), "does not belong");
  EXPECT_DEATH(heap.Free(static_cast<char*>(other) + 8), "misaligned");
  // A free chunk whose backward link was overwritten with another chunk's address.
  void** links = static_cast<void**>(normal);
  links[0] = static_cast<char*>(other) - 16;
  EXPECT_DEATH(heap.Alloc(1000), "does not point back");
  heap.Free(guard);
}

}  // namespace DLHeap272TestFile
