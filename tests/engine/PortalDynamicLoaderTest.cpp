// The portal loader: a scripted crossing through its states with the unit loads, world adds and
// removes and releases it causes; cancel, revert and resets; refused and failed loads; the
// completion from another thread; damaged stored forms.
#include "engine/world/streaming/PortalDynamicLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/loading/LoadingThread.h"
#include "engine/logic/EventQueue.h"
#include "engine/streams/DataSource.h"
#include "engine/world/streaming/PortalComponent.h"
#include "engine/world/streaming/PortalEvents.h"
#include "engine/world/streaming/PortalLoadUnit.h"
#include "engine/logic/events/EntityEvent.h"
#include "engine/world/bodies/ZoneComponent.h"
#include "tests/engine/RecordStreamSupport.h"
#include "tests/engine/WorldTestSupport.h"

namespace PortalDynamicLoaderTestFile {

using namespace WorldTest;

// Records what the loader asks for; delivers on demand (or at once) with the test's units.
class FakeUnitSource final : public PortalUnitSource {
 public:
  bool Request(World*, uint32_t unitId, uint32_t ticket) override {
    if (refusals > 0) {
      --refusals;
      ++refused;
      return false;
    }
    requested.push_back(unitId);
    pending.push_back({unitId, ticket});
    return true;
  }
  void Release(SharedPtr& unit) override {
    auto* u = dynamic_cast<PortalLoadUnit*>(unit.Get());
    released.push_back(u ? idOf[u] : 0);
    unit.Reset();
  }
  // Delivers every pending load; missing units arrive as nothing (a failed read).
  void DeliverAll() {
    for (auto [unitId, ticket] : std::exchange(pending, {})) {
      auto it = units.find(unitId);
      PortalDynamicLoader::CompleteLoad(ticket, it == units.end() ? SharedPtr() : it->second);
    }
  }
  std::map<uint32_t, SharedPtr> units;
  std::map<PortalLoadUnit*, uint32_t> idOf;
  std::vector<std::pair<uint32_t, uint32_t>> pending;
  std::vector<uint32_t> requested, released;
  int refusals = 0;
  int refused = 0;
};

const char* StateName(int32_t state) {
  static const char* names[] = {"Idle", "Preparing", "Ready", "Switched", "Resetting"};
  return state >= 0 && state < 5 ? names[state] : "?";
}

class PortalDynamicLoaderTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (ClassDescriptor* d : {PortalLoadUnit::GetStaticDescriptor(), FakeObjectPortalLoadUnit::GetStaticDescriptor(),
                               PortalDynamicLoader::GetStaticDescriptor(), ZoneComponent::GetStaticDescriptor(),
                               PortalComponent::GetStaticDescriptor()})
      classes.RegisterClass(d);
    classes.Validate();
    previous = PortalDynamicLoader::SetUnitSource(&source);
    worldHandle = Make<World>(&world);
    loaderHandle = Make<PortalDynamicLoader>(&loader);
    // Division 1 needs units 10 and 11, division 2 needs 11 and 12, division 3 needs 13.
    AddLink(1, {10, 11});
    AddLink(2, {11, 12});
    AddLink(3, {13});
    loader->Layout.Transitions.PushBack(PortalTransition{1, 2});
    loader->Layout.Transitions.PushBack(PortalTransition{2, 1});
    loader->StartupDivisionID = 1;
    for (uint32_t id : {10u, 11u, 12u, 13u}) AddUnit(id);
    loader->Initialize(world);
    // The portal: left plane (division 1) at y = -5, right plane (division 2) at y = +5, both
    // facing +Y; the player walks along +Y.
    portalEntityHandle = Make<Entity>(&portalEntity);
    portalHandle = Make<PortalComponent>(&portal);
    portal->SetOwner(portalEntity);
    portal->LeftPlane.DivisionID = 1;
    portal->LeftPlane.PlaneShape.LocalMatrix.SetTranslation(zovVector4{0.0f, -5.0f, 0.0f, 0.0f});
    portal->RightPlane.DivisionID = 2;
    portal->RightPlane.PlaneShape.LocalMatrix.SetTranslation(zovVector4{0.0f, 5.0f, 0.0f, 0.0f});
    playerHandle = Make<Entity>(&player);
    MovePlayer(-10.0f);
  }
  void TearDown() override {
    portalHandle.Reset();
    loaderHandle.Reset();
    source.units.clear();
    PortalDynamicLoader::SetUnitSource(previous);
    RunCommands();
    playerHandle.Reset();
    portalEntityHandle.Reset();
    worldHandle.Reset();
    Fixture::TearDown();
  }
  void AddLink(uint32_t division, std::vector<uint32_t> ids) {
    PortalLink* link = loader->Layout.PortalLinks.PushBack(PortalLink());
    link->DivisionID = division;
    for (uint32_t id : ids) link->LoadUnitIds.PushBack(id);
  }
  void AddUnit(uint32_t id) {
    PortalLoadUnit* unit = nullptr;
    source.units[id] = Make<PortalLoadUnit>(&unit);
    source.idOf[unit] = id;
    Entity* entity = nullptr;
    unit->Objects.PushBack(Make<Entity>(&entity));
    entityOf[id] = unit->Objects[0].GetId();
  }
  void MovePlayer(float y) {
    zovMatrix44 m = zovMatrix44::Identity();
    m.SetTranslation(zovVector4{0.0f, y, 0.0f, 0.0f});
    player->SetGlobalMatrix(m, false);
  }
  // One frame: the loader steps, loads arrive (unless held back), the command step runs.
  void Frame() {
    loader->Update();
    if (autoDeliver) source.DeliverAll();
    RunCommands();
    const char* name = StateName(loader->GetState());
    if (states.empty() || states.back() != name) states.push_back(name);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void Broadcast(Event& event, Channel* channel) { EventSystem::BroadcastNow(&event, channel); }
  void EnterPortal(bool entering) {
    PortalEvent event;
    event.Portal = portal;
    event.Collider.FromObject(player);
    event.IsEntering = entering;
    Broadcast(event, PortalChannels::GetPortalChannel());
  }
  void CrossPlane(PortalSwitchingPlane& plane) {
    PortalSwitchPlaneEvent event;
    event.Plane = &plane;
    Broadcast(event, PortalChannels::GetPortalChannel());
  }
  // Starts in division 1 with its units in the world; clears the logs.
  void Start() {
    loader->RequestRoots();
    Frames(10);
    ASSERT_EQ(loader->GetState(), PortalDynamicLoader::StateIdle);
    ASSERT_EQ(loader->GetCurrentDivision(), 1u);
    ClearLogs();
  }
  void ClearLogs() {
    executed.clear();
    source.requested.clear();
    source.released.clear();
    states = {StateName(loader->GetState())};
  }
  std::string Add(uint32_t unit) { return "add " + std::to_string(entityOf[unit]); }
  std::string Remove(uint32_t unit) { return "remove " + std::to_string(entityOf[unit]); }

  FakeUnitSource source;
  PortalUnitSource* previous = nullptr;
  World* world = nullptr;
  SharedPtr worldHandle;
  PortalDynamicLoader* loader = nullptr;
  SharedPtr loaderHandle;
  Entity* portalEntity = nullptr;
  SharedPtr portalEntityHandle;
  PortalComponent* portal = nullptr;
  SharedPtr portalHandle;
  Entity* player = nullptr;
  SharedPtr playerHandle;
  std::map<uint32_t, uint32_t> entityOf;
  std::vector<std::string> states;
  bool autoDeliver = true;
};

TEST_F(PortalDynamicLoaderTest, StartLoadsTheStartupDivisionIntoTheWorld) {
  loader->RequestRoots();
  Frames(10);
  EXPECT_EQ(states, (std::vector<std::string>{"Idle", "Resetting", "Idle"}));
  EXPECT_EQ(loader->GetCurrentDivision(), 1u);
  EXPECT_EQ(source.requested, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(executed, (Log{Add(10), Add(11)}));
  EXPECT_TRUE(source.released.empty());
}

// Owned by its world: the world starts it and the frame's loader step updates it.
TEST_F(PortalDynamicLoaderTest, TheWorldStartsAndStepsItsLoader) {
  auto* owned = static_cast<PortalDynamicLoader*>(ObjectFactory::Create<PortalDynamicLoader>(0, nullptr));
  owned->Layout.PortalLinks = loader->Layout.PortalLinks;
  owned->StartupDivisionID = 2;
  world->SetDynamicLoader(owned);
  owned->Initialize(world);
  world->StartDynamicLoader();
  ASSERT_TRUE(world->HasDeferredWork());
  for (int i = 0; i < 10; ++i) {
    world->RunDeferredWork();
    source.DeliverAll();
    RunCommands();
  }
  EXPECT_EQ(owned->GetState(), PortalDynamicLoader::StateIdle);
  EXPECT_EQ(owned->GetCurrentDivision(), 2u);
  EXPECT_EQ(source.requested, (std::vector<uint32_t>{11, 12}));
  world->SetDynamicLoader(nullptr);
}

TEST_F(PortalDynamicLoaderTest, CrossingLoadsSwitchesAndUnloadsOnlyWhatDiffers) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EnterPortal(true);
  EXPECT_EQ(loader->GetTargetDivision(), 2u);
  EXPECT_EQ(loader->GetSwitchPlane(), &portal->LeftPlane) << "the left plane lies ahead along its normal";
  Frames(8);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateReady);
  EXPECT_EQ(source.requested, (std::vector<uint32_t>{12})) << "unit 11 is shared and stays";
  EXPECT_TRUE(executed.empty()) << "nothing enters the world before the switch plane";

  CrossPlane(portal->LeftPlane);
  Frames(3);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateSwitched);
  EXPECT_EQ(executed, (Log{Remove(10), Add(12)}));
  EXPECT_TRUE(source.released.empty()) << "the old unit stays loaded until the player leaves";

  EnterPortal(false);
  Frames(4);
  EXPECT_EQ(states, (std::vector<std::string>{"Idle", "Preparing", "Ready", "Switched", "Idle"}));
  EXPECT_EQ(loader->GetCurrentDivision(), 2u);
  EXPECT_EQ(source.released, (std::vector<uint32_t>{10}));
  EXPECT_EQ(executed, (Log{Remove(10), Add(12)}));
  EXPECT_EQ(loader->GetRequests().Count(), 2u) << "the released request is freed";
}

// A portal turned half a turn about Z mirrors the scene: the player coming from +Y meets the left
// plane first, and its normal, carried once through the portal's rotation, points back at him.
TEST_F(PortalDynamicLoaderTest, ARotatedPortalChoosesItsSwitchPlaneInWorldSpace) {
  ASSERT_NO_FATAL_FAILURE(Start());
  portalEntity->SetGlobalMatrix(zovMatrix44::FromAxisAngle(zovVector4{0.0f, 0.0f, 1.0f, 0.0f}, 3.14159265f), false);
  portal->AddToPhysicsWorld(world);  // the planes' shapes take their owning entity
  MovePlayer(10.0f);
  EnterPortal(true);
  EXPECT_EQ(loader->GetSwitchPlane(), &portal->LeftPlane);
  EXPECT_NEAR(portal->LeftPlane.GetWorldNormal().y, -1.0f, 1e-5f);
  EXPECT_NEAR(portal->LeftPlane.GetWorldPosition().y, 5.0f, 1e-4f);
  portal->RemoveFromPhysicsWorld(world);
}

TEST_F(PortalDynamicLoaderTest, InitializePostsLoaderEntitiesAndRegistersNavigationMeshesOnce) {
  Entity* resident = nullptr;
  loader->LoaderEntities.PushBack(Make<Entity>(&resident));
  loader->LoaderEntities.PushBack(SharedPtr());
  NavMeshManager* existing = nullptr;
  world->NavMeshManagers.PushBack(Make<NavMeshManager>(&existing));
  existing->Priority = 5;
  NavMeshManager* low = nullptr;
  NavMeshManager* same = nullptr;
  NavMeshManager* high = nullptr;
  loader->NavMeshes.PushBack(Make<NavMeshManager>(&high));
  loader->NavMeshes.PushBack(Make<NavMeshManager>(&low));
  loader->NavMeshes.PushBack(Make<NavMeshManager>(&same));
  high->Priority = 9;
  low->Priority = 2;
  same->Priority = 5;
  loader->Initialize(world);
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("add", loader->LoaderEntities[0])}));
  ASSERT_EQ(world->NavMeshManagers.Count(), 3u) << "the manager with an id already listed stays out";
  EXPECT_EQ(world->NavMeshManagers[0].Get(), low);
  EXPECT_EQ(world->NavMeshManagers[1].Get(), existing);
  EXPECT_EQ(world->NavMeshManagers[2].Get(), high);
  EXPECT_TRUE(loader->IsEnabled());
  EXPECT_TRUE(loader->IsIdle());
  EXPECT_FLOAT_EQ(loader->GetProgress(), 1.0f);
  loader->Shutdown(world);
  RunCommands();
  EXPECT_EQ(executed, (Log{Id("add", loader->LoaderEntities[0]), Id("remove", loader->LoaderEntities[0])}));
  world->NavMeshManagers.Reset();
}

TEST_F(PortalDynamicLoaderTest, CancelAndRevertUnloadNothingExtra) {
  struct Case {
    const char* name;
    bool crossAndBack;
  };
  for (const Case& c : {Case{"leave on the near side", false}, Case{"cross the switch plane and back", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start());
    EnterPortal(true);
    Frames(8);
    if (c.crossAndBack) {
      CrossPlane(portal->LeftPlane);
      Frames(3);
      ASSERT_EQ(loader->GetState(), PortalDynamicLoader::StateSwitched);
      CrossPlane(portal->RightPlane);
      Frames(3);
      EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateReady) << "a revert goes back to Ready";
      EXPECT_EQ(executed, (Log{Remove(10), Add(12), Add(10), Remove(12)})) << "requests in list order";
      EXPECT_TRUE(source.released.empty()) << "a revert unloads nothing";
    }
    EnterPortal(false);
    Frames(4);
    EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateIdle);
    EXPECT_EQ(loader->GetCurrentDivision(), 1u);
    EXPECT_EQ(source.released, (std::vector<uint32_t>{12})) << "only the unit the change loaded";
    ASSERT_NE(loader->FindRequest(10), nullptr);
    EXPECT_EQ(loader->FindRequest(10)->GetState(), PortalLoadRequest::StateInWorld);
    EXPECT_EQ(loader->FindRequest(12), nullptr);
  }
}

TEST_F(PortalDynamicLoaderTest, AResetReusesTheRequestsOfUnitsItStillNeeds) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EnterPortal(true);
  Frames(8);
  ASSERT_EQ(loader->GetState(), PortalDynamicLoader::StateReady);
  PortalLoadRequest* kept = loader->FindRequest(10);
  ClearLogs();
  loader->RequestReset(1);
  Frames(8);
  EXPECT_EQ(states, (std::vector<std::string>{"Ready", "Resetting", "Idle"}));
  EXPECT_EQ(loader->FindRequest(10), kept) << "one request per unit, taken back from its unload";
  EXPECT_TRUE(source.requested.empty()) << "nothing loads twice";
  EXPECT_EQ(source.released, (std::vector<uint32_t>{12}));
  EXPECT_TRUE(executed.empty()) << "units 10 and 11 stay in the world";
}

TEST_F(PortalDynamicLoaderTest, PortalsAndTransitionsTheLayoutDoesNotAllow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Both divisions 0: ignored.
  portal->LeftPlane.DivisionID = 0;
  portal->RightPlane.DivisionID = 0;
  EnterPortal(true);
  EXPECT_EQ(loader->GetFlags(), 0u);
  // No transition 1 -> 3: a reset towards the unchanged target, which loads and unloads nothing.
  portal->LeftPlane.DivisionID = 1;
  portal->RightPlane.DivisionID = 3;
  EnterPortal(true);
  EXPECT_EQ(loader->GetFlags(), PortalDynamicLoader::ResetRequested);
  EXPECT_EQ(loader->GetTargetDivision(), 1u);
  Frames(10);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateIdle);
  EXPECT_TRUE(source.requested.empty());
  EXPECT_TRUE(source.released.empty());
}

TEST_F(PortalDynamicLoaderTest, TeleportOfTheReferenceResetsToTheNearestFacingPlane) {
  ASSERT_NO_FATAL_FAILURE(Start());
  portal->AddToPhysicsWorld(world);
  Entity* other = nullptr;
  SharedPtr otherHandle = Make<Entity>(&other);
  Handle reference;
  reference.FromObject(player);
  loader->LoadingReferences.PushBack(reference);
  MovePlayer(10.0f);  // beyond the right plane: both planes face away, the right one is nearer

  TeleportEntityEvent teleport;
  teleport.EntityHandle.FromObject(other);
  Broadcast(teleport, PortalChannels::GetTeleportChannel());
  EXPECT_EQ(loader->GetFlags(), 0u) << "another entity's teleport changes nothing";

  teleport.EntityHandle.FromObject(player);
  Broadcast(teleport, PortalChannels::GetTeleportChannel());
  EXPECT_EQ(loader->GetTargetDivision(), 2u);
  Frames(10);
  EXPECT_EQ(loader->GetCurrentDivision(), 2u);
  EXPECT_EQ(source.requested, (std::vector<uint32_t>{12}));
  EXPECT_EQ(source.released, (std::vector<uint32_t>{10}));

  // A detached portal's planes stay registered but are skipped.
  portal->RemoveFromPhysicsWorld(world);
  MovePlayer(-10.0f);
  Broadcast(teleport, PortalChannels::GetTeleportChannel());
  EXPECT_EQ(loader->GetFlags(), 0u);
  loader->LoadingReferences.Reset();
}

TEST_F(PortalDynamicLoaderTest, DebugModeSnapsEveryFrameTheDivisionDiffers) {
  ASSERT_NO_FATAL_FAILURE(Start());
  portal->AddToPhysicsWorld(world);
  Handle reference;
  reference.FromObject(player);
  loader->LoadingReferences.PushBack(reference);
  DynamicLoadingDebugModeEvent debug;
  debug.DebugMode = true;
  Broadcast(debug, PortalChannels::GetDynamicLoadingDebugChannel());
  ASSERT_TRUE(loader->IsDebugMode());
  MovePlayer(10.0f);
  Frames(10);
  EXPECT_EQ(loader->GetCurrentDivision(), 2u);
  MovePlayer(0.0f);  // between the planes: only the left one faces the player
  Frames(10);
  EXPECT_EQ(loader->GetCurrentDivision(), 1u);
  debug.DebugMode = false;
  Broadcast(debug, PortalChannels::GetDynamicLoadingDebugChannel());
  portal->RemoveFromPhysicsWorld(world);
  loader->LoadingReferences.Reset();
}

TEST_F(PortalDynamicLoaderTest, RefusedLoadsAreAskedAgainAndFailedOnesDoNotStall) {
  source.refusals = 5;
  loader->RequestRoots();
  Frames(20);
  EXPECT_EQ(source.refused, 5);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateIdle) << "not stuck in Resetting";
  std::sort(executed.begin(), executed.end());
  Log expected{Add(10), Add(11)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(executed, expected) << "the refused unit is asked again later, so the order may change";

  // Unit 12 never arrives as an object: the change goes through without it.
  ClearLogs();
  source.units.erase(12);
  EnterPortal(true);
  Frames(8);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateReady);
  ASSERT_NE(loader->FindRequest(12), nullptr);
  EXPECT_TRUE(loader->FindRequest(12)->HasFailed());
}

TEST_F(PortalDynamicLoaderTest, ADetachedWorldGetsNoEntities) {
  world->SetState(World::State_Unloading);
  loader->RequestRoots();
  Frames(10);
  EXPECT_EQ(loader->GetState(), PortalDynamicLoader::StateIdle);
  EXPECT_TRUE(executed.empty());
  world->SetState(World::State_Created);
}

using ThreadedPortalDynamicLoaderTest = PortalDynamicLoaderTest;

// The completion arrives on another thread while the world's thread steps the loader.
TEST_F(ThreadedPortalDynamicLoaderTest, CompletionCrossesToTheWorldThread) {
  autoDeliver = false;
  loader->RequestRoots();
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::thread deliverer([&] {
    while (!stop.load()) {
      std::lock_guard<std::mutex> guard(lock);
      source.DeliverAll();
    }
  });
  for (int i = 0; i < 100000 && states.size() < 3; ++i) {
    std::lock_guard<std::mutex> guard(lock);  // the fake's own lists, not the loader
    Frame();
  }
  stop = true;
  deliverer.join();
  EXPECT_EQ(states, (std::vector<std::string>{"Idle", "Resetting", "Idle"}));
  EXPECT_EQ(loader->GetCurrentDivision(), 1u);
  EXPECT_EQ(executed, (Log{Add(10), Add(11)}));
}

// Planes are made and destroyed on a loading thread while the world's thread walks the registry
// for the nearest plane.
TEST_F(ThreadedPortalDynamicLoaderTest, PlaneRegistryIsWalkedWhilePlanesComeAndGo) {
  portal->AddToPhysicsWorld(world);
  Handle reference;
  reference.FromObject(player);
  loader->LoadingReferences.PushBack(reference);
  MovePlayer(10.0f);
  const uint32_t before = PortalPlaneRegistry::GetCount();
  std::atomic<bool> stop{false};
  std::thread loading([&] {
    while (!stop.load()) {
      PortalSwitchingPlane planes[4];
      planes[0].DivisionID = 9;
    }
  });
  uint32_t seen = 0;
  for (int i = 0; i < 2000; ++i) {
    loader->SnapToNearestPlane();
    PortalPlaneRegistry::ForEach([&](const PortalSwitchingPlane&) { ++seen; });
  }
  stop = true;
  loading.join();
  EXPECT_GE(seen, 2000u * before);
  EXPECT_EQ(PortalPlaneRegistry::GetCount(), before);
  EXPECT_EQ(loader->GetTargetDivision(), 2u) << "planes without an owning entity are skipped";
  portal->RemoveFromPhysicsWorld(world);
  loader->LoadingReferences.Reset();
}

// Makes each asked-for unit with one entity, on the loading thread, as a read would.
class UnitReader final : public Loading::ObjectReader {
 public:
  bool Read(const Loading::ReadArguments& arguments, bool*) override {
    auto* unit = Tolm::New<PortalLoadUnit>(nullptr);
    HandleRecord* record = HandleManager::Instance().GetOrCreateRecord(arguments.objectId, unit);
    if (!record || record->object.load() != unit) return false;
    auto* entity = Tolm::New<Entity>(nullptr);
    SharedPtr entityHandle;
    entityHandle.FromObject(entity);
    unit->Objects.PushBack(entityHandle);
    reads.fetch_add(1);
    return true;
  }
  std::atomic<int> reads{0};
};

// Accepts every read-ahead (the reader above reads nothing from it).
class AcceptingSource final : public DataSource {
 public:
  AcceptingSource() { m_previous = DataAccess::Detail::ExchangeDataSource(this); }
  ~AcceptingSource() override { DataAccess::Detail::ExchangeDataSource(m_previous); }
  bool PrefetchObject(uint32_t, uint32_t, uint32_t) override { return true; }
  void EndPrefetch(uint32_t, uint32_t, uint32_t) override {}

 private:
  DataSource* m_previous;
};

// The loader's own source: the loading thread in synchronous mode delivers each unit before the
// request returns, and a released unit is held for three frames.
TEST_F(ThreadedPortalDynamicLoaderTest, TheLoadingThreadDeliversAndHoldsUnits) {
  if (Loading::IsRunning()) GTEST_SKIP() << "a loading thread of another test runs";
  PortalDynamicLoader::SetUnitSource(nullptr);
  AcceptingSource data;
  UnitReader reader;
  Loading::SetObjectReader(&reader);
  ASSERT_TRUE(Loading::Start());
  Loading::SetSynchronous(true);
  loader->Layout.Clear();
  AddLink(1, {0x5010, 0x5011});
  AddLink(2, {0x5011, 0x5012});
  loader->Layout.Transitions.PushBack(PortalTransition{1, 2});
  loader->RequestRoots();
  Frames(10);
  EXPECT_EQ(loader->GetCurrentDivision(), 1u);
  EXPECT_EQ(reader.reads.load(), 2);
  EXPECT_EQ(executed.size(), 2u) << "one entity of each unit added";
  for (uint32_t id : {0x5010u, 0x5011u}) {
    ASSERT_NE(loader->FindRequest(id), nullptr);
    EXPECT_FALSE(loader->FindRequest(id)->HasFailed());
  }
  const uint32_t holds = Loading::GetHoldCount();
  loader->RequestReset(2);
  Frames(10);
  EXPECT_EQ(loader->GetCurrentDivision(), 2u);
  EXPECT_EQ(reader.reads.load(), 3);
  EXPECT_EQ(Loading::GetHoldCount(), holds + 1) << "the released unit is held, not dropped";

  loaderHandle.Reset();
  RunCommands();
  Loading::ProcessHeldHandles(0xFFFFFFF0u);
  Loading::SetSynchronous(false);
  Loading::WaitIdleAndCollect();
  Loading::Shutdown();
  Loading::SetObjectReader(nullptr);
  PortalDynamicLoader::SetUnitSource(&source);
}

TEST_F(PortalDynamicLoaderTest, DestroyingTheLoaderWithALoadInFlightDropsTheLateDelivery) {
  autoDeliver = false;
  loader->RequestRoots();
  Frames(4);
  ASSERT_EQ(source.pending.size(), 2u);
  loaderHandle.Reset();
  HandleManager::Instance().Flush();
  for (auto [unit, ticket] : source.pending) EXPECT_FALSE(PortalDynamicLoader::CompleteLoad(ticket, source.units[unit]));
  source.pending.clear();
}

// ---- Stored forms ----

using RecordStream::Bytes;

Bytes StoredLoader() {
  Bytes b;
  RecordStream::U32(b, 0);  // loading references
  RecordStream::U32(b, 2);  // links
  RecordStream::U32(b, 1);
  RecordStream::U32(b, 2);
  RecordStream::U32(b, 10);
  RecordStream::U32(b, 11);
  RecordStream::U32(b, 2);
  RecordStream::U32(b, 1);
  RecordStream::U32(b, 12);
  RecordStream::U32(b, 1);  // transitions
  RecordStream::U32(b, 1);
  RecordStream::U32(b, 2);
  RecordStream::U32(b, 1);  // teleport positions
  for (float f : {1.0f, 2.0f, 3.0f, 0.0f}) RecordStream::F32(b, f);
  RecordStream::U32(b, 2);
  RecordStream::Text(b, "summit");
  RecordStream::U32(b, 1);  // startup division
  RecordStream::U32(b, 0);  // loader entities
  RecordStream::U32(b, 0);  // navigation meshes
  return b;
}

TEST_F(PortalDynamicLoaderTest, StoredFormReadsAndCopies) {
  StreamTest::ItemSource items;
  PortalDynamicLoader* read = nullptr;
  SharedPtr readHandle = Make<PortalDynamicLoader>(&read);
  ASSERT_TRUE(RecordStream::ReadWith(items, StoredLoader(), [&](BufferedReader& r) { return read->SerializeProperties(r); }));
  EXPECT_EQ(read->StartupDivisionID, 1u);
  EngineArray<uint32_t> units;
  read->Layout.GetLinkedUnits(1, units);
  EXPECT_EQ(std::vector<uint32_t>(units.begin(), units.end()), (std::vector<uint32_t>{10, 11}));
  read->Layout.GetLinkedUnits(7, units);
  EXPECT_TRUE(units.IsEmpty());
  EXPECT_TRUE(read->Layout.HasTransition(1, 2));
  EXPECT_FALSE(read->Layout.HasTransition(2, 1));
  ASSERT_EQ(read->Layout.TeleportPositions.Count(), 1u);
  EXPECT_STREQ(read->Layout.TeleportPositions[0].GetDescription(), "summit");

  auto* copy = dynamic_cast<PortalDynamicLoader*>(read->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  SharedPtr copyHandle;
  copyHandle.FromObject(copy);
  read->Layout.TeleportPositions[0].SetDescription("base");
  EXPECT_STREQ(copy->Layout.TeleportPositions[0].GetDescription(), "summit") << "the copy owns its text";
  read->Layout.PortalLinks[0].LoadUnitIds[0] = 99;
  copy->Layout.GetLinkedUnits(1, units);
  EXPECT_EQ(units[0], 10u) << "the copy's links own their id arrays";
  EXPECT_TRUE(copy->Layout.HasTransition(1, 2));
}

// Damaged stored forms of the loader, a load unit and a portal: never a crash, and a refused read
// leaves the object as it was.
TEST_F(PortalDynamicLoaderTest, DamagedStoredFormsAreRefusedWhole) {
  StreamTest::ItemSource items;
  Bytes unitBytes;
  RecordStream::U32(unitBytes, 3);
  RecordStream::U32(unitBytes, 2);
  RecordStream::U32(unitBytes, 0);
  RecordStream::U32(unitBytes, 0);
  Bytes portalBytes;
  for (int plane = 0; plane < 2; ++plane) {
    for (float f : {-2.0f, 0.0f, -2.0f, 0.0f, 2.0f, 0.0f, 2.0f, 0.0f}) RecordStream::F32(portalBytes, f);
    RecordStream::U32(portalBytes, plane + 1);
  }
  const Bytes originals[] = {StoredLoader(), unitBytes, portalBytes};
  std::mt19937 random(165);
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t kind = i % 3;
    Bytes bytes = originals[kind];
    for (uint32_t e = 1 + random() % 3; e > 0; --e) {
      switch (random() % 3) {
        case 0: bytes[random() % bytes.size()] = static_cast<uint8_t>(random()); break;
        case 1: bytes.resize(random() % bytes.size()); break;
        default: bytes[random() % bytes.size()] ^= 0x80; break;
      }
      if (bytes.empty()) bytes.push_back(0);
    }
    if (kind == 0) {
      PortalDynamicLoader* object = nullptr;
      SharedPtr h = Make<PortalDynamicLoader>(&object);
      object->StartupDivisionID = 77;
      if (!RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return object->SerializeProperties(r); })) {
        EXPECT_EQ(object->StartupDivisionID, 77u);
        EXPECT_TRUE(object->Layout.PortalLinks.IsEmpty());
      }
      object->RequestRoots();
      object->Update();
    } else if (kind == 1) {
      PortalLoadUnit* object = nullptr;
      SharedPtr h = Make<PortalLoadUnit>(&object);
      object->DivisionID = 77;
      if (!RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return object->SerializeProperties(r); })) {
        EXPECT_EQ(object->DivisionID, 77u);
        EXPECT_TRUE(object->Objects.IsEmpty());
      }
    } else {
      PortalComponent* object = nullptr;
      SharedPtr h = Make<PortalComponent>(&object);
      object->RightPlane.DivisionID = 77;
      if (!RecordStream::ReadWith(items, bytes, [&](BufferedReader& r) { return object->SerializeProperties(r); })) {
        EXPECT_EQ(object->RightPlane.DivisionID, 77u);
      }
    }
  }
}

}  // namespace PortalDynamicLoaderTestFile
