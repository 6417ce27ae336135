// Region layouts over two square cells: containment with the last-cell cache and the crowd
// candidates, distance queries at and around their limits, the manager's look-ups, and damaged
// stored layouts that are refused without a crash.
#include <gtest/gtest.h>

#include <random>

#include "engine/managed/CloneScope.h"
#include "engine/world/streaming/RegionCellShapes.h"
#include "engine/world/streaming/RegionLayout.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace RegionLayoutTestFile {

using namespace WorldTest;
using namespace RecordStream;

// A cell's data that counts its bindings.
class CountingData : public RegionCellData {
 public:
  void BindCell(RegionCell* cell) override {
    ++binds;
    bound = cell;
  }
  int binds = 0;
  RegionCell* bound = nullptr;
};

class CountingUserData : public RegionCellUserData {
 public:
  explicit CountingUserData(int* notified = nullptr) : m_notified(notified) {}
  void Notify() override {
    if (m_notified) ++*m_notified;
  }
  Object* Clone(Object* target) const override {
    auto* copy = target ? dynamic_cast<CountingUserData*>(target) : Tolm::New<CountingUserData>(nullptr, m_notified);
    ManagedObject::Clone(copy);
    return copy;
  }

 private:
  int* m_notified;
};

class RegionLayoutTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d :
         {ObjectShape::GetStaticDescriptor(), MeshShape::GetStaticDescriptor(), RegionCellData::GetStaticDescriptor(),
          CityRegionCellData::GetStaticDescriptor(), RegionCellDataLoadingDistance::GetStaticDescriptor(),
          RegionCellUserData::GetStaticDescriptor(), RegionLayoutLoadingBlock::GetStaticDescriptor(),
          RegionLayout::GetStaticDescriptor(), RegionLayoutCrowd::GetStaticDescriptor(),
          RegionLayoutCity::GetStaticDescriptor(), RegionLayoutWindMask::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
  }

  // The square [x0, x0 + 10] x [0, 10] as two triangles, counter-clockwise (positive area) or not.
  SharedPtr Square(float x0, bool counterClockwise = true) {
    MeshShape* mesh = nullptr;
    SharedPtr handle = Make<MeshShape>(&mesh);
    for (auto [x, y] : {std::pair{x0, 0.0f}, {x0 + 10, 0.0f}, {x0 + 10, 10.0f}, {x0, 10.0f}})
      mesh->Vertices.PushBack(zovVector4(x, y, 0.0f, 0.0f));
    const uint32_t ccw[6] = {0, 1, 2, 0, 2, 3}, cw[6] = {0, 2, 1, 0, 3, 2};
    for (uint32_t i : counterClockwise ? ccw : cw) mesh->Indices.PushBack(i);
    mesh->ComputeBox();
    return handle;
  }
  // A layout of the kind with cell 0 over [0, 10] and cell 1 over [10, 20] (bounds computed).
  template <typename Kind>
  Kind* TwoCells(SharedPtr& handle) {
    Kind* layout = nullptr;
    handle = Make<Kind>(&layout);
    layout->Cells.Resize(2);
    for (uint32_t i = 0; i < 2; ++i) {
      layout->Cells[i].GridShape.PushBack(Square(10.0f * i));
      layout->Cells[i].ComputeBounds();
      layout->Cells[i].SetCellData(Make<CountingData>(&data[i]));
    }
    return layout;
  }
  CountingData* data[2] = {nullptr, nullptr};
};

TEST_F(RegionLayoutTest, ContainmentUsesTheLastCellFirstAndTheOffsetOfTheLayout) {
  SharedPtr handle;
  auto* layout = TwoCells<RegionLayoutCity>(handle);
  RegionCellHit hit;
  ASSERT_TRUE(layout->FindCell(zovVector4(15.0f, 2.0f, 99.0f, 0.0f), hit)) << "Z plays no part";
  EXPECT_EQ(hit.cell, &layout->Cells[1]);
  EXPECT_EQ(hit.data, data[1]);
  EXPECT_EQ(hit.triangle, 0u) << "shape 0, triangle 0 (below the diagonal)";
  ASSERT_TRUE(layout->FindCell(zovVector4(11.0f, 9.0f, 0.0f, 0.0f), hit));
  EXPECT_EQ(hit.triangle, 1u);
  EXPECT_EQ(layout->GetLastFound(), &layout->Cells[1]);
  EXPECT_FALSE(layout->FindCell(zovVector4(25.0f, 5.0f, 0.0f, 0.0f), hit));
  EXPECT_EQ(layout->GetLastFound(), &layout->Cells[1]) << "a miss keeps the cache";

  // The X offset is subtracted and the Y offset added.
  layout->Offset[0] = 10.0f;
  layout->Offset[1] = 5.0f;
  ASSERT_TRUE(layout->FindCell(zovVector4(15.0f, 0.0f, 0.0f, 0.0f), hit));
  EXPECT_EQ(hit.cell, &layout->Cells[0]) << "(15 - 10, 0 + 5)";
  EXPECT_EQ(layout->GetLastFound(), &layout->Cells[0]);
}

TEST_F(RegionLayoutTest, CrowdCandidatesMoveToFrontAndLeaveTheCacheAlone) {
  RegionLayoutManager manager;
  SharedPtr crowdHandle;
  auto* crowd = TwoCells<RegionLayoutCrowd>(crowdHandle);
  SharedPtr cityHandle;
  auto* city = TwoCells<RegionLayoutCity>(cityHandle);
  manager.Regions.PushBack(cityHandle);
  manager.Regions.PushBack(crowdHandle);

  EngineArray<RegionCell*> candidates;
  candidates.PushBack(&crowd->Cells[0]);
  candidates.PushBack(&crowd->Cells[1]);
  manager.SetCrowdCandidates(candidates);
  EXPECT_TRUE(city->GetCandidates().IsEmpty()) << "only the crowd layout takes candidates";
  RegionCellHit hit;
  ASSERT_TRUE(manager.FindCell(RegionLayoutCrowd::kClassId, zovVector4(15.0f, 5.0f, 0, 0), hit));
  EXPECT_EQ(hit.cell, &crowd->Cells[1]);
  EXPECT_EQ(crowd->GetCandidates()[0], &crowd->Cells[1]);
  EXPECT_EQ(crowd->GetLastFound(), nullptr);
  crowd->SetCandidates(crowd->GetCandidates());  // onto itself: nothing changes
  EXPECT_EQ(crowd->GetCandidates().Count(), 2u);
  manager.ClearCrowdCandidates();
  EXPECT_TRUE(crowd->GetCandidates().IsEmpty());
  manager.Regions.Reset();
}

TEST_F(RegionLayoutTest, DistanceQueriesAreStrictAndFallBackToTheCellRadius) {
  SharedPtr handle;
  auto* layout = TwoCells<RegionLayoutCity>(handle);
  EngineArray<RegionCellDistance> out;
  // 3 right of cell 1, 13 right of cell 0.
  EXPECT_TRUE(layout->QueryCells(zovVector4(23.0f, 5.0f, 40.0f, 0.0f), out, 5.0f));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0].cell, &layout->Cells[1]);
  EXPECT_FLOAT_EQ(out[0].distance, 3.0f);
  out.Clear();
  EXPECT_FALSE(layout->QueryCells(zovVector4(23.0f, 5.0f, 0, 0), out, 3.0f)) << "exactly the radius is not reported";

  // Radius 0: each cell's own (clamped to at least 0.5).
  layout->Cells[0].SetCellRadius(0.1f);
  EXPECT_EQ(layout->Cells[0].CellRadius, 0.5f);
  layout->Cells[1].SetCellRadius(500.0f);
  EXPECT_EQ(layout->Cells[1].CellRadius, 100.0f);
  EXPECT_TRUE(layout->QueryCells(zovVector4(-0.4f, 5.0f, 0, 0), out, 0.0f));
  ASSERT_EQ(out.Count(), 2u) << "cell 0 within 0.5, cell 1 within 100";

  // Earlier entries count: the answer is about the whole array.
  EXPECT_TRUE(layout->QueryCells(zovVector4(500.0f, 5.0f, 0, 0), out, 1.0f));

  // Bounds never computed accept every position; a cell without shapes reports its radius.
  RegionCell fresh;
  fresh.GridShape.PushBack(Square(0.0f));
  EXPECT_FLOAT_EQ(fresh.DistanceTo(zovVector4(12.0f, 5.0f, 0, 0), 50.0f), 2.0f);
  RegionCell empty;
  empty.GridShape.PushBack(SharedPtr());
  empty.ComputeBounds();
  EXPECT_EQ(empty.DistanceTo(zovVector4(0, 0, 0, 0), 7.0f), 7.0f);
  uint32_t triangle = 0;
  EXPECT_FALSE(empty.Contains(zovVector4(0, 0, 0, 0), triangle));
}

TEST_F(RegionLayoutTest, ManagerFindsTheLastLayoutOfAKind) {
  RegionLayoutManager manager;
  SharedPtr first, second;
  RegionLayoutCity* a = TwoCells<RegionLayoutCity>(first);
  RegionLayoutCity* b = TwoCells<RegionLayoutCity>(second);
  manager.Regions.PushBack(first);
  manager.Regions.PushBack(SharedPtr());
  manager.Regions.PushBack(second);
  EXPECT_EQ(manager.FindLayout(RegionLayoutCity::kClassId), b);
  EXPECT_NE(manager.FindLayout(RegionLayoutCity::kClassId), a);
  EXPECT_EQ(manager.FindLayout(RegionLayout::kClassId), nullptr) << "the exact kind, not the base";
  RegionCellHit hit;
  EXPECT_FALSE(manager.FindCell(RegionLayoutWindMask::kClassId, zovVector4(5, 5, 0, 0), hit));
  EngineArray<RegionCellDistance> out;
  EXPECT_FALSE(manager.QueryCells(RegionLayoutWindMask::kClassId, zovVector4(5, 5, 0, 0), out, 1.0f));
  EXPECT_TRUE(manager.FindCell(RegionLayoutCity::kClassId, zovVector4(5, 5, 0, 0), hit));
  EXPECT_EQ(hit.cell, &b->Cells[0]);

  int notified = 0;
  b->Cells[1].UserData = Tolm::New<CountingUserData>(nullptr, &notified);
  manager.NotifyCellUserData();
  EXPECT_EQ(notified, 1);
  manager.Regions.Reset();
}

TEST_F(RegionLayoutTest, BoundsAreaTrianglesAndCellData) {
  RegionCell cell;
  cell.GridShape.PushBack(Square(0.0f));
  cell.GridShape.PushBack(Square(30.0f, false));
  cell.ComputeBounds();
  EXPECT_EQ(cell.CellMin.x, 0.0f);
  EXPECT_EQ(cell.CellMax.x, 40.0f);
  EXPECT_FLOAT_EQ(cell.TotalArea, 0.0f) << "the clockwise square cancels the other";
  cell.GridShape.RemoveAt(1);
  cell.ComputeArea();
  EXPECT_FLOAT_EQ(cell.TotalArea, 100.0f);

  EngineArray<uint32_t> near;
  cell.GridShape.PushBack(Square(30.0f));
  cell.TriangleNear(zovVector4(29.0f, 1.0f, 0, 0), 1.5f, near);
  ASSERT_EQ(near.Count(), 2u) << "the square at 30: both triangles meet the corner (30, 0)";
  EXPECT_EQ(near[0] >> 16, 1u);
  zovVector4 a, b, c;
  ASSERT_TRUE(cell.GetTriangle(near[0], a, b, c));
  EXPECT_EQ(a.x, 30.0f);
  EXPECT_FALSE(cell.GetTriangle((5u << 16) | 0u, a, b, c));
  EXPECT_FALSE(cell.GetTriangle(7u, a, b, c));

  RegionCellTriangleList list;
  list.Triangles.Resize(RegionCellTriangleList::kMaxTriangles + 2);
  EXPECT_NE(list.Get(RegionCellTriangleList::kMaxTriangles - 1), nullptr);
  EXPECT_EQ(list.Get(RegionCellTriangleList::kMaxTriangles), nullptr);

  // Binding: setting data binds it; the layout binds every cell after a load.
  SharedPtr handle;
  auto* layout = TwoCells<RegionLayoutCity>(handle);
  EXPECT_EQ(data[0]->binds, 1);
  layout->BindAllCells();
  EXPECT_EQ(data[0]->binds, 2);
  EXPECT_EQ(data[1]->bound, &layout->Cells[1]);
}

TEST_F(RegionLayoutTest, CloneCopiesCellsDeeply) {
  SharedPtr handle;
  auto* layout = TwoCells<RegionLayoutCity>(handle);
  layout->Cells[0].UserData = Tolm::New<CountingUserData>(nullptr, nullptr);
  layout->Offset[1] = 3.0f;
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<RegionLayoutCity*>(layout->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  ASSERT_EQ(copy->Cells.Count(), 2u);
  EXPECT_NE(copy->Cells[0].UserData, nullptr);
  EXPECT_NE(copy->Cells[0].UserData, layout->Cells[0].UserData);
  EXPECT_EQ(copy->Cells[1].GetData(), data[1]);
  EXPECT_EQ(copy->Offset[1], 3.0f);
  RegionCellHit hit;
  EXPECT_TRUE(copy->FindCell(zovVector4(5, 2, 0, 0), hit));
}

// ---- stored layouts ----

Bytes StoredMesh() {
  Bytes b;
  U32(b, 3);
  for (float v : {0.f, 0.f, 0.f, 10.f, 0.f, 0.f, 0.f, 10.f, 0.f}) F32(b, v);
  U32(b, 3);
  for (uint32_t i : {0u, 1u, 2u}) U32(b, i);
  for (float v : {0.f, 0.f, 0.f, 10.f, 10.f, 0.f}) F32(b, v);
  return b;
}

Bytes StoredLayout(uint32_t shapeId, uint32_t dataId) {
  Bytes b;
  U32(b, 2);
  for (int cell = 0; cell < 2; ++cell) {
    F32(b, 7.0f);
    U32(b, dataId);
    U32(b, 1);
    U32(b, shapeId);
    F32(b, 50.0f);
    for (float v : {0.f, 0.f, -1.f, 0.f, 10.f, 10.f, 1.f, 0.f}) F32(b, v);
    U32(b, 1);  // CellTriangles: one triangle
    for (uint8_t byte : {2, 0, 0, 0, 0, 0, 0, 0}) U8(b, byte);  // triangle index 2, three neighbours 0
    F32(b, 1.5f);
    U32(b, 1);  // one further list, empty
    U32(b, 0);
    U32(b, cell == 0 ? RegionCellUserData::kClassId : 0);  // user data on the first cell
  }
  U32(b, RegionLayoutLoadingBlock::kClassId);
  U32(b, 1);
  U32(b, shapeId);
  F32(b, 1.0f);
  F32(b, 2.0f);
  return b;
}

TEST_F(RegionLayoutTest, StoredLayoutReadsAndDamagedOnesAreRefused) {
  StreamTest::ItemSource items;
  MeshShape* mesh = nullptr;
  SharedPtr meshHandle = Make<MeshShape>(&mesh);
  ASSERT_TRUE(ReadWith(items, StoredMesh(), [&](BufferedReader& r) { return mesh->SerializeProperties(r); }));
  EXPECT_EQ(mesh->GetTriangleCount(), 1u);
  RegionLayoutCity* layout = nullptr;
  SharedPtr layoutHandle = Make<RegionLayoutCity>(&layout);
  const Bytes good = StoredLayout(meshHandle.GetId(), 0);
  ASSERT_TRUE(ReadWith(items, good, [&](BufferedReader& r) { return layout->SerializeProperties(r); }));
  ASSERT_EQ(layout->Cells.Count(), 2u);
  EXPECT_EQ(layout->Cells[0].CellRadius, 7.0f);
  EXPECT_NE(layout->Cells[0].UserData, nullptr);
  EXPECT_EQ(layout->Cells[1].UserData, nullptr);
  ASSERT_NE(layout->Cells[0].CellTriangles.Get(0), nullptr);
  EXPECT_EQ(layout->Cells[0].CellTriangles.Get(0)->TriangleIndex, 2);
  ASSERT_NE(layout->LoadingBlock, nullptr);
  EXPECT_EQ(layout->Offset[1], 2.0f);
  RegionCellHit hit;
  EXPECT_TRUE(layout->FindCell(zovVector4(1.0f, 1.0f, 0, 0), hit));

  // A mesh index past its vertices is refused.
  Bytes badMesh = StoredMesh();
  badMesh[4 + 36 + 4 + 8] = 3;
  EXPECT_FALSE(ReadWith(items, badMesh, [&](BufferedReader& r) { return mesh->SerializeProperties(r); }));

  // Seeded damage: flipped bytes and cut tails never crash and never leave a half cell behind.
  std::mt19937 random(0x5EED32u);
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = (round % 2) ? good : StoredMesh();
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    if (round % 3 == 0) damaged.resize(random() % damaged.size());
    if (round % 2) {
      RegionLayoutCity* read = nullptr;
      SharedPtr readHandle = Make<RegionLayoutCity>(&read);
      if (ReadWith(items, damaged, [&](BufferedReader& r) { return read->SerializeProperties(r); })) {
        for (RegionCell& cell : read->Cells) {
          EXPECT_GE(cell.CellRadius, RegionCell::kMinRadius);
          EXPECT_LE(cell.CellRadius, RegionCell::kMaxRadius);
        }
        EngineArray<RegionCellDistance> out;
        read->QueryCells(zovVector4(1.0f, 1.0f, 0, 0), out, 0.0f);
        read->FindCell(zovVector4(1.0f, 1.0f, 0, 0), hit);
      }
    } else {
      MeshShape* read = nullptr;
      SharedPtr readHandle = Make<MeshShape>(&read);
      if (ReadWith(items, damaged, [&](BufferedReader& r) { return read->SerializeProperties(r); })) {
        for (uint32_t index : read->Indices) EXPECT_LT(index, read->Vertices.Count());
        EXPECT_EQ(read->GetIndexCount() % 3, 0u);
      }
    }
  }
}

}  // namespace RegionLayoutTestFile
