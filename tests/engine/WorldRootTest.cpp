#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/engine/WorldSnapshot.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/startup/StartupLoading.h"
#include "engine/data/loading/LoadingThread.h"
#include "engine/logic/events/EngineEvents.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/PauseEntries.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/flow/EngineModeHolder.h"
#include "engine/world/World.h"
#include "engine/world/WorldRoot.h"
#include "runtime/tolm/memory/Memory.h"

namespace WorldRootTestFile {

std::vector<std::string> g_log;
void Log(std::string text) { g_log.push_back(std::move(text)); }

// Records every call the world root and the engine reset make, with the processing world seen.
class TestWorld : public World {
 public:
  explicit TestWorld(std::string name, std::atomic<int>* alive = nullptr) : m_name(std::move(name)), m_alive(alive) {
    if (m_alive) ++*m_alive;
  }
  ~TestWorld() override {
    if (m_alive) --*m_alive;
  }
  void OnAdded() override { Log("added " + m_name); }
  void Unload() override {
    World::Unload();
    Log("unload " + m_name);
  }
  void ResetPassA() override {
    World::ResetPassA();
    Log("pass A " + m_name + Processing());
  }
  void ResetPassC() override {
    World::ResetPassC();
    Log("pass C " + m_name + Processing());
  }
  void ResetPassB() override {
    World::ResetPassB();
    Log("pass B " + m_name + Processing());
  }
  void OnLoadFailed() override { Log("load failed " + m_name); }
  void OnLoaded(uint32_t dataSourceId, uint32_t tag) override {
    World::OnLoaded(dataSourceId, tag);
    Log("loaded " + m_name);
  }
  void StartDynamicLoader() override { Log("loader " + m_name); }
  const std::string& Name() const { return m_name; }

 private:
  std::string Processing() const { return WorldRoot::GetProcessingWorld() == this ? " (processing)" : ""; }
  std::string m_name;
  std::atomic<int>* m_alive;
};

std::string NameOf(HandleObject* object) {
  auto* world = dynamic_cast<TestWorld*>(static_cast<ManagedObject*>(object));
  return world ? world->Name() : "none";
}

// The root's broadcasts as "type world".
class ContextRecorder : public EventListener {
 public:
  ContextRecorder() {
    m_functor.Bind(this, &ContextRecorder::On);
    AddHandler(&m_functor);
  }
  ~ContextRecorder() override { RemoveHandler(&m_functor); }
  std::vector<std::string> events;

 private:
  void On(Event* event) {
    auto* e = static_cast<EngineContextEvent*>(event);
    static const char* const kNames[] = {"AddWorld", "RemoveWorld", "SetGameWorld", "ChangeWorld", "LoadWorld"};
    events.push_back(std::string(e->Type < 5 ? kNames[e->Type] : "?") + " " + NameOf(e->GetWorld()));
  }
  BoundEventFunctor<EngineContextEvent::kClassId, ContextRecorder> m_functor;
};

// Loads the tests complete by hand.
struct PendingLoad {
  uint32_t objectId, archiveId, tag, context;
  WorldRoot::LoadCallback callback;
};
std::vector<PendingLoad> g_loads;
bool g_refuseLoads = false;
bool FakeLoader(uint32_t objectId, uint32_t archiveId, uint32_t tag, const SharedPtr&, WorldRoot::LoadCallback callback,
                uint32_t context) {
  if (g_refuseLoads) return false;
  g_loads.push_back({objectId, archiveId, tag, context, callback});
  return true;
}

void RecordSignal(void* context, uint64_t) { Log(static_cast<const char*>(context)); }

// InstallEngineHooks sets process-wide hooks (engine seams, reset parts, the snapshot source, the
// pause machinery's world access, start-up services); a test that installs them puts back what it
// found. The pause manager's world hooks have no getter: every test that sets them clears them.
class SavedEngineHooks {
 public:
  SavedEngineHooks() = default;
  SavedEngineHooks(const SavedEngineHooks&) = delete;
  SavedEngineHooks& operator=(const SavedEngineHooks&) = delete;
  ~SavedEngineHooks() {
    Engine::SetSeams(m_seams);
    EngineReset::SetParts(m_parts);
    WorldSnapshot::SetSource(m_source);
    PauseEntries::SetWorldAccess(m_pauseAccess);
    PauseManager::SetWorldHooks({});
    StartupLoading::GetServices() = m_startup;
  }

 private:
  const Engine::Seams m_seams = Engine::GetSeams();
  const EngineReset::Parts m_parts = EngineReset::GetParts();
  const WorldSnapshot::Source m_source = WorldSnapshot::GetSource();
  const PauseEntries::WorldAccess m_pauseAccess = PauseEntries::GetWorldAccess();
  const StartupLoading::Services m_startup = StartupLoading::GetServices();
};

class WorldRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_loads.clear();
    g_refuseLoads = false;
    for (ClassDescriptor* d : {&Event::s_descriptor, &EngineContextEvent::s_descriptor, &EngineEvent::s_descriptor,
                               &EngineLoadWorldEvent::s_descriptor})
      classes.RegisterClass(d);
    WorldRoot::SetLoader(&FakeLoader);
    static const char* const kSignals[] = {"game world set", "world removed", "load requested", "load done",
                                           "load failed"};
    for (uint32_t i = 0; i < 5; ++i)
      signals.Hook(EngineSignals::GameWorldSet + i, &RecordSignal, const_cast<char*>(kSignals[i]));
    recorder.Subscribe(&root->GetChannel());
  }
  void TearDown() override {
    recorder.Unsubscribe(&root->GetChannel());
    root.reset();
    WorldRoot::SetLoader(nullptr);
    HandleManager::Instance().ProcessDestructionQueue();
  }

  SharedPtr Make(const std::string& name, uint32_t contentId = 0) {
    auto* world = Tolm::New<TestWorld>(nullptr, name, &alive);
    world->SetContentId(contentId);
    SharedPtr handle;
    handle.FromObject(world);
    return handle;
  }
  static TestWorld* Get(const SharedPtr& h) { return static_cast<TestWorld*>(static_cast<ManagedObject*>(h.Get())); }

  // One world step: publish, process at the next frame number, deliver the broadcasts.
  void Frame() {
    WorldRoot::Publish();
    WorldRoot::Update(++frame);
    queue.Dispatch();
  }
  void Complete(size_t index, uint32_t result) {
    PendingLoad load = g_loads[index];
    load.callback(result, nullptr, nullptr, load.context);
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    out.swap(g_log);
    return out;
  }
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> out;
    out.swap(recorder.events);
    return out;
  }

  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  ClassManager classes;
  ObjectManager objects;
  EventQueue queue;
  EngineSignals signals;
  EngineCommandQueue commands;
  std::atomic<int> alive{0};
  std::unique_ptr<WorldRoot> root = std::make_unique<WorldRoot>();
  ContextRecorder recorder;
  uint32_t frame = 100;
};

using Strings = std::vector<std::string>;

TEST_F(WorldRootTest, RequestsWaitForThePublishAndAnnounceThemselvesAfterTheChange) {
  SharedPtr a = Make("A");
  ASSERT_TRUE(WorldRoot::AddWorld(a));
  WorldRoot::Update(1);  // not published yet
  EXPECT_EQ(WorldRoot::GetWorldCount(), 0u);
  Frame();
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  EXPECT_EQ(TakeEvents(), (Strings{"AddWorld A"}));

  ASSERT_TRUE(WorldRoot::SetGameWorld(a));
  Frame();
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), Get(a));
  EXPECT_EQ(WorldRoot::GetTopWorld(), Get(a));
  EXPECT_EQ(TakeLog(), (Strings{"added A", "game world set"}));
  EXPECT_EQ(TakeEvents(), (Strings{"SetGameWorld A"}));

  // The current world again: nothing changes, nothing is fired or broadcast.
  ASSERT_TRUE(WorldRoot::SetGameWorld(a));
  Frame();
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(WorldRoot::GetStackCount(), 1u);
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
}

TEST_F(WorldRootTest, AddingAListedWorldAgainKeepsOneEntryAndNullOrGoneWorldsAreRefused) {
  SharedPtr a = Make("A");
  ASSERT_TRUE(WorldRoot::AddWorld(a));
  ASSERT_TRUE(WorldRoot::AddWorld(a));
  ASSERT_TRUE(WorldRoot::SetGameWorld(a));  // listed already: not added a third time
  Frame();
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  EXPECT_FALSE(WorldRoot::AddWorld(SharedPtr()));
  EXPECT_FALSE(WorldRoot::ChangeWorld(SharedPtr(), Handle()));
  SharedPtr gone = Make("gone");
  Handle weak(gone.GetRecord());
  gone.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_FALSE(WorldRoot::RemoveWorld(SharedPtr(weak.GetRecord())));
  EXPECT_EQ(root->GetRequests().GetCount(), 0);
}

TEST_F(WorldRootTest, RemovedWorldIsReleasedOnlyAtTheFifthUpdateAfterItsRemoval) {
  SharedPtr a = Make("A");
  WorldRoot::AddWorld(a);
  Frame();
  static uint64_t ranAt = 0;
  ranAt = 0;
  // A command posted before the removal runs while the removal is processed.
  ASSERT_TRUE(commands.PostCall(0, 0, 0, [](const uint64_t*, uint64_t) { ranAt = 1; }));
  TakeLog();
  TakeEvents();
  ASSERT_TRUE(WorldRoot::RemoveWorld(a));
  Frame();
  EXPECT_EQ(ranAt, 1u);
  EXPECT_EQ(TakeLog(), (Strings{"unload A", "world removed"}));
  EXPECT_EQ(TakeEvents(), (Strings{"RemoveWorld A"}));
  EXPECT_EQ(WorldRoot::GetWorldCount(), 0u);
  EXPECT_TRUE(Get(a)->IsUnloading());
  for (int update = 1; update <= 5; ++update) {
    EXPECT_NE(Get(a)->GetState(), World::State_Released) << "update " << update;
    Frame();
  }
  EXPECT_EQ(Get(a)->GetState(), World::State_Released);
  EXPECT_EQ(root->GetRequests().GetCount(), 0);
}

TEST_F(WorldRootTest, ChangeWorldRemovesTheOldAtOnceAndLoadsTheNewSixFramesLater) {
  SharedPtr a = Make("A"), b = Make("B", 77);
  WorldRoot::SetGameWorld(a);
  Frame();
  TakeLog();
  TakeEvents();

  ASSERT_TRUE(WorldRoot::ChangeWorld(b, Handle()));
  Frame();
  const uint32_t changedAt = frame;
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), nullptr);
  EXPECT_EQ(WorldRoot::GetTopWorld(), nullptr);
  EXPECT_EQ(WorldRoot::GetWorldCount(), 0u);
  EXPECT_EQ(TakeLog(), (Strings{"game world set", "unload A", "world removed"}));
  EXPECT_EQ(TakeEvents(), (Strings{"SetGameWorld none", "RemoveWorld A", "ChangeWorld B"}));

  // The load request is re-posted each update until its frame comes.
  while (g_loads.empty() && frame < changedAt + 20) Frame();
  ASSERT_EQ(g_loads.size(), 1u);
  EXPECT_EQ(frame, changedAt + WorldRoot::kChangeWorldDelay);
  EXPECT_EQ(g_loads[0].archiveId, 77u);
  EXPECT_EQ(g_loads[0].objectId, b.GetId());

  Complete(0, Loading::LoadResult_Read);
  EXPECT_EQ(Get(b)->GetDataSourceId(), 77u);
  EXPECT_EQ(Get(b)->GetLoadTag(), World::kNoLoadTag);
  Frame();  // the loaded world is listed, then made the game world one update later
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  Frame();
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), Get(b));
  EXPECT_EQ(TakeLog(), (Strings{"loaded B", "load done", "loader B", "added B", "load requested", "game world set"}));
  EXPECT_EQ(TakeEvents(), (Strings{"AddWorld B", "LoadWorld B", "SetGameWorld B"}));
  EXPECT_EQ(root->GetPendingLoadCount(), 0u);
}

TEST_F(WorldRootTest, HoldKeepsOnlyTheLastChangeAndClearingItPostsItOnce) {
  SharedPtr b = Make("B", 5), c = Make("C", 6);
  WorldRoot::SetHold(true);
  ASSERT_TRUE(WorldRoot::ChangeWorld(b, Handle()));
  ASSERT_TRUE(WorldRoot::ChangeWorld(c, Handle()));
  EXPECT_EQ(root->GetRequests().GetCount(), 0);
  EXPECT_TRUE(WorldRoot::HasHeldRequest());
  WorldRoot::SetHold(false);
  WorldRoot::SetHold(false);
  EXPECT_FALSE(WorldRoot::HasHeldRequest());
  EXPECT_EQ(root->GetRequests().GetCount(), 1);
  Frame();
  EXPECT_EQ(TakeEvents(), (Strings{"ChangeWorld C"}));  // no game world to drop, none to remove

  // A dropped held request is never posted.
  WorldRoot::SetHold(true);
  ASSERT_TRUE(WorldRoot::ChangeWorld(b, Handle()));
  WorldRoot::DropHeldRequest();
  WorldRoot::SetHold(false);
  EXPECT_EQ(root->GetRequests().GetCount(), 1);  // only C's deferred load is waiting
}

TEST_F(WorldRootTest, TheHundredTwentyNinthRequestIsRefusedAndCounted) {
  SharedPtr a = Make("A");
  for (int32_t i = 0; i < WorldRoot::kRequestCapacity; ++i) ASSERT_TRUE(WorldRoot::AddWorld(a)) << i;
  EXPECT_FALSE(WorldRoot::AddWorld(a));
  EXPECT_FALSE(WorldRoot::ChangeWorld(a, Handle()));
  EXPECT_EQ(root->GetRefusedCount(), 2u);
  Frame();
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  EXPECT_TRUE(WorldRoot::AddWorld(a));  // room again once processed
}

// A change accepted while the ring fills up behind it still loads its world: the root's own
// follow-up waits outside the ring instead of being lost.
TEST_F(WorldRootTest, FollowUpOfAnAcceptedChangeWaitsWhenTheRingIsFull) {
  SharedPtr a = Make("A"), b = Make("B", 8), c = Make("C");
  WorldRoot::SetGameWorld(a);
  Frame();
  // Other threads fill the ring while the change is processed (here: the world-removed signal).
  struct Filler {
    static void Fill(void* world, uint64_t) {
      while (WorldRoot::AddWorld(*static_cast<SharedPtr*>(world))) {}
    }
  };
  signals.Hook(EngineSignals::WorldRemoved, &Filler::Fill, &c);
  ASSERT_TRUE(WorldRoot::ChangeWorld(b, Handle()));
  Frame();
  EXPECT_EQ(root->GetOverflowCount(), 1u);  // the new world's load
  EXPECT_EQ(root->GetRefusedCount(), 1u);   // only the filler's own refused post
  signals.Unhook(EngineSignals::WorldRemoved, &Filler::Fill, &c);
  for (int i = 0; i < 12 && g_loads.empty(); ++i) Frame();
  ASSERT_EQ(g_loads.size(), 1u);
  EXPECT_EQ(g_loads[0].objectId, b.GetId());
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_EQ(Get(a)->GetState(), World::State_Released);
  EXPECT_EQ(root->GetOverflowCount(), 0u);
}

TEST_F(WorldRootTest, LoadOutcomes) {
  struct Case {
    const char* what;
    bool internal;       // LoadInternalWorld (activate) rather than LoadWorld
    uint32_t contentId;  // 0: nothing to load
    bool refuse;         // the loading thread refuses the request
    int result;          // completion result; -1: never completed
    Strings log;
    uint32_t listed;  // worlds listed after two more frames
    bool notLoaded = false;  // the handle names a world that is not in memory
  };
  const Case cases[] = {
      {"load, read", false, 9, false, Loading::LoadResult_Read, {"added W", "load requested", "loaded W", "load done", "loader W"}, 1},
      {"load, failed: the world stays listed", false, 9, false, Loading::LoadResult_Failed,
       {"added W", "load requested", "load failed W", "load failed"}, 1},
      {"load refused by the loading thread", false, 9, true, -1, {"load failed W", "load failed", "added W", "load requested"}, 1},
      {"internal, read: activated", true, 9, false, Loading::LoadResult_Present,
       {"loaded W", "load done", "loader W", "added W", "load requested"}, 1},
      {"internal without content", true, 0, false, -1, {"load failed"}, 0},
      {"internal, world not in memory", true, 9, false, -1, {"load failed"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldRoot::UnloadAll();
    g_loads.clear();
    g_refuseLoads = c.refuse;
    SharedPtr w = Make("W", c.contentId);
    if (c.notLoaded) w.FromId(0x00D0BEEF);
    TakeLog();
    ASSERT_TRUE(c.internal ? WorldRoot::LoadInternalWorld(w) : WorldRoot::LoadWorld(w, false));
    Frame();
    if (c.result >= 0) {
      ASSERT_EQ(g_loads.size(), 1u);
      Complete(0, static_cast<uint32_t>(c.result));
    } else {
      EXPECT_TRUE(g_loads.empty());
    }
    Frame();
    Frame();
    EXPECT_EQ(TakeLog(), c.log);
    EXPECT_EQ(WorldRoot::GetWorldCount(), c.listed);
    EXPECT_EQ(WorldRoot::GetCurrentWorld(), nullptr);
    EXPECT_EQ(root->GetPendingLoadCount(), 0u);
  }
}

TEST_F(WorldRootTest, LoadedWorldWithTheFlagBecomesTheGameWorld) {
  SharedPtr w = Make("W", 3);
  ASSERT_TRUE(WorldRoot::NotifyWorldLoaded(w, true));
  Frame();
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), nullptr);
  Frame();
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), Get(w));
}

TEST_F(WorldRootTest, UnloadAllEmptiesEverythingAndDropsWaitingRequests) {
  SharedPtr a = Make("A"), b = Make("B");
  WorldRoot::SetGameWorld(a);
  WorldRoot::AddWorld(b);
  Frame();
  WorldRoot::AddWorld(b);
  WorldRoot::SetHold(true);
  WorldRoot::ChangeWorld(b, Handle());
  WorldRoot::SetProcessingWorld(a);
  TakeLog();
  WorldRoot::UnloadAll();
  EXPECT_EQ(TakeLog(), (Strings{"unload A", "unload B"}));
  EXPECT_EQ(WorldRoot::GetWorldCount(), 0u);
  EXPECT_EQ(WorldRoot::GetStackCount(), 0u);
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), nullptr);
  EXPECT_EQ(WorldRoot::GetProcessingWorld(), nullptr);
  EXPECT_FALSE(WorldRoot::HasHeldRequest());
  EXPECT_EQ(root->GetRequests().GetCount(), 0);
  EXPECT_TRUE(WorldRoot::AreWorldsUnloaded());
  WorldRoot::SetHold(false);
  a.Reset();
  b.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(alive.load(), 0);
}

TEST_F(WorldRootTest, SnapshotKeepsItsWorldsAliveAndUnchangedWhileTheListChanges) {
  WorldSnapshot::Source previous = WorldSnapshot::GetSource();
  WorldSnapshot::SetSource(&WorldRoot::SnapshotWorlds);
  SharedPtr a = Make("A"), b = Make("B");
  WorldRoot::AddWorld(a);
  WorldRoot::AddWorld(b);
  Frame();
  WorldSnapshot snapshot;
  ASSERT_EQ(snapshot.Take(), 2u);
  const uint64_t version = snapshot.GetVersion();
  WorldRoot::RemoveWorld(a);
  a.Reset();
  for (int i = 0; i < 6; ++i) Frame();  // removed and past its release
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(WorldRoot::GetWorldCount(), 1u);
  ASSERT_EQ(snapshot.Count(), 2u);
  EXPECT_EQ(static_cast<TestWorld*>(snapshot[0])->Name(), "A");  // still alive: the snapshot holds it
  EXPECT_EQ(alive.load(), 2);
  snapshot.Release();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(alive.load(), 1);
  ASSERT_EQ(snapshot.Take(), 1u);
  EXPECT_NE(snapshot.GetVersion(), version);
  WorldSnapshot::SetSource(previous);
}

TEST_F(WorldRootTest, EngineResetMakesEachWorldTheProcessingWorldInTurn) {
  const SavedEngineHooks saved;
  WorldRoot::InstallEngineHooks();
  SharedPtr a = Make("A"), b = Make("B");
  WorldRoot::AddWorld(a);
  WorldRoot::AddWorld(b);
  Frame();
  TakeLog();
  auto worlds = EngineReset::GetParts().worlds;
  ASSERT_NE(worlds, nullptr);
  worlds(EngineReset::WorldPhase::Deactivate);
  EXPECT_EQ(WorldRoot::GetProcessingWorld(), nullptr);
  worlds(EngineReset::WorldPhase::Reset);
  worlds(EngineReset::WorldPhase::Activate);
  EXPECT_EQ(WorldRoot::GetProcessingWorld(), nullptr);
  EXPECT_EQ(TakeLog(), (Strings{"pass A A (processing)", "pass A B (processing)", "pass C A (processing)",
                                "pass C B (processing)", "pass B A (processing)", "pass B B (processing)"}));
  EXPECT_EQ(Get(a)->GetState(), World::State_Created) << "the reset passes leave the world attached";
}

TEST_F(WorldRootTest, LoadWorldEventReachesTheModeHolderLoad) {
  // A mode that records the world changes it is offered.
  struct RecordingMode : EngineMode {
    void Initialize() override {
      idle = std::make_unique<HierarchicalState>("idle", this);
      SetInitial(idle.get());
      idle->AddHandler(FlowEvent_ChangeWorld, [this](const void* payload) -> uint32_t {
        const auto* record = static_cast<const FlowChangeRecord*>(payload);
        asked.push_back(NameOf(record->world.Get()) + (record->portal.IsSet() ? " with portal" : ""));
        return Consumed;
      });
    }
    std::unique_ptr<HierarchicalState> idle;
    Strings asked;
  };
  SharedPtr w = Make("W");
  SharedPtr portal = Make("portal");
  EngineLoadWorldEvent event;
  event.WorldToLoad = Handle(w.GetRecord());
  event.TransitionPortal = Handle(portal.GetRecord());
  {
    auto owned = std::make_unique<RecordingMode>();
    RecordingMode* mode = owned.get();
    EngineModeHolder holder(std::move(owned), false);
    holder.Enter();
    queue.PostBroadcast(&event, queue.GetUniverseChannel());
    queue.Dispatch();
    holder.Update();
    EXPECT_EQ(mode->asked, (Strings{"W with portal"}));
  }
  queue.PostBroadcast(&event, queue.GetUniverseChannel());  // no mode holder: reported, nothing loads
  queue.Dispatch();
}

TEST_F(WorldRootTest, EngineEventsCloneAndDuplicateWithTheirFields) {
  SharedPtr w = Make("W");
  EngineContextEvent context;
  context.Type = EngineContextEvent::ChangeWorld;
  context.WorldRef = Handle(w.GetRecord());
  EngineLoadWorldEvent load;
  load.WorldToLoad = Handle(w.GetRecord());
  for (const Event* source : {static_cast<const Event*>(&context), static_cast<const Event*>(&load)}) {
    for (bool duplicate : {true, false}) {
      Event* copy = duplicate ? source->Duplicate() : static_cast<Event*>(source->Clone(nullptr));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->GetClassID(), source->GetClassID());
      if (auto* c = dynamic_cast<EngineContextEvent*>(copy)) {
        EXPECT_EQ(c->Type, EngineContextEvent::ChangeWorld);
        EXPECT_EQ(c->GetWorld(), w.Get());
      } else {
        EXPECT_EQ(static_cast<EngineLoadWorldEvent*>(copy)->WorldToLoad.Get(), w.Get());
      }
      Tolm::Delete(copy);
    }
  }
  // A queued context event never outlives its world's object: it names it weakly.
  w.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(context.GetWorld(), nullptr);
}

// Posting threads, a reader taking snapshots and the world step at once: every refusal is
// reported to its poster, and a snapshot only ever holds live worlds.
class ThreadedWorldRootTest : public WorldRootTest {};

TEST_F(ThreadedWorldRootTest, PostersSnapshotsAndTheWorldStepRunTogether) {
  WorldSnapshot::Source previous = WorldSnapshot::GetSource();
  WorldSnapshot::SetSource(&WorldRoot::SnapshotWorlds);
  std::vector<SharedPtr> worlds;
  // Names built by append: GCC 12's Release build warns falsely on "T" + std::to_string(i).
  for (int i = 0; i < 8; ++i) worlds.push_back(Make(std::string("T").append(std::to_string(i))));
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t)
    posters.emplace_back([&, t] {
      ThreadContext::Scope scope(ThreadContext::kFullAccess);
      for (int i = 0; i < 400; ++i) {
        const SharedPtr& w = worlds[(i + t) % worlds.size()];
        const bool ok = (i % 3 == 2) ? WorldRoot::RemoveWorld(w) : WorldRoot::AddWorld(w);
        if (!ok) refused.fetch_add(1);
      }
    });
  std::thread reader([&] {
    ThreadContext::Scope scope(ThreadContext::kFullAccess);
    WorldSnapshot snapshot;
    while (!stop.load()) {
      snapshot.Take();
      for (World* world : snapshot) EXPECT_NE(world->GetState(), 0xFFFFFFFFu);
      EXPECT_LE(snapshot.Count(), worlds.size());
    }
  });
  for (int f = 0; f < 300; ++f) Frame();
  for (std::thread& t : posters) t.join();
  for (int f = 0; f < 10; ++f) Frame();
  stop.store(true);
  reader.join();
  EXPECT_EQ(root->GetRefusedCount(), refused.load());
  WorldSnapshot::SetSource(previous);
}

// The engine makes its world root through its seams, steps it in every frame and takes it down
// with the engine, unloading what is left.
TEST(WorldRootEngineTest, EngineOwnsItsWorldRootThroughItsSeams) {
  const SavedEngineHooks saved;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  WorldRoot::InstallEngineHooks();
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  ASSERT_NE(WorldRoot::GetInstance(), nullptr);
  std::atomic<int> alive{0};
  SharedPtr world;
  world.FromObject(Tolm::New<TestWorld>(nullptr, "E", &alive));
  ASSERT_TRUE(WorldRoot::SetGameWorld(world));
  Engine::GetInstance()->RunFrame();
  EXPECT_EQ(WorldRoot::GetCurrentWorld(), static_cast<World*>(static_cast<ManagedObject*>(world.Get())));
  WorldSnapshot snapshot;
  EXPECT_EQ(snapshot.Take(), 1u);
  snapshot.Release();
  Engine::Teardown();
  EXPECT_EQ(WorldRoot::GetInstance(), nullptr);
  EXPECT_TRUE(static_cast<World*>(static_cast<ManagedObject*>(world.Get()))->IsUnloading());
  world.Reset();
  HandleManager::Instance().ProcessDestructionQueue();
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace WorldRootTestFile
