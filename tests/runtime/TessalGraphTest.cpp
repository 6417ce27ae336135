#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/TaskGraph.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

namespace {

using Tessal::CompletionCallback;
using Tessal::Condition;
using Tessal::ConditionCallback;
using Tessal::Counter;
using Tessal::DependencyIterator;
using Tessal::Job;
using Tessal::JobExecutor;
using Tessal::JobInstance;
using Tessal::JobRecord;
using Tessal::Link;
using Tessal::Parameters;
using Tessal::Stage;
using Tessal::TaskGraph;
using Tessal::TaskNode;
using Tessal::Worker;

#if defined(GLS_SANITIZED)
constexpr uint32_t kFrames = 1000;
#else
constexpr uint32_t kFrames = 10000;
#endif

void Yield() { std::this_thread::yield(); }

// Runs a function per job instance.
class FunctionExecutor : public JobExecutor {
 public:
  FunctionExecutor() { SetMask(0xFFFFFFFFu); }
  bool Execute(Job* job, Worker*) override {
    runs.fetch_add(1, std::memory_order_acq_rel);
    if (body) body(static_cast<JobInstance*>(job));
    return true;
  }
  std::function<void(JobInstance*)> body;
  std::atomic<uint32_t> runs{0};
};

class TestTask : public TaskNode {
 public:
  explicit TestTask(uint32_t home) : TaskNode(&executor, home) {}
  void Prepare(JobInstance* instance, JobRecord* record) override {
    prepares.fetch_add(1, std::memory_order_relaxed);
    if (prepare) prepare(instance, record);
  }
  uint32_t SelectIds(TaskGraph*, const uint32_t** ids) override {
    *ids = selected.data();
    return static_cast<uint32_t>(selected.size());
  }

  FunctionExecutor executor;
  std::function<void(JobInstance*, JobRecord*)> prepare;
  std::vector<uint32_t> selected;
  std::atomic<uint32_t> prepares{0};
};

// A graph owning its arrays, as engine graphs do.
class TestGraph : public TaskGraph {
 public:
  TestGraph(uint32_t stages, uint32_t counters = 0, uint32_t conditions = 0)
      : m_stageArray(new Stage[stages]), m_counterArray(new Counter[counters]), m_conditionArray(new Condition[conditions]) {
    SetStages(stages, m_stageArray.get());
    SetCounters(counters, m_counterArray.get());
    SetConditions(conditions, m_conditionArray.get());
  }
  void Tasks(std::vector<TaskNode*> tasks) {
    m_taskList = std::move(tasks);
    SetTasks(static_cast<uint32_t>(m_taskList.size()), m_taskList.data());
  }
  void Records(uint32_t stage, uint32_t count, uint32_t firstId = 0) {
    for (uint32_t i = 0; i < count; ++i) ASSERT_NE(AddRecord(stage, firstId + i), nullptr) << Tolm::GetLastError();
  }
  void RunOnce() {
    ASSERT_TRUE(Launch()) << Tolm::GetLastError();
    Wait();
  }

 private:
  std::unique_ptr<Stage[]> m_stageArray;
  std::unique_ptr<Counter[]> m_counterArray;
  std::unique_ptr<Condition[]> m_conditionArray;
  std::vector<TaskNode*> m_taskList;
};

// Collects the debug output; signals when a line containing the watched text arrives.
class OutputWatch {
 public:
  explicit OutputWatch(const char* watch) : m_watch(watch), m_seen(false, false) {
    s_current = this;
    Tolm::Debug::AddOutput(Tolm::Debug::MakeOutput(&OutputWatch::Write, nullptr));
  }
  ~OutputWatch() {
    Tolm::Debug::ResetOutputsForTesting();
    s_current = nullptr;
    m_seen.Close();
  }
  void WaitSeen() { m_seen.Wait(); }
  bool Seen() { return m_seen.TryWait(); }

 private:
  static void Write(void*, uint32_t, const char* text) {
    OutputWatch* self = s_current;
    if (self && std::strstr(text, self->m_watch)) self->m_seen.Set();
  }
  static inline OutputWatch* s_current = nullptr;
  const char* m_watch;
  Tolm::Event m_seen;
};

// Never registered with the page map: the memory interface refuses every request naming it.
class RefusingAllocator final : public Tolm::Allocator {
 public:
  RefusingAllocator() : Allocator(nullptr) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "refusing"; }
};

std::unique_ptr<Tessal::TopologyFacts> Machine(uint32_t n) {
  auto facts = std::make_unique<Tessal::TopologyFacts>();
  facts->onlineCount = n;
  facts->count = n;
  for (uint32_t i = 0; i < n; ++i) facts->processors[i] = Tessal::ProcessorFact{i, i};
  return facts;
}

class TessalGraphTest : public RuntimeFixture {
 protected:
  void TearDown() override {
    if (Tessal::Scheduler::IsRunning()) Tessal::Shutdown();
    RuntimeFixture::TearDown();
  }
  // Starts the scheduler with n workers (0: one per hardware thread of this machine).
  void Start(uint32_t workers, Parameters parameters = Parameters()) {
    const char* version = nullptr;
    if (workers == 0) {
      version = Tessal::Init(parameters);
    } else {
      auto facts = Machine(workers);
      version = Tessal::Init(parameters, *facts);
    }
    ASSERT_NE(version, nullptr);
  }
  void Bind(TestGraph& graph, uint32_t mode = Tessal::kResetCountersOnCompletion) {
    ASSERT_TRUE(graph.Rebuild(mode, Tessal::g_AllUnitsMask));
  }
};

class TessalGraphBuildTest : public TessalGraphTest {
 protected:
  void SetUp() override {
    TessalGraphTest::SetUp();
    Start(2);
  }
};

class TessalGraphRunTest : public TessalGraphBuildTest {};

// ---------------------------------------------------------------------------------------------
// Building

TEST_F(TessalGraphBuildTest, PhaseRulePlacesEveryKindOfLink) {
  TestGraph graph(2, 1, 2);
  // Home stage 7 matches no stage: these links only gate.
  TestTask t0(7), t1(7), t2(7), t3(7), t4(7);
  graph.Tasks({&t0, &t1, &t2, &t3, &t4});
  Bind(graph);

  struct Step {
    const char* what;
    std::function<Link*()> add;
    uint16_t phase;
    uint32_t phases;  // stage 0's phase count afterwards
  };
  const Step steps[] = {
      {"plain task", [&] { return graph.AddTaskLink(0, 0, 0, false); }, 0, 1},
      {"plain task shares", [&] { return graph.AddTaskLink(0, 1, 0, false); }, 0, 1},
      {"access starts a phase", [&] { return graph.AddTaskLink(0, 2, 2, false); }, 1, 2},
      {"plain after access starts another", [&] { return graph.AddTaskLink(0, 3, 0, false); }, 2, 3},
      {"counter wait", [&] { return graph.AddCounterWait(0, 0); }, 3, 4},
      {"counter wait after counter wait", [&] { return graph.AddCounterWait(0, 0); }, 4, 5},
      {"plain task after a wait", [&] { return graph.AddTaskLink(0, 4, 0, false); }, 5, 6},
  };
  for (const Step& step : steps) {
    Link* link = step.add();
    ASSERT_NE(link, nullptr) << step.what;
    EXPECT_EQ(link->phase, step.phase) << step.what;
    EXPECT_EQ(link->stage, graph.GetStage(0)) << step.what;
    EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), step.phases) << step.what;
  }

  // Conditions: consecutive condition links share a phase, in every stage.
  ASSERT_TRUE(graph.BeginCondition(0));
  ASSERT_TRUE(graph.BeginCondition(1));
  for (uint32_t c = 0; c < 2; ++c) {
    Condition* condition = graph.GetCondition(c);
    ASSERT_EQ(condition->GetLinkCount(), 2u);
    // Created from the last stage to the first.
    EXPECT_EQ(condition->GetLink(0)->stage, graph.GetStage(1));
    EXPECT_EQ(condition->GetLink(1)->stage, graph.GetStage(0));
    EXPECT_EQ(condition->GetLink(0)->phase, 0u);
    EXPECT_EQ(condition->GetLink(1)->phase, 6u);
  }
  EXPECT_EQ(graph.GetStage(0)->GetPhase(6)->links.GetCount(), 2u);

  // Begin followed at once by End: the skip target is the phase right after, a new empty one.
  ASSERT_TRUE(graph.EndCondition(1));
  EXPECT_EQ(graph.GetCondition(1)->GetLink(1)->GetSkipTarget(), 7u);
  EXPECT_EQ(graph.GetCondition(1)->GetLink(0)->GetSkipTarget(), 1u);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), 8u);
  EXPECT_EQ(graph.GetStage(0)->GetPhase(7)->links.GetCount(), 0u);
  // A second End finds the empty trailing phase and adds none.
  ASSERT_TRUE(graph.EndCondition(0));
  EXPECT_EQ(graph.GetCondition(0)->GetLink(1)->GetSkipTarget(), 7u);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), 8u);
  // The next link takes the empty trailing phase over, even a counter wait.
  Link* wait = graph.AddCounterWait(0, 0);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->phase, 7u);
  EXPECT_EQ(wait->count.load(), 2u);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), 8u);

  EXPECT_EQ(graph.GetOwnedLinkCount(), 7u + 2u * 2u + 1u);
  ASSERT_TRUE(graph.Finalize());
}

TEST_F(TessalGraphBuildTest, LinkFlagsExclusivityAndPrepareAtFinalize) {
  TestGraph graph(2);
  TestTask lonelyShared(0), twice(0), plainAccess(1), lonelyPlain(1);
  graph.Tasks({&lonelyShared, &twice, &plainAccess, &lonelyPlain});
  Bind(graph);

  Link* shared = graph.AddTaskLink(0, 0, 1, true);
  Link* twiceHome = graph.AddTaskLink(0, 1, 0, true);
  Link* twiceGate = graph.AddTaskLink(1, 1, 0, false);
  Link* access = graph.AddTaskLink(1, 2, 3, false);
  Link* plain = graph.AddTaskLink(1, 3, 0, false);
  for (Link* link : {shared, twiceHome, twiceGate, access, plain}) ASSERT_NE(link, nullptr);

  EXPECT_EQ(shared->flags, Link::kHome | Link::kPrepare | Link::kShared);
  EXPECT_EQ(twiceGate->flags, Link::kPrepare);
  EXPECT_EQ(access->access, 3u);
  EXPECT_FALSE(lonelyShared.IsExclusive());  // shared access needs no exclusive records
  EXPECT_TRUE(plainAccess.IsExclusive());
  EXPECT_FALSE(lonelyPlain.IsExclusive());
  EXPECT_EQ(twice.GetLinkCount(), 2u);
  EXPECT_EQ(twice.GetLinkStage(1), 1u);

  ASSERT_TRUE(graph.Finalize());
  EXPECT_EQ(shared->flags & Link::kPrepare, 0);     // linked once, shared
  EXPECT_NE(twiceHome->flags & Link::kPrepare, 0);  // linked twice keeps it
  EXPECT_NE(plain->flags & Link::kPrepare, 0);      // linked once, not shared

  // A task whose home stage matches none of its links has no home link: it would run no job.
  TestGraph other(2);
  TestTask stranger(5);
  other.Tasks({&stranger});
  Bind(other);
  ASSERT_NE(other.AddTaskLink(0, 0, 0, false), nullptr);
  ASSERT_NE(other.AddTaskLink(1, 0, 0, false), nullptr);
  for (uint32_t i = 0; i < stranger.GetLinkCount(); ++i) EXPECT_FALSE(stranger.GetLink(i)->IsHome());
}

TEST_F(TessalGraphBuildTest, StageOrderAscendsByWeight) {
  TestGraph graph(3);
  TestTask a(1), b(0);
  graph.Tasks({&a, &b});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 1, 0, false), nullptr);  // b home, stage 0 phase 0
  ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);  // a home, stage 1 phase 0
  ASSERT_NE(graph.AddTaskLink(1, 1, 1, false), nullptr);  // b gates stage 1 phase 1
  ASSERT_NE(graph.AddTaskLink(2, 0, 0, false), nullptr);  // a gates stage 2 phase 0
  EXPECT_EQ(graph.GetStage(0)->GetWeight(), 2u + 0u + 1u);
  EXPECT_EQ(graph.GetStage(1)->GetWeight(), 2u + 0u + 0u);
  EXPECT_EQ(graph.GetStage(2)->GetWeight(), 0u);  // no home link in its first phase

  ASSERT_TRUE(graph.Finalize());
  ASSERT_EQ(graph.GetStageOrderCount(), 3u);
  EXPECT_EQ(graph.GetStageInOrder(0), graph.GetStage(2));
  EXPECT_EQ(graph.GetStageInOrder(1), graph.GetStage(1));
  EXPECT_EQ(graph.GetStageInOrder(2), graph.GetStage(0));

  // No stages: Finalize only resets the counters, and a run completes at once.
  TestGraph empty(0, 1);
  Bind(empty);
  ASSERT_TRUE(empty.SetCounter(0, 5));
  empty.GetCounter(0)->Arrive();
  EXPECT_EQ(empty.GetCounter(0)->GetValue(), 4);
  ASSERT_TRUE(empty.Finalize());
  EXPECT_EQ(empty.GetStageOrderCount(), 0u);
  EXPECT_EQ(empty.GetCounter(0)->GetValue(), 5);
  empty.RunOnce();
  EXPECT_FALSE(empty.IsRunning());
  EXPECT_EQ(empty.GetPending(), 0);
  EXPECT_EQ(empty.GetLaunchCount(), 1u);
}

TEST_F(TessalGraphBuildTest, CountersResetToTheirWaitersOrInitialValue) {
  TestGraph graph(3, 2);
  Bind(graph);
  ASSERT_TRUE(graph.AddCounterWaitAll(0));
  ASSERT_NE(graph.AddCounterWait(1, 1), nullptr);
  EXPECT_EQ(graph.GetCounter(0)->GetWaitingLinkCount(), 3u);
  EXPECT_EQ(graph.GetCounter(0)->GetValue(), 1);  // constructed with 1

  ASSERT_TRUE(graph.SetCounter(0, -1));
  EXPECT_EQ(graph.GetCounter(0)->GetValue(), 3);  // the number of waiting links
  ASSERT_TRUE(graph.SetCounter(1, 4));
  EXPECT_EQ(graph.GetCounter(1)->GetValue(), 4);
  EXPECT_FALSE(graph.IsCounterZero(1));
  for (int i = 0; i < 4; ++i) graph.GetCounter(1)->Arrive();
  EXPECT_TRUE(graph.IsCounterZero(1));
  // The counter reaching zero took one of the waiting link's two counts.
  Link* waiting = graph.GetStage(1)->GetPhase(1)->links[0];
  EXPECT_EQ(waiting->count.load(), 1u);
  graph.ResetCounters();
  EXPECT_EQ(graph.GetCounter(1)->GetValue(), 4);
  EXPECT_EQ(waiting->count.load(), 2u);
  EXPECT_EQ(graph.GetCounter(0)->GetValue(), 3);
}

TEST_F(TessalGraphBuildTest, RecordsAreAddedFoundAndRemoved) {
  TestGraph graph(2);
  for (uint32_t id : {30u, 10u, 20u}) ASSERT_NE(graph.AddRecord(1, id), nullptr);
  Stage* stage = graph.GetStage(1);
  ASSERT_EQ(stage->GetRecords().GetCount(), 3u);
  EXPECT_EQ(stage->GetRecords().Get(0)->id, 10u);
  JobRecord* found = stage->FindRecord(20);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->stage, stage);
  EXPECT_EQ(found->lock.load(), 0u);
  EXPECT_EQ(Tolm::FindBlockOwner(found), graph.GetRecordAllocator());
  EXPECT_EQ(stage->FindRecord(25), nullptr);

  EXPECT_TRUE(graph.RemoveRecord(1, 20));
  EXPECT_EQ(stage->FindRecord(20), nullptr);
  EXPECT_FALSE(graph.RemoveRecord(1, 20));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotFound);

  // A record the engine inserted itself stays the engine's.
  JobRecord own;
  own.stage = stage;
  own.id = 5;
  ASSERT_NE(stage->GetRecords().Insert(&own, 5), nullptr);
  EXPECT_TRUE(graph.RemoveRecord(1, 5));
  own.id = 6;  // still ours to touch

  graph.ClearRecords();
  EXPECT_EQ(stage->GetRecords().GetCount(), 0u);
  EXPECT_NE(graph.AddRecord(1, 10), nullptr);
}

TEST_F(TessalGraphBuildTest, BadRequestsAreRefused) {
  TestGraph graph(2, 1, 1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t error;
  };
  const Case cases[] = {
      {"stage out of range", [&] { return graph.AddTaskLink(2, 0, 0, false) != nullptr; }, Tolm::OutOfRange},
      {"task out of range", [&] { return graph.AddTaskLink(0, 1, 0, false) != nullptr; }, Tolm::OutOfRange},
      {"counter out of range", [&] { return graph.AddCounterWait(0, 1) != nullptr; }, Tolm::OutOfRange},
      {"counter wait all out of range", [&] { return graph.AddCounterWaitAll(3); }, Tolm::OutOfRange},
      {"condition out of range", [&] { return graph.BeginCondition(1); }, Tolm::OutOfRange},
      {"end out of range", [&] { return graph.EndCondition(1); }, Tolm::OutOfRange},
      {"set counter out of range", [&] { return graph.SetCounter(4, 1); }, Tolm::OutOfRange},
      {"record stage out of range", [&] { return graph.AddRecord(9, 1) != nullptr; }, Tolm::OutOfRange},
      {"stage flag out of range", [&] { return graph.SetStageFlag(2); }, Tolm::OutOfRange},
      {"launch before finalize", [&] { return graph.Launch(); }, Tolm::NotInitialized},
  };
  for (const Case& c : cases) {
    Tolm::ClearLastError();
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.what;
  }

  // A second link in the task's home stage would release it twice per run.
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  EXPECT_EQ(graph.AddTaskLink(0, 0, 1, false), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_EQ(task.GetLinkCount(), 1u);

  // A section that is never closed would send its stages back to their first phase.
  ASSERT_TRUE(graph.BeginCondition(0));
  EXPECT_FALSE(graph.Finalize());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  ASSERT_TRUE(graph.EndCondition(0));
  EXPECT_TRUE(graph.Finalize());

  // A stage holds as many phases as a 16-bit index reaches, then refuses.
  TestGraph wide(1, 1);
  Bind(wide);
  for (uint32_t i = 0; i < Tessal::kMaxPhasesPerStage; ++i) ASSERT_NE(wide.AddCounterWait(0, 0), nullptr) << i;
  EXPECT_EQ(wide.GetStage(0)->GetPhase(Tessal::kMaxPhasesPerStage - 1)->links[0]->phase, 0xFFFFu);
  EXPECT_EQ(wide.AddCounterWait(0, 0), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Overflow);
  EXPECT_EQ(wide.GetStage(0)->GetPhaseCount(), Tessal::kMaxPhasesPerStage);
  EXPECT_EQ(wide.GetCounter(0)->GetWaitingLinkCount(), Tessal::kMaxPhasesPerStage);
}

TEST_F(TessalGraphBuildTest, RebuildStartsOverWithoutLeftovers) {
  TestGraph graph(2, 1, 1);
  TestTask a(0), b(1);
  graph.Tasks({&a, &b});
  auto build = [&] {
    Bind(graph);
    ASSERT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
    ASSERT_NE(graph.AddTaskLink(1, 1, 0, false), nullptr);
    ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);
    ASSERT_TRUE(graph.AddCounterWaitAll(0));
    ASSERT_TRUE(graph.SetCounter(0, -1));
    ASSERT_TRUE(graph.BeginCondition(0));
    ASSERT_TRUE(graph.EndCondition(0));
    ASSERT_TRUE(graph.SetStageFlag(1));
    ASSERT_TRUE(graph.Finalize());
  };
  graph.Records(0, 3);
  graph.Records(1, 2);
  build();
  const uint32_t links = graph.GetOwnedLinkCount();
  const uint32_t phases0 = graph.GetStage(0)->GetPhaseCount();
  graph.RunOnce();
  EXPECT_EQ(a.executor.runs.load(), 3u);
  EXPECT_EQ(b.executor.runs.load(), 2u);

  build();
  EXPECT_EQ(graph.GetStage(1)->GetOwnerFlag(), 1u);
  EXPECT_EQ(graph.GetOwnedLinkCount(), links);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), phases0);
  EXPECT_EQ(a.GetLinkCount(), 2u);
  EXPECT_EQ(graph.GetCounter(0)->GetWaitingLinkCount(), 2u);
  EXPECT_EQ(graph.GetCondition(0)->GetLinkCount(), 2u);
  graph.RunOnce();
  EXPECT_EQ(a.executor.runs.load(), 6u);
  EXPECT_EQ(b.executor.runs.load(), 4u);

  graph.DiscardLinks();
  EXPECT_EQ(graph.GetOwnedLinkCount(), 0u);
  EXPECT_EQ(graph.GetStage(1)->GetOwnerFlag(), 0u);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseCount(), 0u);
  EXPECT_FALSE(a.IsExclusive());
}

TEST_F(TessalGraphBuildTest, InstancePoolFallsBackToTheHeapAndRefusesOnlyWhenItIsExhausted) {
  Tessal::JobInstancePool pool(2);
  EXPECT_EQ(pool.GetCapacity(), 2u);
  JobInstance* first = pool.Allocate();
  JobInstance* second = pool.Allocate();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  JobInstance* third = pool.Allocate();  // the block is dry: from the heap
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(pool.GetHeapInstanceCount(), 1u);
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);

  // An exhausted heap: a visible refusal, never a bogus instance.
  RefusingAllocator refusing;
  Tolm::Allocator* saved = Tessal::g_Heap;
  Tessal::g_Heap = &refusing;
  Tolm::ClearLastError();
  EXPECT_EQ(pool.Allocate(), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMemory);
  // Instances given back are handed out again without the heap.
  pool.Release(second);
  EXPECT_EQ(pool.Allocate(), second);
  pool.Release(third);
  EXPECT_EQ(pool.Allocate(), third);
  Tessal::g_Heap = saved;
  pool.Release(first);
  pool.Release(second);
  pool.Release(third);
  EXPECT_EQ(pool.GetHeapInstanceCount(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Running

TEST_F(TessalGraphRunTest, PendingCountsStagesStartAndInstances) {
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 3);
  ASSERT_TRUE(graph.Finalize());

  std::atomic<int32_t> pendingAtStart{-1};
  struct Context {
    std::atomic<int32_t>* pending;
  } context{&pendingAtStart};
  graph.SetPreLaunchCallback(CompletionCallback::BindFunction(
      [](void* c, void* g) {
        static_cast<Context*>(c)->pending->store(static_cast<TaskGraph*>(g)->GetPending());
      },
      &context));
  Tolm::Event release(false, false);
  std::atomic<uint32_t> stagePhaseInJobs{0};
  task.executor.body = [&](JobInstance* job) {
    if (job->GetGraph()->GetStage(0)->GetPhaseIndex() == 0) stagePhaseInJobs.fetch_add(1);
    release.Wait();
  };

  ASSERT_TRUE(graph.Launch());
  EXPECT_TRUE(graph.IsRunning());
  // The three jobs hold on; once the start is counted the stage and the instances remain.
  while (graph.GetPending() != 4 && graph.IsRunning()) Yield();
  ASSERT_EQ(graph.GetPending(), 4);
  EXPECT_EQ(pendingAtStart.load(), 2);  // the stage and the start
  EXPECT_FALSE(graph.GetCompletionEvent().TryWait());
  TaskGraph* running[2] = {};
  EXPECT_GE(TaskGraph::GetRunningGraphs(running, 2), 1u);
  EXPECT_TRUE(running[0] == &graph || running[1] == &graph);
  release.Set();
  graph.Wait();
  EXPECT_EQ(graph.GetPending(), 0);
  EXPECT_FALSE(graph.IsRunning());
  EXPECT_EQ(task.executor.runs.load(), 3u);
  EXPECT_EQ(stagePhaseInJobs.load(), 3u);
  EXPECT_EQ(graph.GetStage(0)->GetPhaseIndex(), -1);
  // Every gate, outstanding count and link count is back to 0.
  Tessal::Phase* phase = graph.GetStage(0)->GetPhase(0);
  EXPECT_EQ(phase->gate.load(), 0);
  EXPECT_EQ(phase->outstanding.load(), 0);
  EXPECT_EQ(phase->links[0]->count.load(), 0u);
  EXPECT_EQ(TaskGraph::GetRunningGraphs(nullptr, 0), 0u);
  release.Close();
}

TEST_F(TessalGraphRunTest, PhaseWithoutRecordsPassesAtOnce) {
  TestGraph graph(2);
  TestTask none(0), after(0), other(1);
  graph.Tasks({&none, &after, &other});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(0, 1, 1, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 2, 0, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);  // gates stage 1 on a task with no jobs
  graph.Records(0, 2);
  ASSERT_TRUE(graph.Finalize());
  none.SetSelectsOwnRecords(true);  // selects nothing
  graph.RunOnce();
  EXPECT_EQ(none.executor.runs.load(), 0u);
  EXPECT_EQ(after.executor.runs.load(), 2u);
  EXPECT_EQ(other.executor.runs.load(), 0u);
  EXPECT_EQ(none.prepares.load(), 0u);
}

TEST_F(TessalGraphRunTest, TaskSelectsItsOwnRecords) {
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 5, 100);
  ASSERT_TRUE(graph.Finalize());
  task.SetSelectsOwnRecords(true);
  task.selected = {104, 7, 101, 104};  // 7 has no record and is skipped
  std::mutex mutex;
  std::vector<uint32_t> ids;
  task.executor.body = [&](JobInstance* job) {
    std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(job->GetId());
  };
  graph.RunOnce();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{101, 104, 104}));
}

TEST_F(TessalGraphRunTest, CounterOfMinusOneHoldsBothStagesUntilBothArrive) {
  TestGraph graph(2, 1);
  TestTask before0(0), before1(1), after0(0), after1(1);
  graph.Tasks({&before0, &before1, &after0, &after1});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 1, 0, false), nullptr);
  ASSERT_TRUE(graph.AddCounterWaitAll(0));
  ASSERT_NE(graph.AddTaskLink(0, 2, 0, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 3, 0, false), nullptr);
  graph.Records(0, 1);
  graph.Records(1, 1);
  ASSERT_TRUE(graph.SetCounter(0, -1));
  ASSERT_TRUE(graph.Finalize());
  EXPECT_EQ(graph.GetCounter(0)->GetValue(), 2);

  Stage* stage0 = graph.GetStage(0);
  Tessal::Counter* counter0 = graph.GetCounter(0);
  ASSERT_NE(stage0, nullptr);
  ASSERT_NE(counter0, nullptr);
  std::atomic<uint32_t> violations{0};
  // Stage 1's first job waits until stage 0 stands at the counter; nothing may have passed it.
  before1.executor.body = [&](JobInstance*) {
    while (counter0->GetValue() != 1) Yield();
    if (stage0->GetPhaseIndex() != 1) violations.fetch_add(1);
    if (after0.executor.runs.load() != 0 || after1.executor.runs.load() != 0) violations.fetch_add(1);
  };
  auto afterBody = [&](JobInstance*) {
    if (before0.executor.runs.load() != 1 || before1.executor.runs.load() != 1) violations.fetch_add(1);
  };
  after0.executor.body = afterBody;
  after1.executor.body = afterBody;
  for (int run = 0; run < 3; ++run) {
    before0.executor.runs = 0;
    before1.executor.runs = 0;
    after0.executor.runs = 0;
    after1.executor.runs = 0;
    graph.RunOnce();
    EXPECT_EQ(after0.executor.runs.load() + after1.executor.runs.load(), 2u);
    // Mode 0: reset at completion.
    EXPECT_EQ(graph.GetCounter(0)->GetValue(), 2);
  }
  EXPECT_EQ(violations.load(), 0u);
}

// Stages with nothing between two barriers are moved from one to the next by the release: they
// must still stand at the later barrier (phase index, counter value) while a stage with work
// between runs it, and nothing after the last barrier may start early.
TEST_F(TessalGraphRunTest, StagesWithNothingBetweenBarriersWaitAtTheNextOne) {
  TestGraph graph(3, 3);
  TestTask first0(0), middle0(0), last0(0), last1(1);
  graph.Tasks({&first0, &middle0, &last0, &last1});
  Bind(graph);
  // Stage 0: first0 A middle0 B C last0. Stage 1: A B C last1. Stage 2: A B C.
  ASSERT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
  ASSERT_TRUE(graph.AddCounterWaitAll(0));
  ASSERT_NE(graph.AddTaskLink(0, 1, 1, false), nullptr);
  ASSERT_TRUE(graph.AddCounterWaitAll(1));
  ASSERT_TRUE(graph.AddCounterWaitAll(2));
  ASSERT_NE(graph.AddTaskLink(0, 2, 1, false), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 3, 1, false), nullptr);
  for (uint32_t s = 0; s < 2; ++s) graph.Records(s, 2);
  for (uint32_t c = 0; c < 3; ++c) ASSERT_TRUE(graph.SetCounter(c, -1));
  ASSERT_TRUE(graph.Finalize());

  Stage* stage1 = graph.GetStage(1);
  Stage* stage2 = graph.GetStage(2);
  ASSERT_TRUE(stage1 && stage2 && graph.GetCounter(1) && graph.GetCounter(2));
  // References, so the optimiser sees no null path inside the job body.
  const Counter& counterB = *graph.GetCounter(1);
  const Counter& counterC = *graph.GetCounter(2);
  std::atomic<uint32_t> violations{0};
  middle0.executor.body = [&](JobInstance*) {
    // Once stages 1 and 2 have arrived at B they stand there (their phase 1); C has no arrival yet.
    while (counterB.GetValue() != 1) Yield();
    if (stage1->GetPhaseIndex() != 1 || stage2->GetPhaseIndex() != 1) violations.fetch_add(1);
    if (counterC.GetValue() != 3) violations.fetch_add(1);
    if (last0.executor.runs.load() != 0 || last1.executor.runs.load() != 0) violations.fetch_add(1);
  };
  auto lastBody = [&](JobInstance*) {
    if (middle0.executor.runs.load() != 2) violations.fetch_add(1);
  };
  last0.executor.body = lastBody;
  last1.executor.body = lastBody;
  for (int run = 0; run < 50; ++run) {
    for (TestTask* task : {&first0, &middle0, &last0, &last1}) task->executor.runs = 0;
    graph.RunOnce();
    EXPECT_EQ(last0.executor.runs.load() + last1.executor.runs.load(), 4u);
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(graph.GetCounter(c)->GetValue(), 3);
    for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(graph.GetStage(s)->GetPhaseIndex(), -1);
  }
  EXPECT_EQ(violations.load(), 0u);
}

// A stage moved from a barrier straight to a wait on a counter signalled from outside: the signal
// may come before the run (the stage then goes on at once) or while the stage waits there.
TEST_F(TessalGraphRunTest, StageMovedToAnOutsideCounterWaitsForItsSignal) {
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "signalled before the launch" : "signalled while waiting");
    TestGraph graph(2, 2);
    TestTask first0(0), after1(1);
    graph.Tasks({&first0, &after1});
    Bind(graph);
    // Stage 0: first0 A. Stage 1: A W after1, W counting one signal from outside.
    ASSERT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
    ASSERT_TRUE(graph.AddCounterWaitAll(0));
    ASSERT_NE(graph.AddCounterWait(1, 1), nullptr);
    ASSERT_NE(graph.AddTaskLink(1, 1, 1, false), nullptr);
    graph.Records(0, 1);
    graph.Records(1, 1);
    ASSERT_TRUE(graph.SetCounter(0, -1));
    ASSERT_TRUE(graph.SetCounter(1, 1));
    ASSERT_TRUE(graph.Finalize());
    Stage* stage1 = graph.GetStage(1);
    for (int run = 0; run < 20; ++run) {
      after1.executor.runs = 0;
      if (early) graph.GetCounter(1)->Arrive();
      ASSERT_TRUE(graph.Launch());
      if (!early) {
        while (stage1->GetPhaseIndex() != 1) Yield();
        EXPECT_EQ(after1.executor.runs.load(), 0u);
        EXPECT_TRUE(graph.IsRunning());
        graph.GetCounter(1)->Arrive();
      }
      graph.Wait();
      EXPECT_EQ(after1.executor.runs.load(), 1u);
      EXPECT_EQ(graph.GetCounter(1)->GetValue(), 1);
    }
  }
}

TEST_F(TessalGraphRunTest, CounterOfOneWaitsForAnArrivalFromOutside) {
  TestGraph graph(1, 1);
  TestTask task(0);
  graph.Tasks({&task});
  ASSERT_TRUE(graph.Rebuild(Tessal::kResetCountersOnLaunch, Tessal::g_AllUnitsMask));
  ASSERT_NE(graph.AddCounterWait(0, 0), nullptr);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 2);
  ASSERT_TRUE(graph.Finalize());

  Stage* stage0 = graph.GetStage(0);
  ASSERT_NE(stage0, nullptr);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(graph.Launch());
    while (stage0->GetPhaseIndex() != 0) Yield();
    EXPECT_TRUE(graph.IsRunning());
    EXPECT_FALSE(graph.IsCounterZero(0));
    EXPECT_EQ(task.executor.runs.load(), 2u * run);
    graph.GetCounter(0)->Arrive();
    graph.Wait();
    EXPECT_EQ(task.executor.runs.load(), 2u * (run + 1));
    EXPECT_TRUE(graph.IsCounterZero(0));  // mode 1: reset only at the next launch
  }

  // An arrival before the launch is kept when counters reset at completion.
  ASSERT_TRUE(graph.Rebuild(Tessal::kResetCountersOnCompletion, Tessal::g_AllUnitsMask));
  ASSERT_NE(graph.AddCounterWait(0, 0), nullptr);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  ASSERT_TRUE(graph.Finalize());
  graph.GetCounter(0)->Arrive();
  graph.RunOnce();
  EXPECT_EQ(task.executor.runs.load(), 6u);
  EXPECT_FALSE(graph.IsCounterZero(0));
}

TEST_F(TessalGraphRunTest, ConditionSkipsTheSectionInEveryStageAndIsTestedOncePerRun) {
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass ? "true" : "false");
    TestGraph graph(3, 0, 1);
    TestTask head0(0), head1(1), head2(2), inner0(0), inner1(1), inner2(2), tail0(0), tail1(1), tail2(2);
    graph.Tasks({&head0, &head1, &head2, &inner0, &inner1, &inner2, &tail0, &tail1, &tail2});
    Bind(graph);
    for (uint32_t s = 0; s < 3; ++s) ASSERT_NE(graph.AddTaskLink(s, s, 0, false), nullptr);
    ASSERT_TRUE(graph.BeginCondition(0));
    for (uint32_t s = 0; s < 3; ++s) ASSERT_NE(graph.AddTaskLink(s, 3 + s, 1, false), nullptr);
    ASSERT_TRUE(graph.EndCondition(0));
    for (uint32_t s = 0; s < 3; ++s) ASSERT_NE(graph.AddTaskLink(s, 6 + s, 0, false), nullptr);
    for (uint32_t s = 0; s < 3; ++s) graph.Records(s, 2);
    ASSERT_TRUE(graph.Finalize());

    struct Test {
      std::atomic<uint32_t> calls{0};
      bool value;
      bool Evaluate() {
        calls.fetch_add(1);
        return value;
      }
    } test;
    test.value = pass;
    graph.GetCondition(0)->SetTest(ConditionCallback::Bind(&test, &Test::Evaluate));
    for (uint32_t run = 1; run <= 3; ++run) {
      graph.RunOnce();
      EXPECT_EQ(test.calls.load(), run);
      EXPECT_TRUE(graph.GetCondition(0)->IsEvaluated());
    }
    for (TestTask* t : {&head0, &head1, &head2, &tail0, &tail1, &tail2}) EXPECT_EQ(t->executor.runs.load(), 6u);
    for (TestTask* t : {&inner0, &inner1, &inner2}) EXPECT_EQ(t->executor.runs.load(), pass ? 6u : 0u);
  }
}

TEST_F(TessalGraphRunTest, ExpectedValueDecidesTheCondition) {
  TestGraph graph(1, 0, 1);
  TestTask inner(0);
  graph.Tasks({&inner});
  Bind(graph);
  ASSERT_TRUE(graph.BeginCondition(0));
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  ASSERT_TRUE(graph.EndCondition(0));
  graph.Records(0, 1);
  ASSERT_TRUE(graph.Finalize());
  graph.GetCondition(0)->SetTest(ConditionCallback::BindFunction([](void*) { return false; }, nullptr));
  graph.GetCondition(0)->SetExpectedValue(0);  // a test returning 0 now passes
  graph.RunOnce();
  EXPECT_EQ(inner.executor.runs.load(), 1u);
  graph.GetCondition(0)->SetExpectedValue(1);
  graph.RunOnce();
  EXPECT_EQ(inner.executor.runs.load(), 1u);
}

TEST_F(TessalGraphRunTest, DependencyWaitsUntilItsStageReachesThePhase) {
  TestGraph graph(2);
  TestTask first(1), late(0);
  graph.Tasks({&first, &late});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 1, 0, false), nullptr);  // late: home in stage 0, phase 0
  ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);  // first: stage 1, phase 0
  ASSERT_NE(graph.AddTaskLink(1, 1, 1, false), nullptr);  // late belongs to stage 1, phase 1 too
  graph.Records(0, 3);
  graph.Records(1, 4);
  ASSERT_TRUE(graph.Finalize());

  std::atomic<uint32_t> violations{0};
  std::atomic<uint32_t> refused{0};
  late.prepare = [&](JobInstance* instance, JobRecord* record) {
    DependencyIterator it(instance);
    while (it.NextLink()) {
      if (it.GetStageIndex() != 1) continue;
      if (!it.AddDependency(record->id)) violations.fetch_add(1);
      if (!it.AddDependency(99)) refused.fetch_add(Tolm::GetLastError() == Tolm::NotFound ? 1 : 100);
    }
  };
  Stage* stage1 = graph.GetStage(1);
  first.executor.body = [&](JobInstance*) {
    if (late.executor.runs.load() != 0) violations.fetch_add(1);
  };
  late.executor.body = [&](JobInstance* job) {
    if (stage1->GetPhaseIndex() != 1) violations.fetch_add(1);
    if (first.executor.runs.load() != 4) violations.fetch_add(1);
    if (job->GetDependencyCount() != 1 || job->GetDependencyRecord(0)->id != job->GetId()) violations.fetch_add(1);
  };
  uint32_t lateRuns = 0, firstRuns = 0;
  for (int run = 0; run < 20; ++run) {
    late.executor.runs = 0;
    first.executor.runs = 0;
    graph.RunOnce();
    lateRuns += late.executor.runs.load();
    firstRuns += first.executor.runs.load();
  }
  EXPECT_EQ(violations.load(), 0u);
  EXPECT_EQ(refused.load(), 60u);
  EXPECT_EQ(lateRuns, 60u);
  EXPECT_EQ(firstRuns, 80u);
}

TEST_F(TessalGraphRunTest, DependenciesBeyondTheFixedArraysAreRefused) {
  TestGraph graph(2);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, true), nullptr);
  ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);
  graph.Records(0, 1);
  graph.Records(1, 20);
  ASSERT_TRUE(graph.Finalize());
  std::atomic<uint32_t> accepted{0}, overflowed{0}, noLink{0};
  task.prepare = [&](JobInstance* instance, JobRecord*) {
    DependencyIterator it(instance);
    if (!it.AddDependency(0) && Tolm::GetLastError() == Tolm::BadParameter) noLink.fetch_add(1);
    ASSERT_TRUE(it.NextLink());  // the shared home link is passed over
    EXPECT_EQ(it.GetStageIndex(), 1u);
    for (uint32_t id = 0; id < 20; ++id) {
      if (it.AddDependency(id)) accepted.fetch_add(1);
      else if (Tolm::GetLastError() == Tolm::Overflow) overflowed.fetch_add(1);
    }
    EXPECT_FALSE(it.NextLink());
    EXPECT_EQ(it.GetPosition(), -1);
  };
  graph.RunOnce();
  EXPECT_EQ(noLink.load(), 1u);
  EXPECT_EQ(accepted.load(), Tessal::kMaxDependencies);
  EXPECT_EQ(overflowed.load(), 20u - Tessal::kMaxDependencies);
  EXPECT_EQ(task.executor.runs.load(), 1u);
  // The refused ones were not counted: every count is back to 0 and the next run completes.
  graph.RunOnce();
  EXPECT_EQ(graph.GetStage(1)->GetPhase(0)->outstanding.load(), 0);
}

TEST_F(TessalGraphRunTest, ExclusiveInstancesOfOneRecordNeverOverlap) {
  constexpr uint32_t kRecords = 6;
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
  graph.Records(0, kRecords);
  ASSERT_TRUE(graph.Finalize());
  ASSERT_TRUE(task.IsExclusive());
  // Every job also takes its neighbour's record (and one names its own record twice).
  task.prepare = [&](JobInstance* instance, JobRecord* record) {
    DependencyIterator it(instance);
    ASSERT_TRUE(it.NextLink());
    it.AddDependency((record->id + 1) % kRecords);
    if (record->id == 0) it.AddDependency(0);
  };
  std::atomic<uint32_t> inUse[kRecords] = {};
  std::atomic<uint32_t> overlaps{0}, lockedWhileRunning{0};
  task.executor.body = [&](JobInstance* job) {
    const uint32_t a = job->GetId(), b = (a + 1) % kRecords;
    if (job->GetRecord()->lock.load() != 1 || job->GetDependencyRecord(0)->lock.load() != 1)
      lockedWhileRunning.fetch_add(1);
    if (inUse[a].exchange(1) != 0) overlaps.fetch_add(1);
    if (inUse[b].exchange(1) != 0) overlaps.fetch_add(1);
    for (int i = 0; i < 200; ++i) Yield();
    inUse[b].store(0);
    inUse[a].store(0);
  };
  constexpr uint32_t kRuns = 200;
  for (uint32_t run = 0; run < kRuns; ++run) graph.RunOnce();
  EXPECT_EQ(overlaps.load(), 0u);
  EXPECT_EQ(lockedWhileRunning.load(), 0u);
  EXPECT_EQ(task.executor.runs.load(), kRuns * kRecords);
  for (uint32_t id = 0; id < kRecords; ++id) EXPECT_EQ(graph.GetStage(0)->FindRecord(id)->lock.load(), 0u);
}

TEST_F(TessalGraphRunTest, RelaunchFromTheCompletionCallbackKeepsTheEventReset) {
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 2);
  ASSERT_TRUE(graph.Finalize());
  struct Loop {
    std::atomic<uint32_t> runs{0};
    uint32_t limit = 5;
    std::atomic<uint32_t> eventSetBeforeEnd{0};
    void OnComplete(TaskGraph* g) {
      // Earlier completions all relaunched: none of them may have set the event.
      if (g->GetCompletionEvent().TryWait()) eventSetBeforeEnd.fetch_add(1);
      if (runs.fetch_add(1) + 1 < limit) g->Launch();  // after a relaunch the graph is not ours to touch
    }
  } loop;
  graph.SetCompletionCallback(CompletionCallback::Bind(&loop, &Loop::OnComplete));
  graph.RunOnce();
  EXPECT_EQ(loop.runs.load(), 5u);
  EXPECT_EQ(graph.GetLaunchCount(), 5u);
  EXPECT_EQ(loop.eventSetBeforeEnd.load(), 0u);
  EXPECT_EQ(task.executor.runs.load(), 10u);
  EXPECT_TRUE(graph.GetCompletionEvent().TryWait());  // manual reset: stays set

  // Launching a running graph is refused.
  loop.runs = 0;
  loop.limit = 1;
  Tolm::Event hold(false, false);
  task.executor.body = [&](JobInstance*) { hold.Wait(); };
  ASSERT_TRUE(graph.Launch());
  EXPECT_FALSE(graph.Launch());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Processing);
  EXPECT_EQ(graph.AddRecord(0, 50), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Processing);
  EXPECT_EQ(graph.AddTaskLink(0, 0, 0, false), nullptr);
  hold.Set();
  graph.Wait();
  hold.Close();
  EXPECT_EQ(graph.GetLaunchCount(), 6u);
}

// Whoever a completion releases may destroy the graph at once: the completing thread must be done
// with the graph by then, whether the owner was released by the callback or by the event.
TEST_F(TessalGraphRunTest, GraphMayBeDestroyedAsSoonAsItsCompletionReleasesTheOwner) {
  enum class Release { ByCallback, ByEvent, ByCallbackThenEvent };
  struct Owner {
    std::atomic<bool> released{false};
    void OnComplete(TaskGraph*) { released.store(true, std::memory_order_release); }
  };
  for (Release mode : {Release::ByCallback, Release::ByEvent, Release::ByCallbackThenEvent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    for (uint32_t round = 0; round < 200; ++round) {
      TestTask task(0);
      Owner owner;
      auto* graph = new TestGraph(1);
      graph->Tasks({&task});
      Bind(*graph);
      ASSERT_NE(graph->AddTaskLink(0, 0, 0, false), nullptr);
      graph->Records(0, 1);
      ASSERT_TRUE(graph->Finalize());
      graph->SetCompletionCallback(CompletionCallback::Bind(&owner, &Owner::OnComplete));
      ASSERT_TRUE(graph->Launch());
      if (mode != Release::ByEvent) {
        while (!owner.released.load(std::memory_order_acquire)) Yield();
      }
      if (mode != Release::ByCallback) graph->Wait();
      delete graph;  // at once: the completing thread may still be on its way out
      ASSERT_EQ(task.executor.runs.load(), 1u);
    }
  }
}

// A worker whose last look before sleeping takes a launch keeps the run's first job, while the
// launch's one wake-up may have gone to another sleeping worker: the keeper must run it, not sleep
// on it. Workers that sleep after a single empty poll make every look before a sleep such a race.
TEST_F(TessalGraphTest, ALaunchTakenInTheLastLookBeforeSleepingStillRuns) {
  Parameters parameters;
  parameters[Parameters::kLeadIdlePolls] = 0;
  parameters[Parameters::kIdlePolls] = 0;
  Start(4, parameters);
  TestTask task(0);
  TestGraph graph(1);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 1);
  ASSERT_TRUE(graph.Finalize());
  for (uint32_t run = 0; run < 5000; ++run) {
    ASSERT_TRUE(graph.Launch());
    if (!graph.GetCompletionEvent().Wait(5000)) {
      // Shutdown would wait for the stuck run for ever.
      std::fprintf(stderr, "run %u did not complete within 5 s\n", run);
      std::abort();
    }
  }
  EXPECT_EQ(task.executor.runs.load(), 5000u);
}

// Every job of a phase here waits until all of them have started, so each must reach a worker of
// its own: none may be held back by a worker that is busy with another (a job kept while servicing
// a launch, or left in a busy worker's ring).
TEST_F(TessalGraphTest, JobsOfAPhaseThatWaitForEachOtherAllReachAWorker) {
  constexpr uint32_t kJobs = 4;
  // 100 runs of the phase; returns the number of jobs that gave up waiting for the others.
  auto runPhases = [&] {
    TestGraph graph(1);
    TestTask task(0);
    graph.Tasks({&task});
    Bind(graph);
    EXPECT_NE(graph.AddTaskLink(0, 0, 1, false), nullptr);
    graph.Records(0, kJobs);
    EXPECT_TRUE(graph.Finalize());
    std::atomic<uint32_t> started{0}, stranded{0};
    task.executor.body = [&](JobInstance*) {
      started.fetch_add(1);
      // Bounded: a stranded job fails the test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() % kJobs != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          stranded.fetch_add(1);
          return;
        }
        Yield();
      }
    };
    for (int run = 0; run < 100 && stranded.load() == 0; ++run) graph.RunOnce();
    return stranded.load();
  };
  for (const uint32_t polls : {0u, 100u}) {
    SCOPED_TRACE(polls == 0 ? "workers sleep at once" : "workers poll first");
    Parameters parameters;
    parameters[Parameters::kLeadIdlePolls] = polls;
    parameters[Parameters::kIdlePolls] = polls;
    Start(kJobs, parameters);
    EXPECT_EQ(runPhases(), 0u);
    Tessal::Shutdown();
  }
}

TEST_F(TessalGraphRunTest, MoreInstancesThanThePoolHoldsStillRun) {
  Tessal::Shutdown();
  Parameters parameters;
  parameters[Parameters::kGraphJobInstances] = 2;
  Start(2, parameters);
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  EXPECT_EQ(graph.GetInstancePool().GetCapacity(), 2u);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 10);
  ASSERT_TRUE(graph.Finalize());
  Tolm::Event hold(false, false);
  task.executor.body = [&](JobInstance*) { hold.Wait(); };
  ASSERT_TRUE(graph.Launch());
  while (graph.GetPending() != 11 && graph.IsRunning()) Yield();  // every instance spawned, none finished
  ASSERT_EQ(graph.GetPending(), 11);
  EXPECT_EQ(graph.GetInstancePool().GetHeapInstanceCount(), 8u);
  hold.Set();
  graph.Wait();
  hold.Close();
  EXPECT_EQ(task.executor.runs.load(), 10u);
  task.executor.body = nullptr;
  graph.RunOnce();  // the extra instances are reused
  EXPECT_EQ(task.executor.runs.load(), 20u);
  EXPECT_LE(graph.GetInstancePool().GetHeapInstanceCount(), 8u);
  EXPECT_EQ(graph.GetDroppedJobCount(), 0u);
}

TEST_F(TessalGraphRunTest, JobsWithoutAnyInstanceAreDroppedVisiblyAndTheRunEnds) {
  Tessal::Shutdown();
  Parameters parameters;
  parameters[Parameters::kGraphJobInstances] = 0;
  Start(2, parameters);
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  Bind(graph);
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);
  graph.Records(0, 3);
  ASSERT_TRUE(graph.Finalize());
  RefusingAllocator refusing;
  Tolm::Allocator* saved = Tessal::g_Heap;
  Tessal::g_Heap = &refusing;  // no worker reads it until the launch
  graph.RunOnce();
  Tessal::g_Heap = saved;
  EXPECT_EQ(graph.GetDroppedJobCount(), 3u);
  EXPECT_EQ(task.executor.runs.load(), 0u);
  EXPECT_EQ(graph.GetStage(0)->GetPhase(0)->outstanding.load(), 0);
  graph.RunOnce();
  EXPECT_EQ(task.executor.runs.load(), 3u);
  EXPECT_EQ(graph.GetDroppedJobCount(), 3u);
}

TEST_F(TessalGraphRunTest, LaunchIsRefusedWithoutABoundQueue) {
  TestGraph graph(1);
  TestTask task(0);
  graph.Tasks({&task});
  ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);  // never bound
  ASSERT_TRUE(graph.Finalize());
  EXPECT_FALSE(graph.Launch());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  EXPECT_FALSE(graph.IsRunning());
  EXPECT_EQ(Tessal::g_ActiveGraphs.load(), 0);
}

TEST_F(TessalGraphTest, RunningGraphBlocksShutdownUntilItCompletes) {
  // Built before the scheduler starts, so nothing of it lives in the scheduler's heap.
  TestGraph graph(1, 1);
  ASSERT_NE(graph.AddCounterWait(0, 0), nullptr);
  ASSERT_TRUE(graph.Finalize());
  Start(2);
  // Workers take graph work only once they serve a job queue; this graph has no task to ask for one.
  ASSERT_NE(Tessal::Scheduler::GetQueueForMask(Tessal::g_AllUnitsMask), nullptr);
  Stage* stage0 = graph.GetStage(0);
  ASSERT_NE(stage0, nullptr);
  ASSERT_TRUE(graph.Launch());
  while (stage0->GetPhaseIndex() != 0) Yield();

  std::atomic<bool> shutDown{false};
  {
    OutputWatch watch("shutdown is waiting");
    std::thread stopper([&] {
      Tessal::Shutdown();
      shutDown.store(true);
    });
    watch.WaitSeen();
    // Shutdown stands in its wait, and the graph that holds it is there to be found.
    EXPECT_FALSE(shutDown.load());
    TaskGraph* running[4] = {};
    ASSERT_EQ(TaskGraph::GetRunningGraphs(running, 4), 1u);
    EXPECT_EQ(running[0], &graph);
    EXPECT_EQ(running[0]->GetStage(0)->GetPhaseIndex(), 0);
    graph.GetCounter(0)->Arrive();
    stopper.join();
  }
  EXPECT_TRUE(shutDown.load());
  graph.Wait();
  EXPECT_FALSE(graph.IsRunning());
  EXPECT_FALSE(Tessal::Scheduler::IsRunning());
  EXPECT_FALSE(graph.Launch());
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
}

// ---------------------------------------------------------------------------------------------
// A frame loop: three stages with counters, a condition and exclusive records, relaunched from
// its completion callback frame after frame.

class FrameLoop {
 public:
  static constexpr uint32_t kRecords = 8;

  // Stage 0: update | barrier | [odd frames: late] |
  // Stage 1: wait for update's jobs | exclusive pairs | barrier | [ ] |
  // Stage 2: wait for the signal | gather | barrier | [late gates here] |
  explicit FrameLoop(uint32_t frames)
      : graph(3, 2, 1), update(0), pairs(1), gather(2), late(0), m_frames(frames) {
    graph.Tasks({&update, &pairs, &gather, &late});
  }

  void Build() {
    ASSERT_TRUE(graph.Rebuild(Tessal::kResetCountersOnCompletion, Tessal::g_AllUnitsMask));
    ASSERT_NE(graph.AddTaskLink(0, 0, 0, false), nullptr);  // update, home
    ASSERT_NE(graph.AddTaskLink(1, 0, 0, false), nullptr);  // update gates stage 1
    ASSERT_NE(graph.AddTaskLink(1, 1, 1, false), nullptr);  // pairs, exclusive
    ASSERT_NE(graph.AddCounterWait(2, 1), nullptr);         // the signal
    ASSERT_NE(graph.AddTaskLink(2, 2, 0, false), nullptr);  // gather
    ASSERT_TRUE(graph.AddCounterWaitAll(0));                // barrier
    ASSERT_TRUE(graph.BeginCondition(0));
    ASSERT_NE(graph.AddTaskLink(0, 3, 0, false), nullptr);  // late, home
    ASSERT_NE(graph.AddTaskLink(2, 3, 0, false), nullptr);  // late gates stage 2
    ASSERT_TRUE(graph.EndCondition(0));
    for (uint32_t s = 0; s < 3; ++s) graph.Records(s, kRecords);
    ASSERT_TRUE(graph.SetCounter(0, -1));
    ASSERT_TRUE(graph.SetCounter(1, 1));
    ASSERT_TRUE(graph.Finalize());

    update.prepare = [](JobInstance* instance, JobRecord* record) {
      DependencyIterator it(instance);
      while (it.NextLink()) {
        if (it.GetStageIndex() == 1) it.AddDependency(record->id);
      }
    };
    pairs.prepare = [](JobInstance* instance, JobRecord* record) {
      DependencyIterator it(instance);
      ASSERT_TRUE(it.NextLink());
      it.AddDependency((record->id + 1) % kRecords);
    };
    update.executor.body = [this](JobInstance* job) { OnUpdate(job); };
    pairs.executor.body = [this](JobInstance* job) { OnPairs(job); };
    gather.executor.body = [this](JobInstance* job) { OnGather(job); };
    late.executor.body = [this](JobInstance* job) { OnLate(job); };
    graph.GetCondition(0)->SetTest(ConditionCallback::Bind(this, &FrameLoop::OddFrame));
    graph.SetCompletionCallback(CompletionCallback::Bind(this, &FrameLoop::OnComplete));
  }

  void Run() {
    ASSERT_TRUE(graph.Launch());
    graph.Wait();
  }

  void Check() {
    EXPECT_EQ(m_frame, m_frames);
    EXPECT_EQ(graph.GetLaunchCount(), m_frames);
    EXPECT_EQ(m_violations.load(), 0u);
    EXPECT_EQ(m_overlaps.load(), 0u);
    EXPECT_EQ(m_conditionTests.load(), m_frames);
    EXPECT_EQ(update.executor.runs.load(), m_frames * kRecords);
    EXPECT_EQ(pairs.executor.runs.load(), m_frames * kRecords);
    EXPECT_EQ(gather.executor.runs.load(), m_frames * kRecords);
    EXPECT_EQ(late.executor.runs.load(), (m_frames / 2) * kRecords);
    EXPECT_EQ(graph.GetDroppedJobCount(), 0u);
  }

  TestGraph graph;
  TestTask update, pairs, gather, late;

 private:
  // Each record's job runs once per frame: a per-frame bit per record and task.
  void Mark(std::atomic<uint32_t>* bits, JobInstance* job) {
    const uint32_t bit = 1u << job->GetId();
    if (bits->fetch_or(bit) & bit) m_violations.fetch_add(1);
  }
  static bool All(const std::atomic<uint32_t>& bits) { return bits.load() == (1u << kRecords) - 1; }

  void OnUpdate(JobInstance* job) {
    Mark(&m_updated, job);
    if (job->GetId() == 0) {
      m_signalled.store(1);
      graph.GetCounter(1)->Arrive();
    }
  }
  void OnPairs(JobInstance* job) {
    if (!All(m_updated)) m_violations.fetch_add(1);  // stage 1 waits for update's jobs
    const uint32_t a = job->GetId(), b = (a + 1) % kRecords;
    if (m_inUse[a].exchange(1) != 0) m_overlaps.fetch_add(1);
    if (m_inUse[b].exchange(1) != 0) m_overlaps.fetch_add(1);
    Yield();
    m_inUse[b].store(0);
    m_inUse[a].store(0);
    Mark(&m_paired, job);
  }
  void OnGather(JobInstance* job) {
    if (m_signalled.load() == 0) m_violations.fetch_add(1);
    Mark(&m_gathered, job);
  }
  void OnLate(JobInstance* job) {
    // Behind the barrier: every stage's work before it is done.
    if (!All(m_updated) || !All(m_paired) || !All(m_gathered)) m_violations.fetch_add(1);
    if ((m_frame & 1) == 0) m_violations.fetch_add(1);
    Mark(&m_late, job);
  }
  bool OddFrame() {
    m_conditionTests.fetch_add(1);
    return (m_frame & 1) != 0;
  }
  void OnComplete(TaskGraph* g) {
    if (!All(m_updated) || !All(m_paired) || !All(m_gathered)) m_violations.fetch_add(1);
    if (All(m_late) != ((m_frame & 1) != 0)) m_violations.fetch_add(1);
    m_updated = 0;
    m_paired = 0;
    m_gathered = 0;
    m_late = 0;
    m_signalled = 0;
    if (++m_frame < m_frames && !g->Launch()) m_violations.fetch_add(1000);
  }

  uint32_t m_frames;
  uint32_t m_frame = 0;  // read by jobs of the frame; written only between frames
  std::atomic<uint32_t> m_updated{0}, m_paired{0}, m_gathered{0}, m_late{0}, m_signalled{0};
  std::atomic<uint32_t> m_inUse[kRecords] = {};
  std::atomic<uint32_t> m_violations{0}, m_overlaps{0}, m_conditionTests{0};
};

TEST_F(TessalGraphTest, FrameLoopRunsEveryRecordOncePerFrame) {
  Start(0);
  {
    FrameLoop loop(kFrames);
    loop.Build();
    loop.Run();
    loop.Check();
  }
  Tessal::Shutdown();
  EXPECT_EQ(Tessal::g_ActiveGraphs.load(), 0);
}

TEST_F(TessalGraphTest, FrameLoopOnOneWorker) {
  Start(1);
  {
    FrameLoop loop(kFrames / 10);
    loop.Build();
    loop.Run();
    loop.Check();
  }
  Tessal::Shutdown();
}

// ---------------------------------------------------------------------------------------------
// Records run as ranges: home links without Prepare or exclusive records.

#if defined(GLS_SANITIZED)
constexpr uint32_t kStressFrames = 10;
#else
constexpr uint32_t kStressFrames = 200;
#endif

// Runs a function per record, and counts the records it ran.
class RecordExecutor : public JobExecutor {
 public:
  RecordExecutor() { SetMask(0xFFFFFFFFu); }
  bool Execute(Job* job, Worker*) override {
    auto* instance = static_cast<JobInstance*>(job);
    if (body) body(instance);
    done.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  std::function<void(JobInstance*)> body;
  std::atomic<uint32_t> done{0};  // this frame's
};

// Work that differs from record to record, so runners finish at different times and steal.
void Busy(uint32_t id, uint32_t frame) {
  volatile uint32_t sink = 0;
  for (uint32_t i = 0; i < ((id * 7 + frame) % 16) * 20; ++i) sink = sink + i;
}

// The frame graph of the scheduler benchmark: 8 stages of 6 phases of 200 records, each phase one
// task of its own with a lone shared link, the stages meeting at a counter of -1 after their third
// phase, relaunched frame after frame from the completion callback. Every record of every phase
// runs once per frame, after its stage's earlier phases and, past the barrier, after every stage's
// first three.
class BenchShapedGraph {
 public:
  static constexpr uint32_t kStages = 8, kPhases = 6, kRecords = 200, kBarrierAfter = 3;
  static constexpr uint32_t kTasks = kStages * kPhases;

  explicit BenchShapedGraph(uint32_t frames) : graph(kStages, 1), m_frames(frames) {
    std::vector<TaskNode*> pointers;
    for (uint32_t t = 0; t < kTasks; ++t) {
      m_tasks.push_back(std::make_unique<TaskNode>(&m_executors[t], t / kPhases));
      pointers.push_back(m_tasks.back().get());
      const uint32_t stage = t / kPhases, phase = t % kPhases;
      m_executors[t].body = [this, t, stage, phase](JobInstance* job) { OnRecord(t, stage, phase, job); };
    }
    graph.Tasks(pointers);
  }

  void Build() {
    ASSERT_TRUE(graph.Rebuild(Tessal::kResetCountersOnCompletion, Tessal::g_AllUnitsMask));
    for (uint32_t s = 0; s < kStages; ++s) {
      for (uint32_t p = 0; p < kPhases; ++p) {
        if (p == kBarrierAfter) {
          ASSERT_NE(graph.AddCounterWait(s, 0), nullptr);
        }
        ASSERT_NE(graph.AddTaskLink(s, s * kPhases + p, 1, true), nullptr);
      }
      graph.Records(s, kRecords);
    }
    ASSERT_TRUE(graph.SetCounter(0, -1));
    ASSERT_TRUE(graph.Finalize());
    for (uint32_t t = 0; t < kTasks; ++t) ASSERT_NE(m_tasks[t]->GetLink(0)->range, nullptr);
    graph.SetCompletionCallback(CompletionCallback::Bind(this, &BenchShapedGraph::OnComplete));
  }

  void Run() {
    ASSERT_TRUE(graph.Launch());
    graph.Wait();
  }

  void Check() {
    EXPECT_EQ(m_frame, m_frames);
    EXPECT_EQ(m_wrongInstance.load(), 0u);
    EXPECT_EQ(m_early.load(), 0u);
    EXPECT_EQ(m_missedOrRepeated, 0u);
    EXPECT_EQ(graph.GetPending(), 0);
    EXPECT_EQ(graph.GetDroppedJobCount(), 0u);
  }
  // Phases (over all frames) whose records ran on more than one runner.
  uint32_t GetSharedPhases() const { return m_sharedPhases; }

  TestGraph graph;

 private:
  void OnRecord(uint32_t t, uint32_t stage, uint32_t phase, JobInstance* job) {
    const uint32_t id = job->GetId();
    if (id >= kRecords || !job->GetRecord() || job->GetRecord()->id != id || job->GetTask() != m_tasks[t].get() ||
        job->GetGraph() != &graph || job->GetDependencyCount() != 0 || job->GetLink() != m_tasks[t]->GetLink(0)) {
      m_wrongInstance.fetch_add(1);
      return;
    }
    if (phase > 0 && m_executors[t - 1].done.load() != kRecords) m_early.fetch_add(1);
    if (phase >= kBarrierAfter) {
      for (uint32_t s = 0; s < kStages; ++s)
        if (m_executors[s * kPhases + kBarrierAfter - 1].done.load() != kRecords) m_early.fetch_add(1);
    }
    Busy(id + stage, m_frame);
    m_runs[t][id].fetch_add(1);
    // Runners pass their own instance: a second one in a phase means its records were shared out.
    const JobInstance* expected = nullptr;
    if (!m_firstInstance[t].compare_exchange_strong(expected, job) && expected != job) m_shared[t].store(1);
  }

  void OnComplete(TaskGraph* g) {
    for (uint32_t t = 0; t < kTasks; ++t) {
      if (m_executors[t].done.load() != kRecords) ++m_missedOrRepeated;
      m_executors[t].done = 0;
      m_firstInstance[t] = nullptr;
      if (m_shared[t].exchange(0)) ++m_sharedPhases;
      for (auto& runs : m_runs[t]) {
        if (runs.load() != 1) ++m_missedOrRepeated;
        runs = 0;
      }
    }
    if (++m_frame < m_frames && !g->Launch()) m_missedOrRepeated += 1000;
  }

  std::vector<std::unique_ptr<TaskNode>> m_tasks;
  RecordExecutor m_executors[kTasks];
  std::atomic<uint32_t> m_runs[kTasks][kRecords] = {};
  std::atomic<uint32_t> m_wrongInstance{0}, m_early{0};
  std::atomic<const JobInstance*> m_firstInstance[kTasks] = {};
  std::atomic<uint32_t> m_shared[kTasks] = {};
  uint32_t m_missedOrRepeated = 0;  // written by the completion callback only
  uint32_t m_sharedPhases = 0;
  uint32_t m_frames;
  uint32_t m_frame = 0;
};

TEST_F(TessalGraphTest, BenchShapedFrameGraphRunsEveryRecordOncePerFrameOnAnyWorkerCount) {
  for (const uint32_t workers : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(workers);
    Start(workers);
    {
      BenchShapedGraph frames(kStressFrames);
      frames.Build();
      frames.Run();
      frames.Check();
      // Records of some work: with more than one worker, phases get shared out and stolen from.
      if (workers == 1) EXPECT_EQ(frames.GetSharedPhases(), 0u);
      else EXPECT_GT(frames.GetSharedPhases(), 0u);
    }
    Tessal::Shutdown();
    EXPECT_EQ(Tessal::g_ActiveGraphs.load(), 0);
  }
}

// A ranged phase shared with another stage's instances that depend on its records, a ranged task
// inside a condition's section, one with no records, and a record whose job throws.
TEST_F(TessalGraphTest, RangesKeepDependenciesConditionsAndThrowingRecords) {
  constexpr uint32_t kRanged = 100, kDependent = 10, kFrames = 40, kThrower = 17;
  Start(4);
  {
    TestGraph graph(3, 0, 1);
    TestTask ranged(0), dependent(1), inner(0), next(0), empty(2);
    graph.Tasks({&ranged, &dependent, &inner, &next, &empty});
    ASSERT_TRUE(graph.Rebuild(Tessal::kResetCountersOnCompletion, Tessal::g_AllUnitsMask));
    ASSERT_NE(graph.AddTaskLink(0, 0, 0, true), nullptr);   // ranged: stage 0, phase 0
    ASSERT_NE(graph.AddTaskLink(0, 1, 0, false), nullptr);  // dependent belongs to that phase too
    ASSERT_TRUE(graph.BeginCondition(0));
    ASSERT_NE(graph.AddTaskLink(0, 2, 1, true), nullptr);  // inner: odd frames only
    ASSERT_TRUE(graph.EndCondition(0));
    ASSERT_NE(graph.AddTaskLink(0, 3, 1, true), nullptr);   // next
    ASSERT_NE(graph.AddTaskLink(1, 1, 0, false), nullptr);  // dependent's home
    ASSERT_NE(graph.AddTaskLink(2, 4, 0, true), nullptr);   // empty: no records in stage 2
    graph.Records(0, kRanged);
    graph.Records(1, kDependent);
    ASSERT_TRUE(graph.Finalize());
    for (TaskNode* task : {static_cast<TaskNode*>(&ranged), static_cast<TaskNode*>(&inner),
                           static_cast<TaskNode*>(&next), static_cast<TaskNode*>(&empty)})
      EXPECT_NE(task->GetLink(0)->range, nullptr);
    EXPECT_EQ(dependent.GetLink(0)->range, nullptr);
    EXPECT_EQ(dependent.GetLink(1)->range, nullptr);

    uint32_t frame = 0;  // changed only between frames
    std::atomic<uint32_t> violations{0};
    std::atomic<uint32_t> rangedRuns{0}, dependentRuns{0}, innerRuns{0};
    Stage* stage0 = graph.GetStage(0);
    dependent.prepare = [](JobInstance* instance, JobRecord* record) {
      DependencyIterator it(instance);
      while (it.NextLink()) {
        if (it.GetStageIndex() == 0) it.AddDependency(record->id);
      }
    };
    ranged.executor.body = [&](JobInstance* job) {
      rangedRuns.fetch_add(1);
      if (job->GetId() == kThrower && frame < 2) throw std::runtime_error("record 17");
    };
    dependent.executor.body = [&](JobInstance*) {
      if (stage0->GetPhaseIndex() != 0) violations.fetch_add(1);
      dependentRuns.fetch_add(1);
    };
    inner.executor.body = [&](JobInstance*) {
      if ((frame & 1) == 0) violations.fetch_add(1);
      innerRuns.fetch_add(1);
    };
    next.executor.body = [&](JobInstance*) {
      // The shared phase ended only once the ranged records and the dependent instances had run.
      if (rangedRuns.load() != (frame + 1) * kRanged || dependentRuns.load() != (frame + 1) * kDependent)
        violations.fetch_add(1);
    };
    struct Loop {
      uint32_t* frame;
      void OnComplete(TaskGraph* g) {
        if (++*frame < kFrames) g->Launch();
      }
    } loop{&frame};
    graph.SetCompletionCallback(CompletionCallback::Bind(&loop, &Loop::OnComplete));
    graph.GetCondition(0)->SetTest(
        ConditionCallback::BindFunction([](void* f) { return (*static_cast<uint32_t*>(f) & 1) != 0; }, &frame));

    OutputWatch watch("the range goes on");
    ASSERT_TRUE(graph.Launch());
    graph.Wait();
    EXPECT_TRUE(watch.Seen());
    EXPECT_EQ(frame, kFrames);
    EXPECT_EQ(violations.load(), 0u);
    EXPECT_EQ(rangedRuns.load(), kFrames * kRanged);
    EXPECT_EQ(dependentRuns.load(), kFrames * kDependent);
    EXPECT_EQ(innerRuns.load(), (kFrames / 2) * kRanged);
    EXPECT_EQ(next.executor.runs.load(), kFrames * kRanged);
    EXPECT_EQ(empty.executor.runs.load(), 0u);
    EXPECT_EQ(graph.GetPending(), 0);
    Tessal::Phase* shared = stage0->GetPhase(0);
    EXPECT_EQ(shared->outstanding.load(), 0);
    EXPECT_EQ(shared->gate.load(), 0);
  }
  Tessal::Shutdown();
}

}  // namespace
