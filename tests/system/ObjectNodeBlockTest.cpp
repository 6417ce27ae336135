#include "system/containers/ObjectNodeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ObjectNodeBlockTestFile {

// Polymorphic like the blend objects; every destruction is recorded by address.
struct Tracked {
  explicit Tracked(std::map<const void*, int>* log, int tag = 0) : m_log(log), m_tag(tag) {}
  virtual ~Tracked() { ++(*m_log)[this]; }
  std::map<const void*, int>* m_log;
  int m_tag;
  char payload[40];
};

using Pool = ObjectNodeBlock<Tracked>;

char* Cell(const Pool& pool, uint32_t i) { return static_cast<char*>(pool.Cells()) + size_t(i) * Pool::kCellSize; }

TEST(ObjectPoolTest, CellsAreTakenInAddressOrderAndReusedLastInFirstOut) {
  std::map<const void*, int> destroyed;
  Pool pool(4);
  EXPECT_EQ(pool.Alloc(&destroyed), nullptr);  // no block before Init
  ASSERT_TRUE(pool.Init());

  std::vector<Tracked*> taken;
  for (uint32_t i = 0; i < 4; ++i) {
    taken.push_back(pool.Alloc(&destroyed, int(i)));
    EXPECT_EQ(reinterpret_cast<char*>(taken.back()), Cell(pool, i));
  }
  EXPECT_EQ(pool.Alloc(&destroyed), nullptr);  // every cell in use

  pool.Free(taken[2]);
  EXPECT_EQ(destroyed[taken[2]], 1);
  EXPECT_EQ(pool.Alloc(&destroyed, 9), taken[2]);
  EXPECT_EQ(pool.Alloc(&destroyed), nullptr);

  Pool single(1);
  ASSERT_TRUE(single.Init());
  Tracked* only = single.Alloc(&destroyed);
  EXPECT_EQ(reinterpret_cast<char*>(only), Cell(single, 0));
  EXPECT_EQ(single.Alloc(&destroyed), nullptr);
}

TEST(ObjectPoolTest, ClearDestroysExactlyTheObjectsInUse) {
  struct Case {
    uint32_t count;
    std::set<uint32_t> inUse;
  };
  std::set<uint32_t> all8, all5000, some5000;
  for (uint32_t i = 0; i < 8; ++i) all8.insert(i);
  for (uint32_t i = 0; i < 5000; ++i) all5000.insert(i);
  for (uint32_t i : {0u, 7u, 8u, 9u, 4095u, 4096u, 4999u}) some5000.insert(i);
  const Case cases[] = {
      {8, {3, 7}}, {8, {}}, {8, all8}, {256, {9, 255}}, {5000, some5000}, {5000, all5000},
  };
  MemoryProbe probe;
  for (bool refuseBits : {false, true}) {
    for (const Case& c : cases) {
      std::map<const void*, int> destroyed;
      Pool pool(c.count);
      ASSERT_TRUE(pool.Init());
      // Take every cell, then give back those not meant to stay in use (in a scrambled order).
      std::vector<Tracked*> cells;
      for (uint32_t i = 0; i < c.count; ++i) cells.push_back(pool.Alloc(&destroyed));
      for (uint32_t i = 0; i < c.count; ++i) {
        const uint32_t j = (i * 7919u) % c.count;
        if (!c.inUse.count(j)) pool.Free(cells[j]);  // 7919 is prime: j visits every cell
      }
      destroyed.clear();
      std::vector<const void*> expected;
      for (uint32_t i : c.inUse) expected.push_back(Cell(pool, i));

      probe.refuse = refuseBits;  // the large vector's heap block refused: per-cell test
      pool.Clear();
      probe.refuse = false;
      EXPECT_FALSE(pool.HasBlock());
      EXPECT_EQ(pool.Count(), c.count);
      ASSERT_EQ(destroyed.size(), expected.size()) << c.count << " refused " << refuseBits;
      for (const void* cell : expected) EXPECT_EQ(destroyed[cell], 1) << c.count;
    }
  }
}

TEST(ObjectPoolTest, OwnsTheBlockRangeOnly) {
  std::map<const void*, int> destroyed;
  Pool pool(8);
  EXPECT_FALSE(pool.Owns(nullptr));
  ASSERT_TRUE(pool.Init());
  char* cells = Cell(pool, 0);
  const size_t size = size_t(8) * Pool::kCellSize;
  struct Probe {
    ptrdiff_t offset;
    bool owned;
  };
  for (const Probe& p : {Probe{0, true}, Probe{ptrdiff_t(size) - 1, true}, Probe{ptrdiff_t(size), false},
                         Probe{-1, false}})
    EXPECT_EQ(pool.Owns(cells + p.offset), p.owned) << p.offset;
}

TEST(ObjectPoolTest, ClearWithoutABlockAndInitOverObjectsInUse) {
  std::map<const void*, int> destroyed;
  Pool pool(3);
  pool.Clear();  // nothing to do; the count stays for a later Init
  EXPECT_EQ(pool.Count(), 3u);
  ASSERT_TRUE(pool.Init());
  Tracked* a = pool.Alloc(&destroyed);
  Tracked* b = pool.Alloc(&destroyed);
  ASSERT_TRUE(pool.Init());  // destroys a and b, then builds a fresh block
  EXPECT_EQ(destroyed[a], 1);
  EXPECT_EQ(destroyed[b], 1);
  for (int i = 0; i < 3; ++i) EXPECT_NE(pool.Alloc(&destroyed), nullptr);
  EXPECT_EQ(pool.Alloc(&destroyed), nullptr);
  destroyed.clear();
  // The destructor clears: the three objects go.
  {
    Pool scoped(2);
    ASSERT_TRUE(scoped.Init());
    scoped.Alloc(&destroyed);
    scoped.Alloc(&destroyed);
  }
  EXPECT_EQ(destroyed.size(), 2u);

  MemoryProbe probe;
  probe.refuse = true;
  Pool refused(4);
  EXPECT_FALSE(refused.Init());
  EXPECT_EQ(refused.Alloc(&destroyed), nullptr);
}

}  // namespace ObjectNodeBlockTestFile
