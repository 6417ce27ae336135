#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/Functor.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace FunctorTestFile {

// A stand-in for the engine's event base: duplicated through the memory interface.
struct TestEvent {
  static int live;
  int value = 0;
  explicit TestEvent(int v) : value(v) { ++live; }
  TestEvent(const TestEvent& other) : value(other.value) { ++live; }
  virtual ~TestEvent() { --live; }
  virtual TestEvent* Duplicate() const { return Tolm::New<TestEvent>(nullptr, *this); }
};
int TestEvent::live = 0;

struct SpecialEvent : TestEvent {
  using TestEvent::TestEvent;
};

struct Owner {
  std::vector<int> seen;
  void OnEvent(SpecialEvent* e) { seen.push_back(e->value); }
};

TEST(FunctorTest, BoundEventHandlerDeliversToItsOwner) {
  Owner owner;
  BoundEventFunctor<0x9062C714u, Owner, SpecialEvent, TestEvent> functor;
  BasicEventFunctor<TestEvent>& root = functor;
  EXPECT_EQ(root.GetEventClassID(), 0x9062C714u);
  SpecialEvent event(3);
  root.Invoke(&event);  // constructed empty: nothing is called
  EXPECT_TRUE(owner.seen.empty());
  functor.Bind(&owner, &Owner::OnEvent);
  root.Invoke(&event);
  EXPECT_EQ(owner.seen, (std::vector<int>{3}));
}

TEST(FunctorTest, QueueingHandlerKeepsAtMostOneHundredCopies) {
  {
    QueuedEventFunctor<7, TestEvent> functor;
    Tolm::ClearLastError();
    for (int i = 0; i < 101; ++i) {
      TestEvent event(i);
      functor.Invoke(&event);
    }
    EXPECT_EQ(functor.GetPending().Count(), 100u);
    EXPECT_EQ(functor.GetDropped(), 1u);  // the 101st is refused, visibly
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfRequests));
    EXPECT_EQ(functor.GetPending()[99]->value, 99);
    EXPECT_EQ(TestEvent::live, 100);

    // Once the owner takes pending events, events queue again.
    TestEvent* first = functor.GetPending()[0];
    functor.GetPending().Erase(0);
    Tolm::Delete(first);
    TestEvent event(500);
    functor.Invoke(&event);
    EXPECT_EQ(functor.GetPending().Count(), 100u);
    EXPECT_EQ(functor.GetPending().Back()->value, 500);
    EXPECT_EQ(functor.GetDropped(), 1u);
  }
  EXPECT_EQ(TestEvent::live, 0);  // the destructor deleted every pending copy
}

struct NoCopyEvent : TestEvent {
  using TestEvent::TestEvent;
  TestEvent* Duplicate() const override { return nullptr; }
};

TEST(FunctorTest, QueueingHandlerRefusesAnEventItCannotCopy) {
  QueuedEventFunctor<7, TestEvent> functor;
  NoCopyEvent event(1);
  Tolm::ClearLastError();
  functor.Invoke(&event);
  EXPECT_EQ(functor.GetPending().Count(), 0u);
  EXPECT_EQ(functor.GetDropped(), 1u);
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfMemory));
}

struct Pad {
  int64_t pad = 0;
};
struct Target {
  int calls = 0;
  const Target* self = nullptr;
  int Add(int x) {
    self = this;
    ++calls;
    return x + 1;
  }
  int Sub(int x) {
    ++calls;
    return x - 1;
  }
  void Ping() { ++calls; }
  bool Yes() {
    ++calls;
    return true;
  }
  bool No() {
    ++calls;
    return false;
  }
};
struct Derived : Pad, Target {};

TEST(FunctorTest, MethodDelegateForwardsWithTheAdjustedThis) {
  Derived derived;
  int (Derived::*adjusted)(int) = &Target::Add;  // the Target part sits 8 bytes in
  MethodDelegate<Derived, int(int)> delegate;
  CallbackFunctor<int(int)>& root = delegate;
  EXPECT_EQ(root.Invoke(1), 0);  // unbound: nothing called
  delegate.Bind(&derived, adjusted);
  EXPECT_EQ(root.Invoke(1), 2);
  EXPECT_EQ(reinterpret_cast<const char*>(derived.self) - reinterpret_cast<const char*>(&derived), 8);
  EXPECT_EQ(root.GetSize(), sizeof(delegate));
  EXPECT_EQ(derived.calls, 1);
}

TEST(FunctorTest, IdFilteredCallsOnlyOnTheirIdAndWhenBound) {
  Target t;
  const struct {
    const char* name;
    Target* target;
    bool hasMethod;
    uint32_t id;
    int calls;
  } cases[] = {
      {"matching id", &t, true, 5, 1},
      {"other id", &t, true, 6, 0},
      {"no method", &t, false, 5, 0},
      {"no target", nullptr, true, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.calls = 0;
    FilteredMethodDelegate<Target> callback(c.target, c.hasMethod ? &Target::Ping : nullptr, 5);
    static_cast<IdFilteredCallback&>(callback).InvokeIfId(c.id);
    EXPECT_EQ(t.calls, c.calls);

    t.calls = 0;
    FilteredMethodQuery<Target> yes(c.target, c.hasMethod ? &Target::Yes : nullptr, 5);
    EXPECT_EQ(static_cast<IdFilteredQuery&>(yes).QueryIfId(c.id), c.calls == 1);
    EXPECT_EQ(t.calls, c.calls);
  }
  FilteredMethodQuery<Target> no(&t, &Target::No, 5);
  EXPECT_FALSE(no.QueryIfId(5));  // exactly the method's answer
  EXPECT_EQ(no.GetId(), 5u);
}

TEST(FunctorTest, DualDelegateCallsOnlyTheBoundHalf) {
  Target t;
  DualMethodDelegate<Target, int(int)> dual;
  dual.Bind(&t, nullptr, &Target::Sub, 77);
  DualCallbackFunctor<int(int)>& root = dual;
  EXPECT_EQ(root.CallFirst(10), 0);
  EXPECT_EQ(t.calls, 0);
  EXPECT_EQ(root.CallSecond(10), 9);
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(dual.GetExtra(), 77u);
  dual.Bind(&t, &Target::Add, &Target::Sub, 0);
  EXPECT_EQ(root.CallFirst(10), 11);
  EXPECT_EQ(root.GetSize(), sizeof(dual));
}

struct Seen {
  const StateTransitionFunctor* transition = nullptr;
  void* action = nullptr;
  uintptr_t argument = 0;
} g_seen;

TEST(FunctorTest, StateTransitionGoesThroughTheInstalledRoutine) {
  StateTransitionFunctor transition;
  EXPECT_EQ(transition.GetMachine(), nullptr);
  EXPECT_EQ(transition.GetIndex(), -1);
  EXPECT_EQ(transition.GetTargetState(), 0u);
  EXPECT_EQ(transition.GetFlag(), 0);
  int machine = 0, action = 0;
  transition.Bind(&machine, 2, 0, 9);
  transition.Call(&action, 1);  // no routine yet: nothing
  auto old = StateTransitionFunctor::SetTransitionRoutine(
      [](const StateTransitionFunctor& t, void* a, uintptr_t arg) { g_seen = {&t, a, arg}; });
  transition.Call(&action, 4);
  StateTransitionFunctor::SetTransitionRoutine(old);
  EXPECT_EQ(g_seen.transition, &transition);
  EXPECT_EQ(g_seen.action, &action);
  EXPECT_EQ(g_seen.argument, 4u);
  EXPECT_EQ(g_seen.transition->GetTargetState(), 9u);
}

}  // namespace FunctorTestFile
