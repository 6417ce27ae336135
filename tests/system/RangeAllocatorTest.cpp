#include "system/containers/RangeAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/tolm/system/Settings.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RangeAllocatorTestFile {

using Range = std::pair<uint32_t, uint32_t>;  // [first, second)

std::vector<Range> FreeRanges(const RangeAllocator& a) {
  std::vector<Range> out;
  const RangeNode* s = a.Sentinel();
  for (const RangeNode* n = s->next; n != s; n = n->next) {
    EXPECT_EQ(n->next->prev, n);
    EXPECT_EQ(n->AlignShift(), 0u);
    out.emplace_back(n->Offset(), n->End());
  }
  return out;
}

void ExpectNode(const RangeNode* n, uint32_t offset, uint32_t size, uint32_t shift, bool fromTop) {
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Offset(), offset);
  EXPECT_EQ(n->Size(), size);
  EXPECT_EQ(n->AlignShift(), shift);
  EXPECT_EQ(n->FromTop(), fromTop);
}

TEST(RangeAllocatorTest, NodeWordPacksTheFields) {
  RangeNode n{};
  n.Set(RangeAllocator::kMaxValue, RangeAllocator::kMaxValue, 31, true);
  EXPECT_EQ(n.word, 0xFFFFFFFFFFFFFFFFull);
  n.Set(5, 7, 4, false);
  EXPECT_EQ(n.word, 5ull | (7ull << 29) | (4ull << 58));
}

TEST(RangeAllocatorTest, BottomAllocationRoundsAlignsAndKeepsTheGap) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0x1000, 1000, 16, 16));
  ExpectNode(a.AllocateFromBottom(10, 0), 0, 16, 0, false);
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{16, 1000}}));

  // Free list [4, 100): shaped with 4-byte top granularity.
  RangeAllocator b;
  ASSERT_TRUE(b.Init(0, 100, 16, 4));
  RangeNode* high = b.AllocateFromTop(96, 0);
  ExpectNode(high, 4, 96, 0, true);
  ASSERT_NE(b.AllocateFromTop(4, 0), nullptr);
  EXPECT_TRUE(FreeRanges(b).empty());
  ASSERT_TRUE(b.Free(high));
  ASSERT_EQ(FreeRanges(b), (std::vector<Range>{{4, 100}}));

  ExpectNode(b.AllocateFromBottom(16, 4), 16, 16, 4, false);
  EXPECT_EQ(FreeRanges(b), (std::vector<Range>{{4, 16}, {32, 100}}));  // the gap before the rest
}

TEST(RangeAllocatorTest, TopAllocationRoundsAlignsAndKeepsTheTail) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 100, 1, 16));
  ExpectNode(a.AllocateFromTop(20, 3), 64, 32, 3, true);  // 32 bytes, start 68 down to 64
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 64}, {96, 100}}));
}

TEST(RangeAllocatorTest, FirstFitFromEitherEndAndExactFits) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 128, 1, 1));
  RangeNode* low = a.AllocateFromBottom(8, 0);
  ASSERT_NE(a.AllocateFromBottom(56, 0), nullptr);
  ASSERT_TRUE(a.Free(low));
  ASSERT_EQ(FreeRanges(a), (std::vector<Range>{{0, 8}, {64, 128}}));

  ExpectNode(a.AllocateFromBottom(32, 0), 64, 32, 0, false);  // skips [0, 8)
  ExpectNode(a.AllocateFromTop(32, 0), 96, 32, 0, true);     // exactly fills [96, 128)
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 8}}));
  ExpectNode(a.AllocateFromTop(8, 0), 0, 8, 0, true);
  EXPECT_EQ(a.FreeCount(), 0u);

  Tolm::ClearLastError();
  EXPECT_EQ(a.AllocateFromBottom(1, 0), nullptr);  // empty list
  EXPECT_EQ(a.AllocateFromTop(1, 0), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);
}

TEST(RangeAllocatorTest, RequestsThatFitNowhereOrCannotBeDescribed) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 1000, 16, 16));
  struct Bad {
    bool top;
    uint32_t size, shift, error;
  };
  const Bad bad[] = {
      {false, 1001, 0, Tolm::NotFound},
      {true, 1001, 0, Tolm::NotFound},
      {false, 0, 0, Tolm::BadParameter},
      {true, 0xFFFFFFF0u, 0, Tolm::OutOfRange},  // rounding passes 29 bits
      {false, RangeAllocator::kMaxValue, 0, Tolm::OutOfRange},
  };
  for (const Bad& b : bad) {
    Tolm::ClearLastError();
    EXPECT_EQ(b.top ? a.AllocateFromTop(b.size, b.shift) : a.AllocateFromBottom(b.size, b.shift), nullptr)
        << b.size;
    EXPECT_EQ(Tolm::GetLastError(), b.error) << b.size;
    EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 1000}}));
  }
  // An alignment far beyond the range: from the top the start rounds down to 0, leaving the rest
  // as one tail; from the bottom no offset above 0 can be aligned.
  ExpectNode(a.AllocateFromTop(16, 31), 0, 16, 31, true);
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{16, 1000}}));
  EXPECT_EQ(a.AllocateFromBottom(16, 31), nullptr);

  RangeAllocator b;
  EXPECT_FALSE(b.Init(0, 100, 3, 16));
  EXPECT_FALSE(b.Init(0, 100, 16, 0));
  EXPECT_FALSE(b.Init(0, RangeAllocator::kMaxValue + 1, 16, 16));
  EXPECT_TRUE(b.Init(0, RangeAllocator::kMaxValue, 16, 16));
  EXPECT_EQ(b.TotalFree(), RangeAllocator::kMaxValue);
}

TEST(RangeAllocatorTest, FreeingMergesWithBothNeighboursInAnyOrder) {
  const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    for (bool mixed : {false, true}) {
      RangeAllocator a;
      ASSERT_TRUE(a.Init(0, 300, 1, 1));
      RangeNode* n[3];
      n[0] = a.AllocateFromBottom(100, 0);
      n[1] = a.AllocateFromBottom(100, 0);
      n[2] = mixed ? a.AllocateFromTop(100, 0) : a.AllocateFromBottom(100, 0);
      ASSERT_EQ(a.FreeCount(), 0u);
      for (int i : order) ASSERT_TRUE(a.Free(n[i]));
      EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 300}})) << order[0] << order[1] << order[2];
    }
  }

  // A range between two free ones that touches neither is linked between them.
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 100, 1, 1));
  RangeNode* r[5];
  for (RangeNode*& p : r) p = a.AllocateFromBottom(20, 0);
  ASSERT_TRUE(a.Free(r[0]));
  ASSERT_TRUE(a.Free(r[4]));
  ASSERT_TRUE(a.Free(r[2]));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 20}, {40, 60}, {80, 100}}));
  ASSERT_TRUE(a.Free(r[1]));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 60}, {80, 100}}));

  // Freeing a range that overlaps free space (as a second free would) is refused.
  RangeNode* again = a.AllocateFromBottom(20, 0);
  ExpectNode(again, 0, 20, 0, false);
  ASSERT_TRUE(a.Free(again));
  RangeNode stale{};
  stale.Set(0, 20, 0, false);
  Tolm::ClearLastError();
  EXPECT_FALSE(a.Free(&stale));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_FALSE(a.Free(nullptr));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 60}, {80, 100}}));
  ASSERT_TRUE(a.Free(r[3]));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 100}}));
}

TEST(RangeAllocatorTest, ManyOutstandingNodesGrowTheNodePool) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 3000 * 16, 16, 16));
  std::vector<RangeNode*> nodes;
  for (int i = 0; i < 3000; ++i) {
    nodes.push_back(i % 2 ? a.AllocateFromTop(1, 0) : a.AllocateFromBottom(1, 0));
    ASSERT_NE(nodes.back(), nullptr);
  }
  EXPECT_EQ(a.TotalFree(), 0u);
  std::reverse(nodes.begin(), nodes.end());
  for (RangeNode* n : nodes) ASSERT_TRUE(a.Free(n));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, 3000 * 16}}));
}

TEST(RangeAllocatorTest, ConstructionWarmsTheNodePool) {
  RangeAllocator a;
  const uint32_t blocks = a.PoolBlockCount();
  EXPECT_EQ(blocks, RangeAllocator::kWarmNodes / 1024);
  // Sentinel, one free node and 16,382 outstanding allocations: exactly the warmed nodes.
  ASSERT_TRUE(a.Init(0, 16383, 1, 1));
  for (uint32_t i = 0; i < 16382; ++i) ASSERT_NE(a.AllocateFromBottom(1, 0), nullptr);
  EXPECT_EQ(a.FreeCount(), 1u);
  EXPECT_EQ(a.PoolBlockCount(), blocks);
}

TEST(RangeAllocatorTest, SplitNodeCutsAnAllocationIntoTwoThatFreeApart) {
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, 100, 1, 1));
  ASSERT_NE(a.AllocateFromBottom(10, 0), nullptr);
  RangeNode* n = a.AllocateFromBottom(40, 3);  // [16, 56) after a 6-byte gap
  ExpectNode(n, 16, 40, 3, false);

  RangeNode* rest = a.SplitNode(n, 24);
  ExpectNode(n, 16, 24, 3, false);
  ExpectNode(rest, 40, 16, 0, false);
  EXPECT_EQ(a.TotalFree(), 100u - 10 - 40);  // splitting frees nothing

  ASSERT_TRUE(a.Free(rest));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{10, 16}, {40, 100}}));
  ASSERT_TRUE(a.Free(n));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{10, 100}}));

  // A cut that would leave an empty part is refused and changes nothing.
  RangeNode* m = a.AllocateFromTop(8, 0);
  for (uint32_t bad : {0u, 8u, 9u}) {
    EXPECT_EQ(a.SplitNode(m, bad), nullptr) << bad;
    ExpectNode(m, 92, 8, 0, true);
  }
  EXPECT_EQ(a.SplitNode(nullptr, 1), nullptr);
  RangeNode* top = a.SplitNode(m, 3);
  ExpectNode(top, 95, 5, 0, true);
  ASSERT_TRUE(a.Free(m));
  ASSERT_TRUE(a.Free(top));
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{10, 100}}));
}

TEST(ThreadedRangeAllocatorTest, ThreadsNeverReceiveOverlappingRanges) {
  constexpr uint32_t kSize = 1 << 16;
  RangeAllocator a;
  ASSERT_TRUE(a.Init(0, kSize, 16, 16));
  std::vector<uint8_t> memory(kSize, 0);  // plain bytes: overlapping owners would race
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint8_t mark = uint8_t(t + 1);
      std::vector<RangeNode*> held;
      for (int i = 0; i < 2000; ++i) {
        const uint32_t size = 16 + uint32_t((i * 37 + t * 11) % 200);
        RangeNode* n = (i + t) % 2 ? a.AllocateFromTop(size, uint32_t(i % 6)) : a.AllocateFromBottom(size, uint32_t(i % 6));
        if (n != nullptr) {
          if (n->Offset() % (1u << n->AlignShift()) != 0) ++failures[t];
          std::fill(memory.begin() + n->Offset(), memory.begin() + n->End(), mark);
          held.push_back(n);
        }
        if (held.size() > 8 || (n == nullptr && !held.empty())) {
          RangeNode* old = held.front();
          held.erase(held.begin());
          for (uint32_t b = old->Offset(); b < old->End(); ++b)
            if (memory[b] != mark) ++failures[t];
          if (!a.Free(old)) ++failures[t];
        }
      }
      for (RangeNode* n : held)
        if (!a.Free(n)) ++failures[t];
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(FreeRanges(a), (std::vector<Range>{{0, kSize}}));
}

}  // namespace RangeAllocatorTestFile
