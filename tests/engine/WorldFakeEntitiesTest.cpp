// Fake entities: the cell mask around the viewer in its three neighbourhoods, the refusals of a
// degenerate grid, the stored form's fixed size and the clone's own proxies.
#include "engine/world/FakeEntities.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/managed/CloneScope.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldFakeEntitiesTestFile {

using namespace WorldTest;
using namespace RecordStream;

uint32_t g_distance = 0;
bool DistanceQuery(const zovVector4&, uint32_t* distance) {
  *distance = g_distance;
  return true;
}

using Cells = std::set<std::pair<int, int>>;

// The cells whose bits are cleared.
Cells Hidden(const uint8_t* mask) {
  Cells cells;
  for (uint32_t bit = 0; bit < FakeEntities::kCells; ++bit)
    if (!(mask[bit / 8] & (1u << (bit % 8)))) cells.insert({static_cast<int>(bit % 64), static_cast<int>(bit / 64)});
  return cells;
}

Cells Block(int x0, int x1, int y0, int y1) {
  Cells cells;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) cells.insert({x, y});
  return cells;
}

class FakeEntitiesTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    worldHandle = Make<World>(&world);
    world->FakeEntitiesRef = Make<FakeEntities>(&fakes);
    // Half extent 64 around the origin: cells of 2 units, half-cells of 1.
    ASSERT_TRUE(fakes->SetHalfExtent(64.0f));
  }
  void TearDown() override {
    FakeEntities::SetLoadDistanceQuery(nullptr);
    vortagen::GetProcessSettings().largeFakeEntityRange = true;
    worldHandle.Reset();
    Fixture::TearDown();
  }
  Cells Mask(float x, float y, bool* built = nullptr) {
    uint8_t mask[FakeEntities::kMaskBytes];
    std::memset(mask, 0xAB, sizeof mask);
    const bool ok = FakeEntities::BuildCellMask(mask, world, zovVector4(x, y, 0, 0));
    if (built) *built = ok;
    if (!ok) {
      for (uint8_t b : mask) EXPECT_EQ(b, 0xAB) << "a refused mask is left as it was";
      return {};
    }
    return Hidden(mask);
  }
  World* world = nullptr;
  SharedPtr worldHandle;
  FakeEntities* fakes = nullptr;
};

TEST_F(FakeEntitiesTest, NeighbourhoodsAroundTheViewer) {
  struct Case {
    const char* name;
    bool wide;
    bool streamed;
    uint32_t distance;
    float x, y;
    Cells hidden;
  };
  // The viewer at (0.5, 0.5) is in half-cell (64, 64), cell (32, 32).
  const Case kCases[] = {
      {"wide: the cell and its eight neighbours", true, false, 0, 0.5f, 0.5f, Block(31, 33, 31, 33)},
      {"small: the cells touching the half-cell", false, false, 0, 0.5f, 0.5f, Block(31, 32, 31, 32)},
      {"small on an odd half-cell: one cell", false, false, 0, 1.5f, 1.5f, Block(32, 33, 32, 33)},
      {"outside: clamped to the border", true, false, 0, 500.0f, -500.0f, Block(62, 63, 0, 1)},
      {"load distance 0: k = 1", true, true, 0, 0.5f, 0.5f, Block(31, 32, 31, 32)},
      {"load distance 10 near the low border", true, true, 10, -63.5f, -63.5f, Block(0, 5, 0, 5)},
  };
  for (const Case& c : kCases) {
    vortagen::GetProcessSettings().largeFakeEntityRange = c.wide;
    g_distance = c.distance;
    FakeEntities::SetLoadDistanceQuery(c.streamed ? &DistanceQuery : nullptr);
    EXPECT_EQ(Mask(c.x, c.y), c.hidden) << c.name;
  }
}

TEST_F(FakeEntitiesTest, DegenerateGridsAreRefusedNotDividedOrLoopedOver) {
  // A load distance whose reach passes the whole lattice.
  FakeEntities::SetLoadDistanceQuery(&DistanceQuery);
  g_distance = 0xFFFFFFFFu;
  bool built = true;
  Mask(0, 0, &built);
  EXPECT_FALSE(built);
  g_distance = 63;  // k = 1 + 126 = 127: still on the lattice, every cell hidden
  EXPECT_EQ(Mask(0, 0).size(), FakeEntities::kCells);

  for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    EXPECT_FALSE(fakes->SetHalfExtent(bad)) << bad;
    EXPECT_EQ(fakes->GetHalfExtent(), 64.0f);
  }
  fakes->HalfExtent = 0.0f;  // set behind the setter's back: the mask still refuses it
  Mask(0, 0, &built);
  EXPECT_FALSE(built);
  fakes->HalfExtent = 64.0f;
  EXPECT_FALSE(fakes->FitToGridPartition(0, 8.0f, 0, 0)) << "an empty grid partition";
  EXPECT_TRUE(fakes->FitToGridPartition(16, 8.0f, -10.0f, -20.0f));
  EXPECT_EQ(fakes->GetHalfExtent(), 64.0f);
  EXPECT_EQ(fakes->GetMinCorner().x, -10.0f);
  EXPECT_EQ(fakes->GetMinCorner().y, -20.0f);
  // No world, or a world without fake entities: nothing.
  uint8_t mask[FakeEntities::kMaskBytes] = {};
  EXPECT_FALSE(FakeEntities::BuildCellMask(mask, nullptr, zovVector4(0, 0, 0, 0)));
}

Bytes Stored(uint32_t count, float halfExtent) {
  Bytes b;
  U32(b, 0);  // owner
  U32(b, count);
  for (uint32_t i = 0; i < count; ++i) U32(b, 0);
  for (float v : {1.0f, 2.0f, 0.0f, 0.0f}) F32(b, v);
  F32(b, halfExtent);
  U8(b, 0);
  return b;
}

TEST_F(FakeEntitiesTest, StoredFormAlwaysHas4096EntriesAndRefusesAZeroExtent) {
  StreamTest::ItemSource items;
  for (uint32_t count : {0u, 5u, 5000u}) {
    SharedPtr h = Make<FakeEntities>();
    auto* read = static_cast<FakeEntities*>(static_cast<HandleObject*>(h.Get()));
    ASSERT_TRUE(ReadWith(items, Stored(count, 32.0f), [&](BufferedReader& r) { return read->SerializeProperties(r); }))
        << count;
    EXPECT_EQ(read->Entities.Count(), FakeEntities::kCells) << count;
    EXPECT_EQ(read->GetHalfExtent(), 32.0f);
    EXPECT_FALSE(read->FitToGrid);
    EXPECT_EQ(read->Center.y, 2.0f);
  }
  SharedPtr h = Make<FakeEntities>();
  auto* read = static_cast<FakeEntities*>(static_cast<HandleObject*>(h.Get()));
  EXPECT_FALSE(ReadWith(items, Stored(1, 0.0f), [&](BufferedReader& r) { return read->SerializeProperties(r); }));
  EXPECT_EQ(read->GetHalfExtent(), FakeEntities::kDefaultHalfExtent);
  Bytes huge;
  U32(huge, 0);
  U32(huge, 0xFFFFFFF0u);  // a count the stream cannot hold
  EXPECT_FALSE(ReadWith(items, huge, [&](BufferedReader& r) { return read->SerializeProperties(r); }));
}

// A proxy that can be copied.
class CopyableEntity : public Entity {
 public:
  Object* Clone(Object* target) const override {
    auto* copy = target ? dynamic_cast<CopyableEntity*>(target) : Tolm::New<CopyableEntity>(nullptr);
    ManagedObject::Clone(copy);
    return copy;
  }
};

TEST_F(FakeEntitiesTest, CloneHoldsItsOwnProxies) {
  CopyableEntity* proxy = nullptr;
  SharedPtr proxyHandle = MakeShared<CopyableEntity>(&proxy);
  fakes->SetCellEntity(1, 2, proxyHandle);
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<FakeEntities*>(fakes->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->Entities.Count(), FakeEntities::kCells);
  HandleObject* copied = copy->GetCellEntity(1, 2).Get();
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, static_cast<HandleObject*>(proxy));
  EXPECT_EQ(copy->GetCellEntity(0, 0).Get(), nullptr);
  EXPECT_EQ(copy->GetHalfExtent(), 64.0f);
}

}  // namespace WorldFakeEntitiesTestFile
