// Entities in real frames: components entered through the deferred commands into two worlds run
// each step operation once per frame, in the world phase of its pass; step changes asked for
// during a pass wait for the next frame's safe point.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/Topology.h"
#include "tests/engine/WorldTestSupport.h"

class StepCounter : public Component {
  GLS_CLASS(StepCounter)
  StepCounter() = default;
  static constexpr uint32_t kOperations = 28;
  void GetFrameSteps(EngineArray<uint32_t>& out) const override {
    for (uint32_t s : steps) out.PushBack(s);
  }
  void OnStep(uint32_t operation) override {
    if (operation >= kOperations) return;
    calls[operation].fetch_add(1, std::memory_order_relaxed);
    FrameScheduler* scheduler = FrameScheduler::GetInstance();
    if (!scheduler || scheduler->GetWorldPhase() != expectedPhase[operation]) wrongPhase.fetch_add(1);
    if (joinDuringPass != kNone && operation == joinAfter) {
      World* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
      if (world) world->GetEntityManager()->RegisterComponentStep(this, joinDuringPass);
      joinDuringPass = kNone;
    }
  }
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // The world phase of the pass that calls each operation.
  static constexpr uint32_t expectedPhase[kOperations] = {1, 1, 9, 9, 9, 2, 2, 3, 3, 3, 9, 9, 9, 9,
                                                          9, 3, 3, 3, 9, 3, 3, 9, 9, 3, 3, 9, 9, 9};
  std::vector<uint32_t> steps;
  std::atomic<uint32_t> calls[kOperations] = {};
  std::atomic<uint32_t> wrongPhase{0};
  uint32_t joinDuringPass = kNone;
  uint32_t joinAfter = 0;
};
GLS_REGISTER_CLASS(StepCounter, Component)

namespace EntityFrameTestFile {

using namespace WorldTest;

std::atomic<uint32_t> g_stopAfter{0};
std::atomic<uint32_t> g_frameBase{0};

class Worlds final : public FrameWorldSource {
 public:
  uint32_t ListWorlds(const WorldSnapshot&, FrameWorld** worlds, uint32_t capacity) override {
    const uint32_t n = static_cast<uint32_t>(list.size());
    for (uint32_t i = 0; i < n && i < capacity; ++i) worlds[i] = list[i];
    return n;
  }
  void ClearCurrentWorld() override { World::ClearCurrent(); }
  std::vector<FrameWorld*> list;
};

// A component is bound to the world lane of its first step, so each probe names steps of one
// lane: the split and lane passes of that lane, and the serial passes (steps 1, 5, 8, 23) which
// walk their lists wherever the component is bound. Lane passes call the operation of another
// list (step 3 -> 19, 21 -> 17).
struct Probe {
  std::vector<uint32_t> steps;
  std::vector<uint32_t> operations;
};
const Probe kProbes[] = {
    {{0, 1, 8, 9, 23, 24}, {0, 1, 8, 9, 23, 24}}, {{5, 6, 7}, {5, 6, 7}}, {{17, 19, 20}, {17, 19, 20}},
    {{3}, {19}}, {{21}, {17}}, {{16}, {16}}, {{15}, {15}},
};

class ThreadedEntityFrameTest : public Fixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    classes.RegisterClass(StepCounter::GetStaticDescriptor());
    classes.Validate();
    Tessal::TopologyFacts facts;
    facts.onlineCount = facts.count = GetParam();
    for (uint32_t i = 0; i < GetParam(); ++i) facts.processors[i] = Tessal::ProcessorFact{i, i};
    ASSERT_NE(Tessal::Init(Tessal::Parameters(), facts), nullptr);
    ASSERT_TRUE(FrameScheduler::Create());
    scheduler = FrameScheduler::GetInstance();
    FrameEngineHooks hooks;
    hooks.endOfFrame = [](void*) {
      if (Tessal::Scheduler::GetFrameCounter() - g_frameBase.load() >= g_stopAfter.load())
        FrameScheduler::GetInstance()->RequestStop();
    };
    scheduler->SetEngineHooks(hooks);
    scheduler->SetWorldSource(&source);
  }
  void TearDown() override {
    for (World* world : worldObjects) world->RemoveAllEntities();
    for (World* world : worldObjects)
      if (world->GetTaskGraph()) world->GetTaskGraph()->Wait();
    entities.clear();
    worlds.clear();
    HandleManager::Instance().Flush();
    FrameScheduler::Destroy();
    Tessal::Shutdown();
    Fixture::TearDown();
  }
  void Run(uint32_t frames) {
    g_stopAfter.store(frames);
    g_frameBase.store(Tessal::Scheduler::GetFrameCounter());
    ASSERT_TRUE(scheduler->StartMainGraph(&engine));
    scheduler->WaitMainGraph();
  }
  World* AddWorld() {
    World* world = nullptr;
    worlds.push_back(Make<World>(&world));
    source.list.push_back(world);
    worldObjects.push_back(world);
    return world;
  }
  // An entity with one probe of each kind (in kProbes order), entering `world` by command.
  std::vector<StepCounter*> AddEntity(World* world) {
    SharedPtr handle = Make<Entity>();
    auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
    std::vector<StepCounter*> counters;
    for (const Probe& probe : kProbes) {
      auto* counter = static_cast<StepCounter*>(ObjectFactory::Create<StepCounter>(0, nullptr));
      counter->steps = probe.steps;
      EXPECT_TRUE(entity->AddComponent(counter));
      counters.push_back(counter);
    }
    EXPECT_TRUE(world->AddEntityDeferred(handle));
    entities.push_back(handle);
    return counters;
  }
  static void ExpectCalls(const StepCounter* counter, const std::vector<uint32_t>& operations, uint32_t frames) {
    for (uint32_t op = 0; op < StepCounter::kOperations; ++op) {
      const bool listed = std::find(operations.begin(), operations.end(), op) != operations.end();
      EXPECT_EQ(counter->calls[op].load(), listed ? frames : 0u) << "operation " << op;
    }
    EXPECT_EQ(counter->wrongPhase.load(), 0u);
  }

  FrameScheduler* scheduler = nullptr;
  Worlds source;
  std::vector<SharedPtr> worlds;
  std::vector<World*> worldObjects;
  std::vector<SharedPtr> entities;
  int engine = 0;
};

TEST_P(ThreadedEntityFrameTest, AThousandEntitiesInTwoWorldsRunEachStepOncePerFrame) {
  World* worldA = AddWorld();
  World* worldB = AddWorld();
  std::vector<std::vector<StepCounter*>> probes;
  for (uint32_t i = 0; i < 1000; ++i) probes.push_back(AddEntity(i % 2 ? worldA : worldB));
  RunCommands();
  ASSERT_EQ(worldA->GetEntityManager()->GetEntityCount(), 500u);
  ASSERT_EQ(worldB->GetEntityManager()->GetEntityCount(), 500u);

  Run(3);
  for (const auto& counters : probes)
    for (size_t k = 0; k < counters.size(); ++k) ExpectCalls(counters[k], kProbes[k].operations, 3);
  if (HasFailure()) return;

  // Every other entity of world A leaves: it is called no more, the others run once per frame.
  std::vector<SharedPtr> leaving;
  for (uint32_t i = 0; i < worldA->GetEntityManager()->GetEntityCount(); i += 2)
    leaving.push_back(worldA->GetEntityManager()->GetEntityHandle(i));
  for (const SharedPtr& handle : leaving) worldA->RemoveEntityDeferred(handle);
  RunCommands();
  EXPECT_EQ(worldA->GetEntityManager()->GetEntityCount(), 250u);
  for (uint32_t s = 0; s < EntityManager::kStepLists; ++s) {
    void* const* objects = nullptr;
    const uint32_t n = worldA->GetEntityManager()->GetStepList(s, &objects);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(static_cast<Component*>(objects[i])->GetOwner()->GetWorld(), worldA);
  }
  Run(1);
  for (const auto& counters : probes)
    for (size_t k = 0; k < counters.size(); ++k)
      for (uint32_t op : kProbes[k].operations)
        EXPECT_EQ(counters[k]->calls[op].load(), counters[k]->GetOwner()->GetWorld() ? 4u : 3u);

  // They re-enter, in the other world this time, and run from the next frame on.
  for (const SharedPtr& handle : leaving) worldB->AddEntityDeferred(handle);
  RunCommands();
  EXPECT_EQ(worldB->GetEntityManager()->GetEntityCount(), 750u);
  std::vector<uint32_t> before;
  for (const auto& counters : probes) before.push_back(counters[0]->calls[0].load());
  Run(1);
  for (size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i][0]->calls[0].load(), before[i] + 1);
    EXPECT_EQ(probes[i][3]->calls[19].load(), before[i] + 1) << "the lane of step 3";
  }
}

TEST_P(ThreadedEntityFrameTest, AStepJoinedDuringAPassWaitsForTheNextSafePoint) {
  World* world = AddWorld();
  StepCounter* counter = AddEntity(world)[1];  // steps 5, 6, 7
  counter->joinAfter = 5;       // a phase-2 pass asks to join step 8, whose pass runs in phase 3
  counter->joinDuringPass = 8;
  RunCommands();
  Run(1);
  EXPECT_EQ(counter->calls[8].load(), 0u) << "the list did not change while the graph could read it";
  EXPECT_EQ(world->GetEntityManager()->GetDeferredEditCount(), 1u);
  EXPECT_TRUE(counter->stepMask & (1u << 8)) << "asking twice would not join twice";
  Run(2);
  EXPECT_EQ(world->GetEntityManager()->GetDeferredEditCount(), 0u);
  EXPECT_EQ(counter->calls[8].load(), 2u);
  EXPECT_EQ(counter->calls[5].load(), 3u);
  EXPECT_EQ(counter->wrongPhase.load(), 0u);
}

// A component is bound to the world lane of its first step and leaves that lane when it leaves
// its last step, even when that step is served by another lane.
TEST_P(ThreadedEntityFrameTest, AComponentLeavesTheLaneItWasBoundTo) {
  World* world = AddWorld();
  Run(1);  // the world's graph exists from here on
  WorldTaskGraph* graph = world->GetTaskGraph();
  ASSERT_NE(graph, nullptr);
  SharedPtr handle = Make<Entity>();
  auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
  auto* counter = static_cast<StepCounter*>(ObjectFactory::Create<StepCounter>(0, nullptr));
  counter->steps = {5, 17};
  const uint32_t firstLane = WorldTaskGraph::LaneForStep(5), lastLane = WorldTaskGraph::LaneForStep(17);
  ASSERT_NE(firstLane, lastLane);
  ASSERT_TRUE(entity->AddComponent(counter));
  ASSERT_TRUE(world->AddEntityDeferred(handle));
  RunCommands();
  EXPECT_TRUE(graph->IsBound(firstLane, counter));
  EXPECT_FALSE(graph->IsBound(lastLane, counter));
  Run(2);
  EXPECT_EQ(counter->calls[5].load(), 2u);

  ASSERT_TRUE(world->RemoveEntityDeferred(handle));
  RunCommands();
  EXPECT_FALSE(graph->IsBound(firstLane, counter)) << "no lane keeps a component that left";
  EXPECT_EQ(graph->FindBoundId(counter), 0u);
  EXPECT_EQ(counter->stepMask, 0u);
  handle.Reset();
  HandleManager::Instance().Flush();
  Run(1);  // no lane reaches the component that went
}

INSTANTIATE_TEST_SUITE_P(Threaded, ThreadedEntityFrameTest, ::testing::Values(1u, 4u));

}  // namespace EntityFrameTestFile
