// Grid streaming on an 8 x 8 world with two depths, driven by a scripted loading service: what is
// requested (ancestors first), what is unloaded (finer cells first), what a cancel, a revert, a
// refused request and a failed read leave behind; and the cell arithmetic of the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/startup/CommandLineOptions.h"
#include "engine/world/GridLayout.h"
#include "engine/world/streaming/GridDynamicLoader.h"
#include "engine/world/streaming/GridLoadingService.h"
#include "engine/world/streaming/GridPartition.h"
#include "engine/world/streaming/GridStreamer.h"
#include "tests/engine/WorldTestSupport.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace GridStreamingTestFile {

using namespace WorldTest;

constexpr uint32_t kBlockBase = 0x70000;
constexpr uint32_t kExternalBase = 0x78000;
constexpr uint32_t kDataSource = 0x44;
constexpr uint32_t kLoadTag = 9;

GridLayout EightByEight(uint16_t depth0 = 150, uint16_t depth1 = 100) {
  GridLayout layout;
  layout.CellSize = 100;
  layout.CellsPerSide = 8;
  layout.GridDepthInfos.PushBack(GridDepthInfo{depth0});
  layout.GridDepthInfos.PushBack(GridDepthInfo{depth1});
  layout.Recompute();
  return layout;
}

// The loading thread as the streamer sees it, run by the test: requests queue until Complete.
class ScriptedLoading final : public GridLoadingService {
 public:
  struct Request {
    uint32_t objectId;
    SharedPtr user;
    Loading::LoadCallback callback;
    uint32_t context;
  };

  bool HasFreeRequests(uint32_t count) override { return count <= freeRequests; }
  bool RequestLoad(uint32_t objectId, uint32_t, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                   Loading::LoadCallback callback, uint32_t context) override {
    if (refuse) return false;
    EXPECT_EQ(archiveId, kDataSource);
    EXPECT_EQ(tag, kLoadTag);
    if (!callback) {
      externals.push_back(objectId);
      return true;
    }
    queue.push_back({objectId, user, callback, context});
    requested.push_back(context);
    return true;
  }
  bool LoadAndWait(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr& user,
                   Loading::LoadCallback callback, uint32_t context) override {
    if (!RequestLoad(objectId, 0, archiveId, tag, user, callback, context)) return false;
    CompleteAll();
    return true;
  }
  bool Cancel(const Handle& target) override {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->objectId != target.GetId()) continue;
      cancelled.push_back(it->context);
      queue.erase(it);
      return true;
    }
    return false;
  }
  void HoldForFrames(SharedPtr& handle) override {
    unloaded.push_back(handle.GetId() - kBlockBase);
    holds.push_back(handle);
    handle.Reset();
  }

  // Serves every queued request in order: a block object per request, or a failed read.
  void CompleteAll(bool fail = false) {
    std::vector<Request> serving;
    serving.swap(queue);
    for (Request& r : serving) {
      if (fail) {
        r.callback(Loading::LoadResult_Failed, nullptr, &r.user, r.context);
        continue;
      }
      auto* block = static_cast<GridCellDataBlock*>(ObjectFactory::Create<GridCellDataBlock>(r.objectId, nullptr));
      SharedPtr target;
      target.FromId(r.objectId, block);
      HandleManager::Instance().PublishPending();
      r.callback(Loading::LoadResult_Read, &target, &r.user, r.context);
    }
    HandleManager::Instance().PublishPending();
  }
  // The held blocks go (their frames have passed).
  void ReleaseHolds() {
    holds.clear();
    HandleManager::Instance().Flush();
  }

  uint32_t freeRequests = Loading::kRequestCount;
  bool refuse = false;
  std::vector<Request> queue;
  std::vector<uint32_t> requested, cancelled, unloaded, externals;
  std::vector<SharedPtr> holds;
};

class GridStreamingTest : public Fixture {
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
    world->OnLoaded(kDataSource, kLoadTag);
  }
  void TearDown() override {
    GridLoadingService::Install(nullptr);
    loading.queue.clear();
    loading.ReleaseHolds();
    worldHandle.Reset();
    partitionHandle.Reset();
    Fixture::TearDown();
    EXPECT_EQ(GridExternalObjects::GetObjectCount(), 0u);
  }

  // Every cell has a block; level-0 cells of depth 0 load within 150, of depth 1 within 100.
  void Build(uint32_t levels = 4, const GridLayout& layout = EightByEight()) {
    partitionHandle = Make<GridPartition>(&partition);
    partition->NumberOfLevels = levels;
    ASSERT_TRUE(partition->Cells.Resize(layout.CellCount()));
    for (uint32_t i = 0; i < partition->Cells.Count(); ++i) {
      partition->Cells[i].DataBlock.FromId(kBlockBase + i);
      partition->Cells[i].LoadingRange = layout.DefaultLoadingDistance(static_cast<uint32_t>(layout.DepthOfIndex(i)));
    }
    loader = static_cast<GridDynamicLoader*>(ObjectFactory::Create<GridDynamicLoader>(0, nullptr));
    loader->Layout = layout;
    loader->Grid = partitionHandle;
    world->SetDynamicLoader(loader);
    loader->Initialize(world);
    ASSERT_NE(loader->GetStreamer(), nullptr);
    loader->SetEnabled(true);
  }
  GridStreamer& Streamer() { return *loader->GetStreamer(); }
  uint8_t State(uint32_t cell) const { return partition->GetCellState(cell); }
  std::set<uint32_t> InState(uint8_t state) const {
    std::set<uint32_t> cells;
    for (uint32_t i = 0; i < partition->Cells.Count(); ++i)
      if (State(i) == state) cells.insert(i);
    return cells;
  }
  // The cells of the rectangle of columns and rows at a level of a depth.
  std::set<uint32_t> Square(uint32_t depth, uint32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    std::set<uint32_t> cells;
    const int32_t n = 8 >> level;
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x)
        cells.insert(static_cast<uint32_t>(loader->Layout.LevelOffset(level, depth) + y * n + x));
    return cells;
  }
  static std::set<uint32_t> Join(std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> all;
    for (const auto& s : sets) all.insert(s.begin(), s.end());
    return all;
  }
  // Each cell's ancestors come before it in the order (when they appear at all).
  void ExpectAncestorsFirst(const std::vector<uint32_t>& order) const {
    const GridLayout& layout = loader->Layout;
    for (size_t i = 0; i < order.size(); ++i) {
      const int32_t cell = static_cast<int32_t>(order[i]);
      const int32_t parent = layout.ParentIndex(cell, layout.LevelOfIndex(cell), layout.DepthOfIndex(cell));
      const auto at = std::find(order.begin(), order.end(), static_cast<uint32_t>(parent));
      if (parent >= 0 && at != order.end()) {
        EXPECT_LT(at - order.begin(), static_cast<ptrdiff_t>(i)) << "cell " << cell;
      }
    }
  }
  void ExpectNoCellInUse() const {
    for (uint32_t i = 0; i < partition->Cells.Count(); ++i)
      EXPECT_EQ(partition->Cells[i].DescendantsInUse.load(), 0u) << "cell " << i;
  }

  ScriptedLoading loading;
  World* world = nullptr;
  SharedPtr worldHandle;
  GridPartition* partition = nullptr;
  SharedPtr partitionHandle;
  GridDynamicLoader* loader = nullptr;
};

TEST_F(GridStreamingTest, MovingTheFocusRequestsAncestorsFirstAndUnloadsFinerCellsFirst) {
  Build();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  const std::set<uint32_t> corner =
      Join({Square(0, 0, 0, 0, 2, 2), Square(0, 1, 0, 0, 1, 1), Square(0, 2, 0, 0, 0, 0), {84},
            Square(1, 0, 0, 0, 1, 1), Square(1, 1, 0, 0, 0, 0), Square(1, 2, 0, 0, 0, 0), {169}});
  EXPECT_EQ(std::set<uint32_t>(loading.requested.begin(), loading.requested.end()), corner);
  EXPECT_EQ(loading.requested.size(), corner.size()) << "no cell is asked for twice";
  ExpectAncestorsFirst(loading.requested);
  EXPECT_EQ(loading.requested.front(), 84u) << "the root of depth 0 goes first";
  EXPECT_FALSE(loader->IsIdle());
  EXPECT_EQ(Streamer().GetPendingFocusCells(), 4u + 4u) << "within half a cell of the focus: 2 x 2 cells per depth";
  EXPECT_FLOAT_EQ(loader->GetProgress(), 0.0f);

  loading.CompleteAll();
  EXPECT_EQ(InState(GridPartition::Loaded), corner);
  loader->Update();
  EXPECT_TRUE(loader->IsIdle());
  EXPECT_TRUE(Streamer().HasFlag(GridStreamer::Flag_FocusCellsReady));
  EXPECT_FLOAT_EQ(loader->GetProgress(), 1.0f);
  EXPECT_TRUE(loading.unloaded.empty());
  EXPECT_EQ(loading.requested.size(), corner.size()) << "loaded cells are not asked for again";

  // To the far corner: only the roots stay.
  loading.requested.clear();
  loader->SetFocusPosition(750.0f, 750.0f);
  loader->Update();
  const std::set<uint32_t> far =
      Join({Square(0, 0, 6, 6, 7, 7), Square(0, 1, 3, 3, 3, 3), Square(0, 2, 1, 1, 1, 1),
            Square(1, 0, 6, 6, 7, 7), Square(1, 1, 3, 3, 3, 3), Square(1, 2, 1, 1, 1, 1)});
  EXPECT_EQ(std::set<uint32_t>(loading.requested.begin(), loading.requested.end()), far);
  ExpectAncestorsFirst(loading.requested);
  std::set<uint32_t> left = corner;
  left.erase(84);
  left.erase(169);
  EXPECT_EQ(std::set<uint32_t>(loading.unloaded.begin(), loading.unloaded.end()), left)
      << "every cell that left, parents in the same pass as their last child";
  std::vector<uint32_t> reversed(loading.unloaded.rbegin(), loading.unloaded.rend());
  ExpectAncestorsFirst(reversed);  // reversed: children before parents
  for (uint32_t cell : left) EXPECT_EQ(State(cell), GridPartition::Unloading);
  EXPECT_EQ(State(84), GridPartition::Loaded);
  EXPECT_EQ(partition->Cells[84].DescendantsInUse.load(), 6u) << "the far cells of depth 0: 4 at level 0, 1, 1";
}

TEST_F(GridStreamingTest, CancelOrRevertUnloadsNothingExtra) {
  Build();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  const size_t queued = loading.queue.size();
  ASSERT_GT(queued, 0u);

  // Cancel: every queued load is withdrawn, nothing that loaded is touched.
  loader->CancelPendingLoads();
  EXPECT_EQ(loading.cancelled.size(), queued);
  EXPECT_TRUE(loading.unloaded.empty());
  EXPECT_TRUE(Streamer().GetWorkingSet().IsEmpty());
  EXPECT_EQ(InState(GridPartition::Unloaded).size(), partition->Cells.Count());
  ExpectNoCellInUse();

  // Load the corner, step one cell right and straight back before the new cells arrive.
  loader->Update();
  loading.CompleteAll();
  loader->Update();
  const std::set<uint32_t> loaded = InState(GridPartition::Loaded);
  loading.requested.clear();
  loading.cancelled.clear();
  loader->SetFocusPosition(150.0f, 50.0f);
  loader->Update();
  const std::set<uint32_t> stepped(loading.requested.begin(), loading.requested.end());
  const std::set<uint32_t> leftOnStep(loading.unloaded.begin(), loading.unloaded.end());
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  EXPECT_EQ(std::set<uint32_t>(loading.cancelled.begin(), loading.cancelled.end()), stepped)
      << "the revert withdraws exactly the loads the step asked for";
  EXPECT_EQ(std::set<uint32_t>(loading.unloaded.begin(), loading.unloaded.end()), leftOnStep)
      << "and unloads nothing beyond what the step let go";
  for (uint32_t cell : loaded) {
    if (!leftOnStep.count(cell)) {
      EXPECT_EQ(State(cell), GridPartition::Loaded) << cell;
    }
  }
}

TEST_F(GridStreamingTest, UnloadedBlockGoesBeforeItsCellIsAskedForAgain) {
  Build();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  loading.CompleteAll();
  loader->SetFocusPosition(750.0f, 750.0f);
  loader->Update();
  loading.CompleteAll();
  loading.requested.clear();
  // Back while the unloaded blocks are still held: they are not asked for yet.
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  EXPECT_TRUE(std::find(loading.requested.begin(), loading.requested.end(), 0u) == loading.requested.end());
  RunCommands();  // the block commands let go of their blocks
  loading.ReleaseHolds();
  loader->Update();
  EXPECT_TRUE(std::find(loading.requested.begin(), loading.requested.end(), 0u) != loading.requested.end());
  EXPECT_EQ(State(0), GridPartition::Requested);
}

TEST_F(GridStreamingTest, RefusedRequestsAndFailedReadsNeverLeaveACellStuck) {
  Build();
  loader->SetFocusPosition(50.0f, 50.0f);

  // No free request records: nothing is asked for, and the next update tries again.
  loading.freeRequests = 0;
  loader->Update();
  EXPECT_TRUE(loading.requested.empty());
  // A refused request is undone: the cell is free to be asked for again.
  loading.freeRequests = Loading::kRequestCount;
  loading.refuse = true;
  loader->Update();
  EXPECT_TRUE(InState(GridPartition::Requested).empty());
  EXPECT_TRUE(Streamer().GetWorkingSet().IsEmpty());
  ExpectNoCellInUse();
  loading.refuse = false;
  loader->Update();
  EXPECT_FALSE(loading.requested.empty());

  // Every read fails: the streamer becomes idle instead of waiting forever.
  loading.CompleteAll(true);
  loader->Update();
  EXPECT_TRUE(loader->IsIdle());
  EXPECT_FALSE(InState(GridPartition::Requested).empty()) << "the failed cells stay requested while wanted";
  // Leaving lets them go without a queued load to cancel; coming back asks again.
  loader->SetFocusPosition(750.0f, 750.0f);
  loader->Update();
  EXPECT_EQ(State(0), GridPartition::Unloading);
  loading.requested.clear();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  EXPECT_TRUE(std::find(loading.requested.begin(), loading.requested.end(), 0u) != loading.requested.end());
}

TEST_F(GridStreamingTest, AncestorRuleFollowsTheNearestAncestorWithData) {
  // Only level 0 is walked, so the test decides the ancestors' states itself.
  Build(1);
  const GridLayout& layout = loader->Layout;
  const int32_t parent = layout.ParentIndex(0, 0, 0);
  const int32_t grandparent = layout.ParentIndex(parent, 1, 0);
  partition->Cells[static_cast<uint32_t>(parent)].DataBlock.Reset();
  loader->SetFocusPosition(50.0f, 50.0f);

  partition->SetCellState(static_cast<uint32_t>(grandparent), GridPartition::Unloaded);
  loader->Update();
  EXPECT_TRUE(loading.requested.empty()) << "the nearest ancestor with data is unloaded";

  partition->SetCellState(static_cast<uint32_t>(grandparent), GridPartition::Loaded);
  loader->Update();
  EXPECT_TRUE(std::find(loading.requested.begin(), loading.requested.end(), 0u) != loading.requested.end())
      << "a parent without data is skipped: the loaded grandparent admits the cell";
  EXPECT_EQ(partition->Cells[static_cast<uint32_t>(grandparent)].DescendantsInUse.load(), 4u);
  partition->SetCellState(static_cast<uint32_t>(grandparent), GridPartition::Unloaded);
  loader->CancelPendingLoads();
}

TEST_F(GridStreamingTest, ParentStaysWhileACellUnderItIsInUse) {
  // Only level 0 is walked and levels 1 and 2 have no data: the roots are in the working set
  // (RequestRoots) but never visited, so each update tries to unload them.
  Build(1);
  for (uint32_t depth = 0; depth < 2; ++depth)
    for (uint32_t i = 64; i < 84; ++i) partition->Cells[depth * 85 + i].DataBlock.Reset();
  loader->RequestRoots();
  loading.CompleteAll();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  loading.CompleteAll();
  loader->Update();
  EXPECT_EQ(State(84), GridPartition::Loaded) << "outside the walk, but cells under it are in use";
  EXPECT_EQ(partition->Cells[84].DescendantsInUse.load(), 9u);
  EXPECT_TRUE(loading.unloaded.empty());

  // Everything leaves: the cells go first, each root in the same pass after its last cell.
  loader->SetFocusPosition(5000.0f, 5000.0f);
  loader->Update();
  ASSERT_EQ(loading.unloaded.size(), 9u + 4u + 2u);
  EXPECT_EQ(std::count(loading.unloaded.begin(), loading.unloaded.end(), 84u), 1);
  EXPECT_EQ(loading.unloaded[9], 84u) << "depth 0's root after its nine cells";
  EXPECT_EQ(loading.unloaded.back(), 169u);
  ExpectNoCellInUse();
}

TEST_F(GridStreamingTest, ExternalObjectsAreCountedAcrossCells) {
  Build();
  // Two neighbouring level-0 cells share one external object.
  for (uint32_t cell : {0u, 1u}) {
    Handle external;
    external.FromId(kExternalBase);
    partition->Cells[cell].ExternalData.PushBack(external);
  }
  loader->Initialize(world);
  loader->SetEnabled(true);
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  EXPECT_EQ(loading.externals, std::vector<uint32_t>{kExternalBase}) << "asked for once, by the first cell";
  EXPECT_EQ(GridExternalObjects::GetCount(kExternalBase), 2u);
  loader->CancelPendingLoads();
  EXPECT_EQ(GridExternalObjects::GetCount(kExternalBase), 0u);
  EXPECT_TRUE(partition->Cells[0].ExternalDataRefs.IsEmpty());
}

TEST_F(GridStreamingTest, FocusDistancesAndSwitches) {
  Build();
  // No focus entity and no explicit focus: streaming centres on (0, 0).
  loader->Update();
  EXPECT_EQ(Streamer().GetFocusPosition().x, 0.0f);
  EXPECT_TRUE(std::find(loading.requested.begin(), loading.requested.end(), 0u) != loading.requested.end());
  loader->CancelPendingLoads();

  // A focus entity in the loading references wins over the explicit focus.
  Entity* focus = nullptr;
  SharedPtr focusHandle = Make<Entity>(&focus);
  zovMatrix44 m = zovMatrix44::Identity();
  m.GetRow(3) = zovVector4(420.0f, 310.0f, 5.0f, 1.0f);
  focus->SetGlobalMatrix(m, false);
  loader->LoadingReferences.PushBack(Handle(focusHandle.GetRecord()));
  const zovVector4 p = Streamer().GetFocusPosition();
  EXPECT_EQ(p.x, 420.0f);
  EXPECT_EQ(p.w, 0.0f);
  EXPECT_FALSE(loader->IsTriangleOutOfRange(zovVector4(5000, 0, 0, 0), zovVector4(500, 310, 0, 0), zovVector4(0, 0, 0, 0)));
  EXPECT_TRUE(loader->IsTriangleOutOfRange(zovVector4(5000, 0, 0, 0), zovVector4(800, 310, 0, 0), zovVector4(0, 0, 0, 0)));
  EXPECT_FALSE(loader->IsOutsideLoadingRange(zovVector4(420.0f + 74.0f, 310.0f, 5.0f, 0.0f)));
  EXPECT_TRUE(loader->IsOutsideLoadingRange(zovVector4(420.0f + 76.0f, 310.0f, 5.0f, 0.0f)));
  loader->LoadingReferences.Reset();

  // The loading-range factor replaces every distance: trunc(100 x 2 - 1).
  const float saved = vortagen::GetProcessSettings().loadingRangeFactor;
  vortagen::GetProcessSettings().loadingRangeFactor = 2.0f;
  EXPECT_EQ(Streamer().GetDepthLoadingDistance(0), 199u);
  EXPECT_EQ(Streamer().GetDepthLoadingDistance(1), 199u);
  vortagen::GetProcessSettings().loadingRangeFactor = saved;
  // Outside the grid a depth's default applies.
  EXPECT_EQ(Streamer().GetLoadingDistance(zovVector4(-500.0f, 0, 0, 0), 1), 100u);

  // Disabled: the next update stops the streamer; the engine-wide pause freezes it.
  loader->SetEnabled(false);
  loader->Update();
  EXPECT_FALSE(Streamer().HasFlag(GridStreamer::Flag_Started));
  loader->SetEnabled(true);
  IDynamicLoader::SetStreamingPaused(true);
  loader->Update();
  IDynamicLoader::SetStreamingPaused(false);
  EXPECT_FALSE(Streamer().HasFlag(GridStreamer::Flag_Started));
  loader->Update();
  EXPECT_TRUE(Streamer().HasFlag(GridStreamer::Flag_Started));
  loader->CancelPendingLoads();
}

TEST_F(GridStreamingTest, PartitionThatDoesNotFitTheLayoutIsNotStreamed) {
  Build();
  ASSERT_TRUE(partition->Cells.Resize(100));  // fewer than 2 x 85
  partition->Initialize(world);
  EXPECT_EQ(loader->GetPartition(), nullptr);
  loader->Update();
  loader->RequestRoots();
  EXPECT_TRUE(loading.requested.empty());
}

TEST_F(GridStreamingTest, RequestRootsAsksForEachDepthsRoot) {
  Build();
  loader->RequestRoots();
  EXPECT_EQ(loading.requested, (std::vector<uint32_t>{84, 169}));
  partition->SynchronousLoads = true;
  loader->Update();
  EXPECT_TRUE(loading.queue.empty()) << "synchronous loads are served before the request returns";
  EXPECT_FALSE(InState(GridPartition::Loaded).empty());
}

TEST_F(GridStreamingTest, CompletionAfterTheWorldStartedUnloadingIsIgnored) {
  Build();
  loader->SetFocusPosition(50.0f, 50.0f);
  loader->Update();
  // The reads were already being served when the world began to unload (too late to cancel).
  const std::vector<ScriptedLoading::Request> inFlight = loading.queue;
  world->Unload();
  loading.queue = inFlight;
  loading.CompleteAll();
  EXPECT_TRUE(InState(GridPartition::Loaded).empty());
}

// ---- cell arithmetic ----

TEST(GridLayoutTest, PyramidArithmetic) {
  const GridLayout layout = EightByEight();
  EXPECT_EQ(layout.LevelCount, 4);
  EXPECT_EQ(layout.CellsPerDepth, 64 + 16 + 4 + 1);
  EXPECT_EQ(layout.RootIndex(1), 169);
  EXPECT_EQ(layout.CellCount(), 170u);

  struct Case {
    uint32_t level;
    float x, y;
    uint32_t depth;
    int32_t index;
  };
  const Case cases[] = {
      {0, -50.0f, 10.0f, 0, 0},     // rounds toward zero: still column 0
      {0, -100.0f, 10.0f, 0, -1},   // a full cell left
      {0, 799.9f, 799.9f, 0, 63},   // last cell
      {0, 800.0f, 0.0f, 0, -1},     // past the right edge
      {1, 250.0f, 450.0f, 0, 64 + 2 * 4 + 1},
      {3, 10.0f, 10.0f, 1, 169},
      {0, 1e30f, 0.0f, 0, -1},      // no integer overflow
      {0, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layout.CellIndex(c.level, c.x, c.y, c.depth), c.index) << c.x << "," << c.y << " level " << c.level;

  for (int32_t index : {0, 63, 64, 79, 80, 83, 84, 85, 169}) {
    const uint32_t level = layout.LevelOfIndex(index);
    const uint32_t depth = static_cast<uint32_t>(layout.DepthOfIndex(index));
    int32_t x = -1, y = -1;
    ASSERT_TRUE(layout.CellCoords(level, index, depth, x, y)) << index;
    EXPECT_EQ(layout.LevelOffset(level, depth) + y * (8 >> level) + x, index);
    if (static_cast<int32_t>(level) + 1 < layout.LevelCount) {
      const int32_t parent = layout.ParentIndex(index, level, depth);
      int32_t children[4];
      ASSERT_TRUE(layout.ChildIndices(parent, level + 1, depth, children));
      EXPECT_NE(std::find(children, children + 4, index), children + 4) << index;
    } else {
      EXPECT_EQ(layout.ParentIndex(index, level, depth), -1);
    }
  }
  int32_t x = 0, y = 0;
  EXPECT_FALSE(layout.CellCoords(0, -1, 0, x, y));
  EXPECT_FALSE(layout.CellCoords(0, 64, 0, x, y)) << "an index beyond level 0";
  int32_t children[4];
  ASSERT_TRUE(layout.ChildIndices(64 + 5, 1, 0, children));
  EXPECT_EQ(std::vector<int32_t>(children, children + 4), (std::vector<int32_t>{18, 19, 26, 27}));

  const zovVector4 centre = layout.CellCenter(0, 9);
  EXPECT_EQ(centre.x, 150.0f);
  EXPECT_EQ(centre.y, 150.0f);
  zovVector4 lo, hi;
  ASSERT_TRUE(layout.CellBounds(2, 80 + 3, 0, lo, hi));
  EXPECT_EQ(lo.x, 400.0f);
  EXPECT_EQ(hi.y, 800.0f);
  EXPECT_LT(lo.z, -1e38f);

  char name[64];
  ASSERT_TRUE(layout.CellName(9, name, sizeof name));
  EXPECT_STREQ(name, "9 Lvl 0 Pos (01, 01)");
  EXPECT_FALSE(layout.CellName(9, name, 4));
}

TEST(GridLayoutTest, RangesClampToTheGridAndSkipAnExcludedRange) {
  const GridLayout layout = EightByEight();
  EXPECT_TRUE(layout.CellRange(0, 800, 0, 900, 100, 0).empty) << "right of the grid";
  EXPECT_TRUE(layout.CellRange(0, -300, -300, -1, -1, 0).empty);
  const GridCellRange range = layout.CellRange(0, -150, -150, 150, 250, 1);
  ASSERT_FALSE(range.empty);
  EXPECT_EQ(range.firstIndex, 85);
  EXPECT_EQ(range.lastX, 1);
  EXPECT_EQ(range.lastY, 2);
  const GridCellRange inner = layout.CellRange(0, 0, 0, 50, 50, 1);
  std::vector<int32_t> walked;
  for (GridCellRange::Iterator it(range, &inner); !it.Done(); it.Next()) walked.push_back(it.Index());
  EXPECT_EQ(walked, (std::vector<int32_t>{86, 93, 94, 101, 102}));
}

TEST(GridLayoutTest, TwoBitStatesChangeOnlyTheirOwnBits) {
  GridPartition partition;
  ASSERT_TRUE(partition.Cells.Resize(13));
  partition.Initialize(nullptr);
  const uint8_t pattern[13] = {3, 1, 2, 0, 1, 3, 2, 1, 0, 2, 3, 1, 2};
  for (uint32_t i = 0; i < 13; ++i) partition.SetCellState(i, pattern[i]);
  partition.SetCellState(5, 2);
  partition.SetCellState(13, 3);  // past the end: nothing
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(partition.GetCellState(i), i == 5 ? 2 : pattern[i]) << i;
  partition.ClearCellStates();
  for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(partition.GetCellState(i), 0) << i;
}



// Completions on another thread while the world's thread streams: the loaded states, the block
// references and the in-use counts cross threads only through the partition's lock and atomics.
class ThreadedLoading final : public GridLoadingService {
 public:
  struct Request {
    uint32_t objectId;
    SharedPtr user;
    Loading::LoadCallback callback;
    uint32_t context;
  };
  explicit ThreadedLoading(std::vector<SharedPtr>& blocks) : m_blocks(blocks), m_worker([this] { Serve(); }) {}
  ~ThreadedLoading() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
  }
  bool HasFreeRequests(uint32_t) override { return true; }
  bool RequestLoad(uint32_t objectId, uint32_t, uint32_t, uint32_t, const SharedPtr& user,
                   Loading::LoadCallback callback, uint32_t context) override {
    if (!callback) return true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back({objectId, user, callback, context});
    }
    m_wake.notify_all();
    return true;
  }
  bool LoadAndWait(uint32_t, uint32_t, uint32_t, const SharedPtr&, Loading::LoadCallback, uint32_t) override {
    return false;
  }
  bool Cancel(const Handle& target) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (it->objectId != target.GetId()) continue;
      m_queue.erase(it);
      return true;
    }
    return false;
  }
  void HoldForFrames(SharedPtr& handle) override { handle.Reset(); }
  // Waits until every queued request was served.
  void Drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_serving; });
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      Request r = std::move(m_queue.front());
      m_queue.erase(m_queue.begin());
      m_serving = true;
      lock.unlock();
      SharedPtr target = m_blocks[r.context];
      r.callback(Loading::LoadResult_Read, &target, &r.user, r.context);
      r.user.Reset();
      lock.lock();
      m_serving = false;
      if (m_queue.empty()) m_idle.notify_all();
    }
  }
  std::vector<SharedPtr>& m_blocks;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_idle;
  std::vector<Request> m_queue;
  bool m_serving = false;
  bool m_stop = false;
  std::thread m_worker;
};

class ThreadedGridStreamingTest : public GridStreamingTest {
 protected:
  void SetUp() override {
    GridStreamingTest::SetUp();
    GridLoadingService::Install(nullptr);
  }
};

TEST_F(ThreadedGridStreamingTest, CompletionsOnTheLoadingThreadMeetUpdatesAndUnloads) {
  Build();
  std::vector<SharedPtr> blocks;
  for (uint32_t i = 0; i < partition->Cells.Count(); ++i) {
    auto* block = static_cast<GridCellDataBlock*>(ObjectFactory::Create<GridCellDataBlock>(kBlockBase + i, nullptr));
    blocks.emplace_back();
    blocks.back().FromId(kBlockBase + i, block);
  }
  HandleManager::Instance().PublishPending();
  {
    ThreadedLoading threaded(blocks);
    GridLoadingService::Install(&threaded);
    for (float x : {50.0f, 350.0f, 750.0f, 50.0f}) {
      loader->SetFocusPosition(x, x);
      // Updates race the completions; then the last ones land and the streamer settles.
      for (int i = 0; i < 4; ++i) loader->Update();
      threaded.Drain();
      loader->Update();
      threaded.Drain();
      loader->Update();
      EXPECT_TRUE(loader->IsIdle()) << x;
    }
    loader->CancelPendingLoads();
    GridLoadingService::Install(&loading);
  }
  EXPECT_EQ(State(84), GridPartition::Loaded);
  EXPECT_EQ(State(63), GridPartition::Unloading);
  EXPECT_EQ(State(0), GridPartition::Unloading) << "its block still exists (the test holds it): not asked for again";
  RunCommands();
  world->Unload();
  blocks.clear();
}

}  // namespace GridStreamingTestFile
