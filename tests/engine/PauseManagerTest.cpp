#include "engine/core/engine/PauseManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/FrameClock.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/RegisteredInstance.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/PauseInfo.h"
#include "runtime/tolm/system/Time.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace PauseManagerTestFile {

uint64_t g_counter = 0;
uint64_t FakeCounter() { return g_counter; }
uint64_t TicksPerMs() { return Tolm::Time::ReadFrequency() / 1000; }

// What the effect callbacks, the world hooks, the instances and the signals saw, in order.
std::vector<std::string> g_log;
std::vector<HandleRecord*> g_order;  // pause records in the order their callbacks ran

void Effect(const Handle& pause, bool paused) {
  g_order.push_back(pause.GetRecord());
  g_log.push_back(paused ? "on" : "off");
}

PauseInfo* Info(const HandleRef& h) { return static_cast<PauseInfo*>(static_cast<ManagedObject*>(h.Get())); }

class PauseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_order.clear();
    g_counter = 1000;
    PauseRequests::Clear();
    manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(PauseManager::GetInstance(), manager);
    manager->SetCounterReader(&FakeCounter);
    manager->AddPausedListener([](void*) { g_log.push_back("PAUSED"); }, nullptr);
    manager->AddResumedListener([](void*) { g_log.push_back("RESUMED"); }, nullptr);
  }
  void TearDown() override {
    if (manager) DestroyManagedObject(manager);
    PauseManager::SetWorldHooks({});
    HandleManager::Instance().ProcessDestructionQueue();
    PauseRequests::Clear();
  }
  // A pause whose callback logs its changes.
  SharedPtr Logged(uint32_t kind, uint64_t ms) {
    SharedPtr p = manager->CreatePause(kind, ms);
    Info(p)->AddCallback(&Effect);
    return p;
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    out.swap(g_log);
    return out;
  }

  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
  PauseManager* manager = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(PauseManagerTest, ReflectedRecordAndPublishedInstance) {
  EXPECT_EQ(manager->GetClassID(), 0x3F4409D3u);
  const ClassDescriptor& d = PauseManager::s_descriptor;
  ASSERT_EQ(d.propertyCount, 3u);
  EXPECT_EQ(d.properties[0].id, 0xD6FA4B48u);  // ActivePauses, known but never stored
  EXPECT_EQ(d.properties[0].flags, 0u);
  EXPECT_EQ(d.properties[1].id, 0x012EE07Cu);  // ActivePauseWorld
  EXPECT_EQ(d.properties[2].id, 0x00A18193u);
  EXPECT_NE(PauseManager::GetPausableRegistry(), nullptr);
  EXPECT_NE(PauseManager::GetPausedObjectRegistry(), nullptr);

  // A second manager (a clone) does not take the published pointer; the first one's end clears it.
  SharedPtr p = manager->CreatePause(5, PauseManager::kInfinite);
  manager->ActivePauseWorld = 7;
  manager->SecondWord = 9;
  auto* copy = static_cast<PauseManager*>(manager->Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(PauseManager::GetInstance(), manager);
  EXPECT_EQ(copy->ActivePauseWorld, 7u);
  EXPECT_EQ(copy->SecondWord, 9u);
  ASSERT_EQ(copy->ActivePauses.Count(), 1u);
  EXPECT_EQ(copy->ActivePauses[0], p);  // a new owning reference to the same pause
  DestroyManagedObject(copy);
  EXPECT_EQ(PauseManager::GetInstance(), manager);
  DestroyManagedObject(manager);
  manager = nullptr;
  EXPECT_EQ(PauseManager::GetInstance(), nullptr);
  EXPECT_EQ(PauseManager::GetPausableRegistry(), nullptr);
}

TEST_F(PauseManagerTest, PausesStartAtTheNextUpdateAndEndByTimeStopOrEndAll) {
  const uint64_t perMs = TicksPerMs();
  ASSERT_GT(perMs, 0u);
  SharedPtr timed = Logged(3, 10);
  SharedPtr forever = Logged(3, PauseManager::kInfinite);
  EXPECT_TRUE(TakeLog().empty());  // creation starts nothing
  EXPECT_EQ(manager->GetActivePauseCount(), 2u);
  EXPECT_NE(Info(timed)->GetObjectID(), 0u);  // registered under a new id
  EXPECT_EQ(objects.FindObject(Info(timed)->GetObjectID()), Info(timed));
  EXPECT_EQ(Info(timed)->kind, 3u);

  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"on", "on", "PAUSED"}));
  EXPECT_EQ(manager->GetCountingPauses(), 2u);

  g_counter = 1000 + 10 * perMs - 1;  // one tick early: nothing ends
  manager->Update();
  EXPECT_TRUE(TakeLog().empty());
  g_counter = 1000 + 10 * perMs;
  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"off"}));  // 2 -> 1 counting pauses fires no signal
  EXPECT_EQ(manager->GetActivePauseCount(), 1u);
  EXPECT_EQ(manager->GetActivePause(0), forever);

  g_counter = ~uint64_t{0} - 1;  // the infinite pause is never reached by time
  manager->Update();
  EXPECT_TRUE(TakeLog().empty());
  manager->EndAll();
  EXPECT_EQ(TakeLog(), (Log{"off"}));
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  manager->Update();  // the count goes back to 0 at the next update
  EXPECT_EQ(TakeLog(), (Log{"RESUMED"}));
}

TEST_F(PauseManagerTest, APauseThatExpiresWhereItStartsRunsBothAndStillCountsThatFrame) {
  SharedPtr p = Logged(0, 0);
  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"on", "off", "PAUSED"}));
  EXPECT_EQ(manager->GetCountingPauses(), 1u);
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"RESUMED"}));
}

TEST_F(PauseManagerTest, OnlyTheChangeBetweenNoCountingPauseAndSomeFiresASignal) {
  // Each step: pauses to create (kind), pauses to stop (index into the made list), signals.
  struct Step {
    std::vector<uint32_t> create;
    std::vector<size_t> stop;
    Log signals;
  };
  const Step steps[] = {
      {{1, 1}, {}, {}},          // per-object pauses never count
      {{0, 2}, {}, {"PAUSED"}},  // 0 -> 2
      {{}, {2}, {}},             // a pause counts in the update that ends it: still 2
      {{}, {0, 1}, {}},          // 2 -> 1; per-object pauses leaving change nothing
      {{}, {3}, {}},             // 1
      {{1}, {}, {"RESUMED"}},    // 1 -> 0
  };
  std::vector<SharedPtr> made;
  for (size_t i = 0; i < std::size(steps); ++i) {
    for (uint32_t kind : steps[i].create) made.push_back(manager->CreatePause(kind, PauseManager::kInfinite));
    for (size_t index : steps[i].stop) PauseManager::ReleaseEntry(Handle(made[index].GetRecord()));
    manager->Update();
    EXPECT_EQ(TakeLog(), steps[i].signals) << "step " << i;
  }
}

TEST_F(PauseManagerTest, TheWalkGoesLastToFirstAndRemovalsSkipNothing) {
  SharedPtr a = Logged(3, 0), b = Logged(3, 0), c = Logged(3, 0);
  manager->Update();
  const std::vector<HandleRecord*> order = {c.GetRecord(), c.GetRecord(), b.GetRecord(),
                                            b.GetRecord(), a.GetRecord(), a.GetRecord()};
  EXPECT_EQ(g_order, order);
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  EXPECT_EQ(manager->GetCountingPauses(), 3u);
}

TEST_F(PauseManagerTest, APauseCreatedByACallbackWaitsForTheNextUpdate) {
  static PauseManager* s_manager;
  s_manager = manager;
  SharedPtr outer = manager->CreatePause(3, PauseManager::kInfinite);
  Info(outer)->AddCallback([](const Handle&, bool paused) {
    if (paused) Info(s_manager->CreatePause(4, PauseManager::kInfinite))->AddCallback(&Effect);
  });
  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"PAUSED"}));
  EXPECT_EQ(manager->GetActivePauseCount(), 2u);
  manager->Update();
  EXPECT_EQ(TakeLog(), (Log{"on"}));
}

TEST_F(PauseManagerTest, RemovePauseUnlistsOnlyAListedPauseThatResolves) {
  SharedPtr p = manager->CreatePause(3, PauseManager::kInfinite);
  SharedPtr other;
  other.FromObject(static_cast<PauseInfo*>(PauseInfo::s_descriptor.create(0, nullptr)));
  manager->RemovePause(other);      // not listed
  manager->RemovePause(SharedPtr());  // null
  EXPECT_EQ(manager->GetActivePauseCount(), 1u);
  manager->RemovePause(p);
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  EXPECT_NE(p.Get(), nullptr);  // the caller's reference still holds it
}

TEST_F(PauseManagerTest, HeldPauseIsClearedByItsReleaseOrByEndAll) {
  Handle first = manager->HoldPause(nullptr, PauseManager::kInfinite);
  ASSERT_TRUE(first.IsSet());
  EXPECT_EQ(Info(first)->kind, PauseManager::kKindHeld);
  EXPECT_TRUE(manager->IsPauseHeld());
  Handle second = manager->HoldPause(nullptr, PauseManager::kInfinite);
  EXPECT_EQ(manager->GetHeldPause(), second);
  EXPECT_EQ(manager->GetActivePauseCount(), 2u);  // the earlier pause goes on

  PauseManager::ReleaseEntry(first);  // not the held one
  EXPECT_TRUE(manager->IsPauseHeld());
  PauseManager::ReleaseEntry(second);
  EXPECT_FALSE(manager->IsPauseHeld());
  EXPECT_EQ(manager->GetActivePauseCount(), 2u);  // stopping waits for the update
  manager->Update();
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);

  Handle third = manager->HoldPause(nullptr, PauseManager::kInfinite);
  manager->EndAll();
  EXPECT_FALSE(manager->IsPauseHeld());
  PauseManager::ReleaseEntry(third);  // the pause is gone: only the reference is dropped

  // A world layer that finds no active world makes no held pause.
  PauseManager::SetWorldHooks({nullptr, nullptr, [](PauseInfo&, const void*) { return false; }});
  EXPECT_FALSE(manager->HoldPause(nullptr, 5).IsSet());
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
}

TEST_F(PauseManagerTest, AFullListRefusesANewPauseInsteadOfLosingIt) {
  // The array's own limit (its 14-bit count, less where its growth steps stop) is the list's.
  std::vector<SharedPtr> made;
  for (uint32_t i = 0; i <= 16383; ++i) {
    SharedPtr p = manager->CreatePause(1, PauseManager::kInfinite);
    if (!p.IsSet()) break;
    made.push_back(p);
  }
  ASSERT_LT(made.size(), 16384u);
  ASSERT_GT(made.size(), 16000u);
  EXPECT_FALSE(manager->CreateGlobalPause(PauseManager::kInfinite).IsSet());
  EXPECT_FALSE(manager->HoldPause(nullptr, PauseManager::kInfinite).IsSet());
  EXPECT_FALSE(manager->IsPauseHeld());
  EXPECT_EQ(manager->GetActivePauseCount(), made.size());
  manager->EndAll();
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
}

// An instance that logs what it is told.
struct LoggingInstance : RegisteredInstance {
  explicit LoggingInstance(std::string n) : name(std::move(n)) {}
  void OnPauseRequestAdded(const Handle&) override { g_log.push_back(name + "+"); }
  void OnPauseRequestRemoved(const Handle&) override { g_log.push_back(name + "-"); }
  std::string name;
};

TEST_F(PauseManagerTest, AGlobalPauseReachesWorldsTheEngineListAndEveryInstanceInOrder) {
  PauseManager::SetWorldHooks({[](const Handle&, bool p) { g_log.push_back(p ? "entities+" : "entities-"); },
                               [](const Handle&, bool p) { g_log.push_back(p ? "worlds+" : "worlds-"); }, nullptr});
  LoggingInstance a("a"), b("b");
  EXPECT_EQ(manager->GetInstanceCount(), 2u);
  EngineFrameState frame;
  SharedPtr pause = manager->CreateGlobalPause(PauseManager::kInfinite);
  EXPECT_EQ(Info(pause)->kind, PauseManager::kKindGlobal);
  EXPECT_EQ(Info(pause)->callbacks.Count(), 4u);
  EXPECT_TRUE(frame.IsGamePaused());  // the pause test runs the update first: the pause starts there
  EXPECT_EQ(TakeLog(), (Log{"entities+", "worlds+", "a+", "b+", "PAUSED"}));
  EXPECT_EQ(PauseRequests::Count(), 1u);
  EXPECT_EQ(a.GetPauseRequests().Count(), 1u);

  PauseManager::ReleaseEntry(Handle(pause.GetRecord()));
  EXPECT_FALSE(frame.IsGamePaused());  // this update ends the pause before the test reads
  EXPECT_EQ(TakeLog(), (Log{"entities-", "worlds-", "a-", "b-"}));
  EXPECT_TRUE(PauseRequests::IsEmpty());
  EXPECT_FALSE(frame.IsGamePaused());
  EXPECT_EQ(TakeLog(), (Log{"RESUMED"}));  // the ended pause counted for its last frame
  EXPECT_EQ(b.GetPauseRequests().Count(), 0u);
}

TEST_F(PauseManagerTest, RegisteredInstancesKeepOneEntryPerRequestAndLeaveCleanly) {
  LoggingInstance a("a");
  SharedPtr p = manager->CreatePause(3, PauseManager::kInfinite);
  Handle request(p.GetRecord());
  a.ApplyPauseRequest(request, true);
  a.ApplyPauseRequest(request, true);
  EXPECT_EQ(a.GetPauseRequests().Count(), 1u);  // kept once ...
  EXPECT_EQ(TakeLog(), (Log{"a+", "a+"}));       // ... told twice
  a.ApplyPauseRequest(request, false);
  EXPECT_EQ(TakeLog(), (Log{"a-"}));
  EXPECT_FALSE(a.IsPausedByAny());

  {
    // An instance that leaves while it is told does not make the next one miss the pause.
    struct Leaver : RegisteredInstance {
      void OnPauseRequestAdded(const Handle&) override { PauseManager::RemoveInstance(this); }
    } leaver;
    LoggingInstance after("after");
    TakeLog();
    manager->BroadcastPauseRequest(request, true);
    EXPECT_EQ(TakeLog(), (Log{"a+", "after+"}));
    EXPECT_EQ(manager->GetInstanceCount(), 2u);
  }
  EXPECT_EQ(manager->GetInstanceCount(), 1u);

  // Built or destroyed while no manager exists: nothing of a manager is touched (ASan checks).
  auto* late = new LoggingInstance("late");
  DestroyManagedObject(manager);
  manager = nullptr;
  delete late;
  LoggingInstance orphan("orphan");
  EXPECT_TRUE(orphan.GetPauseRequests().IsEmpty());
}

TEST(PauseManagerEngineTest, TheEngineOwnsTheManagerAndAGlobalPauseStopsTheGameClock) {
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  Engine* engine = Engine::GetInstance();
  ASSERT_NE(engine->GetPauses(), nullptr);
  EXPECT_EQ(PauseManager::GetInstance(), engine->GetPauses());
  struct Counter : RegisteredInstance {
    int added = 0, removed = 0;
    void OnPauseRequestAdded(const Handle&) override { ++added; }
    void OnPauseRequestRemoved(const Handle&) override { ++removed; }
  };
  auto* instance = new Counter();
  engine->RunFrame();
  const uint32_t running = FrameClock::GetFrameCounter();
  SharedPtr pause = engine->GetPauses()->CreateGlobalPause(PauseManager::kInfinite);
  engine->RunFrame();
  engine->RunFrame();
  EXPECT_EQ(FrameClock::GetFrameCounter(), running);  // paused frames do not count
  EXPECT_EQ(instance->added, 1);
  // The reset bit of the pause manager ends every pause (a held one too) inside the next frame.
  Handle held = engine->GetPauses()->HoldPause(nullptr, PauseManager::kInfinite);
  engine->GetFrameState().RequestReset(EngineReset::Pauses);
  engine->RunFrame();
  EXPECT_EQ(engine->GetPauses()->GetActivePauseCount(), 0u);
  EXPECT_FALSE(engine->GetPauses()->IsPauseHeld());
  EXPECT_EQ(instance->removed, 2);  // the global pause and the held one
  engine->RunFrame();
  EXPECT_GT(FrameClock::GetFrameCounter(), running);
  // Teardown ends what is still active: the instance hears the end, the request list empties.
  pause = engine->GetPauses()->CreateGlobalPause(PauseManager::kInfinite);
  engine->RunFrame();
  EXPECT_EQ(instance->added, 3);
  pause.Reset();
  Engine::Teardown();
  EXPECT_EQ(instance->removed, 3);
  EXPECT_EQ(PauseManager::GetInstance(), nullptr);
  EXPECT_TRUE(PauseRequests::IsEmpty());
  delete instance;
  HandleManager::Instance().ProcessDestructionQueue();
}

// The pause test runs Update on one lane while the command task creates and releases pauses on
// another, and instances come and go: every pause is started and ended exactly once.
TEST(ThreadedPauseManagerTest, UpdatesRaceWithCreationReleaseAndInstances) {
  ObjectManager objects;
  auto* manager = static_cast<PauseManager*>(PauseManager::s_descriptor.create(0, nullptr));
  ASSERT_NE(manager, nullptr);
  struct Counter : RegisteredInstance {
    std::atomic<int> added{0}, removed{0};
    void OnPauseRequestAdded(const Handle&) override { ++added; }
    void OnPauseRequestRemoved(const Handle&) override { ++removed; }
  } counter;
  constexpr int kPauses = 300;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    for (int i = 0; i < kPauses; ++i) {
      SharedPtr p = manager->CreateGlobalPause(PauseManager::kInfinite);
      PauseManager::ReleaseEntry(Handle(p.GetRecord()));
      RegisteredInstance passing;
      if (i % 50 == 0) manager->EndAll();
    }
    done = true;
  });
  {
    ThreadContext::Scope full(ThreadContext::kFullAccess);
    while (!done.load()) {
      manager->Update();
      (void)PauseRequests::IsEmpty();
    }
    poster.join();
    manager->Update();
    manager->Update();
  }
  EXPECT_EQ(manager->GetActivePauseCount(), 0u);
  EXPECT_EQ(manager->GetCountingPauses(), 0u);
  EXPECT_TRUE(PauseRequests::IsEmpty());
  // EndAll may end a pause before it started: then it is told "removed" without "added".
  EXPECT_LE(counter.added.load(), counter.removed.load());
  EXPECT_EQ(counter.removed.load(), kPauses);
  EXPECT_TRUE(counter.GetPauseRequests().IsEmpty());
  DestroyManagedObject(manager);
  HandleManager::Instance().ProcessDestructionQueue();
}

// The command task pauses and resumes the engine while the frame's pause test reads the list and
// the flag byte: the request list never keeps a stale engine request.
TEST(ThreadedPauseManagerTest, EnginePauseRacesWithThePauseTest) {
  PauseRequests::Clear();
  EngineFrameState frame;
  std::atomic<bool> done{false};
  auto toggler = [&] {
    for (int i = 0; i < 2000; ++i) {
      frame.EnterEnginePause();
      frame.LeaveEnginePause();
    }
  };
  std::thread a(toggler), b(toggler);
  std::thread reader([&] {
    while (!done.load()) (void)frame.IsGamePaused();
  });
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_FALSE(frame.IsEnginePaused());
  EXPECT_TRUE(PauseRequests::IsEmpty());
  EXPECT_FALSE(frame.IsGamePaused());
}

}  // namespace PauseManagerTestFile
