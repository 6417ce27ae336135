// A world built in code: its component update order, reset passes, life passes, queries and the
// release of everything it owns.
#include "engine/world/World.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/world/WorldServices.h"
#include "engine/world/WorldSlotObject.h"
#include "platform/physics/PhysicsWorld.h"
#include "tests/engine/WorldTestSupport.h"

namespace WorldTestFile {

using namespace WorldTest;

class WorldFixture : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    worldHandle = Make<World>(&world);
    ASSERT_NE(world, nullptr);
  }
  void TearDown() override {
    worldHandle.Reset();
    Fixture::TearDown();
  }
  LoggingComponent* AddLogging(const std::string& name, int32_t priority, bool playback = false) {
    LoggingComponent* component = nullptr;
    SharedPtr handle = MakeShared<LoggingComponent>(&component, name, priority, &log, playback);
    EXPECT_TRUE(world->AddComponent(handle));
    return component;
  }
  World* world = nullptr;
  SharedPtr worldHandle;
  Log log;
};

TEST_F(WorldFixture, ComponentsUpdateByPriorityAndEqualPrioritiesInReverseListOrder) {
  AddLogging("a2", 2);
  AddLogging("b1", 1);
  AddLogging("c2", 2);
  AddLogging("d0", 0);
  AddLogging("e1", 1);
  log.clear();
  world->UpdateComponents(nullptr);
  EXPECT_EQ(log, (Log{"update d0", "update e1", "update b1", "update c2", "update a2"}));

  // Removing keeps the others' order; the removed one is detached while its owner still names the
  // world, then no longer updated.
  log.clear();
  world->RemoveComponentAt(1);
  EXPECT_EQ(log, (Log{"removed (owner set) b1"}));
  log.clear();
  world->UpdateComponents(nullptr);
  EXPECT_EQ(log, (Log{"update d0", "update e1", "update c2", "update a2"}));

  // Pending entries skip the whole update.
  log.clear();
  world->PendingEntries.PushBack(7);
  world->UpdateComponents(nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(WorldFixture, PlaybackWorldUpdatesOnlyComponentsThatAskForIt) {
  AddLogging("map", 2);
  AddLogging("planter", 2, true);
  world->SetPlaybackWorld(true);
  log.clear();
  world->UpdateComponents(nullptr);
  EXPECT_EQ(log, (Log{"update planter"}));
}

TEST_F(WorldFixture, ResetRunsPassesAThenCThenBOverTheWorldsParts) {
  AddLogging("x", 2);
  AddLogging("y", 1);
  Platform::PhysicsWorld* physics = world->GetPhysicsWorld();
  ASSERT_NE(physics, nullptr);
  World::SetEnginePhysicsFlag(true);
  log.clear();
  world->Reset();
  World::SetEnginePhysicsFlag(false);
  EXPECT_EQ(log, (Log{"A x", "A y", "C x", "C y", "B x", "B y"}));
  for (uint32_t pass = 0; pass < 3; ++pass) EXPECT_EQ(world->GetEntityManager()->GetResetCount(pass), 1u) << pass;
  EXPECT_TRUE(physics->GetEngineFlag());
  EXPECT_EQ(physics->GetKitOperationCount(), 1u);
}

TEST_F(WorldFixture, ActivationAddsProxiesAndDivisionEntitiesDeactivationStopsEverything) {
  FakeEntities* fakes = nullptr;
  world->FakeEntitiesRef = Make<FakeEntities>(&fakes);
  SharedPtr proxy = Make<Entity>();
  ASSERT_TRUE(fakes->SetCellEntity(3, 5, proxy));
  WorldDivisionContainer* container = nullptr;
  world->DivisionContainer = Make<WorldDivisionContainer>(&container);
  WorldArea* area = nullptr;
  container->WorldDivisions.PushBack(Make<WorldArea>(&area));
  SharedPtr inDivision = Make<Entity>();
  area->DivisionEntities.PushBack(inDivision);
  area->DivisionEntities.PushBack(SharedPtr());  // an entry without object is skipped
  container->Attach(world);
  LoggingComponent* component = AddLogging("c", 2);

  world->OnAdded();
  EXPECT_TRUE(world->IsActive());
  EXPECT_TRUE(world->IsComponentScheduled(component));
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("add", proxy), Id("add", inDivision)}));
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 2u);
  EXPECT_EQ(static_cast<Entity*>(static_cast<HandleObject*>(proxy.Get()))->GetWorld(), world);

  world->Unload();
  EXPECT_TRUE(world->IsUnloading());
  EXPECT_EQ(world->GetState(), World::State_Unloading);
  EXPECT_FALSE(world->IsComponentScheduled(component));
  EXPECT_FALSE(world->GetFXManager()->IsSubscribed());
  // Detached: deferred adds and removes post nothing; the posted release empties the manager.
  EXPECT_FALSE(world->AddEntityDeferred(Make<Entity>()));
  EXPECT_FALSE(world->RemoveEntityDeferred(proxy));
  executed.clear();
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("release", worldHandle)}));
  EXPECT_EQ(world->GetEntityManager()->GetEntityCount(), 0u);
  EXPECT_EQ(world->GetGraphicScene()->GetClearCount(), 1u);
  EXPECT_EQ(static_cast<Entity*>(static_cast<HandleObject*>(proxy.Get()))->GetWorld(), nullptr);
}

TEST_F(WorldFixture, DeferredMembershipIsPostedOnlyWhileAttached) {
  SharedPtr entity = Make<Entity>();
  const struct {
    uint32_t state;
    bool posted;
  } kCases[] = {{World::State_Created, true}, {World::State_Unloading, false}, {World::State_Released, false}};
  for (const auto& c : kCases) {
    world->SetState(c.state);
    executed.clear();
    EXPECT_EQ(world->AddEntityDeferred(entity), c.posted) << c.state;
    EXPECT_EQ(world->RemoveEntityDeferred(entity), c.posted) << c.state;
    RunCommands();
    EXPECT_EQ(executed.size(), c.posted ? 2u : 0u) << c.state;
  }
}

TEST_F(WorldFixture, WorldTypeComesFromTheMetaDataAndDecidesTheGameplayFlag) {
  EXPECT_EQ(world->GetWorldType(), WorldType::TestWorld);
  EXPECT_TRUE(world->IsGameplayWorld()) << "no meta data: a gameplay test world";
  WorldMetaData* meta = nullptr;
  ASSERT_TRUE(world->AddComponent(Make<WorldMetaData>(&meta)));
  EXPECT_TRUE(world->IsGameplayWorld()) << "meta data without a type attribute";
  WorldTypeMetaAttribute* attribute = nullptr;
  meta->Attributes.PushBack(Make<WorldTypeMetaAttribute>(&attribute));
  const struct {
    WorldType type;
    bool gameplay;
  } kCases[] = {{WorldType::TestWorld, true},
                {WorldType::RetailWorld, true},
                {WorldType::LoadingWorld, false},
                {WorldType::MenuWorld, false},
                {WorldType::DLCWorld, true}};
  for (const auto& c : kCases) {
    attribute->Type = c.type;
    EXPECT_EQ(world->GetWorldType(), c.type);
    EXPECT_EQ(world->IsGameplayWorld(), c.gameplay) << static_cast<int>(c.type);
    SharedPtr fresh = Make<World>();
    auto* other = static_cast<World*>(static_cast<HandleObject*>(fresh.Get()));
    other->Components.PushBack(world->Components[0]);
    other->OnPostLoad(0);
    EXPECT_EQ(other->HasGameplayFlag(), c.gameplay) << static_cast<int>(c.type);
  }
}

TEST_F(WorldFixture, PostLoadOfThePlaybackWorldSetsThePlaybackFlagInstead) {
  SharedPtr loaded;
  auto* other = static_cast<World*>(ObjectFactory::Create<World>(0x5150, nullptr));
  loaded.FromObject(other);
  World::SetPlaybackWorldId(0x5150);
  other->OnPostLoad(0);
  World::SetPlaybackWorldId(0);
  EXPECT_TRUE(other->IsPlaybackWorld());
  EXPECT_FALSE(other->HasGameplayFlag());
}

TEST_F(WorldFixture, CurrentTransitionPortalFallsBackToTheDefault) {
  Entity* linked = nullptr;
  SharedPtr linkedHandle = Make<Entity>(&linked);
  WorldTransitionPortal* fallback = nullptr;
  SharedPtr fallbackHandle = Make<WorldTransitionPortal>(&fallback);
  fallback->LinkedEntity = linkedHandle;

  // Neither a current nor a default portal: nothing changes.
  world->CurrentPortalEntityID = 77;
  world->SetCurrentTransitionPortal(Handle());
  EXPECT_EQ(world->CurrentPortalEntityID, 77u);
  EXPECT_FALSE(world->GetCurrentTransitionPortal().IsSet());

  // The null handle with no current portal selects the default.
  world->DefaultTransitionPortal = fallbackHandle;
  world->SetCurrentTransitionPortal(Handle());
  EXPECT_EQ(world->CurrentPortalEntityID, linkedHandle.GetId());
  EXPECT_EQ(world->GetCurrentTransitionPortal(), Handle(fallbackHandle.GetRecord()));

  // A current portal without a linked entity is not reported: the default is.
  WorldTransitionPortal* bare = nullptr;
  SharedPtr bareHandle = Make<WorldTransitionPortal>(&bare);
  world->SetCurrentTransitionPortal(Handle(bareHandle.GetRecord()));
  EXPECT_EQ(world->GetCurrentTransitionPortal(), Handle(fallbackHandle.GetRecord()));
  bare->LinkedEntity = Make<Entity>();
  EXPECT_EQ(world->GetCurrentTransitionPortal(), Handle(bareHandle.GetRecord()));
}

TEST_F(WorldFixture, FirstPlayerIsTheFirstFilledSlot) {
  EXPECT_EQ(world->GetFirstPlayer(), nullptr);
  EXPECT_EQ(World::GetFirstPlayerOf(nullptr), nullptr);
  Entity* second = nullptr;
  SharedPtr a = Make<Entity>(&second);
  Entity* third = nullptr;
  SharedPtr b = Make<Entity>(&third);
  world->GetAIEngine()->SetPlayer(5, third);
  world->GetAIEngine()->SetPlayer(2, second);
  EXPECT_EQ(world->GetFirstPlayer(), second);
  EXPECT_EQ(World::GetFirstPlayerOf(world), second);
}

TEST(WorldLodScale, FollowsTheFieldOfView) {
  const double kPi = 3.14159265358979323846;
  EXPECT_NEAR(World::ComputeLodScale(static_cast<float>(kPi / 4)), 1.0, 3e-7);
  EXPECT_NEAR(World::ComputeLodScale(static_cast<float>(kPi / 3)), 2.414212942123413 * std::tan(kPi / 6), 1e-6);
}

TEST_F(WorldFixture, MakeCurrentPublishesTheWorldAndItsHeightBound) {
  World::ClearCurrent();
  world->MinimumZ = -123.5f;
  world->MakeCurrent();
  EXPECT_EQ(World::GetCurrent(), world);
  EXPECT_EQ(World::GetLowerHeightBound(), -123.5f);
  World::ClearCurrent();
  EXPECT_EQ(World::GetCurrent(), nullptr);
}

TEST_F(WorldFixture, DebugEntitiesFollowTheVisibilitySwitch) {
  Entity* debug = nullptr;
  SharedPtr a = Make<Entity>(&debug);
  debug->flags |= static_cast<uint64_t>(Entity::EntityDebug1) << Entity::kCategoryShift;
  Entity* plain = nullptr;
  SharedPtr b = Make<Entity>(&plain);
  world->GetEntityManager()->AddEntity(a);
  world->GetEntityManager()->AddEntity(b);
  world->SetDebugEntitiesVisible(false);
  EXPECT_TRUE(debug->GetFlag(6));
  EXPECT_FALSE(plain->GetFlag(6));
  world->SetDebugEntitiesVisible(true);
  EXPECT_FALSE(debug->GetFlag(6));
}

TEST_F(WorldFixture, AnEntityLeavingTheWorldLeavesNoPlayerSlotPointingAtIt) {
  Entity* player = nullptr;
  SharedPtr a = Make<Entity>(&player);
  Entity* other = nullptr;
  SharedPtr b = Make<Entity>(&other);
  world->GetEntityManager()->AddEntity(a);
  world->GetEntityManager()->AddEntity(b);
  WorldSlotObject* slots = world->GetSlotObject();
  ASSERT_NE(slots, nullptr);
  slots->SetSlot(0, player);
  slots->SetSlot(3, player);
  slots->SetSlot(5, other);
  world->GetEntityManager()->RemoveEntity(a);
  EXPECT_EQ(slots->GetSlot(0), nullptr);
  EXPECT_EQ(slots->GetSlot(3), nullptr);
  EXPECT_EQ(slots->GetPrimaryEntry(), other);
  world->GetEntityManager()->RemoveEntity(b);
  EXPECT_EQ(slots->GetPrimaryEntry(), nullptr);
}

TEST_F(WorldFixture, FindsComponentsByClassAndTheActivationListenerOnce) {
  AddLogging("a", 2);
  WorldMetaData* meta = nullptr;
  world->AddComponent(Make<WorldMetaData>(&meta));
  EXPECT_EQ(world->FindObjectByClassID(WorldMetaData::kClassId), meta);
  EXPECT_EQ(world->FindObjectByClassID(WorldFilterComponent::kClassId), nullptr);
  EngineArray<WorldComponent*> found;
  world->FindComponentsByClassID(found, WorldMetaData::kClassId);
  ASSERT_EQ(found.Count(), 1u);
  ActivationEventListener* listener = world->GetActivationEventListener();
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(world->GetActivationEventListener(), listener);
  EXPECT_EQ(listener->GetChannel().GetSubscriberCount(), 1u);
}

// Everything a world owns goes with it; the components hear of it first.
class WorldLifeTest : public Fixture {};

TEST_F(WorldLifeTest, DestructionReleasesEverythingTheWorldOwns) {
  Log log;
  World* world = nullptr;
  SharedPtr handle = Make<World>(&world);
  LoggingComponent* component = nullptr;
  SharedPtr componentHandle = MakeShared<LoggingComponent>(&component, "c", 2, &log);
  world->AddComponent(componentHandle);
  WorldDivisionContainer* container = nullptr;
  world->DivisionContainer = Make<WorldDivisionContainer>(&container);
  container->Attach(world);
  ASSERT_NE(container->GetDefaultDivision(), nullptr);
  world->FakeEntitiesRef = Make<FakeEntities>();
  world->GetActivationEventListener();
  world->GetGraphicData()->InsertParticleSystem(static_cast<WorldParticleSystem*>(ObjectFactory::Create<WorldParticleSystem>(0, nullptr)));
  world->SetDynamicLoader(static_cast<IDynamicLoader*>(ObjectFactory::Create<IDynamicLoader>(0, nullptr)));
  world->RegisterWithPauseManager();
  world->MakeCurrent();
  log.clear();
  handle.Reset();
  HandleManager::Instance().Flush();
  EXPECT_EQ(World::GetCurrent(), nullptr);
  EXPECT_EQ(log, (Log{"destroyed c"}));
  // The component outlives the world only through its own reference; it no longer names a world.
  EXPECT_EQ(component->GetOwnerWorld(), nullptr);
}

}  // namespace WorldTestFile
