#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/logic/EventQueue.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "system/Stopwatch.h"

class BEvent : public Event {
  GLS_CLASS(BEvent)
  Event* Duplicate() const override { return Tolm::New<BEvent>(nullptr, *this); }
  int value = 0;
};
class DEvent : public BEvent {
  GLS_CLASS(DEvent)
  Event* Duplicate() const override { return Tolm::New<DEvent>(nullptr, *this); }
};
GLS_REGISTER_CLASS(BEvent, Event)
GLS_REGISTER_CLASS(DEvent, BEvent)

namespace EventDeliveryTestFile {

std::vector<std::string> g_log;

// Records its name on every call; optionally runs an action first.
template <typename E>
class Recorder final : public EventClassFunctor<E::kClassId> {
 public:
  explicit Recorder(std::string name) : m_name(std::move(name)) {}
  void Invoke(Event* event) override {
    if (log) g_log.push_back(m_name);
    if (action) action(static_cast<E*>(event));
  }
  std::function<void(E*)> action;
  bool log = true;

 private:
  std::string m_name;
};

class Listener : public EventListener {};

class EventDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    for (ClassDescriptor* d : {&Event::s_descriptor, &BEvent::s_descriptor, &DEvent::s_descriptor})
      classes.RegisterClass(d);
    GameClock::SetTicks(30000);
  }
  ClassManager classes;
  ObjectManager objects;
  ThreadContext::Scope mainThread{ThreadContext::kFullAccess};
};

TEST_F(EventDeliveryTest, ChainRunsMostDerivedPrimaryThenExtrasByClassLevel) {
  Listener listener;
  Recorder<DEvent> dPrimary("D"), dExtra1("D+1"), dExtra2("D+2");
  Recorder<BEvent> bPrimary("B"), bExtra("B+1");
  Recorder<Event> eventPrimary("E"), eventExtra("E+1");
  listener.AddHandler(&bPrimary);
  listener.AddHandler(&dPrimary);
  listener.AddExtraHandler(&dExtra1);
  listener.AddExtraHandler(&dExtra2);
  listener.AddExtraHandler(&bExtra);
  listener.AddHandler(&eventPrimary);
  listener.AddExtraHandler(&eventExtra);

  struct Case {
    const char* what;
    std::function<void()> change;
    Event* event;
    std::vector<std::string> expected;
  };
  DEvent d;
  BEvent b;
  Event e;
  const Case cases[] = {
      {"D: own primary, own extras, then B's extras", [] {}, &d, {"D", "D+1", "D+2", "B+1"}},
      {"B: its own handlers", [] {}, &b, {"B", "B+1"}},
      {"Event handlers never run", [] {}, &e, {}},
      // Removing an extra that sits in the primary slot must not promote the first extra.
      {"RemoveExtraHandler leaves the primary", [&] { listener.RemoveExtraHandler(&dPrimary); }, &d,
       {"D", "D+1", "D+2", "B+1"}},
      {"removing an extra keeps the others' order", [&] { listener.RemoveExtraHandler(&dExtra1); }, &d,
       {"D", "D+2", "B+1"}},
      {"without D's primary, B's runs", [&] { listener.RemoveHandler(&dPrimary); }, &d, {"B", "D+2", "B+1"}},
      {"AddHandler twice is one registration", [&] {
         listener.AddHandler(&dPrimary);
         listener.AddHandler(&dPrimary);
       }, &d, {"D", "D+2", "B+1"}},
  };
  for (const Case& c : cases) {
    c.change();
    g_log.clear();
    listener.HandleEvent(c.event);
    EXPECT_EQ(g_log, c.expected) << c.what;
  }
}

TEST_F(EventDeliveryTest, HandlerRemovedDuringDeliveryIsNotCalled) {
  Listener listener;
  Recorder<DEvent> first("first"), second("second");
  listener.AddHandler(&first);
  listener.AddExtraHandler(&second);
  first.action = [&](DEvent*) { listener.RemoveExtraHandler(&second); };
  DEvent d;
  listener.HandleEvent(&d);
  EXPECT_EQ(g_log, std::vector<std::string>{"first"});
}

TEST_F(EventDeliveryTest, DestroyedListenerLeavesNoSubscriptionBehind) {
  Channel channel;
  auto* gone = new Listener;
  Listener stays;
  gone->Subscribe(&channel);
  stays.Subscribe(&channel);
  stays.Subscribe(&channel);
  EXPECT_EQ(channel.GetSubscriberCount(), 3u);
  delete gone;
  EXPECT_EQ(channel.GetSubscriberCount(), 2u);
  stays.Unsubscribe(&channel);
  EXPECT_EQ(channel.GetSubscriberCount(), 1u);
}

TEST_F(EventDeliveryTest, SubscriberThatLeavesDuringBroadcastDoesNotMakeTheNextMissIt) {
  Channel channel;
  Listener a, b, c;
  Recorder<BEvent> ra("a"), rb("b"), rc("c");
  a.AddHandler(&ra);
  b.AddHandler(&rb);
  c.AddHandler(&rc);
  ra.action = [&](BEvent*) { a.Unsubscribe(&channel); };
  for (Listener* l : {&a, &b, &c}) l->Subscribe(&channel);
  BEvent e;
  EventSystem::BroadcastNow(&e, &channel);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(EventDeliveryTest, DispatchRunsCommandsInOrderAndRepostsAtTheNextDispatch) {
  EventQueue queue;
  Listener listener;
  Recorder<BEvent> handler("h");
  std::vector<int> seen;
  int reposts = 0;
  handler.action = [&](BEvent* e) {
    seen.push_back(e->value);
    if (e->value == 1 && reposts++ == 0) {
      BEvent again;  // a stack event: the queue keeps its own copy
      again.value = 99;
      EventSystem::Post(&again, &listener);
    }
  };
  listener.AddHandler(&handler);
  for (int v : {1, 2, 3}) {
    BEvent e;
    e.value = v;
    EventSystem::Post(&e, &listener);
  }
  queue.Dispatch();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.GetCommandCount(), 1u);
  queue.Dispatch();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 99}));
  EXPECT_EQ(queue.GetCommandCount(), 0u);
}

TEST_F(EventDeliveryTest, DelayedEventWaitsOutAPauseOnTheGameClock) {
  EventQueue queue;
  Listener listener;
  Recorder<BEvent> handler("due");
  listener.AddHandler(&handler);
  BEvent e;
  EventSystem::PostDelayed(&e, &listener, 2500);
  GameClock::Advance(30000);  // 1 s of play
  queue.Dispatch();
  EXPECT_TRUE(g_log.empty());
  // A 10 s pause of this object: its timers are frozen while the clock runs on.
  {
    TimerList::Lock lock;
    for (uint32_t i = 0; i < TimerList::CountLocked(); ++i) TimerList::DataLocked()[i]->Freeze();
  }
  GameClock::Advance(10 * 30000);
  queue.Dispatch();
  EXPECT_TRUE(g_log.empty());
  {
    TimerList::Lock lock;
    for (uint32_t i = 0; i < TimerList::CountLocked(); ++i) TimerList::DataLocked()[i]->Resume();
  }
  GameClock::Advance(1500 * 30 - 1);
  queue.Dispatch();
  EXPECT_TRUE(g_log.empty());
  GameClock::Advance(1);
  queue.Dispatch();
  EXPECT_EQ(g_log, std::vector<std::string>{"due"});
  EXPECT_EQ(queue.GetDelayedCount(), 0u);
}

TEST_F(EventDeliveryTest, DelayedEventToDestroyedListenerIsDroppedUndelivered) {
  EventQueue queue;
  auto* listener = new Listener;
  Recorder<BEvent> handler("h");
  listener->AddHandler(&handler);
  BEvent e;
  EventSystem::PostDelayed(&e, listener, 1000);
  delete listener;
  queue.Dispatch();  // not due yet, but the target is gone
  EXPECT_EQ(queue.GetDelayedCount(), 0u);
  GameClock::Advance(60000);
  queue.Dispatch();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(EventDeliveryTest, EventDescRoutesEveryMode) {
  EventQueue queue;
  Channel broadcast, tolerance;
  WorldChannels world{&broadcast, &tolerance};
  Listener self, target, onBroadcast, onTolerance, onUniverse, explicitTarget;
  Recorder<BEvent> rSelf("self"), rTarget("target"), rB("broadcast"), rT("tolerance"), rU("universe"),
      rX("explicit");
  self.AddHandler(&rSelf);
  target.AddHandler(&rTarget);
  onBroadcast.AddHandler(&rB);
  onTolerance.AddHandler(&rT);
  onUniverse.AddHandler(&rU);
  explicitTarget.AddHandler(&rX);
  onBroadcast.Subscribe(&broadcast);
  onTolerance.Subscribe(&tolerance);
  onUniverse.Subscribe(queue.GetUniverseChannel());
  Handle targetHandle;
  targetHandle.FromObject(&target);

  struct Case {
    uint8_t mode;
    bool immediate;
    float delay;
    const char* receiver;
    int when;  // 0 at once, 1 at the next dispatch, 2 only after the delay
  };
  const Case cases[] = {
      {0, true, 0.0f, "self", 0},      {0, false, 0.0f, "self", 1},      {0, true, 0.5f, "self", 2},
      {1, true, 0.0f, "target", 0},    {1, true, 1.0f, "target", 2},     {2, true, 0.0f, "broadcast", 0},
      {2, false, 0.0f, "broadcast", 1}, {2, true, 0.9f, "broadcast", 2},  {3, true, 2.0f, "tolerance", 0},
      {3, false, 2.0f, "tolerance", 1}, {4, true, 0.0f, "universe", 0},   {4, true, 1.0f, "universe", 2},
      {5, true, 3.0f, "explicit", 0},  {5, false, 0.0f, "explicit", 1},  {6, true, 0.0f, "universe", 0},
      {7, false, 0.0f, "universe", 1},
  };
  for (const Case& c : cases) {
    const std::string label = "mode " + std::to_string(c.mode) + " delay " + std::to_string(c.delay);
    EventDesc desc;
    desc.SetEvent(Tolm::New<BEvent>(nullptr));
    desc.SetMode(c.mode);
    desc.SetImmediate(c.immediate);
    desc.delay = c.delay;
    desc.target = targetHandle.GetId();
    g_log.clear();
    desc.Send(&self, &world, &explicitTarget);
    EXPECT_EQ(g_log.size(), c.when == 0 ? 1u : 0u) << label;
    queue.Dispatch();
    if (c.when == 2) {
      EXPECT_TRUE(g_log.empty()) << label;
      GameClock::Advance(3 * 30000);
      queue.Dispatch();
    }
    EXPECT_EQ(g_log, std::vector<std::string>{c.receiver}) << label;
  }
}

TEST_F(EventDeliveryTest, EventDescDefaultsAndDelayConversion) {
  EventDesc desc;
  EXPECT_EQ(desc.GetMode(), EventDesc::CommunicationMode_BroadcastToUniverse);
  EXPECT_TRUE(desc.IsImmediate());
  EventDesc copy(desc);
  EXPECT_EQ(copy.event, nullptr);
  const struct {
    float seconds;
    uint32_t ms;
  } delays[] = {{0.0f, 0}, {-1.0f, 0}, {0.9f, 900}, {2.7f, 2700}, {1e12f, 0xFFFFFFFFu}};
  for (auto d : delays) {
    desc.delay = d.seconds;
    EXPECT_EQ(desc.GetDelayMilliseconds(), d.ms) << d.seconds;
  }
}

// Two threads post while a third dispatches; an immediate handler posts while the dispatch runs.
TEST_F(EventDeliveryTest, ThreadedPostsAndDispatchDoNotDeadlock) {
  EventQueue queue;
  Listener listener;
  Recorder<BEvent> handler("h");
  std::atomic<int> delivered{0};
  handler.log = false;
  listener.AddHandler(&handler);
  std::atomic<bool> stop{false};
  auto poster = [&] {
    ThreadContext::Scope scope{ThreadContext::kFullAccess};
    for (int i = 0; i < 500; ++i) {
      BEvent e;
      e.value = i % 2;
      if (i % 5 == 0) EventSystem::SendTo(&listener, &e);  // immediate: holds the global lock, then posts
      else EventSystem::Post(&e, &listener);
    }
  };
  handler.action = [&](BEvent* e) {
    delivered.fetch_add(1);
    if (e->value == 1) {
      BEvent inner;
      EventSystem::Post(&inner, &listener);
    }
  };
  std::thread dispatcher([&] {
    ThreadContext::Scope scope{ThreadContext::kFullAccess};
    while (!stop.load()) queue.Dispatch();
  });
  std::thread a(poster), b(poster);
  a.join();
  b.join();
  stop.store(true);
  dispatcher.join();
  queue.Dispatch();
  queue.Dispatch();
  EXPECT_EQ(queue.GetCommandCount(), 0u);
  EXPECT_GT(delivered.load(), 1000);
}

}  // namespace EventDeliveryTestFile
using namespace EventDeliveryTestFile;  // names above stay visible to the rest of this file

namespace EventDeliveryTestFile {

TEST_F(EventDeliveryTest, CollectorKeepsTheFirstHundredOfOneHundredFifty) {
  Listener listener;
  EventCollectorFunctor<BEvent::kClassId> collector;
  listener.AddExtraHandler(&collector);
  for (int i = 0; i < 150; ++i) {
    BEvent e;
    e.value = i;
    EventSystem::SendTo(&listener, &e);
  }
  EXPECT_EQ(collector.GetDropped(), 50u);
  std::vector<int> kept;
  EXPECT_EQ(collector.Drain([&](Event* e) {
    kept.push_back(static_cast<BEvent*>(e)->value);
    Tolm::Delete(e);
  }), 100u);
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), 0);
  EXPECT_EQ(kept.back(), 99);
  BEvent after;
  EventSystem::SendTo(&listener, &after);  // room again once drained
  EXPECT_EQ(collector.GetPendingCount(), 1u);
  listener.RemoveExtraHandler(&collector);
}


}  // namespace EventDeliveryTestFile
using namespace EventDeliveryTestFile;  // names above stay visible to the rest of this file

namespace EventDeliveryTestFile {

// A handler that reposts itself with 0 ms must not loop inside one dispatch; Clear drops the rest.
TEST_F(EventDeliveryTest, ZeroDelayRepostWaitsForTheNextDispatchAndClearDropsIt) {
  EventQueue queue;
  Listener listener;
  Recorder<BEvent> handler("h");
  handler.action = [&](BEvent* e) { EventSystem::PostDelayed(e, &listener, 0); };
  listener.AddHandler(&handler);
  BEvent e;
  EventSystem::PostDelayed(&e, &listener, 0);
  queue.Dispatch();
  EXPECT_EQ(g_log.size(), 1u);
  EXPECT_EQ(queue.GetDelayedCount(), 1u);
  queue.Dispatch();
  EXPECT_EQ(g_log.size(), 2u);
  EventSystem::Post(&e, &listener);
  queue.Clear();
  EXPECT_EQ(queue.GetDelayedCount(), 0u);
  EXPECT_EQ(queue.GetCommandCount(), 0u);
  queue.Dispatch();
  EXPECT_EQ(g_log.size(), 2u);
}

}  // namespace EventDeliveryTestFile
