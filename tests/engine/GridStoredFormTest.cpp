// The stored forms of the grid classes (loader with its layout, partition, cell data block, region
// layout manager): good ones read, damaged ones are refused or read into something the streamer
// walks safely. Also the loader base's membership test and copy, and a data block's entities
// entering and leaving the world through the engine commands.
#include <gtest/gtest.h>

#include <random>

#include "engine/managed/CloneScope.h"
#include "engine/world/streaming/GridDynamicLoader.h"
#include "engine/world/streaming/GridLoadingService.h"
#include "engine/world/streaming/GridPartition.h"
#include "engine/world/streaming/GridStreamer.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GridStoredFormTestFile {

using namespace WorldTest;
using namespace RecordStream;

// Accepts every request and never completes one; holds are dropped at once.
class AcceptingLoading final : public GridLoadingService {
 public:
  bool HasFreeRequests(uint32_t) override { return true; }
  bool RequestLoad(uint32_t, uint32_t, uint32_t, uint32_t, const SharedPtr&, Loading::LoadCallback, uint32_t) override {
    ++requests;
    return true;
  }
  bool LoadAndWait(uint32_t, uint32_t, uint32_t, const SharedPtr&, Loading::LoadCallback, uint32_t) override {
    return true;
  }
  bool Cancel(const Handle&) override { return true; }
  void HoldForFrames(SharedPtr& handle) override {
    ++holds;
    handle.Reset();
  }
  uint32_t requests = 0;
  uint32_t holds = 0;
};

void I32(Bytes& b, int32_t v) { U32(b, static_cast<uint32_t>(v)); }
void U16(Bytes& b, uint16_t v) {
  U8(b, static_cast<uint8_t>(v));
  U8(b, static_cast<uint8_t>(v >> 8));
}

// Loader: two references, an 8 x 8 layout of cell size 100 at (-400, -400) with two depths, then
// the partition reference.
Bytes StoredLoader(uint32_t partitionId) {
  Bytes b;
  U32(b, 2);
  U32(b, 0x4001);
  U32(b, 0);
  for (int32_t v : {100, -400, -400, 0, 8}) I32(b, v);
  U32(b, 2);
  U16(b, 150);
  U16(b, 100);
  U32(b, partitionId);
  return b;
}

// Partition: 4 levels, 170 cells; every cell but the level-1 ones of depth 0 has a block, cell 0
// lists one external object.
Bytes StoredPartition() {
  Bytes b;
  U32(b, 4);
  U32(b, 170);
  for (uint32_t i = 0; i < 170; ++i) {
    U32(b, (i >= 64 && i < 80) ? 0 : 0x6000 + i);
    U32(b, i == 0 ? 1 : 0);
    if (i == 0) U32(b, 0x6F00);
    U16(b, i < 85 ? 150 : 100);
  }
  return b;
}

class GridStoredFormTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {SpatialTopology::GetStaticDescriptor(), GridPartition::GetStaticDescriptor(),
                               GridCellDataBlock::GetStaticDescriptor(), GridDynamicLoader::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    GridLoadingService::Install(&loading);
    worldHandle = Make<World>(&world);
    ASSERT_NE(world, nullptr);
  }
  void TearDown() override {
    GridLoadingService::Install(nullptr);
    worldHandle.Reset();
    Fixture::TearDown();
  }
  // Streams the loader for a few focus positions, then cancels; every cell index it touches must
  // be inside the partition (ASan watches).
  void Stream(GridDynamicLoader* loader) {
    world->SetDynamicLoader(loader);
    loader->Initialize(world);
    loader->SetEnabled(true);
    loader->RequestRoots();
    for (float p : {-450.0f, -350.0f, 0.0f, 390.0f, 1.0e9f}) {
      loader->SetFocusPosition(p, -p);
      loader->Update();
    }
    loader->IsOutsideLoadingRange(zovVector4(1.0f, 2.0f, 3.0f, 0.0f));
    loader->CancelPendingLoads();
    world->SetDynamicLoader(nullptr);
  }

  StreamTest::ItemSource items;
  AcceptingLoading loading;
  World* world = nullptr;
  SharedPtr worldHandle;
};

TEST_F(GridStoredFormTest, StoredLoaderAndPartitionStream) {
  GridPartition* partition = nullptr;
  SharedPtr partitionHandle = Make<GridPartition>(&partition);
  ASSERT_TRUE(ReadWith(items, StoredPartition(), [&](BufferedReader& r) { return partition->SerializeProperties(r); }));
  EXPECT_EQ(partition->Cells.Count(), 170u);
  EXPECT_EQ(partition->Cells[0].ExternalData.Count(), 1u);
  EXPECT_FALSE(partition->Cells[64].HasData());
  EXPECT_EQ(partition->Cells[100].LoadingRange, 100);

  auto* loader = static_cast<GridDynamicLoader*>(ObjectFactory::Create<GridDynamicLoader>(0, nullptr));
  ASSERT_TRUE(ReadWith(items, StoredLoader(partitionHandle.GetId()), [&](BufferedReader& r) {
    return loader->SerializeProperties(r);
  }));
  EXPECT_EQ(loader->LoadingReferences.Count(), 2u);
  EXPECT_EQ(loader->Layout.BottomLeftX, -400);
  EXPECT_EQ(loader->Layout.CellsPerDepth, 85);
  EXPECT_EQ(loader->Layout.DefaultLoadingDistance(1), 100);
  EXPECT_EQ(loader->Grid.Get(), static_cast<HandleObject*>(partition));
  world->SetDynamicLoader(loader);
  loader->Initialize(world);
  loader->SetEnabled(true);
  loader->SetFocusPosition(-350.0f, -350.0f);
  loader->Update();
  EXPECT_GT(loading.requests, 0u);
  EXPECT_EQ(GridExternalObjects::GetCount(0x6F00), 1u);
  loader->CancelPendingLoads();
  EXPECT_EQ(GridExternalObjects::GetCount(0x6F00), 0u);
}

TEST_F(GridStoredFormTest, RefusedLayoutsLeaveTheLoaderAsItWas) {
  struct Case {
    const char* what;
    int32_t cellSize, x, cellsPerSide;
    uint32_t depths;
  };
  const Case cases[] = {
      {"negative cell size", -100, 0, 8, 1},
      {"cell size past the limit", GridLayout::kMaxCellSize + 1, 0, 8, 1},
      {"negative side", 100, 0, -8, 1},
      {"side past the limit", 100, 0, GridLayout::kMaxCellsPerSide * 2, 1},
      {"extent past the integer range", 1 << 20, 2147000000, 1024, 1},
      {"more depths than bytes", 100, 0, 8, 200},
      {"depth count past a byte", 100, 0, 8, 256},
  };
  for (const Case& c : cases) {
    GridLayout layout;
    layout.CellSize = 7;
    Bytes b;
    for (int32_t v : {c.cellSize, c.x, 0, 0, c.cellsPerSide}) I32(b, v);
    U32(b, c.depths);
    for (uint32_t i = 0; i < std::min<uint32_t>(c.depths, 2); ++i) U16(b, 10);
    EXPECT_FALSE(ReadWith(items, b, [&](BufferedReader& r) { return layout.Serialize(r); })) << c.what;
    EXPECT_EQ(layout.CellSize, 7) << c.what;
  }
}

TEST_F(GridStoredFormTest, DamagedStoredFormsNeverCrashTheReadersOrTheStreamer) {
  const Bytes goodPartition = StoredPartition();
  std::mt19937 random(0x32A1Du);
  auto damage = [&](Bytes bytes) {
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      // Counts and sizes are the interesting bytes: favour the first word of every four.
      bytes[at - at % 4 * (random() % 2)] = static_cast<uint8_t>(random());
    }
    if (random() % 4 == 0) bytes.resize(random() % (bytes.size() + 1));
    return bytes;
  };
  for (int round = 0; round < 300; ++round) {
    GridPartition* partition = nullptr;
    SharedPtr partitionHandle = Make<GridPartition>(&partition);
    const bool partitionRead = ReadWith(items, round % 3 ? damage(goodPartition) : goodPartition,
                                        [&](BufferedReader& r) { return partition->SerializeProperties(r); });
    auto* loader = static_cast<GridDynamicLoader*>(ObjectFactory::Create<GridDynamicLoader>(0, nullptr));
    const bool loaderRead = ReadWith(items, damage(StoredLoader(partitionHandle.GetId())),
                                     [&](BufferedReader& r) { return loader->SerializeProperties(r); });
    if (loaderRead) {
      EXPECT_TRUE(loader->Layout.IsValid());
    }
    if (!partitionRead) partition->Cells.Reset();
    loader->Grid = partitionHandle;
    Stream(loader);

    GridCellDataBlock* block = nullptr;
    SharedPtr blockHandle = Make<GridCellDataBlock>(&block);
    Bytes stored;
    U32(stored, 3);
    for (uint32_t id : {0x7100u, 0u, 0x7102u}) U32(stored, id);
    if (ReadWith(items, damage(stored), [&](BufferedReader& r) { return block->SerializeProperties(r); })) {
      EXPECT_LE(block->Objects.Count(), 3u);
    }
    RegionLayoutManager* manager = nullptr;
    SharedPtr managerHandle = Make<RegionLayoutManager>(&manager);
    if (ReadWith(items, damage(stored), [&](BufferedReader& r) { return manager->SerializeProperties(r); })) {
      EXPECT_LE(manager->Regions.Count(), 3u);
      manager->FindLayout(0x1234u);
    }
  }
}

TEST_F(GridStoredFormTest, LoaderMembershipCopyAndFinalize) {
  auto* loader = static_cast<GridDynamicLoader*>(ObjectFactory::Create<GridDynamicLoader>(0, nullptr));
  world->SetDynamicLoader(loader);
  EXPECT_FALSE(loader->ContainsEntity(nullptr)) << "empty list";
  Entity* entity = nullptr;
  SharedPtr entityHandle = Make<Entity>(&entity);
  loader->LoadingReferences.PushBack(Handle(entityHandle.GetRecord()));
  Handle gone;
  gone.FromId(0x7777);
  loader->LoadingReferences.PushBack(gone);
  EXPECT_TRUE(loader->ContainsEntity(entity));
  EXPECT_TRUE(loader->ContainsEntity(nullptr)) << "a handle whose entity is gone";
  EXPECT_TRUE(loader->HasFirstObject());
  loader->Layout = GridLayout();
  loader->Layout.CellsPerSide = 4;
  loader->Layout.Recompute();
  GridPartition* partition = nullptr;
  loader->Grid = Make<GridPartition>(&partition);
  loader->Initialize(world);

  // Copied alone: the copy keeps the source's world, its own streamer-less state and the layout.
  ASSERT_TRUE(CloneScope::Begin());
  auto* copy = dynamic_cast<GridDynamicLoader*>(loader->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  EXPECT_EQ(copy->GetWorld(), world);
  EXPECT_EQ(copy->Layout.CellsPerDepth, 16 + 4 + 1);
  EXPECT_EQ(copy->Grid.Get(), loader->Grid.Get());
  EXPECT_EQ(copy->GetStreamer(), nullptr);
  EXPECT_EQ(GridDynamicLoader::DynamicCast(copy), copy);
  EXPECT_EQ(GridDynamicLoader::DynamicCast(world), nullptr);

  // Copied with its world: the copy's loader serves the copied world.
  ASSERT_TRUE(CloneScope::Begin());
  auto* worldCopy = dynamic_cast<World*>(world->Clone(nullptr));
  CloneScope::End();
  ASSERT_NE(worldCopy, nullptr);
  SharedPtr worldCopyHandle;
  worldCopyHandle.FromObject(worldCopy);
  ASSERT_NE(worldCopy->GetDynamicLoader(), nullptr);
  EXPECT_EQ(worldCopy->GetDynamicLoader()->GetWorld(), worldCopy);

  copy->Finalize();
  EXPECT_FALSE(copy->Grid.IsSet());
  EXPECT_TRUE(copy->ContainsEntity(entity)) << "membership survives finalize";
}

class CountingNavigation : public NavMeshManager {
 public:
  void AttachNavMesh(World* world) override { attachedTo = world; }
  void DetachNavMesh() override {
    attachedTo = nullptr;
    ++detaches;
  }
  World* attachedTo = nullptr;
  int detaches = 0;
};

TEST_F(GridStoredFormTest, BlockEntitiesEnterAndLeaveThroughTheCommands) {
  EngineCommandTargets* previous = EngineCommandQueue::GetTargets();
  EngineCommandQueue::SetTargets(&WorldFrameLink::GetTargets());
  GridCellDataBlock::InstallCommandHooks();
  GridCellDataBlock* block = nullptr;
  SharedPtr blockHandle = Make<GridCellDataBlock>(&block);
  Entity* free = nullptr;
  Entity* elsewhere = nullptr;
  World* other = nullptr;
  SharedPtr otherHandle = Make<World>(&other);
  block->Objects.PushBack(Make<Entity>(&free));
  block->Objects.PushBack(Make<Entity>(&elsewhere));
  elsewhere->SetWorld(other);
  CountingNavigation* navigation = nullptr;
  block->Objects.PushBack(MakeShared<CountingNavigation>(&navigation));

  EXPECT_TRUE(GridCellDataBlock::AddToWorld(blockHandle, world));
  EXPECT_EQ(free->GetWorld(), nullptr) << "nothing changes before the command step";
  RunCommands();
  EXPECT_EQ(free->GetWorld(), world);
  EXPECT_EQ(elsewhere->GetWorld(), other) << "an entity already in a world stays there";
  EXPECT_EQ(navigation->attachedTo, world);

  SharedPtr removing = blockHandle;
  EXPECT_TRUE(GridCellDataBlock::RemoveFromWorld(removing, world));
  EXPECT_FALSE(removing.IsSet()) << "the caller's reference moved into the hold";
  EXPECT_EQ(loading.holds, 1u);
  RunCommands();
  EXPECT_EQ(free->GetWorld(), nullptr);
  EXPECT_EQ(navigation->detaches, 1);

  // A partition finalised with the block loaded detaches its meshes once more.
  GridPartition* partition = nullptr;
  SharedPtr partitionHandle = Make<GridPartition>(&partition);
  partition->Cells.Resize(1);
  partition->Cells[0].DataBlockRef = blockHandle;
  partition->Finalize();
  EXPECT_EQ(navigation->detaches, 2);
  EXPECT_FALSE(partition->Cells[0].DataBlockRef.IsSet());
  elsewhere->SetWorld(nullptr);
  WorldBlockCommands::Install(nullptr, nullptr);
  EngineCommandQueue::SetTargets(previous);
}

}  // namespace GridStoredFormTestFile
