#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/Delegate.h"
#include "tests/common/MemoryProbe.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace DelegateTestFile {

struct Subscriber {
  std::string name;
  std::string* log;
  void OnSignal() { *log += name; }
  void OnOther() { *log += "?"; }
};

// Script steps on subscribers A, B, C of one list: "+X" subscribe, "-X" disable, "*X" enable,
// "xX" disconnect.
TEST(DelegateListTest, CallOrderFollowsConnectSuspendAndResume) {
  const struct {
    const char* script;
    const char* order;
    size_t nodes;
  } cases[] = {
      {"+A +B", "BA", 2},
      {"+A +B -B", "A", 2},
      {"+A +B -B *B", "BA", 2},
      {"+A +B -A *A", "AB", 2},
      {"+A +B +A", "BA", 2},      // already enabled: subscribing again changes nothing
      {"+A +B -A +A", "AB", 2},   // subscribing a suspended pair resumes it at the front
      {"+A +B +C -C -B", "A", 3},
      {"+A +B +C -C -B *C", "CA", 3},
      {"+A -A -A", "", 1},        // disabling a suspended node changes nothing
      {"+A *A *A", "A", 1},       // enabling an enabled one neither
      {"+A +B -A -B", "", 2},     // all suspended: nothing runs
      {"+A xA", "", 0},
      {"+A xA +A", "", 0},        // a cut subscription stays cut
      {"+A xA *A -A xA", "", 0},  // and ignores every further request
      {"+A +B xB +C", "CA", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string log;
    Subscriber subscribers[3] = {{"A", &log}, {"B", &log}, {"C", &log}};
    DelegateList<> list;
    DelegateConnectionMap map;
    std::string script = c.script;
    for (size_t i = 0; i + 1 < script.size(); i += 3) {
      Subscriber* s = &subscribers[script[i + 1] - 'A'];
      DelegateConnection* connection = map.Find({s, &list, MethodKeyWord(&Subscriber::OnSignal)});
      switch (script[i]) {
        case '+':
          ASSERT_NE(map.Connect(list, s, &Subscriber::OnSignal), nullptr);
          break;
        case '-':
          connection->Disable();
          break;
        case '*':
          connection->Enable();
          break;
        case 'x':
          connection->Disconnect();
          break;
      }
    }
    list.InvokeAll();
    EXPECT_EQ(log, c.order);
    EXPECT_EQ(list.GetNodeCount(), c.nodes);
  }
}

TEST(DelegateListTest, SamePairOnTwoListsGetsTwoNodes) {
  std::string log;
  Subscriber a{"A", &log};
  DelegateList<> first, second;
  DelegateConnectionMap map;
  DelegateConnection* c1 = map.Connect(first, &a, &Subscriber::OnSignal);
  DelegateConnection* c2 = map.Connect(second, &a, &Subscriber::OnSignal);
  DelegateConnection* c3 = map.Connect(first, &a, &Subscriber::OnOther);
  EXPECT_NE(c1, c2);
  EXPECT_NE(c1, c3);
  EXPECT_EQ(map.Connect(first, &a, &Subscriber::OnSignal), c1);
  EXPECT_EQ(map.GetCount(), 3u);
  first.InvokeAll();
  second.InvokeAll();
  EXPECT_EQ(log, "?AA");
}

// One method reached through two different bases has two this-adjustments but one key.
struct Counter {
  int calls = 0;
  void Hit() { ++calls; }
};
struct Left : Counter {};
struct Right : Counter {};
struct Both : Left, Right {};

TEST(DelegateListTest, SameMethodWithAnotherAdjustmentIsAlreadyConnected) {
  Both both;
  DelegateList<> list;
  DelegateConnectionMap map;
  void (Both::*viaLeft)() = static_cast<void (Left::*)()>(&Counter::Hit);
  void (Both::*viaRight)() = static_cast<void (Right::*)()>(&Counter::Hit);
  DelegateConnection* connection = map.Connect(list, &both, viaLeft);
  EXPECT_EQ(map.Connect(list, &both, viaRight), connection);
  list.InvokeAll();
  EXPECT_EQ(static_cast<Left&>(both).calls, 1);
  EXPECT_EQ(static_cast<Right&>(both).calls, 0);
}

// A node that acts on itself during its call: the walk still reaches the older nodes.
class SelfActingNode final : public DelegateNode<int> {
 public:
  enum Action { kDisconnect, kDisable, kDestroy };
  SelfActingNode(Action action, std::vector<int>* log) : m_action(action), m_log(log) {}
  void Invoke(int value) override {
    m_log->push_back(-value);
    switch (m_action) {
      case kDisconnect:
        Unlink();
        break;
      case kDisable:
        Disable();
        break;
      case kDestroy:
        Tolm::Delete(this);
        break;
    }
  }

 private:
  Action m_action;
  std::vector<int>* m_log;
};

struct IntSink {
  std::vector<int>* log;
  void Take(int value) { log->push_back(value); }
};

TEST(DelegateListTest, NodeActingOnItselfDuringItsCallDoesNotStopTheWalk) {
  const struct {
    SelfActingNode::Action action;
    size_t nodesAfter;
    std::vector<int> secondRun;
  } cases[] = {
      {SelfActingNode::kDisconnect, 1, {7}},
      {SelfActingNode::kDisable, 2, {7}},
      {SelfActingNode::kDestroy, 1, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action));
    std::vector<int> log;
    IntSink older{&log};
    DelegateList<int> list;
    DelegateConnectionMap map;
    map.Connect(list, &older, &IntSink::Take);
    auto* self = Tolm::New<SelfActingNode>(nullptr, c.action, &log);
    ASSERT_NE(self, nullptr);
    list.Connect(self);
    list.InvokeAll(5);
    EXPECT_EQ(log, (std::vector<int>{-5, 5}));
    EXPECT_EQ(list.GetNodeCount(), c.nodesAfter);
    log.clear();
    list.InvokeAll(7);
    EXPECT_EQ(log, c.secondRun);
    if (c.action != SelfActingNode::kDestroy) Tolm::Delete(self);
    EXPECT_EQ(list.GetNodeCount(), 1u);
  }
}

TEST(DelegateListTest, UnlinkAllDetachesEveryNodeAndKeepsThemAlive) {
  std::string log;
  Subscriber a{"A", &log}, b{"B", &log};
  DelegateConnectionMap map;  // outlives the list: its nodes are destroyed after the list
  DelegateList<> list;
  DelegateConnection* ca = map.Connect(list, &a, &Subscriber::OnSignal);
  DelegateConnection* cb = map.Connect(list, &b, &Subscriber::OnSignal);
  cb->Disable();
  list.UnlinkAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_FALSE(ca->IsConnected());
  EXPECT_FALSE(cb->IsConnected());
  EXPECT_FALSE(ca->IsEnabled());
  EXPECT_EQ(ca->GetNode()->GetList(), nullptr);
  list.InvokeAll();
  EXPECT_EQ(log, "");
  // The list can be used again.
  list.Connect(static_cast<DelegateNode<>*>(ca->GetNode()));
  list.InvokeAll();
  EXPECT_EQ(log, "A");
}

TEST(DelegateListTest, ListDestroyedBeforeItsSubscribersLeavesThemDetached) {
  std::string log;
  Subscriber a{"A", &log};
  DelegateConnectionMap map;
  DelegateConnection* connection;
  {
    DelegateList<> list;
    connection = map.Connect(list, &a, &Subscriber::OnSignal);
  }
  EXPECT_FALSE(connection->IsConnected());
  map.Clear();  // destroys the detached node without touching the dead list
}

TEST(DelegateConnectionTest, DestroyingTheConnectionRemovesItsNode) {
  for (bool suspended : {false, true}) {
    SCOPED_TRACE(suspended);
    std::string log;
    Subscriber a{"A", &log}, b{"B", &log}, c{"C", &log};
    DelegateList<> list;
    DelegateConnectionMap keep;
    keep.Connect(list, &a, &Subscriber::OnSignal);
    keep.Connect(list, &c, &Subscriber::OnSignal);
    {
      DelegateConnectionMap gone;
      DelegateConnection* connection = gone.Connect(list, &b, &Subscriber::OnSignal);
      keep.Connect(list, &c, &Subscriber::OnSignal);
      if (suspended) connection->Disable();
      EXPECT_EQ(list.GetNodeCount(), 3u);
    }
    EXPECT_EQ(list.GetNodeCount(), 2u);
    list.InvokeAll();
    EXPECT_EQ(log, "CA");
  }
}

TEST(DelegateConnectionTest, DestroyingADetachedNodeTouchesNoOtherNode) {
  std::string log;
  Subscriber a{"A", &log};
  DelegateList<> list;
  DelegateConnectionMap map;
  map.Connect(list, &a, &Subscriber::OnSignal);
  {
    MethodDelegateNode<Subscriber> detached(&a, &Subscriber::OnSignal);
    EXPECT_FALSE(detached.IsLinked());
    detached.Unlink();
  }
  list.InvokeAll();
  EXPECT_EQ(log, "A");
  EXPECT_EQ(list.GetNodeCount(), 1u);
}

TEST(DelegateConnectionTest, UnboundNodeIsNeverCalled) {
  DelegateList<> list;
  MethodDelegateNode<Subscriber> noMethod(nullptr, nullptr);
  list.Connect(&noMethod);
  list.InvokeAll();  // would crash through a null method
  EXPECT_TRUE(noMethod.IsLinked());
}

TEST(DelegateConnectionTest, ConnectWithoutMemoryLinksNothing) {
  Tolm::Allocator* heap = Tolm::GetMainHeap();
  for (int failing : {1, 2}) {  // the node, then the connection
    SCOPED_TRACE(failing);
    std::string log;
    Subscriber a{"A", &log};
    DelegateList<> list;
    DelegateConnectionMap map;
    uint32_t live = heap->GetLiveCount();
    {
      MemoryProbe fail;
      fail.refuseAfter = failing - 1;
      EXPECT_EQ(map.Connect(list, &a, &Subscriber::OnSignal), nullptr);
    }
    EXPECT_EQ(heap->GetLiveCount(), live);  // a node already made is released again
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_NE(map.Connect(list, &a, &Subscriber::OnSignal), nullptr);
    list.InvokeAll();
    EXPECT_EQ(log, "A");
  }
}

TEST(DelegateTriggerTest, FiresOnTheAwaitedValueOnly) {
  std::string log;
  Subscriber a{"A", &log};
  DelegateList<uint32_t> source;
  DelegateTrigger trigger(source, 42);
  ASSERT_TRUE(trigger.IsListening());
  DelegateConnectionMap map;
  map.Connect(trigger.GetList(), &a, &Subscriber::OnSignal);

  source.InvokeAll(7);
  EXPECT_FALSE(trigger.HasFired());
  EXPECT_EQ(log, "");
  source.InvokeAll(42);
  EXPECT_TRUE(trigger.HasFired());
  EXPECT_EQ(log, "A");
  source.InvokeAll(42);
  EXPECT_EQ(log, "AA");
  trigger.Reset();
  EXPECT_FALSE(trigger.HasFired());
  source.InvokeAll(1);
  EXPECT_FALSE(trigger.HasFired());
  source.InvokeAll(42);
  EXPECT_TRUE(trigger.HasFired());
}

TEST(DelegateTriggerTest, DestroyedTriggerLeavesItsSourceAndItsSubscribers) {
  std::string log;
  Subscriber a{"A", &log};
  DelegateList<uint32_t> source;
  DelegateConnectionMap map;
  DelegateConnection* connection;
  {
    DelegateTrigger trigger(source, 1);
    connection = map.Connect(trigger.GetList(), &a, &Subscriber::OnSignal);
    EXPECT_EQ(source.GetNodeCount(), 1u);
  }
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_FALSE(connection->IsConnected());
  source.InvokeAll(1);
  EXPECT_EQ(log, "");
}

// Bound delegates held by value.
struct Base0 {
  int64_t pad = 0;
};
struct Target {
  int value = 0;
  const Target* seen = nullptr;
  int Add(int x) {
    seen = this;
    return value += x;
  }
  int Peek(int x) const { return value * x; }
  int Hold(std::shared_ptr<int> held, std::shared_ptr<int>* callerCopy) {
    callerCopy->reset();  // the caller drops its own reference during the call
    return *held;
  }
};
struct Derived : Base0, Target {};

int Twice(int x) { return 2 * x; }

TEST(BoundDelegateTest, CallsEachFormAndNothingWhenUnbound) {
  Derived derived;
  using D = BoundDelegate<int(int)>;
  D free(&Twice);
  EXPECT_EQ(free(21), 42);
  EXPECT_EQ(free.GetTarget(), nullptr);

  int (Derived::*adjusted)(int) = &Target::Add;  // the member sits 8 bytes into Derived
  D member(&derived, adjusted);
  EXPECT_EQ(member(5), 5);
  EXPECT_EQ(derived.seen, static_cast<Target*>(&derived));
  EXPECT_EQ(reinterpret_cast<const char*>(derived.seen) - reinterpret_cast<const char*>(&derived), 8);

  const Target& constTarget = derived;
  D peek(&constTarget, &Target::Peek);
  EXPECT_EQ(peek(3), 15);

  D copy = member;  // plain words: the copy calls the same thing
  EXPECT_EQ(copy(1), 6);

  int (Target::*none)(int) = nullptr;
  D fromNull(static_cast<Target*>(&derived), none);
  EXPECT_EQ(fromNull.GetFunctionWord(), 0u);
  EXPECT_FALSE(fromNull.IsBound());
  EXPECT_EQ(fromNull(9), 0);

  D noTarget(static_cast<Target*>(nullptr), &Target::Add);
  EXPECT_EQ(noTarget(9), 0);
  EXPECT_FALSE(D()(9) != 0);
  BoundDelegate<void()>()();  // a void unbound call does nothing
  EXPECT_EQ(derived.value, 6);
}

TEST(BoundDelegateTest, OwningArgumentLivesThroughTheCall) {
  Target target;
  BoundDelegate<int(std::shared_ptr<int>, std::shared_ptr<int>*)> hold(&target, &Target::Hold);
  auto object = std::make_shared<int>(11);
  std::weak_ptr<int> watch = object;
  std::shared_ptr<int>& callerRef = object;
  EXPECT_EQ(hold(callerRef, &object), 11);
  EXPECT_TRUE(watch.expired());  // released once the call returned
}

// Owners with several signals keep an array of lists; a node attached suspended waits for Enable
// and then runs first, and attaching moves a node from one list to another.
TEST(DelegateListTest, AttachChoosesTheListAndTheState) {
  std::vector<int> log;
  IntSink older{&log}, sink{&log};
  DelegateList<int> lists[2];
  MethodDelegateNode<IntSink, int> first(&older, &IntSink::Take);
  MethodDelegateNode<IntSink, int> waiting(&sink, &IntSink::Take);
  lists[1].Attach(&first, true);
  lists[0].Attach(&waiting, false);
  EXPECT_TRUE(waiting.IsLinked());
  EXPECT_EQ(waiting.GetLinked(), 0);
  lists[0].InvokeAll(1);
  EXPECT_TRUE(log.empty());
  lists[1].Attach(&waiting, false);  // moved over, still suspended
  EXPECT_TRUE(lists[0].IsEmpty());
  EXPECT_EQ(waiting.GetList(), &lists[1]);
  lists[1].InvokeAll(2);
  EXPECT_EQ(log, (std::vector<int>{2}));
  waiting.Enable();
  lists[1].InvokeAll(3);
  EXPECT_EQ(log, (std::vector<int>{2, 3, 3}));
  EXPECT_EQ(lists[1].GetNodeCount(), 2u);
}

}  // namespace DelegateTestFile
