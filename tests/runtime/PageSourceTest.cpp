#include "runtime/tolm/memory/PageSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "runtime/tolm/memory/RegionPageSource.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/memory/SystemPageSource.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PageSourceTestFile {

using Tolm::RegionInfo;
using Tolm::RegionPageSource;
using Tolm::SystemPageSource;

constexpr size_t kPage = 4096;
constexpr size_t kGranule = 65536;

char* C(void* p) { return static_cast<char*>(p); }

RegionInfo Query(Tolm::PageSource& source, const void* address) {
  RegionInfo info;
  EXPECT_TRUE(source.QueryPages(address, &info));
  return info;
}

void ExpectRegion(const RegionInfo& info, const void* base, const void* allocationBase, size_t size,
                  uint32_t state) {
  EXPECT_EQ(info.base, base);
  EXPECT_EQ(info.allocationBase, allocationBase);
  EXPECT_EQ(info.size, size);
  EXPECT_EQ(info.state, state);
}

TEST(SystemPageSourceTest, AnswersItsConstants) {
  SystemPageSource source;
  EXPECT_EQ(source.GetGranularity(), kGranule);
  EXPECT_EQ(source.GetPageSize(), kPage);
  for (uint32_t flags = 0; flags < 16; ++flags) EXPECT_EQ(source.IsValidFlags(flags), flags < 8) << flags;
}

TEST(SystemPageSourceTest, ReservesAlignedAndCommitsZeroedMemory) {
  SystemPageSource source;
  for (uint32_t flags : {uint32_t(Tolm::kPageCommit), Tolm::kPageReserve | Tolm::kPageCommit,
                         Tolm::kPageReserve | Tolm::kPageCommit | Tolm::kPageTopDown}) {
    SCOPED_TRACE(flags);
    void* p = source.AllocPages(nullptr, 3 * kPage + 1, flags);  // no address: always reserves
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kGranule, 0u);
    for (size_t i = 0; i < 4 * kPage; i += 512) ASSERT_EQ(C(p)[i], 0);
    std::memset(p, 0xAB, 4 * kPage);
    ExpectRegion(Query(source, C(p) + kPage + 9), C(p) + kPage, p, 3 * kPage, Tolm::kRegionCommitted);
    EXPECT_TRUE(source.FreePages(p, 0, Tolm::kPageCommit));
  }
  EXPECT_EQ(source.GetReservationCount(), 0u);
}

TEST(SystemPageSourceTest, DecommitKeepsTheReservation) {
  SystemPageSource source;
  void* p = source.AllocPages(nullptr, 300 * kPage, Tolm::kPageReserve | Tolm::kPageCommit);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5A, 300 * kPage);

  // Decommit pages 70-129 (across the 64-page words of the commit bits).
  ASSERT_TRUE(source.FreePages(C(p) + 70 * kPage + 100, 60 * kPage - 200, Tolm::kPageReserve));
  ExpectRegion(Query(source, p), p, p, 70 * kPage, Tolm::kRegionCommitted);
  ExpectRegion(Query(source, C(p) + 71 * kPage), C(p) + 71 * kPage, p, 59 * kPage, Tolm::kRegionReserved);
  ExpectRegion(Query(source, C(p) + 130 * kPage), C(p) + 130 * kPage, p, 170 * kPage, Tolm::kRegionCommitted);
  EXPECT_EQ(source.GetReservationCount(), 1u);

  // Committing again inside the reservation gives zeroed pages; the rest kept its data.
  ASSERT_EQ(source.AllocPages(C(p) + 80 * kPage, kPage, Tolm::kPageCommit), C(p) + 80 * kPage);
  EXPECT_EQ(C(p)[80 * kPage], 0);
  EXPECT_EQ(C(p)[69 * kPage], 0x5A);
  EXPECT_EQ(C(p)[130 * kPage], 0x5A);
  ExpectRegion(Query(source, C(p) + 79 * kPage), C(p) + 79 * kPage, p, kPage, Tolm::kRegionReserved);
  ExpectRegion(Query(source, C(p) + 80 * kPage), C(p) + 80 * kPage, p, kPage, Tolm::kRegionCommitted);

  // Size 0 at the base decommits all of it.
  ASSERT_TRUE(source.FreePages(p, 0, Tolm::kPageReserve));
  ExpectRegion(Query(source, p), p, p, 300 * kPage, Tolm::kRegionReserved);
  EXPECT_TRUE(source.FreePages(p, 0, Tolm::kPageCommit));
}

TEST(SystemPageSourceTest, ReleaseFreesTheWholeReservationWhateverTheSize) {
  SystemPageSource source;
  for (size_t size : {size_t(0), size_t(1), kPage, 100 * kPage}) {
    SCOPED_TRACE(size);
    void* p = source.AllocPages(nullptr, 8 * kPage, Tolm::kPageCommit);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(source.FreePages(p, size, Tolm::kPageCommit));
    EXPECT_EQ(source.GetReservationCount(), 0u);
    const RegionInfo info = Query(source, C(p) + kPage);
    EXPECT_EQ(info.state, Tolm::kRegionFree);
    EXPECT_EQ(info.allocationBase, nullptr);
    // The whole reservation is gone: it can be reserved again at the same place.
    ASSERT_EQ(source.AllocPages(p, 8 * kPage, Tolm::kPageReserve), p);
    EXPECT_TRUE(source.FreePages(p, 0, Tolm::kPageCommit));
  }
}

TEST(SystemPageSourceTest, AddressedRequestsRespectExistingReservations) {
  SystemPageSource source;
  void* hole = source.AllocPages(nullptr, 4 * kGranule, Tolm::kPageReserve);
  ASSERT_NE(hole, nullptr);
  ASSERT_TRUE(source.FreePages(hole, 0, Tolm::kPageCommit));
  char* x = C(hole);

  // A free address is reserved there; an address inside a granule is rounded down to it.
  ASSERT_EQ(source.AllocPages(x + kGranule + 3 * kPage, kPage, Tolm::kPageReserve), x + kGranule);
  ExpectRegion(Query(source, x + kGranule), x + kGranule, x + kGranule, 4 * kPage, Tolm::kRegionReserved);

  Tolm::ClearLastError();
  struct Case {
    void* address;
    size_t size;
    uint32_t flags;
  } failing[] = {
      {x + kGranule, kPage, Tolm::kPageReserve},                           // already reserved
      {x + kGranule, kPage, Tolm::kPageReserve | Tolm::kPageCommit},
      {x, kPage, Tolm::kPageCommit},                                       // commit outside any reservation
      {x + kGranule + 2 * kPage, 3 * kPage, Tolm::kPageCommit},             // runs past the reservation's end
      {x + kGranule, kPage, 0},                                            // neither reserve nor commit
      {x + kGranule, kPage, 8},                                            // unknown flag
      {x + kGranule, 0, Tolm::kPageCommit},                                // nothing asked
      {reinterpret_cast<void*>(~uintptr_t(0) - kPage), 2 * kPage, Tolm::kPageReserve},  // wraps
  };
  for (const Case& c : failing) {
    Tolm::ClearLastError();
    EXPECT_EQ(source.AllocPages(c.address, c.size, c.flags), nullptr) << c.address << " " << c.flags;
    EXPECT_NE(Tolm::GetLastError(), Tolm::Ok);
  }
  EXPECT_EQ(source.AllocPages(nullptr, ~size_t(0), Tolm::kPageReserve), nullptr);

  // Commit inside it works, and only release at its base is accepted.
  ASSERT_EQ(source.AllocPages(x + kGranule + kPage + 5, 10, Tolm::kPageCommit), x + kGranule + kPage);
  C(x + kGranule + kPage)[0] = 1;
  EXPECT_FALSE(source.FreePages(x + kGranule + kPage, 0, Tolm::kPageCommit));
  EXPECT_FALSE(source.FreePages(x + 2 * kGranule, 0, Tolm::kPageCommit));
  EXPECT_FALSE(source.FreePages(x + kGranule + 3 * kPage, 2 * kPage, Tolm::kPageReserve));  // past the end
  EXPECT_TRUE(source.FreePages(x + kGranule, kPage, Tolm::kPageCommit));
  EXPECT_EQ(source.GetReservationCount(), 0u);
}

TEST(SystemPageSourceTest, QueryOfFreeSpaceReachesTheNextReservation) {
  SystemPageSource source;
  void* hole = source.AllocPages(nullptr, 4 * kGranule, Tolm::kPageReserve);
  ASSERT_NE(hole, nullptr);
  ASSERT_TRUE(source.FreePages(hole, 0, Tolm::kPageCommit));
  ASSERT_EQ(source.AllocPages(C(hole) + 2 * kGranule, kPage, Tolm::kPageReserve), C(hole) + 2 * kGranule);
  ExpectRegion(Query(source, C(hole) + 5), hole, nullptr, 2 * kGranule, Tolm::kRegionFree);
  RegionInfo info;
  EXPECT_FALSE(source.QueryPages(reinterpret_cast<void*>(uintptr_t(1) << 47), &info));
  EXPECT_TRUE(source.FreePages(C(hole) + 2 * kGranule, 0, Tolm::kPageCommit));
}

TEST(SystemPageSourceTest, TableIsSharedSafelyBetweenThreads) {
  SystemPageSource source;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<void*> held;
      for (int i = 0; i < 200; ++i) {
        void* p = source.AllocPages(nullptr, (1 + (i + t) % 5) * kPage, Tolm::kPageCommit);
        if (!p) {
          failures.fetch_add(1);
          continue;
        }
        *static_cast<int*>(p) = i;
        held.push_back(p);
        if (i % 3 == 0) {
          RegionInfo info;
          if (!source.QueryPages(held.front(), &info) || info.allocationBase != held.front()) failures.fetch_add(1);
          if (!source.FreePages(held.front(), 0, Tolm::kPageCommit)) failures.fetch_add(1);
          held.erase(held.begin());
        }
      }
      for (void* p : held)
        if (!source.FreePages(p, 0, Tolm::kPageCommit)) failures.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(source.GetReservationCount(), 0u);
}

TEST(SystemPageSourceTest, PublishedInstance) {
  SystemPageSource* before = Tolm::GetSystemPageSource();
  SystemPageSource source;
  Tolm::PublishSystemPageSource(&source);
  EXPECT_EQ(Tolm::GetSystemPageSource(), &source);
  Tolm::PublishSystemPageSource(before);
}

// ---- region page source ----

class RegionPageSourceTest : public ::testing::Test {
 protected:
  static constexpr size_t kBlocks = 64;
  void SetUp() override {
    memory = system.AllocPages(nullptr, kBlocks * kPage, Tolm::kPageCommit);
    ASSERT_NE(memory, nullptr);
  }
  void TearDown() override { system.FreePages(memory, 0, Tolm::kPageCommit); }
  char* Block(size_t i) const { return C(memory) + i * kPage; }

  SystemPageSource system;
  void* memory = nullptr;
};

TEST_F(RegionPageSourceTest, AnswersBlockSizeAndOnlyTopDown) {
  RegionPageSource region(memory, kBlocks * kPage, 2 * kPage);
  ASSERT_TRUE(region.IsValid());
  EXPECT_EQ(region.GetGranularity(), 2 * kPage);
  EXPECT_EQ(region.GetPageSize(), 2 * kPage);
  for (uint32_t flags = 0; flags < 8; ++flags) EXPECT_EQ(region.IsValidFlags(flags), flags == 4) << flags;
  EXPECT_EQ(region.GetFreeBlocks(), kBlocks / 2);

  struct Bad {
    void* base;
    size_t size;
    size_t blockSize;
  } bad[] = {{memory, kBlocks * kPage, 3 * kPage}, {memory, kBlocks * kPage, 1024}, {memory, kPage - 1, kPage},
             {C(memory) + 8, kBlocks * kPage, kPage}, {nullptr, kBlocks * kPage, kPage}};
  for (const Bad& b : bad) {
    RegionPageSource broken(b.base, b.size, b.blockSize);
    EXPECT_FALSE(broken.IsValid());
    EXPECT_EQ(broken.AllocPages(nullptr, kPage, 0), nullptr);
    RegionInfo info;
    EXPECT_FALSE(broken.QueryPages(memory, &info));
  }
}

TEST_F(RegionPageSourceTest, BestFitBottomUpAndTopDownFromTheHighestFit) {
  RegionPageSource region(memory, kBlocks * kPage, kPage);
  // Blocks: [0,3) a, [3] b, [4,6) c, [6] d, rest free.
  void* a = region.AllocPages(nullptr, 3 * kPage, 0);
  void* b = region.AllocPages(nullptr, kPage, 0);
  void* c = region.AllocPages(nullptr, 2 * kPage - 100, 0);
  void* d = region.AllocPages(nullptr, kPage, 0);
  ASSERT_EQ(a, Block(0));
  ASSERT_EQ(b, Block(3));
  ASSERT_EQ(c, Block(4));
  ASSERT_EQ(d, Block(6));
  ASSERT_TRUE(region.FreePages(a, 0, 0));
  ASSERT_TRUE(region.FreePages(c, 0, 0));
  EXPECT_EQ(region.GetFreeRangeCount(), 3u);

  // Two blocks fit best in the hole of two, although a larger hole lies lower.
  EXPECT_EQ(region.AllocPages(nullptr, 2 * kPage, 0), Block(4));
  // Top-down takes the end of the highest range that fits.
  EXPECT_EQ(region.AllocPages(nullptr, 2 * kPage, Tolm::kPageTopDown), Block(kBlocks - 2));
  // ... and passes over a high range that is too short.
  void* tail = region.AllocPages(nullptr, (kBlocks - 9) * kPage, Tolm::kPageTopDown);
  EXPECT_EQ(tail, Block(7));
  EXPECT_EQ(region.AllocPages(nullptr, 3 * kPage, Tolm::kPageTopDown), Block(0));
  EXPECT_EQ(region.AllocPages(nullptr, kPage, 0), nullptr);
  EXPECT_EQ(region.GetFreeBlocks(), 0u);
}

TEST_F(RegionPageSourceTest, FreeMergesNeighboursAndQueryReportsAllocations) {
  RegionPageSource region(memory, kBlocks * kPage, kPage);
  void* a = region.AllocPages(nullptr, 2 * kPage, 0);
  void* b = region.AllocPages(nullptr, 3 * kPage, 0);
  void* c = region.AllocPages(nullptr, kPage, 0);
  ExpectRegion(Query(region, Block(3)), Block(3), b, 2 * kPage, Tolm::kRegionCommitted);
  ExpectRegion(Query(region, Block(6)), Block(6), nullptr, (kBlocks - 6) * kPage, Tolm::kRegionFree);

  // Not an allocation's start; outside the region.
  EXPECT_FALSE(region.FreePages(Block(3), 0, 0));
  EXPECT_FALSE(region.FreePages(Block(7), 0, 0));
  EXPECT_FALSE(region.FreePages(C(memory) + kBlocks * kPage, 0, 0));
  RegionInfo info;
  EXPECT_FALSE(region.QueryPages(C(memory) - 1, &info));
  // Decommit leaves the blocks in use.
  EXPECT_TRUE(region.FreePages(b, kPage, Tolm::kPageReserve));
  EXPECT_EQ(Query(region, b).state, Tolm::kRegionCommitted);

  ASSERT_TRUE(region.FreePages(a, 0, 0));
  ASSERT_TRUE(region.FreePages(c, 1, 0));  // the size passed does not matter
  EXPECT_EQ(region.GetFreeRangeCount(), 2u);
  ASSERT_TRUE(region.FreePages(b, 0, 0));
  EXPECT_EQ(region.GetFreeRangeCount(), 1u);
  EXPECT_EQ(region.GetFreeBlocks(), kBlocks);
  EXPECT_EQ(region.AllocPages(nullptr, kBlocks * kPage, 0), memory);
}

TEST_F(RegionPageSourceTest, AllocationAtAnAddressTakesExactlyThoseBlocks) {
  RegionPageSource region(memory, kBlocks * kPage, kPage);
  EXPECT_EQ(region.AllocPages(Block(10), 4 * kPage, 0), Block(10));
  EXPECT_EQ(region.AllocPages(Block(12), kPage, 0), nullptr);  // in use
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_EQ(region.AllocPages(Block(9) + 1, kPage, 0), nullptr);  // not on a block
  EXPECT_EQ(region.AllocPages(Block(kBlocks - 1), 2 * kPage, 0), nullptr);  // past the end
  EXPECT_EQ(region.GetFreeRangeCount(), 2u);
  // The trees were rebuilt: the ranges on both sides serve later requests.
  EXPECT_EQ(region.AllocPages(nullptr, 10 * kPage, 0), Block(0));
  EXPECT_EQ(region.AllocPages(nullptr, kPage, Tolm::kPageTopDown), Block(kBlocks - 1));
  ASSERT_TRUE(region.FreePages(Block(10), 0, 0));
  EXPECT_EQ(region.AllocPages(nullptr, 4 * kPage, 0), Block(10));
}

// Random requests against a plain model of the blocks: no overlap, and everything freed merges back.
TEST_F(RegionPageSourceTest, RandomRequestsKeepTheTreesConsistent) {
  RegionPageSource region(memory, kBlocks * kPage, kPage);
  std::mt19937 random(12345);
  std::vector<int> owner(kBlocks, -1);
  std::vector<std::pair<size_t, size_t>> live;  // start block, blocks
  for (int step = 0; step < 3000; ++step) {
    if (!live.empty() && (random() % 2 || live.size() > 20)) {
      const size_t i = random() % live.size();
      ASSERT_TRUE(region.FreePages(Block(live[i].first), 0, 0));
      for (size_t k = 0; k < live[i].second; ++k) owner[live[i].first + k] = -1;
      live.erase(live.begin() + i);
      continue;
    }
    const size_t blocks = 1 + random() % 6;
    const uint32_t flags = random() % 3 == 0 ? uint32_t(Tolm::kPageTopDown) : 0u;
    void* p = nullptr;
    if (random() % 5 == 0) {
      const size_t at = random() % (kBlocks - blocks + 1);
      const bool free = std::all_of(owner.begin() + at, owner.begin() + at + blocks, [](int o) { return o < 0; });
      p = region.AllocPages(Block(at), blocks * kPage, 0);
      ASSERT_EQ(p != nullptr, free);
    } else {
      p = region.AllocPages(nullptr, blocks * kPage, flags);
    }
    if (!p) continue;
    const size_t start = (C(p) - C(memory)) / kPage;
    for (size_t k = 0; k < blocks; ++k) {
      ASSERT_EQ(owner[start + k], -1) << "block " << start + k << " handed out twice";
      owner[start + k] = step;
    }
    live.emplace_back(start, blocks);
  }
  size_t used = 0;
  for (const auto& l : live) used += l.second;
  EXPECT_EQ(region.GetFreeBlocks(), kBlocks - used);
  for (const auto& l : live) ASSERT_TRUE(region.FreePages(Block(l.first), 0, 0));
  EXPECT_EQ(region.GetFreeRangeCount(), 1u);
  EXPECT_EQ(region.GetFreeBlocks(), kBlocks);
}

}  // namespace PageSourceTestFile
