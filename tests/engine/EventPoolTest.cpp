#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/logic/PooledEvent.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"

namespace EventPoolTestFile {

// Fills its storage with a pattern, so memory reused from the arena is not zero by chance.
class DirtyPoolEvent : public Event {
  GLS_CLASS(DirtyPoolEvent)
  GLS_POOLED_EVENT(DirtyPoolEvent)
  DirtyPoolEvent() { std::memset(bytes, 0xAB, sizeof(bytes)); }
  unsigned char bytes[64];
};

// Listed defaults, and fields left to the creator (no initialiser).
class FeedbackPoolEvent : public Event {
  GLS_CLASS(FeedbackPoolEvent)
  GLS_POOLED_EVENT(FeedbackPoolEvent)
  enum Section : uint32_t { Section_None = 0, Section_Main = 1 };
  FeedbackPoolEvent() = default;
  Event* Duplicate() const override { return Tolm::New<FeedbackPoolEvent>(nullptr, *this); }
  Section section = Section_Main;
  bool visible = false;
  uint32_t message;
  float amount;
  void* monitor;
};

}  // namespace EventPoolTestFile
using namespace EventPoolTestFile;  // names above stay visible to the rest of this file

GLS_REGISTER_CLASS(DirtyPoolEvent, Event)
GLS_REGISTER_CLASS(FeedbackPoolEvent, Event)

namespace EventPoolTestFile {

class EventPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ClassDescriptor* d : {&Event::s_descriptor, &DirtyPoolEvent::s_descriptor, &FeedbackPoolEvent::s_descriptor})
      classes.RegisterClass(d);
  }
  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
};

const char* CurrentBlockStart(EventQueue& queue) {
  std::lock_guard<std::mutex> guard(queue.GetNewObjectLock());
  return queue.GetCurrentPoolLocked().GetFrameArena()->BlockStart();
}

TEST_F(EventPoolTest, SpawnZeroFillsWhatTheClassDoesNotSet) {
  EventQueue queue;
  // Two rounds of dirty events in each pool, then a purge of each.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 200; ++i) ASSERT_NE(DirtyPoolEvent::Spawn(), nullptr);
    queue.Dispatch();
  }
  queue.Dispatch();
  for (int i = 0; i < 200; ++i) {
    FeedbackPoolEvent* e = FeedbackPoolEvent::Spawn();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->section, FeedbackPoolEvent::Section_Main);
    EXPECT_FALSE(e->visible);
    EXPECT_EQ(e->message, 0u);
    EXPECT_EQ(e->amount, 0.0f);
    EXPECT_EQ(e->monitor, nullptr);
    EXPECT_EQ(e->Sender.Get(), nullptr);
    EXPECT_EQ(e->Target.Get(), nullptr);
  }
}

TEST_F(EventPoolTest, PurgeRewindsToTheFirstBlockAndOutgrowsFourteenBitCounts) {
  EventQueue queue;
  const char* block = CurrentBlockStart(queue);
  DirtyPoolEvent* first = DirtyPoolEvent::Spawn();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<const char*>(first), block);
  // Past the 32,768-byte first block and past what a 14-bit count holds.
  for (int i = 0; i < 16400; ++i) ASSERT_NE(FeedbackPoolEvent::Spawn(), nullptr) << i;
  EXPECT_EQ(queue.GetPooledCount(), 16401u);
  queue.Dispatch();  // the other pool becomes current; these survive one dispatch
  EXPECT_EQ(queue.GetPooledCount(), 16401u);
  queue.Dispatch();
  EXPECT_EQ(queue.GetPooledCount(), 0u);
  EXPECT_EQ(CurrentBlockStart(queue), block);
  EXPECT_EQ(reinterpret_cast<char*>(DirtyPoolEvent::Spawn()), block);
  queue.Clear();
  EXPECT_EQ(queue.GetPooledCount(), 0u);
}

TEST_F(EventPoolTest, WithoutAQueueNothingIsSpawned) {
  EXPECT_EQ(FeedbackPoolEvent::Spawn(), nullptr);
  Event tmpl;
  EXPECT_EQ(PooledEvents::SpawnEvent(&tmpl), nullptr);
}

// A worker spawns, a dispatch purges before the worker posts: the event is still whole, and its
// posted copy arrives at the next dispatch.
TEST_F(EventPoolTest, EventSpawnedBeforeADispatchSurvivesItUntilPosted) {
  EventQueue queue;
  struct Catch : EventClassFunctor<FeedbackPoolEvent::kClassId> {
    void Invoke(Event* e) override { messages.push_back(static_cast<FeedbackPoolEvent*>(e)->message); }
    std::vector<uint32_t> messages;
  } handler;
  EventListener listener;
  listener.AddHandler(&handler);

  std::atomic<int> step{0};
  std::atomic<FeedbackPoolEvent*> spawned{nullptr};
  std::thread worker([&] {
    ThreadContext::Scope scope{ThreadContext::kFullAccess};
    FeedbackPoolEvent* e = FeedbackPoolEvent::Spawn();
    spawned = e;
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    e->message = 7;  // after the purge
    EventSystem::Post(e, &listener);
  });
  while (step.load() != 1) std::this_thread::yield();
  const uint32_t epoch = queue.GetEpoch();
  queue.Dispatch();
  EXPECT_EQ(queue.GetEpoch(), epoch + 1);
  // An event spawned now must not take the worker's place.
  FeedbackPoolEvent* other = FeedbackPoolEvent::Spawn();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, spawned.load());
  other->message = 99;
  step = 2;
  worker.join();
  queue.Dispatch();
  EXPECT_EQ(handler.messages, std::vector<uint32_t>{7});
}

TEST_F(EventPoolTest, ThreadedSpawnsAreDistinctAndAllListed) {
  EventQueue queue;
  constexpr int kPerThread = 2000;
  std::vector<FeedbackPoolEvent*> made[2];
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      ThreadContext::Scope scope{ThreadContext::kFullAccess};
      for (int i = 0; i < kPerThread; ++i) list.push_back(FeedbackPoolEvent::Spawn());
    });
  for (auto& t : threads) t.join();
  std::set<FeedbackPoolEvent*> distinct;
  for (auto& list : made)
    for (FeedbackPoolEvent* e : list) {
      ASSERT_NE(e, nullptr);
      distinct.insert(e);
    }
  EXPECT_EQ(distinct.size(), 2u * kPerThread);
  // No two overlap: sorted addresses are a whole event apart.
  const FeedbackPoolEvent* previous = nullptr;
  for (const FeedbackPoolEvent* e : distinct) {
    if (previous) {
      EXPECT_GE(reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(previous),
                static_cast<std::ptrdiff_t>(sizeof(FeedbackPoolEvent)));
    }
    previous = e;
  }
  EXPECT_EQ(queue.GetPooledCount(), 2u * kPerThread);
}

// The engine object makes the queue through the installed maker, dispatches it in its frame and
// destroys it with itself.
TEST_F(EventPoolTest, EngineObjectOwnsAndDispatchesTheQueue) {
  EventQueue::InstallEngineMaker();
  EngineInitializationParams params;
  params.primaryModeFlag = 1;
  ASSERT_TRUE(Engine::Initialize(params));
  Engine* engine = Engine::GetInstance();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->GetEventQueue(), nullptr);
  EXPECT_EQ(EventQueue::GetInstance(), engine->GetEventQueue());

  struct Count : EventClassFunctor<FeedbackPoolEvent::kClassId> {
    void Invoke(Event*) override { ++calls; }
    int calls = 0;
  } handler;
  EventListener listener;
  listener.AddHandler(&handler);
  FeedbackPoolEvent* e = FeedbackPoolEvent::Spawn();
  ASSERT_NE(e, nullptr);
  EventSystem::Post(e, &listener);
  engine->RunFrame();
  EXPECT_EQ(handler.calls, 1);

  Engine::Teardown();
  EXPECT_EQ(EventQueue::GetInstance(), nullptr);
  Engine::InstallEventQueueMaker(nullptr);
  ASSERT_TRUE(Engine::Initialize(params));
  EXPECT_EQ(Engine::GetInstance()->GetEventQueue(), nullptr);
  Engine::Teardown();
}

}  // namespace EventPoolTestFile
