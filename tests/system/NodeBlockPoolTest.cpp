#include "system/containers/NodeBlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace NodeBlockPoolTestFile {

char* C(void* p) { return static_cast<char*>(p); }

TEST(NodeBlockPoolTest, PlainBlockChainsItsNodesAndKnowsItsRange) {
  MemoryProbe probe;
  NodeBlock block;
  EXPECT_EQ(block.TakeFree(), nullptr);  // no storage yet

  block.count = 1;
  ASSERT_TRUE(block.Init(48));
  EXPECT_EQ(block.free, block.base);
  EXPECT_EQ(block.TakeFree(), block.base);
  EXPECT_EQ(block.TakeFree(), nullptr);

  // Re-initialising frees the old storage first; nodes come out in address order.
  block.count = 4;
  ASSERT_TRUE(block.Init(8));
  EXPECT_EQ(probe.frees, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block.TakeFree(), C(block.base) + 8 * i);
  EXPECT_EQ(block.TakeFree(), nullptr);
  block.PutFree(C(block.base) + 16);
  EXPECT_EQ(block.TakeFree(), C(block.base) + 16);

  struct Probe {
    ptrdiff_t offset;
    bool owned;
  };
  for (const Probe& p : {Probe{0, true}, Probe{31, true}, Probe{32, false}, Probe{-1, false}})
    EXPECT_EQ(block.Owns(C(block.base) + p.offset, 8), p.owned) << p.offset;

  block.Release();
  EXPECT_EQ(block.base, nullptr);
  EXPECT_EQ(block.free, nullptr);
  EXPECT_EQ(block.count, 4u);
  EXPECT_FALSE(block.Owns(nullptr, 8));
  EXPECT_EQ(probe.frees, probe.allocs);

  NodeBlock empty;  // count 0 is refused
  Tolm::ClearLastError();
  EXPECT_FALSE(empty.Init(8));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
}

TEST(NodeBlockPoolTest, AllocTakesFromTheFirstBlockWithAFreeNode) {
  NodePool<48> pool(3);
  char* first = C(pool.Alloc());
  ASSERT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(first, pool.BlockAt(0)->base);
  EXPECT_EQ(C(pool.Alloc()), first + 48);
  char* third = C(pool.Alloc());
  EXPECT_EQ(third, first + 96);

  // Last in, first out.
  EXPECT_TRUE(pool.Free(third));
  EXPECT_EQ(C(pool.Alloc()), third);

  // A full block adds a second one at the end (bit 31 clear).
  char* fourth = C(pool.Alloc());
  ASSERT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(fourth, pool.BlockAt(1)->base);

  // An address one past a block's end, or anywhere else, is not taken back.
  EXPECT_FALSE(pool.Free(first + 3 * 48));
  int outside = 0;
  EXPECT_FALSE(pool.Free(&outside));
  EXPECT_EQ(pool.BlockAt(0)->free, nullptr);
}

TEST(NodeBlockPoolTest, OneNodePerBlockAddsABlockPerAllocation) {
  NodePool<8> pool(1);
  std::vector<void*> nodes;
  for (uint32_t i = 1; i <= 5; ++i) {
    nodes.push_back(pool.Alloc());
    ASSERT_NE(nodes.back(), nullptr);
    EXPECT_EQ(pool.BlockCount(), i);
  }
  EXPECT_TRUE(pool.Free(nodes[2]));
  EXPECT_EQ(pool.Alloc(), nodes[2]);  // no new block while one has a free node
  EXPECT_EQ(pool.BlockCount(), 5u);
}

TEST(NodeBlockPoolTest, SearchOrderFollowsTheFrontFlag) {
  struct Case {
    uint32_t config;
    int expectedBlock;  // in creation order
  };
  for (const Case& c : {Case{2, 0}, Case{NodePoolBase::kNewBlocksFirst | 2, 2}}) {
    NodePool<16> pool(c.config);
    std::vector<char*> nodes;
    for (int i = 0; i < 6; ++i) nodes.push_back(C(pool.Alloc()));
    ASSERT_EQ(pool.BlockCount(), 3u);
    // Nodes 0-1 come from the first block made, 2-3 from the second, 4-5 from the third.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(nodes[2 * b + 1], nodes[2 * b] + 16);
    const bool front = (c.config & NodePoolBase::kNewBlocksFirst) != 0;
    EXPECT_EQ(pool.BlockAt(0)->base, front ? nodes[4] : nodes[0]);

    for (int b = 0; b < 3; ++b) ASSERT_TRUE(pool.Free(nodes[2 * b]));
    EXPECT_EQ(C(pool.Alloc()), nodes[2 * c.expectedBlock]) << std::hex << c.config;
  }
}

TEST(NodeBlockPoolTest, ReleaseAllAndFailures) {
  MemoryProbe probe;
  {
    NodePool<48> pool;  // no node count yet
    Tolm::ClearLastError();
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
    pool.ReleaseAll();  // no blocks: only the empty list
    EXPECT_EQ(probe.allocs, 0);

    pool.SetConfig(NodePoolBase::kNewBlocksFirst | 256);
    // The block record is granted, its storage refused: nothing is left behind.
    probe.refuseAfter = 1;
    Tolm::ClearLastError();
    EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
    EXPECT_EQ(pool.BlockCount(), 0u);
    EXPECT_EQ(probe.frees, probe.allocs);

    probe.refuseAfter = 0;  // the record itself refused
    EXPECT_EQ(pool.Alloc(), nullptr);
    probe.refuseAfter = -1;

    ASSERT_NE(pool.Alloc(), nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_NE(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.BlockCount(), 2u);
    pool.ReleaseAll();
    EXPECT_EQ(pool.BlockCount(), 0u);
    EXPECT_EQ(probe.frees, probe.allocs);
    EXPECT_NE(pool.Alloc(), nullptr);  // usable again
  }
  EXPECT_EQ(probe.frees, probe.allocs);
}

}  // namespace NodeBlockPoolTestFile
