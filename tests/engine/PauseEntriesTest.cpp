#include "engine/logic/PauseEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/engine/RegisteredInstance.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/PauseInfo.h"
#include "system/Timer.h"
#include "system/handles/HandleManager.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PauseEntriesTestFile {

// Stand-ins for worlds and entities: the pause entries only see them through the world access.
class Probe : public ManagedObject {
 public:
  explicit Probe(std::string n) : name(std::move(n)) {}
  std::string name;
  HandleObject* world = nullptr;  // an entity's world
  std::vector<Probe*> entities;   // a world's entities
};

std::vector<Probe*> g_worlds;
Probe* g_active = nullptr;
std::vector<std::string> g_log;
std::map<HandleRecord*, std::string> g_entryNames;

std::string Named(const Handle& entry) {
  auto found = g_entryNames.find(entry.GetRecord());
  return found == g_entryNames.end() ? "?" : found->second;
}
Probe* AsProbe(HandleObject* object) { return dynamic_cast<Probe*>(object); }
void Say(const std::string& what, HandleObject* object, const Handle& entry, bool paused) {
  g_log.push_back(what + " " + AsProbe(object)->name + " " + (paused ? "on" : "off") + " " + Named(entry));
}

PauseEntries::WorldAccess FakeAccess() {
  PauseEntries::WorldAccess a;
  a.isWorld = [](HandleObject* o) {
    for (Probe* w : g_worlds)
      if (w == o) return true;
    return false;
  };
  a.copyWorlds = [](EngineArray<Handle>& out) {
    for (Probe* w : g_worlds) {
      Handle h;
      h.FromObject(w);
      out.PushBack(h);
    }
  };
  a.copyEntities = [](HandleObject* world, EngineArray<Handle>& out) {
    for (Probe* e : AsProbe(world)->entities) {
      Handle h;
      h.FromObject(e);
      out.PushBack(h);
    }
  };
  a.worldOfEntity = [](HandleObject* entity) { return AsProbe(entity)->world; };
  a.activeWorld = []() -> HandleObject* { return g_active; };
  a.setEntityPaused = [](HandleObject* e, const Handle& entry, bool p) { Say("entity", e, entry, p); };
  a.setWorldPaused = [](HandleObject* w, const Handle& entry, bool p) { Say("world", w, entry, p); };
  a.setWorldClockFrozen = [](HandleObject* w, bool frozen) {
    g_log.push_back(std::string("clock ") + AsProbe(w)->name + (frozen ? " frozen" : " running"));
  };
  a.setTopPhysicsPaused = [](const Handle& entry, bool p) {
    g_log.push_back(std::string("physics ") + (p ? "on " : "off ") + Named(entry));
  };
  return a;
}

class Listener : public RegisteredInstance {
 public:
  void OnPauseRequestAdded(const Handle& r) override { g_log.push_back("instance on " + Named(r)); }
  void OnPauseRequestRemoved(const Handle& r) override { g_log.push_back("instance off " + Named(r)); }
};

class PauseEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_entryNames.clear();
    PauseRequests::Clear();
    manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
    ASSERT_EQ(PauseManager::GetInstance(), manager);
    PauseEntries::SetWorldAccess(FakeAccess());
    PauseEntries::Install();
    listener = std::make_unique<Listener>();
    // World A holds a1 and a2, world B holds b1.
    for (const char* n : {"A", "B"}) worlds.push_back(std::make_unique<Probe>(n));
    for (const char* n : {"a1", "a2", "b1"}) entities.push_back(std::make_unique<Probe>(n));
    Join(0, 0);
    Join(1, 0);
    Join(2, 1);
    g_worlds = {worlds[0].get(), worlds[1].get()};
    g_active = nullptr;
    for (auto& w : worlds) Hold(w.get());
    for (auto& e : entities) Hold(e.get());
  }
  void TearDown() override {
    listener.reset();
    DestroyManagedObject(manager);
    PauseManager::SetWorldHooks({});
    PauseEntries::SetWorldAccess({});
    held.clear();
    entities.clear();
    worlds.clear();
    g_worlds.clear();
    g_active = nullptr;
    HandleManager::Instance().ProcessDestructionQueue();
    PauseRequests::Clear();
  }
  void Join(int entity, int world) {
    entities[entity]->world = worlds[world].get();
    worlds[world]->entities.push_back(entities[entity].get());
  }
  // The probes are owned here; a handle record each keeps their ids alive for the test.
  void Hold(Probe* p) {
    Handle h;
    h.FromObject(p);
    held.push_back(h);
  }
  Handle Name(Handle entry, const char* name) {
    g_entryNames[entry.GetRecord()] = name;
    return entry;
  }
  std::vector<std::string> Update() {
    g_log.clear();
    manager->Update();
    return g_log;
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  PauseManager* manager = nullptr;
  std::unique_ptr<Listener> listener;
  std::vector<std::unique_ptr<Probe>> worlds, entities;
  std::vector<Handle> held;
};

using Log = std::vector<std::string>;

TEST_F(PauseEntriesTest, AWorldEntryPausesItsWorldClockTimersAndInstancesAndNeverCountsAsAGamePause) {
  Timer owned, other;  // listed timers: one owned by entity a1, one by nobody
  owned.owner = held[2].GetRecord();
  bool paused = false;
  manager->AddPausedListener([](void* flag) { *static_cast<bool*>(flag) = true; }, &paused);

  Handle entry = Name(PauseEntries::RegisterPausable(*manager, worlds[0].get()), "E");
  ASSERT_TRUE(entry.IsSet());
  EXPECT_TRUE(Update() == (Log{"entity a1 on E", "entity a2 on E", "world A on E", "clock A frozen", "instance on E"}));
  EXPECT_TRUE(owned.IsFrozen() && other.IsFrozen());
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 1u);
  EXPECT_EQ(manager->GetCountingPauses(), 0u);
  EXPECT_FALSE(paused);

  // A second entry on the same world: each entry reaches the objects with itself.
  Handle second = Name(PauseEntries::RegisterPausable(*manager, worlds[0].get()), "F");
  EXPECT_TRUE(Update() == (Log{"entity a1 on F", "entity a2 on F", "world A on F", "clock A frozen", "instance on F"}));

  // Release ends it at the next update, in the same callback order, and thaws the timers.
  PauseManager::ReleaseEntry(entry);
  EXPECT_TRUE(Update() == (Log{"entity a1 off E", "entity a2 off E", "world A off E", "clock A running", "instance off E"}));
  EXPECT_FALSE(owned.IsFrozen());
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 1u);
  PauseManager::ReleaseEntry(second);
  Update();
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 0u);
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  EXPECT_FALSE(paused);
}

TEST_F(PauseEntriesTest, TargetsThatAreNotWorldsOnlyReachTimersAndInstances) {
  Timer timer;
  for (HandleObject* target : {static_cast<HandleObject*>(nullptr), static_cast<HandleObject*>(entities[0].get())}) {
    SCOPED_TRACE(target ? "an entity as target" : "no target");
    Handle entry = Name(PauseEntries::RegisterPausable(*manager, target), "E");
    ASSERT_TRUE(entry.IsSet());
    EXPECT_TRUE(Update() == (Log{"instance on E"}));
    EXPECT_TRUE(timer.IsFrozen());
    PauseManager::ReleaseEntry(entry);
    EXPECT_TRUE(Update() == (Log{"instance off E"}));
    EXPECT_FALSE(timer.IsFrozen());
  }
}

TEST_F(PauseEntriesTest, ChosenObjectsArePausedAndLaterArrivalsPickUpStartedEntries) {
  // Only a2 is chosen: a1, present now, is untouched; an entity joining later is paused.
  EngineArray<HandleObject*> chosen;
  chosen.PushBack(entities[1].get());
  Handle some = Name(PauseEntries::PauseWorldObjects(worlds[0].get(), *manager, chosen), "S");
  Handle none = Name(PauseEntries::PauseWorldObjects(worlds[0].get(), *manager, EngineArray<HandleObject*>()), "N");

  // Before the first update the entries are start-pending: a newcomer is left to their start.
  auto late = std::make_unique<Probe>("late");
  Hold(late.get());
  late->world = worlds[0].get();
  g_log.clear();
  EXPECT_FALSE(PauseEntries::ApplyToNewEntity(*manager, late.get()));
  EXPECT_TRUE(g_log.empty());

  EXPECT_TRUE(Update() == (Log{"entity a2 on S"})) << "every entity present when N was made is untouched by it";
  EXPECT_EQ(manager->GetCountingPauses(), 2u) << "chosen-object entries count as game pauses";

  worlds[0]->entities.push_back(late.get());
  g_log.clear();
  EXPECT_TRUE(PauseEntries::ApplyToNewEntity(*manager, late.get()));
  EXPECT_TRUE(g_log == (Log{"entity late on S", "entity late on N"}));

  // An entity of another world is not covered; a global pause covers it once started.
  g_log.clear();
  EXPECT_FALSE(PauseEntries::ApplyToNewEntity(*manager, entities[2].get()));
  Handle global = Name(Handle(manager->CreateGlobalPause(PauseManager::kInfinite).GetRecord()), "G");
  Log start = Update();
  EXPECT_TRUE(start == (Log{"entity a1 on G", "entity a2 on G", "entity late on G", "entity b1 on G", "world A on G",
                            "world B on G", "instance on G"}))
      << "the global pause reaches every world's entities and every world";
  g_log.clear();
  EXPECT_TRUE(PauseEntries::ApplyToNewEntity(*manager, entities[2].get()));
  EXPECT_TRUE(g_log == (Log{"entity b1 on G"}));

  manager->EndAll();
  late.reset();
}

TEST_F(PauseEntriesTest, ActiveWorldEntriesNeedAnActiveWorldAndLeaveKeptObjectsRunning) {
  // No active world: nothing made, nothing listed, and the held pause stays empty.
  EXPECT_FALSE(PauseEntries::PauseActiveWorld(*manager, nullptr, PauseManager::kInfinite).IsSet());
  EXPECT_FALSE(manager->HoldPause(nullptr, PauseManager::kInfinite).IsSet());
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);

  g_active = worlds[1].get();
  Timer kept, frozen;
  kept.owner = held[4].GetRecord();  // b1's timer
  EngineArray<HandleObject*> keep;
  keep.PushBack(entities[2].get());
  Handle entry = Name(PauseEntries::PauseActiveWorld(*manager, &keep, PauseManager::kInfinite), "K");
  ASSERT_TRUE(entry.IsSet());
  EXPECT_TRUE(Update() == (Log{"instance on K", "physics on K"})) << "b1 is kept; the world clock is not a kind-2 part";
  EXPECT_FALSE(kept.IsFrozen());
  EXPECT_TRUE(frozen.IsFrozen());

  // Duration 0: started and ended in the first update; the held pause goes the same way.
  Handle brief = Name(PauseEntries::PauseActiveWorld(*manager, nullptr, 0), "Z");
  Handle hold = Name(manager->HoldPause(&keep, PauseManager::kInfinite), "H");
  ASSERT_TRUE(hold.IsSet());
  EXPECT_TRUE(Update() == (Log{"instance on H", "physics on H", "entity b1 on Z", "instance on Z", "physics on Z",
                              "entity b1 off Z", "instance off Z", "physics off Z"}));
  PauseManager::ReleaseEntry(hold);
  EXPECT_FALSE(manager->IsPauseHeld()) << "released at once, before the entry has ended";
  manager->EndAll();
  EXPECT_FALSE(frozen.IsFrozen());
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 0u);
}



// Entries of all three kinds made and released on two threads while the frame updates the manager
// on a third: each entry starts and ends once, the timer freeze list ends empty and every timer
// runs again.
TEST(ThreadedPauseEntriesTest, EntriesMadeAndReleasedWhileTheManagerUpdates) {
  ObjectManager objects;
  auto* manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
  ASSERT_NE(manager, nullptr);
  PauseEntries::SetWorldAccess(PauseEntries::WorldAccess{});
  PauseEntries::Install();
  Timer timer;
  constexpr int kRounds = 200;
  std::atomic<int> finished{0};
  auto poster = [&](int which) {
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    for (int i = 0; i < kRounds; ++i) {
      Handle entry = which == 0 ? PauseEntries::RegisterPausable(*manager, nullptr)
                                : PauseEntries::PauseWorldObjects(nullptr, *manager, EngineArray<HandleObject*>());
      PauseManager::ReleaseEntry(entry);
      if (i % 40 == 0) manager->EndAll();
    }
    ++finished;
  };
  std::thread a(poster, 0), b(poster, 1);
  {
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    while (finished.load() < 2) manager->Update();
    a.join();
    b.join();
    manager->Update();
    manager->Update();
  }
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  EXPECT_EQ(PauseEntries::GetTimerFreezeCount(), 0u);
  EXPECT_FALSE(timer.IsFrozen());
  DestroyManagedObject(manager);
  PauseManager::SetWorldHooks({});
  HandleManager::Instance().ProcessDestructionQueue();
}

}  // namespace PauseEntriesTestFile
