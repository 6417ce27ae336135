#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/core/tasks/BranchingTask.h"
#include "engine/core/tasks/EngineThread.h"
#include "engine/core/tasks/ParallelItemTask.h"
#include "engine/core/tasks/Task.h"

namespace {

// An event closed with its owner.
struct OwnedEvent : Tolm::Event {
  OwnedEvent(bool initial, bool autoReset) : Tolm::Event(initial, autoReset) {}
  ~OwnedEvent() { Close(); }
};

// Runs queued jobs on the test's own thread, as a task thread would, until none is left.
int Pump() {
  int jobs = 0;
  while (TaskJob* job = TaskQueueManager::Get().GetWork(nullptr)) {
    job->function(job, job->argument);
    ++jobs;
  }
  return jobs;
}

struct Counter {
  std::atomic<int> runs{0};
  static void Bump(void* self, uintptr_t) { static_cast<Counter*>(self)->runs.fetch_add(1); }
};

struct CountingTask : DelegateTask {
  Counter counter;
  explicit CountingTask(const char* name) {
    SetTaskName(name);
    Bind(&Counter::Bump, &counter, 0);
  }
  int Runs() const { return counter.runs.load(); }
};

class TaskGraphTest : public ::testing::Test {
 protected:
  void TearDown() override { TaskQueueManager::Get().Reset(); }
};

TEST_F(TaskGraphTest, TaskWithoutWorkPassesStraightToUnscheduledAndReleasesItsDependents) {
  Task root(1);
  CountingTask after("after");
  root.AddDependent(&after);
  EXPECT_FALSE(root.Trigger());  // no work: through Done to Unscheduled at once
  EXPECT_EQ(root.GetState(), TaskState::kUnscheduled);
  EXPECT_EQ(after.GetState(), TaskState::kScheduled);
  EXPECT_EQ(after.GetGateCount(), 0);
  EXPECT_FALSE(TaskQueueManager::Get().IsBlocked(&after));
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(after.Runs(), 1);
  EXPECT_EQ(after.GetState(), TaskState::kUnscheduled);

  CountingTask alone("alone");
  EXPECT_TRUE(alone.Trigger());
  EXPECT_TRUE(alone.Trigger());  // already Scheduled: nothing changes
  EXPECT_EQ(TaskQueueManager::Get().GetQueuedTasks(), 1);
  Pump();
  EXPECT_EQ(alone.Runs(), 1);
  EXPECT_EQ(alone.GetState(), TaskState::kUnscheduled);
}

TEST_F(TaskGraphTest, DependentOfThreeArmedPredecessorsStartsOnceAfterTheThird) {
  Task root(1);
  CountingTask a("a"), b("b"), c("c"), join("join");
  for (CountingTask* p : {&a, &b, &c}) {
    root.AddDependent(p);
    p->AddDependent(&join);
  }
  // Triggering a gated task only records a pending run.
  root.ArmDependents(true, &root);
  EXPECT_EQ(join.GetGateCount(), 3);
  EXPECT_FALSE(join.Trigger());
  EXPECT_TRUE(join.HasPendingRun());
  EXPECT_TRUE(TaskQueueManager::Get().IsBlocked(&join));

  root.Trigger();  // releases a, b and c
  // Run the predecessors one at a time to watch the gate count fall.
  int before = join.GetGateCount();
  for (int i = 0; i < 3; ++i) {
    TaskJob* job = TaskQueueManager::Get().GetWork(nullptr);
    ASSERT_NE(job, nullptr);
    if (static_cast<Task*>(job->object) == &join) break;
    job->function(job, job->argument);
    EXPECT_EQ(join.GetGateCount(), before - 1 - i);
    EXPECT_EQ(join.Runs(), 0);
  }
  EXPECT_EQ(join.GetState(), TaskState::kScheduled);
  Pump();
  EXPECT_EQ(join.Runs(), 1);
  EXPECT_EQ(a.Runs() + b.Runs() + c.Runs(), 3);
  EXPECT_FALSE(TaskQueueManager::Get().IsBlocked(&join));
}

TEST_F(TaskGraphTest, DisarmingOpensGatesWithoutRunning) {
  CountingTask head("head"), tail("tail");
  head.AddDependent(&tail);
  head.ArmDependents(false, &head);
  head.ArmDependents(false, &head);  // armed once only
  EXPECT_EQ(tail.GetGateCount(), 1);
  head.ClearDependents();
  EXPECT_EQ(tail.GetGateCount(), 0);
  EXPECT_EQ(tail.GetState(), TaskState::kUnscheduled);
  EXPECT_EQ(Pump(), 0);
  EXPECT_EQ(tail.Runs(), 0);
}

TEST_F(TaskGraphTest, DestroyedTaskLeavesArmedListsAndDropsTheirGates) {
  CountingTask head("head"), tail("tail");
  {
    CountingTask middle("middle");
    head.AddDependent(&middle);
    middle.AddDependent(&tail);
    head.ArmDependents(true, &head);
    EXPECT_EQ(tail.GetGateCount(), 1);
    EXPECT_TRUE(TaskQueueManager::Get().IsBlocked(&middle));
  }
  EXPECT_TRUE(head.Dependents().tasks.empty());
  EXPECT_EQ(tail.GetGateCount(), 0);  // the destroyed task's own list let go of its gate
  head.Trigger();
  Pump();
  EXPECT_EQ(head.Runs(), 1);
}

TEST_F(TaskGraphTest, BoundAndExcludedThreadsAndLoadsSteerThePick) {
  TaskThread first, second;  // never started: only their queues and identities are used
  TaskQueueManager& manager = TaskQueueManager::Get();

  CountingTask bound("bound");
  bound.boundThread = &first;
  bound.Trigger();
  EXPECT_EQ(first.ownCount, 1);
  EXPECT_EQ(manager.GetWork(&second), nullptr);
  EXPECT_TRUE(manager.IsIdle(&second));
  TaskJob* job = manager.GetWork(&first);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->object, &bound);
  job->function(job, job->argument);
  EXPECT_EQ(first.ownCount, 0);

  CountingTask excluded("excluded");
  excluded.excludedThread = &first;
  excluded.Trigger();
  EXPECT_EQ(manager.GetWork(&first), nullptr);
  EXPECT_EQ(manager.TakeIdleThread(&first), &first);
  job = manager.GetWork(&second);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->object, &excluded);
  EXPECT_EQ(second.currentTask, &excluded);
  job->function(job, job->argument);

  // Loads: no worker slot counts as full; half the workers inside is load 2.
  Task idle(4);
  EXPECT_EQ(idle.Load(), 4);
  int seen = 0;
  ParallelItemTask::ItemFunction none = [](void*, void*) {};
  ItemArrayTask parallel(none, nullptr);
  void* items[2] = {&seen, &seen};
  parallel.AddItems(items, 2);
  EXPECT_EQ(parallel.GetMaxWorkers(), 2);
  EXPECT_EQ(parallel.Load(), 0);
  parallel.Clear();
  EXPECT_EQ(parallel.GetMaxWorkers(), 0);
  EXPECT_EQ(parallel.GetState(), TaskState::kDone);
  EXPECT_EQ(manager.GetWork(nullptr), nullptr);  // never picked with MaxWorkers 0
  EXPECT_TRUE(parallel.ResetIfDone());
}

bool Answer(TaskJob*, void* argument) { return *static_cast<bool*>(argument); }

TEST_F(TaskGraphTest, BranchRunsOneSideAndReleasesTheOther) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    Task root(1);
    BranchingTask branch;
    branch.SetTaskName("choose");
    CountingTask yes1("yes1"), yes2("yes2"), no("no");
    root.AddDependent(&branch);
    branch.AddTrueDependent(&yes1);
    branch.AddTrueDependent(&yes2);
    branch.AddFalseDependent(&no);
    branch.SetCondition(&Answer, &answer);
    root.ArmDependents(true, &root);
    root.ArmDependents(false, &root);
    EXPECT_EQ(yes1.GetGateCount(), 1);
    EXPECT_EQ(no.GetGateCount(), 1);

    root.Trigger();
    Pump();
    EXPECT_EQ(yes1.Runs(), answer ? 1 : 0);
    EXPECT_EQ(yes2.Runs(), answer ? 1 : 0);
    EXPECT_EQ(no.Runs(), answer ? 0 : 1);
    for (Task* t : {static_cast<Task*>(&yes1), static_cast<Task*>(&yes2), static_cast<Task*>(&no)}) {
      EXPECT_EQ(t->GetGateCount(), 0);
      EXPECT_FALSE(TaskQueueManager::Get().IsBlocked(t));
    }
    EXPECT_EQ(branch.GetState(), TaskState::kUnscheduled);
  }
}

TEST_F(TaskGraphTest, DumpsListDependentsAndEmptyBranches) {
  BranchingTask branch;
  branch.SetTaskName("pick");
  CountingTask leaf("leaf");
  branch.AddTrueDependent(&leaf);
  std::string text;
  branch.Dump(0, &text);
  EXPECT_EQ(text,
            "0- branching task pick:Unscheduled GateCount:0 Working: 0\n"
            "True branch:\n"
            "1- leaf:Unscheduled GateCount:0 Working: 0\n"
            "1- leaf: Has no dependents\n"
            "0- pick: Has no false\n");
}

TEST_F(TaskGraphTest, GatedItemTaskWaitsForItsGatesAndWorkerLeavesOnWakeUp) {
  struct Seen {
    std::vector<int> items;
    bool wake = false;
  } seen;
  ParallelItemTask::ItemFunction record = [](void* context, void* item) {
    auto* s = static_cast<Seen*>(context);
    s->items.push_back(*static_cast<int*>(item));
    if (s->wake) Task::WakeTaskThreads();
  };
  int values[5] = {1, 2, 3, 4, 5};
  void* items[5] = {&values[0], &values[1], &values[2], &values[3], &values[4]};

  CountingTask head("head");
  ItemArrayTask parallel(record, &seen);
  head.AddDependent(&parallel);
  head.ArmDependents(false, &head);
  parallel.AddItems(items, 5);
  EXPECT_EQ(parallel.GetState(), TaskState::kUnscheduled);
  EXPECT_EQ(parallel.GetMaxWorkers(), 4);
  EXPECT_EQ(Pump(), 0);

  // A worker that sees the wake-up counter move leaves after the item in hand.
  seen.wake = true;
  head.Trigger();
  TaskJob* job = TaskQueueManager::Get().GetWork(nullptr);
  ASSERT_EQ(job->object, &head);
  job->function(job, job->argument);
  EXPECT_EQ(parallel.GetState(), TaskState::kScheduled);
  job = TaskQueueManager::Get().GetWork(nullptr);
  ASSERT_EQ(job->object, &parallel);
  job->function(job, job->argument);
  EXPECT_EQ(seen.items, std::vector<int>({5}));
  EXPECT_EQ(parallel.GetItemCount(), 4);

  seen.wake = false;
  Pump();
  EXPECT_EQ(seen.items, std::vector<int>({5, 4, 3, 2, 1}));
  EXPECT_EQ(parallel.GetState(), TaskState::kUnscheduled);
  EXPECT_EQ(parallel.GetWorking(), 0);
}

TEST_F(TaskGraphTest, RingKeepsOrderDropsWhenFullAndResizes) {
  std::vector<int> seen;
  ParallelItemTask::ItemFunction record = [](void* context, void* item) {
    static_cast<std::vector<int>*>(context)->push_back(*static_cast<int*>(item));
  };
  int values[4] = {1, 2, 3, 4};
  CountingTask head("head");
  ItemRingTask ring(record, &seen, 3);
  head.AddDependent(&ring);
  head.ArmDependents(false, &head);  // gated: pushes only queue
  EXPECT_TRUE(ring.Push(&values[0]));
  EXPECT_TRUE(ring.Push(&values[1]));
  EXPECT_TRUE(ring.Push(&values[2]));
  EXPECT_FALSE(ring.Push(&values[3]));
  EXPECT_EQ(ring.GetItemCount(), 3);
  ring.Resize(2);  // keeps the two oldest
  EXPECT_EQ(ring.GetItemCount(), 2);
  EXPECT_EQ(ring.GetCapacity(), 2);
  head.Trigger();
  Pump();
  EXPECT_EQ(seen, std::vector<int>({1, 2}));
  // Ungated now: a push starts the task.
  EXPECT_TRUE(ring.Push(&values[3]));
  EXPECT_EQ(ring.GetState(), TaskState::kScheduled);
  Pump();
  EXPECT_EQ(seen, std::vector<int>({1, 2, 4}));
}

// --- engine and task threads --------------------------------------------------------------

TEST(ThreadKindTest, AffinityTableFollowsTheProcessorCount) {
  struct Case {
    uint32_t processors;
    uint32_t graphic, loading, arrow, messages, unnamed;
  } cases[] = {{1, 1, 1, 1, 1, 1}, {2, 2, 2, 3, 0, 0}, {3, 4, 5, 10, 0, 0}, {0, 4, 5, 10, 0, 0}, {16, 4, 5, 10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    FillThreadAffinityTable(c.processors);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_Engine), 1u);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_Graphic), c.graphic);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_LoadingSupport), c.loading);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_ArrowServer), c.arrow);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_WindowsMessages), c.messages);
    EXPECT_EQ(ThreadAffinityMask(ThreadKind_Unnamed), c.unnamed);
  }
  EXPECT_STREQ(ThreadKindName(ThreadKind_WindowsMessages), "Windows Messages");
  EXPECT_EQ(ThreadKindName(ThreadKind_Unnamed), nullptr);
}

TEST(ThreadKindTest, ExitHookSlotKeepsItsFirstFunction) {
  static int calls[2];
  ClearThreadExitHooks();
  EXPECT_TRUE(RegisterThreadExitHook(5, [] { ++calls[0]; }));
  EXPECT_FALSE(RegisterThreadExitHook(5, [] { ++calls[1]; }));
  EXPECT_FALSE(RegisterThreadExitHook(kThreadExitHookSlots, [] {}));
  RunThreadExitHooks();
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 0);
  ClearThreadExitHooks();
}

TEST(ThreadKindTest, TextBufferStartsEmptyAndTruncates) {
  EXPECT_STREQ(ThreadWords::GetText(), "");
  std::string longText(700, 'x');
  ThreadWords::SetText(longText.c_str());
  EXPECT_EQ(std::string(ThreadWords::GetText()), std::string(511, 'x'));
  ThreadWords::FreeText();
  EXPECT_EQ(PerThreadBlock::Current().text, nullptr);
  EXPECT_EQ(ThreadWords::GetKind(), static_cast<uint32_t>(ThreadKind_Engine));
}

class ThreadedTaskThreadTest : public ::testing::Test {
 protected:
  void StartThreads(int n) {
    for (int i = 0; i < n; ++i) {
      threads.push_back(std::make_unique<TaskThread>());
      ASSERT_TRUE(threads.back()->Start(nullptr, static_cast<uint32_t>(i), Tolm::kAffinityNotSet));
    }
  }
  void TearDown() override {
    for (auto& thread : threads) {
      thread->Stop();
      EXPECT_FALSE(thread->IsRunning());
    }
    threads.clear();
    EXPECT_EQ(TaskQueueManager::Get().GetRegisteredThreads(), 0);
    TaskQueueManager::Get().Reset();
  }
  std::vector<std::unique_ptr<TaskThread>> threads;
};

TEST_F(ThreadedTaskThreadTest, UnnamedThreadsAreNumberedAndRegisterBeforeStartReturns) {
  TaskThread::ResetNameCounter();
  StartThreads(2);
  EXPECT_STREQ(threads[0]->GetName(), "TaskThread1");
  EXPECT_STREQ(threads[1]->GetName(), "TaskThread2");
  EXPECT_EQ(TaskQueueManager::Get().GetRegisteredThreads(), 2);
  auto named = std::make_unique<TaskThread>();
  ASSERT_TRUE(named->Start("a name longer than thirty-one characters", 9, Tolm::kAffinityNotSet));
  EXPECT_STREQ(named->GetName(), "a name longer than thirty-one c");
  threads.push_back(std::move(named));
}

TEST_F(ThreadedTaskThreadTest, JobKindOverrideHoldsOnlyDuringTheJob) {
  StartThreads(1);
  struct Kinds {
    uint32_t during = 99;
    OwnedEvent done{false, false};
  };
  for (uint8_t overrideKind : {uint8_t{0xFF}, uint8_t{1}}) {
    Kinds kinds;
    DelegateTask task;
    task.Bind(
        [](void* self, uintptr_t) {
          auto* k = static_cast<Kinds*>(self);
          k->during = ThreadWords::GetKind();
          k->done.Set();
        },
        &kinds, 0);
    task.SetJobThreadKind(overrideKind);
    task.Trigger();
    kinds.done.Wait();
    EXPECT_EQ(kinds.during, overrideKind == 0xFF ? 7u : 1u);
    while (task.taken.load() != 0) Tolm::Thread::Yield();
  }
  // The kind afterwards: a job reading it again sees 7.
  Kinds after;
  DelegateTask probe;
  probe.Bind(
      [](void* self, uintptr_t) {
        auto* k = static_cast<Kinds*>(self);
        k->during = ThreadWords::GetKind();
        k->done.Set();
      },
      &after, 0);
  probe.Trigger();
  after.done.Wait();
  EXPECT_EQ(after.during, 7u);
  while (probe.taken.load() != 0) Tolm::Thread::Yield();
}

TEST(ThreadedEngineThreadTest, StartReturnsAfterInitAndTheBodyRunsUnderItsKind) {
  struct Loader : EngineThread {
    std::atomic<bool> initDone{false};
    uint32_t kindInBody = 99;
    void Init() override { initDone.store(true); }
    void Body() override { kindInBody = ThreadWords::GetKind(); }
  };
  struct Case {
    uint32_t kind;
    const char* given;
    const char* expected;
  } cases[] = {{ThreadKind_Loading, "ignored", "Loading"}, {ThreadKind_Unnamed, "helper", "helper"}};
  for (const Case& c : cases) {
    Loader loader;
    ASSERT_TRUE(StartThreadOfKind(&loader, c.kind, c.given));
    EXPECT_TRUE(loader.initDone.load());  // Init ran before the starter went on
    EXPECT_STREQ(loader.GetName(), c.expected);
    EXPECT_EQ(loader.GetPriority(), -1);
    ASSERT_TRUE(loader.WaitForExit(Tolm::kInfinite));
    EXPECT_EQ(loader.kindInBody, c.kind);
  }
  EXPECT_EQ(ThreadWords::GetKind(), static_cast<uint32_t>(ThreadKind_Engine));  // the starter's own word
}

TEST_F(ThreadedTaskThreadTest, StopWakesAParkedThread) {
  StartThreads(1);
  while (!TaskQueueManager::Get().IsIdle(threads[0].get())) Tolm::Thread::Yield();
  threads[0]->Stop();  // returns only once the loop has ended
  EXPECT_FALSE(threads[0]->IsRunning());
  EXPECT_TRUE(threads[0]->WaitForFinish(Tolm::kInfinite));
  EXPECT_FALSE(TaskQueueManager::Get().IsIdle(threads[0].get()));
}

TEST_F(ThreadedTaskThreadTest, GatedGraphStartsEachDependentOnceAcrossFrames) {
  StartThreads(4);
  // A layered graph: root, then 4 layers of 24 nodes, each node gated by every node of the layer above
  // (the first layer by the root), then one sink.
  constexpr int kLayers = 4, kWidth = 24, kFrames = 20;
  Task root(1);
  std::vector<std::unique_ptr<CountingTask>> nodes;
  std::vector<Task*> above = {&root};
  for (int layer = 0; layer < kLayers; ++layer) {
    std::vector<Task*> current;
    for (int i = 0; i < kWidth; ++i) {
      nodes.push_back(std::make_unique<CountingTask>("node"));
      for (Task* parent : above) parent->AddDependent(nodes.back().get());
      current.push_back(nodes.back().get());
    }
    above = current;
  }
  struct Sink {
    std::atomic<int> runs{0};
    OwnedEvent done{false, true};
  } sink;
  DelegateTask last;
  last.Bind(
      [](void* self, uintptr_t) {
        auto* s = static_cast<Sink*>(self);
        s->runs.fetch_add(1);
        s->done.Set();
      },
      &sink, 0);
  for (Task* parent : above) parent->AddDependent(&last);

  for (int frame = 1; frame <= kFrames; ++frame) {
    root.Trigger();
    sink.done.Wait();
    ASSERT_EQ(sink.runs.load(), frame);
    for (auto& node : nodes) ASSERT_EQ(node->Runs(), frame);
    while (last.GetState() != TaskState::kUnscheduled) Tolm::Thread::Yield();
  }
  for (auto& node : nodes)
    while (node->taken.load() != 0) Tolm::Thread::Yield();
  while (last.taken.load() != 0) Tolm::Thread::Yield();
}

TEST_F(ThreadedTaskThreadTest, AtMostFourWorkersRunItemsAndTheLastCompletes) {
  StartThreads(6);
  struct Probe {
    std::atomic<int> inside{0}, most{0}, done{0};
    OwnedEvent finished{false, true};
  } probe;
  ParallelItemTask::ItemFunction work = [](void* context, void*) {
    auto* p = static_cast<Probe*>(context);
    int now = p->inside.fetch_add(1) + 1;
    int seen = p->most.load();
    while (now > seen && !p->most.compare_exchange_weak(seen, now)) {
    }
    for (int spin = 0; spin < 2000; ++spin) Tolm::Thread::Yield();
    p->inside.fetch_sub(1);
    p->done.fetch_add(1);
  };
  ItemArrayTask parallel(work, &probe);
  DelegateTask after;
  after.Bind([](void* self, uintptr_t) { static_cast<Probe*>(self)->finished.Set(); }, &probe, 0);
  parallel.AddDependent(&after);
  std::vector<int> values(40);
  std::vector<void*> items;
  for (int& v : values) items.push_back(&v);
  for (int round = 0; round < 3; ++round) {
    probe.done = 0;
    parallel.AddItems(items.data(), static_cast<int32_t>(items.size()));
    probe.finished.Wait();
    EXPECT_EQ(probe.done.load(), 40);
    EXPECT_LE(probe.most.load(), 4);
    while (after.taken.load() != 0 || parallel.taken.load() != 0 ||
           parallel.GetState() != TaskState::kUnscheduled)
      Tolm::Thread::Yield();
  }
  EXPECT_GE(probe.most.load(), 1);
}

}  // namespace
