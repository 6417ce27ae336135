#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tessal/ExecutionUnits.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/TaskGraph.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tessal/Worker.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/system/System.h"
#include "tests/common/RuntimeFixture.h"

namespace {

using Tessal::CompletionCallback;
using Tessal::Job;
using Tessal::JobExecutor;
using Tessal::JobQueue;
using Tessal::Parameters;
using Tessal::Scheduler;
using Tessal::Worker;

// A machine of n processors, one hardware thread per core, all allowed.
std::unique_ptr<Tessal::TopologyFacts> Machine(uint32_t n) {
  auto facts = std::make_unique<Tessal::TopologyFacts>();
  facts->onlineCount = n;
  facts->count = n;
  for (uint32_t i = 0; i < n; ++i) facts->processors[i] = Tessal::ProcessorFact{i, i};
  return facts;
}

// Counts completions and signals once a target is reached.
class Completions {
 public:
  explicit Completions(uint32_t target = 1) : m_target(target), m_reached(false, false) {}
  ~Completions() { m_reached.Close(); }
  void Add() {
    if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 == m_target) m_reached.Set();
  }
  void Wait() { m_reached.Wait(); }
  uint32_t Count() const { return m_count.load(std::memory_order_acquire); }
  static void OnJob(void* self, void*) { static_cast<Completions*>(self)->Add(); }

 private:
  uint32_t m_target;
  std::atomic<uint32_t> m_count{0};
  Tolm::Event m_reached;
};

// Records on which worker it ran and how often; may throw.
class RecordingExecutor : public JobExecutor {
 public:
  bool Execute(Job*, Worker* worker) override {
    runs.fetch_add(1, std::memory_order_acq_rel);
    lastUnitMask.store(worker->GetUnitMask(), std::memory_order_release);
    if (throwText) throw std::runtime_error(throwText);
    if (throwOther) throw 7;
    return true;
  }
  std::atomic<uint32_t> runs{0};
  std::atomic<uint32_t> lastUnitMask{0};
  const char* throwText = nullptr;
  bool throwOther = false;
};

// A job bound to its own executor, counting into a shared completion set.
struct TestJob : Job {
  TestJob(JobExecutor* executor, Completions* done) {
    SetExecutor(executor);
    if (done) SetCallback(CompletionCallback::BindFunction(&Completions::OnJob, done));
  }
};

// Collects the debug output; signals when a line containing `watch` arrives.
class OutputCapture {
 public:
  OutputCapture() : m_seen(false, true) {
    s_current = this;
    Tolm::Debug::AddOutput(Tolm::Debug::MakeOutput(&OutputCapture::Write, nullptr));
  }
  ~OutputCapture() {
    Tolm::Debug::ResetOutputsForTesting();
    s_current = nullptr;
    m_seen.Close();
  }
  void Watch(const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watch = text;
  }
  void WaitSeen() { m_seen.Wait(); }
  std::string All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }

 private:
  static void Write(void*, uint32_t, const char* text) {
    OutputCapture* self = s_current;
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_text += text;
    if (!self->m_watch.empty() && std::strstr(text, self->m_watch.c_str())) self->m_seen.Set();
  }
  static inline OutputCapture* s_current = nullptr;
  std::mutex m_mutex;
  std::string m_text;
  std::string m_watch;
  Tolm::Event m_seen;
};

class TessalSchedulerTest : public RuntimeFixture {
 protected:
  void TearDown() override {
    if (Scheduler::IsRunning()) Tessal::Shutdown();
    RuntimeFixture::TearDown();
  }
  // Starts on a machine of n processors (0: this machine).
  void Start(uint32_t processors, Parameters parameters = Parameters()) {
    const char* version = nullptr;
    if (processors == 0) {
      version = Tessal::Init(parameters);
    } else {
      auto facts = Machine(processors);
      version = Tessal::Init(parameters, *facts);
    }
    ASSERT_NE(version, nullptr);
    ASSERT_STREQ(version, "Tessal 0.01.000");
  }
};

class TessalJobTest : public TessalSchedulerTest {};

std::string ReadComm(uint32_t threadId) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", threadId);
  FILE* file = std::fopen(path, "r");
  if (!file) return "<none>";
  char text[64] = {};
  if (!std::fgets(text, sizeof(text), file)) text[0] = '\0';
  std::fclose(file);
  std::string comm = text;
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// ---- Start-up and shutdown ----

TEST_F(TessalSchedulerTest, StartUpBuildsEverythingAndShutdownClearsIt) {
  Parameters parameters;
  parameters[Parameters::kGraphJobInstances] = 4096;
  parameters[5] = 0x1234;  // reserved words travel with the block
  Start(2, parameters);

  EXPECT_TRUE(Scheduler::IsRunning());
  EXPECT_NE(Tessal::g_Heap, nullptr);
  EXPECT_EQ(Tessal::g_Heap, Scheduler::GetHeap());
  EXPECT_NE(Tessal::g_QueueNodePool, nullptr);
  EXPECT_NE(Tessal::g_WaitNodePool, nullptr);
  EXPECT_NE(Tessal::g_GraphNodePool, nullptr);
  EXPECT_EQ(Tessal::g_QueueNodePool->GetCapacity(), 4096u);
  EXPECT_EQ(Tessal::g_WaitNodePool->GetCapacity(), 2048u);
  EXPECT_EQ(Tessal::g_GraphNodePool->GetCapacity(), 64u);
  ASSERT_NE(Scheduler::GetParameters(), nullptr);
  EXPECT_EQ(std::memcmp(Scheduler::GetParameters()->words, parameters.words, sizeof(parameters.words)), 0);
  EXPECT_EQ(Scheduler::GetWorkerCount(), 2u);
  EXPECT_EQ(Scheduler::GetSpuPlaceholderCount(), 0u);
  EXPECT_EQ(Scheduler::GetGpuPlaceholderCount(), 1u);
  EXPECT_EQ(Scheduler::GetJobQueueCount(), 0u);
  EXPECT_EQ(Tessal::g_CpuUnitsMask, 0x3u);
  EXPECT_EQ(Tessal::g_AllUnitsMask, 0x3u);
  EXPECT_EQ(Scheduler::GetFrameCounter(), 0u);
  uint32_t* counter = Scheduler::IncrementFrameCounter();
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 1u);

  // A second start while running changes nothing.
  Tolm::ClearLastError();
  EXPECT_EQ(Tessal::Init(Parameters()), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
  EXPECT_EQ(Scheduler::GetWorkerCount(), 2u);

  // Nothing was submitted: shutdown has nothing to wait for.
  OutputCapture output;
  Tessal::Shutdown();
  EXPECT_EQ(output.All().find("shutdown"), std::string::npos);
  EXPECT_FALSE(Scheduler::IsRunning());
  EXPECT_EQ(Tessal::g_Heap, nullptr);
  EXPECT_EQ(Tessal::g_QueueNodePool, nullptr);
  EXPECT_EQ(Tessal::g_WaitNodePool, nullptr);
  EXPECT_EQ(Tessal::g_GraphNodePool, nullptr);
  EXPECT_EQ(Tessal::GetExecutionUnits(), nullptr);
  EXPECT_EQ(Tessal::g_AllUnitsMask, 0u);
  EXPECT_EQ(Scheduler::GetParameters(), nullptr);
  EXPECT_EQ(Scheduler::GetQueueForMask(1), nullptr);

  // Stopped: shutdown refuses, and the scheduler starts again.
  Tessal::Shutdown();
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  Start(1);
  EXPECT_EQ(Scheduler::GetWorkerCount(), 1u);
}

TEST_F(TessalSchedulerTest, DefaultsOnOneHardwareThread) {
  const Parameters defaults;
  const uint32_t expected[Parameters::kWordCount] = {4096, 64, 2048, 0, 0, 0,   0,   0,    0, 0,
                                                     131072, 0, 0, 0, 500, 100, 1024, 0, 0};
  EXPECT_EQ(std::memcmp(defaults.words, expected, sizeof(expected)), 0);

  Start(1);
  ASSERT_EQ(Scheduler::GetWorkerCount(), 1u);
  Worker* worker = Scheduler::GetWorker(0);
  ASSERT_NE(worker, nullptr);
  EXPECT_TRUE(worker->IsLead());
  EXPECT_EQ(worker->GetUnitMask(), 0x1u);
  EXPECT_EQ(worker->GetStackSize(), 131072u);
  EXPECT_EQ(Tessal::g_CpuUnitsMask, 0x1u);
  EXPECT_EQ(Tessal::g_AllUnitsMask, 0x1u);
  EXPECT_EQ(Tessal::g_MainUnitMask, 0x1u);
  EXPECT_EQ(Tessal::g_SpuUnitsMask, 0x0u);

  // The only worker, a lead one, runs jobs and finishes direct posts.
  RecordingExecutor executor;
  executor.SetMask(Tessal::g_AllUnitsMask);
  ASSERT_TRUE(executor.Bind(0xFFFFFFFFu));
  Completions done(2);
  TestJob job(&executor, &done);
  TestJob direct(&executor, &done);
  ASSERT_TRUE(Tessal::SubmitJob(&job));
  ASSERT_TRUE(Scheduler::GetSystemQueues()->PostDirect(&direct));
  done.Wait();
  EXPECT_EQ(executor.runs.load(), 1u);  // a direct post is only finished
  EXPECT_TRUE(job.Succeeded());
  EXPECT_TRUE(direct.IsDone());
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
}

TEST_F(TessalSchedulerTest, WorkersAreNamedAfterTheirUnits) {
  Start(2);
  for (uint32_t i = 0; i < 2; ++i) {
    Worker* worker = Scheduler::GetWorker(i);
    ASSERT_NE(worker, nullptr);
    char name[32];
    std::snprintf(name, sizeof(name), "Core_%u - Thread 0", i);
    EXPECT_STREQ(worker->GetName(), name);
    EXPECT_EQ(ReadComm(worker->GetThreadId()), std::string(name).substr(0, 15));
    EXPECT_EQ(worker->IsLead(), true);
    EXPECT_EQ(worker->GetUnitMask(), 1u << i);
  }
}

TEST_F(TessalSchedulerTest, ThisMachineGetsOneWorkerPerUnit) {
  Start(0);
  const Tessal::ExecutionUnits* units = Scheduler::GetExecutionUnits();
  ASSERT_NE(units, nullptr);
  ASSERT_EQ(Scheduler::GetWorkerCount(), units->GetCpuUnitCount());
  std::set<std::string> comms;
  for (uint32_t i = 0; i < Scheduler::GetWorkerCount(); ++i) {
    Worker* worker = Scheduler::GetWorker(i);
    EXPECT_EQ(worker->GetUnit(), units->GetCpuUnit(i));
    EXPECT_EQ(worker->IsLead(), i <= 1);
    comms.insert(ReadComm(worker->GetThreadId()));
    EXPECT_EQ(std::string(worker->GetName()).substr(0, 15), ReadComm(worker->GetThreadId()));
  }
  EXPECT_TRUE(comms.count("Core_0 - Thread"));
}

// A refused allocation from the scheduler heap stands for an exhausted heap.
class RefuseSchedulerHeap final : public Tolm::MemoryInterface {
 public:
  static bool Refuses(uint32_t kind, Tolm::Allocator* allocator) {
    if (kind != Tolm::kAllocNew || !allocator || allocator != Tessal::g_Heap) return false;
    Tolm::SetLastError(Tolm::OutOfMemory);
    return true;
  }
  void* Alloc(uint32_t kind, size_t size, Tolm::Allocator* allocator, uintptr_t p0, uintptr_t p1, uintptr_t p2,
              uint16_t line, const char* file) override {
    if (Refuses(kind, allocator)) return nullptr;
    return MemoryInterface::Alloc(kind, size, allocator, p0, p1, p2, line, file);
  }
  void* AllocAligned(uint32_t kind, size_t size, size_t alignment, Tolm::Allocator* allocator, uintptr_t p0,
                     uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) override {
    if (Refuses(kind, allocator)) return nullptr;
    return MemoryInterface::AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file);
  }
};

TEST_F(TessalSchedulerTest, StartUpOutOfMemoryStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RefuseSchedulerHeap refuse;
        Tolm::GetMemoryInterfaceChain()->Attach(&refuse);
        auto facts = Machine(2);
        Tessal::Init(Parameters(), *facts);
      },
      "Tessal: start-up failed: no memory for a worker \\(last error OutOfMemory\\)");
}

// A job that cannot be queued is not counted: shutdown does not wait for it.
TEST_F(TessalSchedulerTest, ASubmissionWithoutAQueueNodeIsUndone) {
  Parameters parameters;
  parameters[Parameters::kQueueNodes] = 4;  // two go to the dummies of the direct and the job queue
  Start(1, parameters);
  struct BlockingExecutor : JobExecutor {
    bool Execute(Job*, Worker*) override {
      started.Set();
      release.Wait();
      return true;
    }
    Tolm::Event started{false, false};
    Tolm::Event release{false, false};
  } blocking;
  blocking.SetMask(1);
  ASSERT_TRUE(blocking.Bind(1));
  RecordingExecutor plain;
  plain.SetMask(1);
  ASSERT_TRUE(plain.Bind(1));

  Completions done(3);
  TestJob first(&blocking, &done);
  ASSERT_TRUE(Tessal::SubmitJob(&first));
  blocking.started.Wait();  // its node is back in the pool; the worker is held
  RefuseSchedulerHeap refuse;
  ASSERT_TRUE(Tolm::GetMemoryInterfaceChain()->Attach(&refuse));
  TestJob second(&plain, &done);
  TestJob third(&plain, &done);
  TestJob refused(&plain, nullptr);
  ASSERT_TRUE(Tessal::SubmitJob(&second));
  ASSERT_TRUE(Tessal::SubmitJob(&third));
  Tolm::ClearLastError();
  EXPECT_FALSE(Tessal::SubmitJob(&refused));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMBufs);
  EXPECT_FALSE(refused.IsQueued());
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 3);
  Tolm::GetMemoryInterfaceChain()->Detach(&refuse);

  blocking.release.Set();
  done.Wait();
  EXPECT_EQ(plain.runs.load(), 2u);
  EXPECT_FALSE(refused.IsDone());
  Tessal::Shutdown();
  blocking.started.Close();
  blocking.release.Close();
}

TEST_F(TessalSchedulerTest, InitBeforeTheRuntimeIsRefused) {
  Tolm::Shutdown();
  Tolm::ClearLastError();
  EXPECT_EQ(Tessal::Init(Parameters()), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  EXPECT_FALSE(Scheduler::IsRunning());
  Tolm::StartUp();
}

// Shutdown waits for a job still running and for the one queued behind it, and for an active graph.
TEST_F(TessalSchedulerTest, ShutdownWaitsForWorkInFlight) {
  Start(1);
  struct BlockingExecutor : JobExecutor {
    bool Execute(Job*, Worker*) override {
      started.Set();
      release.Wait();
      return true;
    }
    Tolm::Event started{false, false};
    Tolm::Event release{false, false};
  } blocking;
  blocking.SetMask(1);
  ASSERT_TRUE(blocking.Bind(1));
  RecordingExecutor plain;
  plain.SetMask(1);
  ASSERT_TRUE(plain.Bind(1));

  Completions done(2);
  TestJob running(&blocking, &done);
  TestJob queued(&plain, &done);
  ASSERT_TRUE(Tessal::SubmitJob(&running));
  blocking.started.Wait();
  ASSERT_TRUE(Tessal::SubmitJob(&queued));  // behind the running job on the only worker
  Tessal::g_ActiveGraphs.fetch_add(1);      // a graph that has not completed yet

  OutputCapture output;
  output.Watch("shutdown is waiting");
  std::atomic<bool> graphEnded{false};
  std::thread releaser([&] {
    output.WaitSeen();  // shutdown has begun to wait
    blocking.release.Set();
    done.Wait();
    graphEnded.store(true);
    Tessal::g_ActiveGraphs.fetch_sub(1);
  });
  Tessal::Shutdown();
  releaser.join();

  EXPECT_TRUE(graphEnded.load());
  EXPECT_TRUE(running.Succeeded());
  EXPECT_TRUE(queued.Succeeded());
  EXPECT_EQ(plain.runs.load(), 1u);
  EXPECT_NE(output.All().find("1 active graphs and 2 pending jobs"), std::string::npos) << output.All();
  EXPECT_FALSE(Scheduler::IsRunning());
  blocking.started.Close();
  blocking.release.Close();
}

// ---- Queues ----

TEST_F(TessalJobTest, QueuesAreSharedByMatchingMasks) {
  Start(2);
  JobQueue* both = Scheduler::GetQueueForMask(0x3);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->mask, 0x3u);
  JobQueue* unit0 = Scheduler::GetQueueForMask(0x1);
  JobQueue* unit1 = Scheduler::GetQueueForMask(0x2);
  JobQueue* none = Scheduler::GetQueueForMask(0x1000);
  ASSERT_NE(unit0, nullptr);
  ASSERT_NE(unit1, nullptr);
  ASSERT_NE(none, nullptr);
  struct Case {
    uint32_t mask;
    JobQueue* queue;
  } cases[] = {
      {0x3, both}, {0x1003, both}, {0xFFFFFFFF, both}, {0x1, unit0}, {0x80000001, unit0},
      {0x2, unit1}, {0x1000, none}, {0x0, none},      {0x2000, none},
  };
  for (const Case& c : cases) EXPECT_EQ(Scheduler::GetQueueForMask(c.mask), c.queue) << std::hex << c.mask;
  EXPECT_EQ(Scheduler::GetJobQueueCount(), 4u);

  // Each worker serves the queues of its unit, in creation order; the one without a CPU bit no worker.
  Worker* w0 = Scheduler::GetWorker(0);
  Worker* w1 = Scheduler::GetWorker(1);
  ASSERT_EQ(w0->GetQueueCount(), 2u);
  EXPECT_EQ(w0->GetQueue(0), both);
  EXPECT_EQ(w0->GetQueue(1), unit0);
  ASSERT_EQ(w1->GetQueueCount(), 2u);
  EXPECT_EQ(w1->GetQueue(0), both);
  EXPECT_EQ(w1->GetQueue(1), unit1);

  // A job on the queue no worker serves could never run: refused, nothing counted.
  RecordingExecutor executor;
  executor.SetMask(0xFFFFFFFF);
  ASSERT_TRUE(executor.Bind(0x1000));
  EXPECT_EQ(executor.GetQueue(), none);
  EXPECT_EQ(executor.GetEffectiveMask(), 0x1000u);
  TestJob job(&executor, nullptr);
  EXPECT_FALSE(Tessal::SubmitJob(&job));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::Unsupported);
  EXPECT_FALSE(job.IsQueued());
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
}

TEST_F(TessalJobTest, ConcurrentRequestsForAMaskGetOneQueue) {
  Start(2);
  constexpr int kThreads = 4;
  const uint32_t masks[] = {0x1, 0x2, 0x3, 0x1003};
  Tolm::Event go(false, false);
  std::vector<std::vector<JobQueue*>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.Wait();
      for (int i = 0; i < 4; ++i) got[t].push_back(Scheduler::GetQueueForMask(masks[(i + t) % 4]));
    });
  }
  // Manual-reset: every thread passes.
  go.Set();
  for (auto& thread : threads) thread.join();
  go.Close();

  EXPECT_EQ(Scheduler::GetJobQueueCount(), 3u);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t mask = masks[(i + t) % 4];
      ASSERT_NE(got[t][i], nullptr);
      EXPECT_EQ(got[t][i], Scheduler::GetQueueForMask(mask));
    }
  }
  EXPECT_EQ(Scheduler::GetWorker(0)->GetQueueCount(), 2u);
  EXPECT_EQ(Scheduler::GetWorker(1)->GetQueueCount(), 2u);
}

TEST_F(TessalJobTest, QueueLimitsAreRefusedWithAMessage) {
  Start(8);
  OutputCapture output;
  // 28 two-unit masks and 4 single ones: 32 queues, no worker past 16 of them.
  std::vector<uint32_t> masks;
  for (uint32_t a = 0; a < 8; ++a)
    for (uint32_t b = a + 1; b < 8; ++b) masks.push_back(1u << a | 1u << b);
  for (uint32_t a = 0; a < 4; ++a) masks.push_back(1u << a);
  for (uint32_t mask : masks) ASSERT_NE(Scheduler::GetQueueForMask(mask), nullptr) << std::hex << mask;
  ASSERT_EQ(Scheduler::GetJobQueueCount(), Tessal::kMaxJobQueues);
  EXPECT_NE(Scheduler::GetQueueForMask(0x3), nullptr);  // existing masks still served
  Tolm::ClearLastError();
  EXPECT_EQ(Scheduler::GetQueueForMask(0x7), nullptr);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_NE(output.All().find("no job queue for mask 0x00000007"), std::string::npos) << output.All();
  EXPECT_EQ(Scheduler::GetJobQueueCount(), Tessal::kMaxJobQueues);
}

TEST_F(TessalJobTest, AWorkerServesAtMostItsSlotsOfQueues) {
  Start(6);
  // Masks with unit 0 and any of units 1..4: 16 queues on worker 0.
  for (uint32_t k = 0; k < Tessal::kMaxWorkerQueues; ++k) ASSERT_NE(Scheduler::GetQueueForMask(1 | k << 1), nullptr);
  EXPECT_EQ(Scheduler::GetWorker(0)->GetQueueCount(), Tessal::kMaxWorkerQueues);
  Tolm::ClearLastError();
  EXPECT_EQ(Scheduler::GetQueueForMask(0x21), nullptr);  // unit 0 again: no slot left
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfRange);
  EXPECT_NE(Scheduler::GetQueueForMask(0x20), nullptr);  // unit 5 alone still has room
  EXPECT_EQ(Scheduler::GetWorker(0)->GetQueueCount(), Tessal::kMaxWorkerQueues);
}

// ---- Jobs ----

TEST_F(TessalJobTest, SubmissionRefusesWhatCannotRun) {
  RecordingExecutor unbound;
  TestJob noExecutor(nullptr, nullptr);
  TestJob notBound(&unbound, nullptr);
  // While stopped, binding fails.
  EXPECT_FALSE(unbound.Bind(1));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::NotInitialized);
  Start(2);
  EXPECT_EQ(unbound.GetEffectiveMask(), Tessal::g_AllUnitsMask);
  struct Case {
    const char* name;
    Job* job;
    uint32_t error;
  } cases[] = {
      {"no job", nullptr, Tolm::BadParameter},
      {"no executor", &noExecutor, Tolm::BadParameter},
      {"executor without a queue", &notBound, Tolm::NotInitialized},
  };
  for (const Case& c : cases) {
    Tolm::ClearLastError();
    EXPECT_FALSE(Tessal::SubmitJob(c.job)) << c.name;
    EXPECT_EQ(Tolm::GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(Tessal::SubmitJob(&noExecutor, nullptr));
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
  EXPECT_FALSE(Scheduler::GetSystemQueues()->PostDirect(nullptr));
}

TEST_F(TessalJobTest, ExecutorBindsToTheIntersectionOfItsMask) {
  Start(2);
  RecordingExecutor executor;
  executor.SetMask(0x3);
  ASSERT_TRUE(executor.Bind(0x2));
  EXPECT_EQ(executor.GetEffectiveMask(), 0x2u);
  ASSERT_TRUE(executor.Bind(0xFFFF));
  EXPECT_EQ(executor.GetEffectiveMask(), 0x3u);
}

// Each queue's jobs run on the workers of its mask. With no idle polling every job needs a wake-up,
// so a lost or misdirected wake hangs the test.
TEST_F(TessalJobTest, JobsRunOnTheWorkersOfTheirMaskAndWakeThem) {
  Parameters parameters;
  parameters[Parameters::kLeadIdlePolls] = 0;
  parameters[Parameters::kIdlePolls] = 0;
  Start(2, parameters);
  for (uint32_t unit = 0; unit < 2; ++unit) {
    RecordingExecutor executor;
    executor.SetMask(1u << unit);
    ASSERT_TRUE(executor.Bind(0xFFFFFFFF));
    for (int round = 0; round < 200; ++round) {
      Completions done;
      TestJob job(&executor, &done);
      ASSERT_TRUE(Tessal::SubmitJob(&job));
      done.Wait();
      ASSERT_EQ(executor.lastUnitMask.load(), 1u << unit);
    }
    EXPECT_EQ(executor.runs.load(), 200u);
  }
  // The workers went to sleep between the jobs.
  EXPECT_GT(Scheduler::GetWorker(0)->GetSleepCount(), 0u);
  EXPECT_GT(Scheduler::GetWorker(1)->GetSleepCount(), 0u);
}

// Four units: two lead workers and two others, which drain the system queues before their own.
TEST_F(TessalJobTest, ManyJobsFromSeveralThreadsRunExactlyOnce) {
  Start(4);
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kPerThread = 3000;
  constexpr uint32_t kTotal = kThreads * kPerThread;
  const uint32_t masks[] = {0x1, 0x6, 0xF, 0x8};

  struct IndexedJob : Job {
    uint32_t index = 0;
    bool direct = false;  // posted to be finished only
  };
  struct CountingExecutor : JobExecutor {
    bool Execute(Job* job, Worker*) override {
      runs[static_cast<IndexedJob*>(job)->index].fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    std::atomic<uint32_t>* runs = nullptr;
  };
  auto runs = std::make_unique<std::atomic<uint32_t>[]>(kTotal);
  CountingExecutor executors[4];
  for (uint32_t i = 0; i < 4; ++i) {
    executors[i].runs = runs.get();
    executors[i].SetMask(masks[i]);
    ASSERT_TRUE(executors[i].Bind(0xFFFFFFFF));
  }
  Completions done(kTotal);
  auto jobs = std::make_unique<IndexedJob[]>(kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) {
    jobs[i].index = i;
    jobs[i].direct = i % 10 == 9;
    jobs[i].SetExecutor(&executors[i % 4]);
    jobs[i].SetCallback(CompletionCallback::BindFunction(&Completions::OnJob, &done));
  }
  std::atomic<uint32_t> refused{0};
  std::vector<std::thread> submitters;
  for (uint32_t t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (uint32_t i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
        const bool ok = jobs[i].direct ? Scheduler::GetSystemQueues()->PostDirect(&jobs[i])
                                       : Tessal::SubmitJob(&jobs[i]);
        if (!ok) refused.fetch_add(1);
      }
    });
  }
  for (auto& thread : submitters) thread.join();
  ASSERT_EQ(refused.load(), 0u);
  done.Wait();

  uint32_t wrong = 0;
  for (uint32_t i = 0; i < kTotal; ++i) {
    const uint32_t expected = jobs[i].direct ? 0 : 1;
    if (runs[i].load() != expected || !jobs[i].Succeeded() || jobs[i].IsQueued()) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(done.Count(), kTotal);
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
  EXPECT_FALSE(Scheduler::GetWorker(2)->IsLead());
}

// Each job of a chain submits the next before it finishes, so a job is pending from the first
// submission to the last finish: the count, read while the chain hops between workers, must never
// show 0 before the chain has ended (shutdown would stop the workers under a running job).
TEST_F(TessalJobTest, ThePendingCountNeverReadsZeroWhileAChainOfJobsRuns) {
  Start(4);
#ifdef GLS_SANITIZED
  constexpr uint32_t kLength = 5000;
#else
  constexpr uint32_t kLength = 50000;
#endif
  struct Link : TestJob {
    Link(JobExecutor* executor, Completions* done, uint32_t i) : TestJob(executor, done), index(i) {}
    uint32_t index;
  };
  struct Chain : JobExecutor {
    bool Execute(Job* job, Worker*) override {
      const uint32_t next = static_cast<Link*>(job)->index + 1;
      if (next == jobs->size()) {
        ended.store(true, std::memory_order_release);
      } else if (!Tessal::SubmitJob(&(*jobs)[next])) {
        refused.store(true);
        ended.store(true, std::memory_order_release);
      }
      return true;
    }
    std::deque<Link>* jobs = nullptr;
    std::atomic<bool> ended{false}, refused{false};
  } chain;
  chain.SetMask(0xF);
  ASSERT_TRUE(chain.Bind(0xF));
  Completions done(kLength);
  std::deque<Link> jobs;
  for (uint32_t i = 0; i < kLength; ++i) jobs.emplace_back(&chain, &done, i);
  chain.jobs = &jobs;
  ASSERT_TRUE(Tessal::SubmitJob(&jobs[0]));
  uint32_t falseZeros = 0, reads = 0;
  for (;;) {
    const int32_t pending = Tessal::g_PendingJobs.load();
    const bool ended = chain.ended.load(std::memory_order_acquire);  // read after the count
    if (ended) break;
    ++reads;
    if (pending <= 0) ++falseZeros;
  }
  done.Wait();
  EXPECT_FALSE(chain.refused.load());
  EXPECT_EQ(falseZeros, 0u) << "of " << reads << " reads";
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
  Tessal::Shutdown();  // the workers may still be inside the last callbacks
}

// More submitting threads at once than the count has slots of their own, twice over (the second
// round takes over the slots the first left): the count is exact once everything has finished.
TEST_F(TessalJobTest, ThePendingCountStaysExactAcrossManyShortLivedThreads) {
  Start(2);
  RecordingExecutor executor;
  executor.SetMask(0x3);
  ASSERT_TRUE(executor.Bind(0x3));
  constexpr uint32_t kThreads = 80, kJobsEach = 4;
  // Kept to the end: the workers may still be inside a round's last callbacks.
  std::deque<Completions> rounds;
  std::deque<TestJob> jobs;
  for (int round = 0; round < 2; ++round) {
    Completions& done = rounds.emplace_back(kThreads * kJobsEach);
    const uint32_t first = static_cast<uint32_t>(jobs.size());
    for (uint32_t i = 0; i < kThreads * kJobsEach; ++i) jobs.emplace_back(&executor, &done);
    std::atomic<uint32_t> arrived{0};
    std::atomic<uint32_t> refused{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All alive at once, so the later ones find the slots taken.
        arrived.fetch_add(1);
        while (arrived.load() < kThreads) Tolm::Thread::Yield();
        for (uint32_t j = 0; j < kJobsEach; ++j) {
          if (!Tessal::SubmitJob(&jobs[first + t * kJobsEach + j])) refused.fetch_add(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(refused.load(), 0u);
    done.Wait();
    EXPECT_EQ(Tessal::g_PendingJobs.load(), 0) << "round " << round;
  }
  Tessal::Shutdown();
}

TEST_F(TessalJobTest, CompletionCallbacksAndStateAcrossResubmission) {
  Start(2);
  struct Owner {
    void OnDone(Job* job) {
      completed = job;
      pendingSeen = Tessal::g_PendingJobs.load();
      doneSeen = job->IsDone() && !job->IsQueued();
      current->Add();
    }
    Job* completed = nullptr;
    int32_t pendingSeen = -1;
    bool doneSeen = false;
    Completions* current = nullptr;
  } owner;
  RecordingExecutor executor;
  executor.SetMask(0x3);
  ASSERT_TRUE(executor.Bind(0x3));

  TestJob job(&executor, nullptr);
  EXPECT_FALSE(job.IsQueued());
  EXPECT_FALSE(job.IsDone());
  const CompletionCallback callback = CompletionCallback::Bind(&owner, &Owner::OnDone);
  EXPECT_EQ(callback.bound[2], reinterpret_cast<uintptr_t>(&owner));
  job.SetCallback(callback);
  const int32_t before = Tessal::g_PendingJobs.load();
  // Submitted again once done, it runs again.
  for (int round = 0; round < 2; ++round) {
    Completions done;
    owner.current = &done;
    ASSERT_TRUE(Tessal::SubmitJob(&job));
    done.Wait();
    EXPECT_EQ(owner.completed, &job);
    EXPECT_EQ(owner.pendingSeen, before);  // one fewer before the callback runs
    EXPECT_TRUE(owner.doneSeen);
    EXPECT_TRUE(job.Succeeded());
  }
  EXPECT_EQ(executor.runs.load(), 2u);
  EXPECT_EQ(Tessal::g_PendingJobs.load(), before);

  // A record without an invoker calls nothing.
  CompletionCallback none;
  EXPECT_FALSE(none.IsSet());
  none.Invoke(&job);
}

// A throwing job neither kills its worker nor passes for a success; the worker reports it.
TEST_F(TessalJobTest, AThrowingJobIsFinishedAsFailedAndTheWorkerGoesOn) {
  Start(1);  // one worker: if it died, nothing after would run
  OutputCapture output;
  RecordingExecutor executor;
  executor.SetMask(1);
  ASSERT_TRUE(executor.Bind(1));

  struct Case {
    const char* throwText;
    bool throwOther;
    const char* reported;
  } cases[] = {
      {"disk on fire", false, "disk on fire"},
      {nullptr, true, "an exception of unknown type"},
  };
  for (const Case& c : cases) {
    executor.throwText = c.throwText;
    executor.throwOther = c.throwOther;
    Completions done;
    TestJob job(&executor, &done);
    ASSERT_TRUE(Tessal::SubmitJob(&job));
    done.Wait();  // the callback still comes
    EXPECT_TRUE(job.IsDone());
    EXPECT_TRUE(job.HasFailed());
    EXPECT_FALSE(job.Succeeded());
    EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
    const std::string text = output.All();
    EXPECT_NE(text.find(c.reported), std::string::npos) << text;
    EXPECT_NE(text.find("Core_0 - Thread 0"), std::string::npos) << text;
    EXPECT_NE(text.find("finished as failed"), std::string::npos) << text;

    // The same job succeeds when resubmitted and no longer throws; the worker is alive.
    executor.throwText = nullptr;
    executor.throwOther = false;
    Completions again;
    job.SetCallback(CompletionCallback::BindFunction(&Completions::OnJob, &again));
    ASSERT_TRUE(Tessal::SubmitJob(&job));
    again.Wait();
    EXPECT_TRUE(job.Succeeded());
  }

  // An exception out of a job's Finish is reported and the worker still goes on.
  struct ThrowingFinish : TestJob {
    using TestJob::TestJob;
    void Finish() override {
      Job::Finish();
      throw std::logic_error("finish went wrong");
    }
  };
  Completions done(2);
  ThrowingFinish bad(&executor, &done);
  TestJob good(&executor, &done);
  ASSERT_TRUE(Tessal::SubmitJob(&bad));
  ASSERT_TRUE(Tessal::SubmitJob(&good));
  done.Wait();
  EXPECT_TRUE(good.Succeeded());
  EXPECT_NE(output.All().find("finish went wrong"), std::string::npos);
  EXPECT_EQ(Tessal::g_PendingJobs.load(), 0);
}

// A graph whose completion throws is still no longer active, so shutdown does not wait for it; the
// worker reports the exception and goes on.
TEST_F(TessalJobTest, AThrowingGraphCompletionStillEndsTheGraph) {
  struct OneStageGraph : Tessal::TaskGraph {
    OneStageGraph() { SetStages(1, &stage); }
    Tessal::Stage stage;
  } graph;
  struct Thrower {
    void OnComplete(Tessal::TaskGraph*) { throw std::runtime_error("completion failed"); }
  } thrower;
  graph.SetCompletionCallback(CompletionCallback::Bind(&thrower, &Thrower::OnComplete));
  ASSERT_TRUE(graph.Finalize());
  Start(1);
  ASSERT_NE(Scheduler::GetQueueForMask(1), nullptr);  // workers take graph work once they serve a queue

  OutputCapture output;
  output.Watch("completion failed");
  ASSERT_TRUE(graph.Launch());
  output.WaitSeen();
  EXPECT_EQ(Tessal::g_ActiveGraphs.load(), 0);
  EXPECT_NE(output.All().find("the worker goes on"), std::string::npos) << output.All();

  RecordingExecutor executor;
  executor.SetMask(1);
  ASSERT_TRUE(executor.Bind(1));
  Completions done;
  TestJob job(&executor, &done);
  ASSERT_TRUE(Tessal::SubmitJob(&job));
  done.Wait();
  EXPECT_TRUE(job.Succeeded());
  Tessal::Shutdown();
}

}  // namespace
