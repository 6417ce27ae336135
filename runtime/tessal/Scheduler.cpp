#include "runtime/tessal/Scheduler.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/tessal/ExecutionUnits.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/GrowableArray.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/Topology.h"
#include "runtime/tessal/Worker.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/threads/Thread.h"

namespace Tessal {

namespace {

constexpr const char* kVersionText = "Tessal 0.01.000";
constexpr uint32_t kSpuIdBase = 0x80000000u;
constexpr uint32_t kGpuIdBase = 0xC0000000u;
// A shutdown that waits for work in flight reports it, and again every this many checks (~1 ms each).
constexpr uint32_t kShutdownReportChecks = 5000;
// Job-queue node pools at least this large get thread caches (64 threads x 64 nodes at most).
constexpr uint32_t kMinCachedQueueNodes = 1024;

// Storage for a member that Init constructs and Shutdown destroys.
template <typename T>
class Slot {
 public:
  template <typename... Args>
  T* Construct(Args&&... args) {
    m_object = ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    return m_object;
  }
  void Destroy() {
    if (!m_object) return;
    T* object = m_object;
    m_object = nullptr;
    object->~T();
  }
  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
  T* m_object = nullptr;
};

// Records standing for coprocessor units: no thread, nothing to run.
struct SpuPlaceholder {
  const ExecutionUnit* unit;
  uint32_t mask;
  uint32_t id;
};
struct GpuPlaceholder {
  const ExecutionUnit* unit;
  uint32_t id;
};

// Start-up has no way to report failure: it stops the process with the reason.
[[noreturn]] void StopStartUp(const char* reason) {
  const uint32_t code = Tolm::GetLastError();
  char text[256];
  std::snprintf(text, sizeof(text), "Tessal: start-up failed: %s (last error %s)\n", reason,
                Tolm::GetResultName(code));
  Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, text);
  // The default output reaches standard error only while debug text to the debugger is on.
  if (Tolm::g_Settings.debugTextToDebugger != Tolm::kSwitchOn) {
    const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
  }
  std::abort();
}

class WorkerSet {
 public:
  WorkerSet() : m_workers(nullptr), m_spus(nullptr), m_gpus(nullptr) {
    for (auto& queue : m_queues) queue.store(nullptr, std::memory_order_relaxed);
  }

  void Build(const ExecutionUnits& units, const Parameters& parameters);
  void Stop();

  JobQueue* GetQueueForMask(uint32_t mask);
  // A worker that is not asleep looks at its queues again before it sleeps, so only sleeping
  // workers need the (locked) event.
  void Wake(uint32_t mask) const {
    if ((mask & g_CpuUnitsMask) == 0) return;
    const uint32_t count = m_workers.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
      Worker* worker = m_workers[i];
      if (worker && (worker->GetUnitMask() & mask)) worker->WakeIfSleeping();
    }
  }
  // Wakes at most n sleeping workers of the mask that serve a queue. The scan starts where the last
  // one ended, so the wake-ups spread over the workers.
  void WakeForJobs(uint32_t mask, uint32_t n) {
    if ((mask & g_CpuUnitsMask) == 0 || n == 0) return;
    const uint32_t count = m_workers.GetCount();
    const uint32_t first = m_wakeCursor.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < count && n > 0; ++k) {
      const uint32_t i = (first + k) % count;
      Worker* worker = m_workers[i];
      if (!worker || !(worker->GetUnitMask() & mask) || worker->GetQueueCount() == 0) continue;
      if (!worker->WakeIfSleeping()) continue;
      --n;
      m_wakeCursor.store(i + 1, std::memory_order_relaxed);
    }
  }

  uint32_t GetWorkerCount() const { return m_workers.GetCount(); }
  Worker* GetWorker(uint32_t i) const { return i < m_workers.GetCount() ? m_workers[i] : nullptr; }
  uint32_t GetQueueCount() const { return static_cast<uint32_t>(m_queueCount.load(std::memory_order_acquire)); }
  JobQueue* GetQueue(uint32_t i) const {
    return i < GetQueueCount() ? m_queues[i].load(std::memory_order_acquire) : nullptr;
  }
  uint32_t GetSpuCount() const { return m_spus.GetCount(); }
  uint32_t GetGpuCount() const { return m_gpus.GetCount(); }

 private:
  JobQueue* FindQueue(uint32_t mask, int32_t from, int32_t to) const {
    for (int32_t i = from; i < to; ++i) {
      JobQueue* queue = m_queues[i].load(std::memory_order_acquire);
      if (MasksMatch(queue->mask, mask)) return queue;
    }
    return nullptr;
  }
  JobQueue* CreateQueue(uint32_t mask);

  GrowableArray<Worker*> m_workers;  // by unit index
  GrowableArray<SpuPlaceholder*> m_spus;
  GrowableArray<GpuPlaceholder*> m_gpus;
  std::atomic<JobQueue*> m_queues[kMaxJobQueues];
  std::atomic<int32_t> m_queueCount{0};
  std::atomic<uint32_t> m_wakeCursor{0};  // a hint only
  const uint32_t* m_stackSize = nullptr;
};

// The scheduler object: Init builds the members in this order, Shutdown takes them down.
struct SchedulerObject {
  Slot<Tolm::DLHeap283> heap;
  Parameters parameters;
  Slot<ExecutionUnits> units;
  Slot<NodePool> queueNodes;
  Slot<NodePool> waitNodes;
  Slot<NodePool> graphNodes;
  Slot<SystemQueues> systemQueues;
  Slot<WorkerSet> workerSet;
  uint32_t frameCounter = 0;  // changed atomically
};

SchedulerObject g_scheduler;
// The running scheduler: published when start-up is complete and withdrawn once shutdown has stopped
// the workers (jobs still running during shutdown's wait may use it).
std::atomic<SchedulerObject*> g_instance{nullptr};

SchedulerObject* Instance() { return g_instance.load(std::memory_order_acquire); }

// ---- WorkerSet ----

void WorkerSet::Build(const ExecutionUnits& units, const Parameters& parameters) {
  m_stackSize = &parameters.words[Parameters::kStackSize];
  const uint32_t cpuCount = units.GetCpuUnitCount();
  const uint32_t spuCount = units.GetSpuUnitCount();
  const uint32_t gpuCount = units.GetGpuUnitCount();
  if (!m_workers.Reserve(cpuCount) || !m_spus.Reserve(spuCount) || !m_gpus.Reserve(gpuCount))
    StopStartUp("no memory for the worker set");
  for (uint32_t i = 0; i < cpuCount; ++i) m_workers.Append(nullptr);
  for (uint32_t i = 0; i < spuCount; ++i) m_spus.Append(nullptr);
  for (uint32_t i = 0; i < gpuCount; ++i) m_gpus.Append(nullptr);
  m_queueCount.store(0, std::memory_order_relaxed);

  for (uint32_t i = cpuCount; i > 0; --i) {
    const ExecutionUnit* unit = units.GetCpuUnit(i - 1);
    const bool lead = unit->unitIndex <= 1;
    Worker* worker = Tolm::New<Worker>(g_Heap, unit, lead);
    if (!worker) StopStartUp("no memory for a worker");
    m_workers[unit->unitIndex] = worker;
    const uint32_t polls = parameters[lead ? Parameters::kLeadIdlePolls : Parameters::kIdlePolls];
    if (!worker->Launch(*m_stackSize, polls)) StopStartUp("a worker thread cannot be started");
  }

  for (uint32_t i = spuCount; i > 0; --i) {
    auto* spu = Tolm::New<SpuPlaceholder>(g_Heap, SpuPlaceholder{units.GetSpuUnit(i - 1), g_AllUnitsMask,
                                                                 kSpuIdBase + (i - 1)});
    if (!spu) StopStartUp("no memory for a unit placeholder");
    m_spus[i - 1] = spu;
  }
  for (uint32_t i = gpuCount; i > 0; --i) {
    auto* gpu = Tolm::New<GpuPlaceholder>(g_Heap, GpuPlaceholder{units.GetGpuUnit(i - 1), kGpuIdBase + (i - 1)});
    if (!gpu) StopStartUp("no memory for a unit placeholder");
    m_gpus[i - 1] = gpu;
  }
}

void WorkerSet::Stop() {
  // Work still in flight is waited for: the workers it runs on, and the queues it sits in, must
  // outlive it.
  uint32_t checks = 0;
  for (;;) {
    const int32_t graphs = g_ActiveGraphs.load(std::memory_order_acquire);
    const int32_t jobs = g_PendingJobs.load(std::memory_order_acquire);
    if (graphs == 0 && jobs == 0) break;
    // Said at once, then now and then, so a shutdown that hangs on unfinished work says why.
    if (checks++ % kShutdownReportChecks == 0)
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                          "Tessal: shutdown is waiting for %d active graphs and %d pending jobs\n",
                          static_cast<int>(graphs), static_cast<int>(jobs));
    Tolm::Thread::Sleep(1);
  }
  g_ActiveGraphs.store(0, std::memory_order_release);
  g_PendingJobs.store(0, std::memory_order_release);

  const uint32_t count = m_workers.GetCount();
  for (uint32_t i = count; i > 0; --i)
    if (Worker* worker = m_workers[i - 1]) worker->Stop();
  for (uint32_t i = m_gpus.GetCount(); i > 0; --i) Tolm::Delete(m_gpus[i - 1]);
  for (uint32_t i = m_spus.GetCount(); i > 0; --i) Tolm::Delete(m_spus[i - 1]);
  for (uint32_t i = count; i > 0; --i) Tolm::Delete(m_workers[i - 1]);
  const int32_t queues = m_queueCount.load(std::memory_order_acquire);
  for (int32_t i = 0; i < queues; ++i) {
    JobQueue* queue = m_queues[i].load(std::memory_order_relaxed);
    queue->queue.Drain();
    Tolm::Delete(queue);
    m_queues[i].store(nullptr, std::memory_order_relaxed);
  }
  m_queueCount.store(0, std::memory_order_release);
  m_workers.Release();
  m_spus.Release();
  m_gpus.Release();
}

JobQueue* WorkerSet::GetQueueForMask(uint32_t mask) {
  const int32_t first = m_queueCount.load(std::memory_order_acquire);
  if (JobQueue* queue = FindQueue(mask, 0, first)) return queue;

  uint32_t unlocked = 0;
  while (!g_QueueCreationLock.compare_exchange_weak(unlocked, 1, std::memory_order_acquire)) {
    unlocked = 0;
    // Another thread is creating a queue: it may be the one wanted.
    if (JobQueue* queue = FindQueue(mask, first, m_queueCount.load(std::memory_order_acquire))) return queue;
    Tolm::Thread::Yield();
  }
  JobQueue* queue = FindQueue(mask, first, m_queueCount.load(std::memory_order_acquire));
  if (!queue) queue = CreateQueue(mask);
  g_QueueCreationLock.store(0, std::memory_order_release);
  return queue;
}

// Runs holding the creation lock.
JobQueue* WorkerSet::CreateQueue(uint32_t mask) {
  const int32_t count = m_queueCount.load(std::memory_order_relaxed);
  const uint32_t workerCount = m_workers.GetCount();
  bool full = count >= static_cast<int32_t>(kMaxJobQueues);
  if ((mask & g_CpuUnitsMask) != 0) {
    for (uint32_t i = 0; i < workerCount && !full; ++i) {
      Worker* worker = m_workers[i];
      full = (worker->GetUnitMask() & mask) && worker->GetQueueCount() >= kMaxWorkerQueues;
    }
  }
  if (full) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                        "Tessal: no job queue for mask 0x%08x: %d queues exist, at most %d per worker\n", mask,
                        static_cast<int>(count), static_cast<int>(kMaxWorkerQueues));
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }

  JobQueue* queue = Tolm::New<JobQueue>(g_Heap, mask);
  if (!queue) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Tessal: no memory for the job queue of mask 0x%08x\n", mask);
    return nullptr;
  }
  if (!queue->queue.IsValid()) {
    Tolm::Delete(queue);
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return nullptr;
  }
  if ((mask & g_CpuUnitsMask) != 0) {
    for (uint32_t i = 0; i < workerCount; ++i) {
      Worker* worker = m_workers[i];
      if (worker->GetUnitMask() & mask) worker->AddQueue(queue);
    }
  }
  m_queues[count].store(queue, std::memory_order_release);
  m_queueCount.store(count + 1, std::memory_order_release);
  return queue;
}

const char* Start(const Parameters& parameters, const TopologyFacts* topology) {
  if (Instance()) {
    Tolm::SetLastError(Tolm::Conflict);
    return nullptr;
  }
  if (!Tolm::IsStarted()) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return nullptr;
  }
  SchedulerObject& s = g_scheduler;

  // 1-2: the scheduler's own heap.
  g_Heap = s.heap.Construct();
  if (!s.heap->IsRegistered()) StopStartUp("the scheduler heap has no page-map id");
  // 3
  s.parameters = parameters;
  // 4: execution units.
  ExecutionUnits* units = s.units.Construct();
  if (topology) {
    CacheInfo cache;
    ProbeCacheSizes(&cache);
    units->BuildFrom(*topology, cache, *Tolm::GetSystemInfo(), s.parameters[Parameters::kReservedThreads]);
    PublishExecutionUnits(units);
  } else {
    units->Build(s.parameters[Parameters::kReservedThreads]);
  }
  if (units->GetCpuUnitCount() == 0) StopStartUp("no execution unit");
  // 5: node pools, each publishing itself.
  s.queueNodes.Construct(s.parameters[Parameters::kQueueNodes], &g_QueueNodePool);
  // Job queue nodes go from the submitting thread to the worker that takes the job: each thread
  // keeps a few of its own so the pool's stack is not touched twice per job. A small pool keeps
  // its nodes where every thread reaches them; without memory for the caches the pool works as it is.
  if (s.parameters[Parameters::kQueueNodes] >= kMinCachedQueueNodes) s.queueNodes->EnableThreadCaches();
  s.waitNodes.Construct(s.parameters[Parameters::kWaitNodes], &g_WaitNodePool);
  s.graphNodes.Construct(s.parameters[Parameters::kGraphNodes], &g_GraphNodePool);
  // 6
  SystemQueues* queues = s.systemQueues.Construct();
  if (!queues->launches.IsValid() || !queues->completions.IsValid() || !queues->direct.IsValid())
    StopStartUp("no node for the system queues");
  // 7: workers, started and running on return.
  s.workerSet.Construct()->Build(*units, s.parameters);
  // 8
  __atomic_store_n(&s.frameCounter, 0u, __ATOMIC_RELEASE);
  // 9
  ComputeAffinityMasks(*units);
  g_instance.store(&s, std::memory_order_release);
  return kVersionText;
}

}  // namespace

// ---- Parameters ----

Parameters::Parameters() {
  for (uint32_t& word : words) word = 0;
  words[kQueueNodes] = kDefaultQueueNodes;
  words[kGraphNodes] = kDefaultGraphNodes;
  words[kWaitNodes] = kDefaultWaitNodes;
  words[kStackSize] = kDefaultStackSize;
  words[kReservedThreads] = 0;
  words[kLeadIdlePolls] = kDefaultLeadIdlePolls;
  words[kIdlePolls] = kDefaultIdlePolls;
  words[kGraphJobInstances] = kDefaultGraphJobInstances;
}

// ---- Queues ----

JobQueue::JobQueue(uint32_t wantedMask) : queue(g_QueueNodePool), mask(wantedMask) {}

SystemQueues::SystemQueues() : launches(g_GraphNodePool), completions(g_GraphNodePool), direct(g_QueueNodePool) {}

bool SystemQueues::PostDirect(Job* job) {
  if (!job) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  // Counted like a submission: its Finish takes one off the pending jobs.
  job->MarkQueued();
  g_PendingJobs.Add();
  if (!direct.Push(job)) {
    g_PendingJobs.Remove();
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return false;
  }
  Scheduler::WakeWorkersForMask(g_CpuUnitsMask);
  return true;
}

// ---- Start-up and shutdown ----

const char* Init(const Parameters& parameters) { return Start(parameters, nullptr); }

const char* Init(const Parameters& parameters, const TopologyFacts& topology) { return Start(parameters, &topology); }

void Shutdown() {
  SchedulerObject* s = Instance();
  if (!s) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return;
  }
  // 1
  g_Heap = nullptr;
  // 2: waits for the work in flight, then stops the workers and frees the queues.
  s->workerSet->Stop();
  s->workerSet.Destroy();
  g_instance.store(nullptr, std::memory_order_release);
  // 3
  s->systemQueues->direct.Drain();
  s->systemQueues->completions.Drain();
  s->systemQueues->launches.Drain();
  s->systemQueues.Destroy();
  // 4
  s->graphNodes.Destroy();
  s->waitNodes.Destroy();
  s->queueNodes.Destroy();
  // 5: unit names; the masks over the withdrawn table go with them.
  s->units->ReleaseNames();
  s->units.Destroy();
  ClearAffinityMasks();
  // 6
  s->heap.Destroy();
}

// ---- Scheduler ----

bool Scheduler::IsRunning() { return Instance() != nullptr; }

Parameters* Scheduler::GetParameters() {
  SchedulerObject* s = Instance();
  return s ? &s->parameters : nullptr;
}

uint32_t* Scheduler::IncrementFrameCounter() {
  SchedulerObject* s = Instance();
  if (!s) return nullptr;
  __atomic_add_fetch(&s->frameCounter, 1u, __ATOMIC_ACQ_REL);
  return &s->frameCounter;
}

uint32_t Scheduler::GetFrameCounter() {
  SchedulerObject* s = Instance();
  return s ? __atomic_load_n(&s->frameCounter, __ATOMIC_ACQUIRE) : 0;
}

JobQueue* Scheduler::GetQueueForMask(uint32_t mask) {
  SchedulerObject* s = Instance();
  if (!s || !s->workerSet.Get()) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return nullptr;
  }
  return s->workerSet->GetQueueForMask(mask);
}

void Scheduler::WakeWorkers(const JobQueue* queue) {
  if (queue) WakeWorkersForMask(queue->mask);
}

void Scheduler::WakeWorkersForMask(uint32_t mask) {
  SchedulerObject* s = Instance();
  if (s && s->workerSet.Get()) s->workerSet->Wake(mask);
}

void Scheduler::WakeWorkersForJobs(uint32_t mask, uint32_t jobs) {
  SchedulerObject* s = Instance();
  if (s && s->workerSet.Get()) s->workerSet->WakeForJobs(mask, jobs);
}

SystemQueues* Scheduler::GetSystemQueues() {
  SchedulerObject* s = Instance();
  return s ? s->systemQueues.Get() : nullptr;
}

const ExecutionUnits* Scheduler::GetExecutionUnits() {
  SchedulerObject* s = Instance();
  return s ? s->units.Get() : nullptr;
}

Tolm::Allocator* Scheduler::GetHeap() {
  SchedulerObject* s = Instance();
  return s ? s->heap.Get() : nullptr;
}

uint32_t Scheduler::GetWorkerCount() {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetWorkerCount() : 0;
}

Worker* Scheduler::GetWorker(uint32_t unitIndex) {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetWorker(unitIndex) : nullptr;
}

uint32_t Scheduler::GetJobQueueCount() {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetQueueCount() : 0;
}

JobQueue* Scheduler::GetJobQueue(uint32_t index) {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetQueue(index) : nullptr;
}

uint32_t Scheduler::GetSpuPlaceholderCount() {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetSpuCount() : 0;
}

uint32_t Scheduler::GetGpuPlaceholderCount() {
  SchedulerObject* s = Instance();
  return s && s->workerSet.Get() ? s->workerSet->GetGpuCount() : 0;
}

}  // namespace Tessal
