// The pause entries on real worlds, entities and physics worlds: what an entry pauses when it
// starts, what picks up an entry already running, and what its end releases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/logic/events/EngineEvents.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/PauseEntries.h"
#include "engine/world/WorldRoot.h"
#include "engine/world/flow/WorldPauseAccess.h"
#include "platform/physics/PhysicsWorld.h"
#include "system/Timer.h"
#include "tests/engine/WorldTestSupport.h"

class PauseProbeComponent : public Component {
  GLS_CLASS(PauseProbeComponent)
  PauseProbeComponent() = default;
  void OnPauseEntryAdded(const Handle&) override { ++paused; }
  void OnPauseEntryRemoved(const Handle&) override { ++resumed; }
  uint32_t paused = 0;
  uint32_t resumed = 0;
};
GLS_REGISTER_CLASS(PauseProbeComponent, Component)

namespace WorldPauseHooksTestFile {

using namespace WorldTest;

class WorldPauseHooksTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    classes.RegisterClass(PauseProbeComponent::GetStaticDescriptor());
    for (ClassDescriptor* d : {&Event::s_descriptor, &EngineContextEvent::s_descriptor, &EngineEvent::s_descriptor,
                               &EngineLoadWorldEvent::s_descriptor})
      classes.RegisterClass(d);
    classes.Validate();
    manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
    ASSERT_EQ(PauseManager::GetInstance(), manager);
    WorldPauseAccess::Install();
    root = std::make_unique<WorldRoot>();
  }
  void TearDown() override {
    for (World* world : worldObjects) world->RemoveAllEntities();
    RunCommands();
    entities.clear();
    worlds.clear();
    DestroyManagedObject(manager);
    root.reset();
    PauseEntries::SetWorldAccess({});
    PauseManager::SetWorldHooks({});
    HandleManager::Instance().ProcessDestructionQueue();
    Fixture::TearDown();
  }
  World* AddWorld() {
    World* world = nullptr;
    worlds.push_back(Make<World>(&world));
    worldObjects.push_back(world);
    return world;
  }
  // The world root's game world (the top of its stack) becomes this one.
  void MakeTop(World* world) {
    SharedPtr handle;
    handle.FromObject(world);
    ASSERT_TRUE(WorldRoot::SetGameWorld(handle));
    WorldRoot::Publish();
    WorldRoot::Update(++frame);
    queue.Dispatch();
    ASSERT_EQ(WorldRoot::GetTopWorld(), world);
  }
  // An entity with two probes, entered into the world by its deferred command.
  std::vector<PauseProbeComponent*> AddEntity(World* world) {
    SharedPtr handle = Make<Entity>();
    auto* entity = static_cast<Entity*>(static_cast<HandleObject*>(handle.Get()));
    std::vector<PauseProbeComponent*> probes;
    for (int i = 0; i < 2; ++i) {
      auto* probe = static_cast<PauseProbeComponent*>(ObjectFactory::Create<PauseProbeComponent>(0, nullptr));
      EXPECT_TRUE(entity->AddComponent(probe));
      probes.push_back(probe);
    }
    EXPECT_TRUE(world->AddEntityDeferred(handle));
    RunCommands();
    EXPECT_EQ(entity->GetWorld(), world);
    entities.push_back(handle);
    return probes;
  }
  static void ExpectProbes(const std::vector<PauseProbeComponent*>& probes, uint32_t entries, uint32_t paused,
                           uint32_t resumed) {
    for (const PauseProbeComponent* probe : probes) {
      EXPECT_EQ(probe->GetPauseEntries().Count(), entries);
      EXPECT_EQ(probe->paused, paused);
      EXPECT_EQ(probe->resumed, resumed);
    }
  }

  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  EventQueue queue;
  EngineSignals signals;
  PauseManager* manager = nullptr;
  std::unique_ptr<WorldRoot> root;
  std::vector<SharedPtr> worlds;
  std::vector<World*> worldObjects;
  std::vector<SharedPtr> entities;
  uint32_t frame = 10;
};

TEST_F(WorldPauseHooksTest, AnEntityJoiningAPausedWorldComesInPausedAndTheEndReleasesItsWorldClockAndPhysics) {
  World* world = AddWorld();
  MakeTop(world);
  std::vector<PauseProbeComponent*> before = AddEntity(world);
  Platform::PhysicsWorld* physics = world->GetPhysicsWorld();
  ASSERT_NE(physics, nullptr);

  // A world entry (world, clock, timers) and an entry on the active world (its physics).
  Handle onWorld = PauseEntries::RegisterPausable(*manager, world);
  Handle onActive = PauseEntries::PauseActiveWorld(*manager, nullptr, PauseManager::kInfinite);
  ASSERT_TRUE(onWorld.IsSet() && onActive.IsSet());
  manager->Update();
  ExpectProbes(before, 2, 2, 0);
  EXPECT_TRUE(world->IsPaused());
  EXPECT_EQ(world->GetPauseEntries().Count(), 1u) << "only the world entry pauses the world itself";
  EXPECT_TRUE(world->IsClockFrozen());
  EXPECT_EQ(physics->GetPauserCount(), 1u);

  // Joining while both run: both reach it at once, through the entity's add-to-world step.
  std::vector<PauseProbeComponent*> joined = AddEntity(world);
  ExpectProbes(joined, 2, 2, 0);

  // Joining while an entry is still start-pending: the start reaches it, once.
  Handle pending = PauseEntries::RegisterPausable(*manager, world);
  std::vector<PauseProbeComponent*> early = AddEntity(world);
  ExpectProbes(early, 2, 2, 0);
  manager->Update();
  ExpectProbes(early, 3, 3, 0);
  ExpectProbes(joined, 3, 3, 0);

  // A world that is not covered keeps its entities running.
  World* other = AddWorld();
  std::vector<PauseProbeComponent*> elsewhere = AddEntity(other);
  ExpectProbes(elsewhere, 0, 0, 0);
  EXPECT_FALSE(other->IsPaused());

  for (const Handle& entry : {onWorld, onActive, pending}) PauseManager::ReleaseEntry(entry);
  manager->Update();
  for (const auto* probes : {&before, &joined, &early}) ExpectProbes(*probes, 0, 3, 3);
  EXPECT_FALSE(world->IsPaused());
  EXPECT_FALSE(world->IsClockFrozen());
  EXPECT_FALSE(physics->IsPaused());
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 0u);
}

TEST_F(WorldPauseHooksTest, TheWorldClockStandsWhileFrozenAndAGameEntryPausesEveryWorldsEntities) {
  World* a = AddWorld();
  World* b = AddWorld();
  MakeTop(a);
  SharedPtr bHandle;
  bHandle.FromObject(b);
  ASSERT_TRUE(WorldRoot::AddWorld(bHandle));
  WorldRoot::Publish();
  WorldRoot::Update(++frame);
  std::vector<PauseProbeComponent*> inA = AddEntity(a);

  GameClock::SetTicks(5000);
  Handle entry = PauseEntries::RegisterPausable(*manager, a);
  manager->Update();
  const uint64_t frozenAt = a->GetTimer().GetReferenceTick();
  const uint64_t startBefore = a->GetTimer().start;
  GameClock::Advance(3000);
  EXPECT_EQ(a->GetTimer().GetReferenceTick(), frozenAt) << "a frozen clock does not move";
  PauseManager::ReleaseEntry(entry);
  manager->Update();
  EXPECT_FALSE(a->IsClockFrozen());
  EXPECT_EQ(a->GetTimer().start, startBefore + 3000) << "the frozen span is taken out of the clock";
  GameClock::SetTicks(0);

  // A kind-0 entry covers every world: an entity joining either world comes in paused.
  Handle game(manager->CreateGlobalPause(PauseManager::kInfinite).GetRecord());
  ASSERT_TRUE(game.IsSet());
  manager->Update();
  ExpectProbes(inA, 1, 2, 1);
  std::vector<PauseProbeComponent*> inB = AddEntity(b);
  ExpectProbes(inB, 1, 1, 0);
  EXPECT_TRUE(a->IsPaused() && b->IsPaused());
  PauseManager::ReleaseEntry(game);
  manager->Update();
  ExpectProbes(inB, 0, 1, 1);
  EXPECT_FALSE(a->IsPaused() || b->IsPaused());
}

TEST_F(WorldPauseHooksTest, AnEntryResumesThePhysicsWorldItPausedEvenAfterTheTopWorldChanged) {
  World* first = AddWorld();
  World* second = AddWorld();
  MakeTop(first);
  Handle entry = PauseEntries::PauseActiveWorld(*manager, nullptr, PauseManager::kInfinite);
  ASSERT_TRUE(entry.IsSet());
  manager->Update();
  EXPECT_TRUE(first->GetPhysicsWorld()->IsPaused());
  MakeTop(second);
  PauseManager::ReleaseEntry(entry);
  manager->Update();
  EXPECT_FALSE(first->GetPhysicsWorld()->IsPaused()) << "left paused for good otherwise";
  EXPECT_FALSE(second->GetPhysicsWorld()->IsPaused()) << "never paused, so nothing to resume";
}

}  // namespace WorldPauseHooksTestFile
