#include "runtime/tolm/memory/PageMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PageMapTestFile {

using Tolm::Allocator;
using Tolm::PageMap;
using Tolm::PageSource;
using Tolm::RegionInfo;

constexpr size_t kPage = 4096;
constexpr uintptr_t kSlice = uintptr_t(1) << 24;

class TestAllocator : public Allocator {
 public:
  explicit TestAllocator(PageSource* source) : Allocator(source) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "Test Allocator"; }
};

// Hands out addresses without mapping anything: the map never touches the pages it records,
// so runs can be placed exactly (next to each other, across a 16 MB boundary).
class FakePageSource : public PageSource {
 public:
  struct Call {
    void* address;
    size_t size;
    uint32_t flags;
  };

  void* AllocPages(void* address, size_t size, uint32_t) override {
    ++allocCalls;
    if (failAlloc) return nullptr;
    if (address) return address;
    void* p = reinterpret_cast<void*>(next);
    next += (size + kPage - 1) & ~(kPage - 1);
    return p;
  }
  bool FreePages(void* address, size_t size, uint32_t flags) override {
    frees.push_back(Call{address, size, flags});
    return true;
  }
  bool QueryPages(const void* address, RegionInfo* out) override {
    if (!answerQuery) return false;
    out->base = const_cast<void*>(address);
    out->allocationBase = nullptr;   // left to the page map
    out->size = ~size_t(0);          // "up to the run's end"
    out->state = Tolm::kRegionCommitted;
    return true;
  }

  uintptr_t next = uintptr_t(0x200000000000);
  bool failAlloc = false;
  bool answerQuery = false;
  int allocCalls = 0;
  std::vector<Call> frees;
};

void* At(uintptr_t address) { return reinterpret_cast<void*>(address); }
uint8_t ByteAt(const PageMap& map, uintptr_t address) {
  return map.ReadByte(PageMap::PageCursor::FromAddress(At(address)));
}

class PageMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(map.RegisterAllocator(&a));
    ASSERT_TRUE(map.RegisterAllocator(&b));
  }

  Tolm::SystemPageSource leaves;
  FakePageSource fake;
  PageMap map{&leaves};
  TestAllocator a{&fake};
  TestAllocator b{&fake};
};

TEST_F(PageMapTest, RecordsRunsAndFindsOwners) {
  const uint64_t before = map.GetTotalBytes();
  void* p = map.AllocPages(nullptr, 3 * kPage, Tolm::kPageCommit, &a, &fake);
  void* q = map.AllocPages(nullptr, 1, Tolm::kPageCommit, &b, nullptr);  // rounds up to one page
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  const uintptr_t pa = reinterpret_cast<uintptr_t>(p);
  const uintptr_t qa = reinterpret_cast<uintptr_t>(q);

  EXPECT_EQ(ByteAt(map, pa), a.GetId());
  EXPECT_EQ(ByteAt(map, pa + kPage), a.GetId());
  EXPECT_EQ(ByteAt(map, pa + 2 * kPage), a.GetId() | 0x80);
  EXPECT_EQ(ByteAt(map, qa), b.GetId() | 0x80);
  EXPECT_EQ(map.FindOwner(At(pa + 2 * kPage + 17)), &a);
  EXPECT_EQ(map.FindOwnerId(At(pa + kPage)), a.GetId());
  EXPECT_EQ(map.FindOwner(q), &b);
  EXPECT_TRUE(map.IsOwned(q));
  EXPECT_FALSE(map.IsOwned(At(qa + kPage)));
  EXPECT_EQ(map.FindOwner(At(qa + kPage)), nullptr);
  // The same low bits far above the 47-bit space are not the same page.
  EXPECT_EQ(ByteAt(map, pa + (uintptr_t(1) << 56)), PageMap::kNoOwner);
  EXPECT_EQ(map.FindOwner(At(pa + (uintptr_t(1) << 56))), nullptr);

  void *start, *end;
  map.FindRun(At(pa + kPage + 5), &start, &end);
  EXPECT_EQ(start, p);
  EXPECT_EQ(end, At(pa + 3 * kPage));

  EXPECT_EQ(a.GetUsedBytes(), 3 * kPage);
  EXPECT_EQ(b.GetUsedBytes(), kPage);
  // One new leaf (and its middle node) on top of the pages held.
  EXPECT_GE(map.GetTotalBytes(), before + 4 * kPage + kPage);

  map.ReleasePages(p, 0, Tolm::kPageCommit, &a, &fake);
  ASSERT_EQ(fake.frees.size(), 1u);
  EXPECT_EQ(fake.frees[0].address, p);
  EXPECT_EQ(fake.frees[0].size, 3 * kPage);
  EXPECT_EQ(fake.frees[0].flags, Tolm::kPageCommit);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(map.FindOwner(At(pa + i * kPage)), nullptr);
  EXPECT_EQ(map.FindOwner(q), &b);
}

TEST_F(PageMapTest, OnePageRunEndsAtItsOnlyByte) {
  const uintptr_t x = 0x300000000000;
  ASSERT_EQ(map.AllocPages(At(x), kPage, 3, &a, &fake), At(x));
  ASSERT_EQ(map.AllocPages(At(x + kPage), 2 * kPage, 3, &a, &fake), At(x + kPage));
  EXPECT_EQ(ByteAt(map, x), a.GetId() | 0x80);

  // The run after it belongs to the same allocator: the walk back must stop at bit 7.
  void *start, *end;
  map.FindRun(At(x + 2 * kPage), &start, &end);
  EXPECT_EQ(start, At(x + kPage));
  EXPECT_EQ(end, At(x + 3 * kPage));
  map.FindRun(At(x), &start, &end);
  EXPECT_EQ(start, At(x));
  EXPECT_EQ(end, At(x + kPage));

  map.ReleaseRun(&a, At(x), 0);
  ASSERT_EQ(fake.frees.size(), 1u);
  EXPECT_EQ(fake.frees[0].size, kPage);
  EXPECT_EQ(ByteAt(map, x), PageMap::kNoOwner);
  EXPECT_EQ(map.FindOwner(At(x + kPage)), &a);
  EXPECT_EQ(a.GetUsedBytes(), 2 * kPage);
}

TEST_F(PageMapTest, RunAcrossSliceBoundaryContinuesInNextLeaf) {
  const uintptr_t x = 0x310000000000 + kSlice - 2 * kPage;
  const uint64_t before = map.GetTotalBytes();
  ASSERT_EQ(map.AllocPages(At(x), 4 * kPage, 3, &a, &fake), At(x));
  EXPECT_EQ(map.GetTotalBytes() - before, 4 * kPage + 2 * kPage + 2048 * sizeof(void*));
  EXPECT_EQ(ByteAt(map, x + kPage), a.GetId());
  EXPECT_EQ(ByteAt(map, x + 2 * kPage), a.GetId());
  EXPECT_EQ(ByteAt(map, x + 3 * kPage), a.GetId() | 0x80);

  void *start, *end;
  map.FindRun(At(x + 3 * kPage), &start, &end);
  EXPECT_EQ(start, At(x));
  EXPECT_EQ(end, At(x + 4 * kPage));

  map.ReleasePages(At(x), 0, Tolm::kPageCommit, &a, &fake);
  ASSERT_EQ(fake.frees.size(), 1u);
  EXPECT_EQ(fake.frees[0].size, 4 * kPage);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(map.FindOwner(At(x + i * kPage)), nullptr);
}

TEST_F(PageMapTest, PageCursorWrapsBetweenLeaves) {
  PageMap::PageCursor c = PageMap::PageCursor::FromAddress(At(kSlice - kPage));
  c.Next();
  EXPECT_EQ(c.ToAddress(), At(kSlice));
  EXPECT_EQ(c.page, 0u);
  c.Prev();
  EXPECT_EQ(c.ToAddress(), At(kSlice - kPage));
  // Missing leaves read as unowned.
  EXPECT_EQ(ByteAt(map, 0x7FFF00000000), PageMap::kNoOwner);
}

TEST_F(PageMapTest, DefaultAllocatorServesUnownedPages) {
  const uintptr_t unowned = 0x320000000000;
  EXPECT_EQ(map.GetDefaultId(), PageMap::kNoOwner);
  EXPECT_EQ(map.FindOwner(At(unowned)), nullptr);
  EXPECT_FALSE(map.IsOwned(At(unowned)));

  TestAllocator d{&fake};
  map.SetDefaultAllocator(&d);
  ASSERT_NE(d.GetId(), Tolm::kUnregisteredAllocatorId);
  EXPECT_EQ(map.GetDefaultId(), d.GetId());
  EXPECT_EQ(map.FindOwner(At(unowned)), &d);
  EXPECT_EQ(map.FindOwnerId(At(unowned)), d.GetId());
  EXPECT_TRUE(map.IsOwned(At(unowned)));
  // Beyond the 47-bit user space nothing is recorded: the default answers.
  EXPECT_EQ(map.FindOwner(At(~uintptr_t(0) - 5)), &d);

  map.UnregisterAllocator(&d);
  EXPECT_EQ(d.GetId(), Tolm::kUnregisteredAllocatorId);
  EXPECT_EQ(map.GetDefaultId(), PageMap::kNoOwner);
  EXPECT_EQ(map.FindOwner(At(unowned)), nullptr);
  EXPECT_EQ(map.GetAllocator(2), nullptr);
}

uint32_t ReturnOne(uint32_t, uintptr_t, uint32_t) { return 1; }

struct Recorder {
  static inline std::vector<uintptr_t> seen[2];
  static uint32_t OnEvent(uint32_t channel, uintptr_t argument, uint32_t context) {
    seen[channel].push_back(argument);
    return context;
  }
};

TEST_F(PageMapTest, RegistrationIsLimitedTo127Slots) {
  std::vector<std::unique_ptr<TestAllocator>> more;
  for (uint32_t i = 2; i < Tolm::kMaxAllocators; ++i) {
    more.push_back(std::make_unique<TestAllocator>(&fake));
    ASSERT_TRUE(map.RegisterAllocator(more.back().get()));
    EXPECT_EQ(more.back()->GetId(), i);
  }
  Recorder::seen[0].clear();
  Recorder::seen[1].clear();
  ASSERT_TRUE(map.AddListener(PageMap::kChannelRegistration, &Recorder::OnEvent, 0));
  ASSERT_TRUE(map.AddListener(PageMap::kChannelOutOfPages, &Recorder::OnEvent, 0));

  TestAllocator extra{&fake};
  EXPECT_FALSE(map.RegisterAllocator(&extra));
  EXPECT_EQ(extra.GetId(), Tolm::kUnregisteredAllocatorId);
  EXPECT_TRUE(Recorder::seen[0].empty());

  // Its pages must never be recorded: the request fails before the page source is asked.
  Tolm::ClearLastError();
  const int calls = fake.allocCalls;
  EXPECT_EQ(map.AllocPages(nullptr, kPage, 3, &extra, &fake), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_EQ(fake.allocCalls, calls);
  EXPECT_EQ(extra.GetUsedBytes(), 0u);

  // A freed slot is the lowest one taken next.
  map.UnregisterAllocator(more[3].get());
  EXPECT_TRUE(map.RegisterAllocator(&extra));
  EXPECT_EQ(extra.GetId(), 5u);
  EXPECT_EQ(map.GetAllocator(5), &extra);
  EXPECT_TRUE(map.RegisterAllocator(&extra));  // already registered: true at once
  ASSERT_EQ(Recorder::seen[0].size(), 2u);     // the unregistration and the registration
  EXPECT_EQ(Recorder::seen[0][1], reinterpret_cast<uintptr_t>(&extra));
  EXPECT_TRUE(Recorder::seen[1].empty());
  map.UnregisterAllocator(&extra);
}

TEST_F(PageMapTest, ListenersAreKeptOnceAndResultsOred) {
  Recorder::seen[1].clear();
  EXPECT_EQ(map.Notify(PageMap::kChannelOutOfPages, 7), 0u);
  ASSERT_TRUE(map.AddListener(PageMap::kChannelOutOfPages, &Recorder::OnEvent, 1));
  ASSERT_TRUE(map.AddListener(PageMap::kChannelOutOfPages, &Recorder::OnEvent, 4));  // new context only
  ASSERT_TRUE(map.AddListener(PageMap::kChannelOutOfPages, &ReturnOne, 0));
  EXPECT_EQ(map.Notify(PageMap::kChannelOutOfPages, 7), 5u);
  EXPECT_EQ(Recorder::seen[1].size(), 1u);
  EXPECT_FALSE(map.AddListener(5, &ReturnOne, 0));
  EXPECT_TRUE(map.RemoveListener(PageMap::kChannelOutOfPages, &Recorder::OnEvent));
  EXPECT_EQ(map.Notify(PageMap::kChannelOutOfPages, 7), 1u);
}

TEST_F(PageMapTest, ListenerChannelHoldsSixteen) {
  // Sixteen distinct functions: lambdas without captures, one per template argument.
  auto add = [&]<size_t... I>(std::index_sequence<I...>) {
    return (map.AddListener(0, [](uint32_t, uintptr_t, uint32_t) -> uint32_t { return I; }, 0) + ...);
  };
  EXPECT_EQ(add(std::make_index_sequence<16>{}), 16);
  EXPECT_FALSE(map.AddListener(0, &ReturnOne, 0));
}

TEST_F(PageMapTest, FailedAllocationTellsOutOfPagesListeners) {
  Recorder::seen[1].clear();
  ASSERT_TRUE(map.AddListener(PageMap::kChannelOutOfPages, &Recorder::OnEvent, 0));
  fake.failAlloc = true;
  EXPECT_EQ(map.AllocPages(nullptr, kPage, 3, &a, &fake), nullptr);
  ASSERT_EQ(Recorder::seen[1].size(), 1u);
  EXPECT_EQ(Recorder::seen[1][0], reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(a.GetUsedBytes(), 0u);
}

TEST_F(PageMapTest, BadRequestsFailWithoutTouchingTheMap) {
  const int calls = fake.allocCalls;
  struct Case {
    void* address;
    size_t size;
    Allocator* allocator;
  } cases[] = {
      {nullptr, 0, &a},                               // nothing asked
      {nullptr, ~size_t(0), &a},                      // rounding up to pages would wrap
      {nullptr, ~size_t(0) - 4095, &a},
      {At(~uintptr_t(0) - 2 * kPage), 8 * kPage, &a},  // address + size wraps
      {nullptr, kPage, nullptr},
  };
  for (const Case& c : cases) {
    Tolm::ClearLastError();
    EXPECT_EQ(map.AllocPages(c.address, c.size, 3, c.allocator, &fake), nullptr);
    EXPECT_NE(Tolm::GetLastError(), Tolm::Ok);
  }
  EXPECT_EQ(fake.allocCalls, calls);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
}

TEST_F(PageMapTest, CommitInsideReservationDoesNotRecord) {
  const uintptr_t x = 0x330000000000;
  EXPECT_EQ(map.AllocPages(At(x), 2 * kPage, Tolm::kPageCommit, &a, &fake), At(x));
  EXPECT_EQ(map.FindOwner(At(x)), nullptr);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
}

TEST_F(PageMapTest, DecommitKeepsPagesAndForeignReleaseIsRefused) {
  void* p = map.AllocPages(nullptr, 2 * kPage, 3, &a, &fake);
  ASSERT_NE(p, nullptr);

  map.ReleasePages(p, kPage, Tolm::kPageReserve, &a, &fake);
  ASSERT_EQ(fake.frees.size(), 1u);
  EXPECT_EQ(fake.frees[0].flags, Tolm::kPageReserve);
  EXPECT_EQ(map.FindOwner(p), &a);
  EXPECT_EQ(a.GetUsedBytes(), 2 * kPage);

  // Another allocator (or an address nobody owns) cannot release these pages.
  Tolm::ClearLastError();
  map.ReleasePages(p, 0, Tolm::kPageCommit, &b, &fake);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  map.ReleasePages(At(0x340000000000), 0, Tolm::kPageCommit, &a, &fake);
  EXPECT_EQ(fake.frees.size(), 1u);
  EXPECT_EQ(map.FindOwner(p), &a);
  EXPECT_EQ(a.GetUsedBytes(), 2 * kPage);
}

TEST_F(PageMapTest, QueryRegionFillsWhatTheSourceLeftOpen) {
  const uintptr_t x = 0x350000000000;
  ASSERT_NE(map.AllocPages(At(x), 5 * kPage, 3, &a, &fake), nullptr);
  fake.answerQuery = true;
  RegionInfo info;
  ASSERT_TRUE(map.QueryRegion(At(x + 2 * kPage), &info, &fake));
  EXPECT_EQ(info.allocationBase, At(x));
  EXPECT_EQ(info.size, 3 * kPage);
  fake.answerQuery = false;
  EXPECT_FALSE(map.QueryRegion(At(x), &info, &fake));
  EXPECT_EQ(info.base, nullptr);  // zeroed before the source was asked
}

std::vector<FakePageSource::Call> g_hookCalls;
void RecordRelease(void* address, size_t size, uint32_t flags, Allocator*, PageSource*) {
  g_hookCalls.push_back(FakePageSource::Call{address, size, flags});
}

TEST_F(PageMapTest, ReleaseAllPagesFreesEveryRunOfOneAllocator) {
  for (bool withHook : {false, true}) {
    SCOPED_TRACE(withHook ? "with hook" : "without hook");
    fake.frees.clear();
    g_hookCalls.clear();
    map.SetReleaseHook(withHook ? &RecordRelease : nullptr);
    const uintptr_t x = withHook ? 0x360000000000 : 0x370000000000;
    // Runs next to each other, one across a slice boundary, and one of b in between.
    ASSERT_NE(map.AllocPages(At(x), kPage, 3, &a, &fake), nullptr);
    ASSERT_NE(map.AllocPages(At(x + kPage), 2 * kPage, 3, &a, &fake), nullptr);
    ASSERT_NE(map.AllocPages(At(x + 3 * kPage), kPage, 3, &b, &fake), nullptr);
    ASSERT_NE(map.AllocPages(At(x + kSlice - kPage), 3 * kPage, 3, &a, &fake), nullptr);
    EXPECT_EQ(a.GetUsedBytes(), 6 * kPage);

    map.ReleaseAllPages(&a, &fake);
    const std::vector<FakePageSource::Call> expected = {
        {At(x), kPage, 2}, {At(x + kPage), 2 * kPage, 2}, {At(x + kSlice - kPage), 3 * kPage, 2}};
    const auto& calls = withHook ? g_hookCalls : fake.frees;
    EXPECT_TRUE((withHook ? fake.frees : g_hookCalls).empty());
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(calls[i].address, expected[i].address);
      EXPECT_EQ(calls[i].size, expected[i].size);
      EXPECT_EQ(calls[i].flags, expected[i].flags);
    }
    EXPECT_EQ(a.GetUsedBytes(), 0u);
    EXPECT_EQ(map.FindOwner(At(x)), nullptr);
    EXPECT_EQ(map.FindOwner(At(x + kSlice + kPage)), nullptr);
    EXPECT_EQ(map.FindOwner(At(x + 3 * kPage)), &b);
    map.ReleasePages(At(x + 3 * kPage), 0, 2, &b, &fake);
  }
}

TEST(PageMapLifetimeTest, DestructionGivesEveryLeafBack) {
  Tolm::SystemPageSource leaves;
  FakePageSource fake;
  {
    PageMap map{&leaves};
    TestAllocator a{&fake};
    ASSERT_TRUE(map.RegisterAllocator(&a));
    // Two slices under one middle node, one slice under another.
    ASSERT_NE(map.AllocPages(At(0x390000000000 + kSlice - kPage), 2 * kPage, 3, &a, &fake), nullptr);
    ASSERT_NE(map.AllocPages(At(0x398000000000), kPage, 3, &a, &fake), nullptr);
    EXPECT_EQ(leaves.GetReservationCount(), 5u);
    EXPECT_EQ(map.GetTotalBytes(), 3 * kPage + 3 * kPage + 2 * 2048 * sizeof(void*));
  }
  EXPECT_EQ(leaves.GetReservationCount(), 0u);
}

// Real reservations: regions must start at the address, be whole committed reservations and
// fit in what is left.
class PageMapRangeTest : public ::testing::Test {
 protected:
  // Three adjacent reservations of 64 KiB (the middle one only reserved when asked), placed in
  // the middle of a large free hole so that the map's own leaves land elsewhere.
  uintptr_t MakeThree(bool middleCommitted) {
    void* probe = system.AllocPages(nullptr, 64 << 20, Tolm::kPageReserve);
    EXPECT_NE(probe, nullptr);
    system.FreePages(probe, 0, Tolm::kPageCommit);
    const uintptr_t x = reinterpret_cast<uintptr_t>(probe) + (16 << 20);
    EXPECT_EQ(map.AllocPages(At(x), kChunk, 3, &a, nullptr), At(x));
    EXPECT_EQ(map.AllocPages(At(x + kChunk), kChunk, middleCommitted ? 3 : 1, &a, nullptr), At(x + kChunk));
    EXPECT_EQ(map.AllocPages(At(x + 2 * kChunk), kChunk, 3, &a, nullptr), At(x + 2 * kChunk));
    return x;
  }

  static constexpr size_t kChunk = 65536;
  Tolm::SystemPageSource system;
  PageMap map{&system};
  TestAllocator a{&system};
};

TEST_F(PageMapRangeTest, ReleasesAdjacentReservations) {
  ASSERT_TRUE(map.RegisterAllocator(&a));
  const uintptr_t x = MakeThree(true);
  const size_t reservations = system.GetReservationCount();
  EXPECT_EQ(map.ReleaseRange(&a, At(x), 3 * kChunk), 0);
  EXPECT_EQ(system.GetReservationCount(), reservations - 3);
  EXPECT_EQ(a.GetUsedBytes(), 0u);
  EXPECT_EQ(map.FindOwner(At(x + 2 * kChunk)), nullptr);
}

TEST_F(PageMapRangeTest, StopsAtRegionThatDoesNotMatch) {
  ASSERT_TRUE(map.RegisterAllocator(&a));
  const uintptr_t x = MakeThree(false);
  // Reserved-only middle region: the first is released, then the walk stops.
  EXPECT_EQ(map.ReleaseRange(&a, At(x), 3 * kChunk), -1);
  EXPECT_EQ(map.FindOwner(At(x)), nullptr);
  EXPECT_EQ(map.FindOwner(At(x + kChunk)), &a);
  EXPECT_EQ(map.FindOwner(At(x + 2 * kChunk)), &a);
  // A region longer than what is left, and an address inside a region, are refused untouched.
  EXPECT_EQ(map.ReleaseRange(&a, At(x + 2 * kChunk), kChunk / 2), -1);
  EXPECT_EQ(map.ReleaseRange(&a, At(x + 2 * kChunk + kPage), kChunk - kPage), -1);
  EXPECT_EQ(map.FindOwner(At(x + 2 * kChunk)), &a);
  EXPECT_EQ(a.GetUsedBytes(), 2 * kChunk);
  map.ReleaseAllPages(&a, nullptr);
  EXPECT_EQ(map.FindOwner(At(x + kChunk)), nullptr);
}

// Lock-free look-ups while another thread records and clears runs, creating leaves as it goes.
TEST(PageMapConcurrencyTest, FindOwnerWhileRunsComeAndGo) {
  Tolm::SystemPageSource leaves;
  FakePageSource fake;
  PageMap map{&leaves};
  TestAllocator stable{&fake}, churn{&fake};
  ASSERT_TRUE(map.RegisterAllocator(&stable));
  ASSERT_TRUE(map.RegisterAllocator(&churn));
  const uintptr_t base = 0x380000000000;
  ASSERT_NE(map.AllocPages(At(base), 16 * kPage, 3, &stable, &fake), nullptr);

  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    uint64_t i = 0;
    while (!done.load(std::memory_order_acquire)) {
      if (map.FindOwner(At(base + (i % 16) * kPage)) != &stable) wrong.fetch_add(1);
      // Pages of the churning runs (in the same leaf and in leaves made on the way).
      const uintptr_t probe = base + 16 * kPage + (i % 64) * kPage + (i % 7) * kSlice;
      Allocator* owner = map.FindOwner(At(probe));
      if (owner != nullptr && owner != &churn) wrong.fetch_add(1);
      ++i;
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    const uintptr_t at = base + 16 * kPage + (r % 7) * kSlice;
    void* p = map.AllocPages(At(at), 64 * kPage, 3, &churn, &fake);
    ASSERT_EQ(p, At(at));
    map.ReleasePages(p, 0, Tolm::kPageCommit, &churn, &fake);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(churn.GetUsedBytes(), 0u);
}

}  // namespace PageMapTestFile
