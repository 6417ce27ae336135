#include "runtime/tessal/Worker.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "runtime/tessal/ExecutionUnits.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Job.h"
#include "runtime/tolm/logging/Debug.h"

namespace Tessal {

namespace {

// Empty rounds a worker polls back to back before it yields between rounds.
constexpr uint32_t kSpinRounds = 16;
// Empty rounds after its last job before a worker takes jobs from other workers' rings.
constexpr uint32_t kTakeRounds = 16;

thread_local Worker* t_currentWorker = nullptr;

// A worker never dies of an exception: what escapes a job or the system-queue service is reported
// on the debug output and the loop goes on. Called inside a handler.
void ReportCurrentException(const Worker* worker, const char* what, const char* consequence) {
  const char* detail = "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
  }
  char text[512];
  std::snprintf(text, sizeof(text), "Tessal: %s on worker \"%s\" threw: %s; %s\n", what, worker->GetName(), detail,
                consequence);
  Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, text);
}

}  // namespace

Worker::Worker(const ExecutionUnit* unit, bool lead)
    : m_unit(unit), m_lead(lead ? 1 : 0), m_wake(false, true) {
  for (auto& slot : m_queues) slot.store(nullptr, std::memory_order_relaxed);
  // The unit's name: a shared string read without making a C text of it.
  char name[Tolm::kThreadNameSize];
  const uint32_t length = unit->name.GetLength();
  const uint32_t copied = length < sizeof(name) - 1 ? length : sizeof(name) - 1;
  if (copied) std::memcpy(name, unit->name.GetChars(), copied);
  name[copied] = '\0';
  SetName(name);
  m_unitMask = 1u << (static_cast<uint32_t>(FindUnitIndex(unit->GetId())) & 31);
}

Worker::~Worker() { m_wake.Close(); }

bool Worker::Launch(uint32_t stackSize, uint32_t idlePolls) {
  m_idlePolls = idlePolls;
  m_priority = Tolm::kThreadPriorityNormal;
  // Pinned to the processor the unit stands for; a processor past the 32-bit mask stays unpinned.
  const int32_t processor = m_unit->processor;
  m_affinityMask = processor >= 0 && processor < 32 ? 1u << processor : Tolm::kAffinityNotSet;
  bool changed = false;
  if (stackSize != 0) {
    changed = m_stackSize != stackSize;
    m_stackSize = stackSize;
  }
  if (!Start(changed ? 1 : 0)) return false;
  return WaitForStart(Tolm::kInfinite);
}

Worker* Worker::GetCurrent() { return t_currentWorker; }

void Worker::Run() {
  m_threadId.store(static_cast<uint32_t>(gettid()), std::memory_order_release);
  t_currentWorker = this;
  struct Leave {
    Worker* worker;
    ~Leave() {
      // Nothing kept may be lost: shutdown waits for active graphs, so normally nothing is left.
      if (std::uncaught_exceptions() == 0) {
        while (worker->HasKept()) worker->Poll();
      }
      t_currentWorker = nullptr;
    }
  } leave{this};
  const uint32_t polls = m_idlePolls;
  uint32_t idle = 0;
  while (!IsStopping()) {
    // A worker just woken (idle 0) was woken for work that may sit in another worker's ring.
    m_mayTake = idle == 0 || polls - idle >= kTakeRounds;
    if (Poll()) {
      idle = polls;
      continue;
    }
    if (idle > 0) {
      --idle;
      // Past the first few rounds an empty round gives the processor away: a worker pinned to it may
      // share it with the very thread that is about to submit the next job.
      if (polls - idle > kSpinRounds) Tolm::Thread::Yield();
      continue;
    }
    // Announce the sleep, then look once more: a producer either sees the flag and wakes this worker,
    // or pushed before the flag was set and this look finds its work. The exchange is a locked
    // instruction (a full barrier on the x86-64 this scheduler requires), so the look cannot pass it.
    m_sleeping.exchange(1, std::memory_order_seq_cst);
    m_mayTake = true;
    m_foundWork = false;
    // Work kept during that look is this worker's alone: no producer will wake it for that. Work
    // found and done in it cleared the flag (MarkBusy), so producers no longer wake this worker:
    // it must not sleep now either.
    const bool ran = Poll();
    if (ran || HasKept() || m_foundWork) {
      // A producer that claimed the sleep meanwhile has set the event: one extra round, no loss.
      m_sleeping.store(0, std::memory_order_relaxed);
      idle = polls;
      continue;
    }
    m_sleeps.fetch_add(1, std::memory_order_relaxed);
    m_wake.Wait();
    m_sleeping.store(0, std::memory_order_relaxed);
  }
}

bool Worker::Poll() {
  try {
    return RunOne();
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: let it unwind
  } catch (...) {
    ReportCurrentException(this, "finishing a job or servicing the system queues", "the worker goes on");
    return true;
  }
}

void Worker::ReportJobException(const char* consequence) const { ReportCurrentException(this, "a job", consequence); }

bool Worker::AddQueue(JobQueue* queue) {
  for (;;) {
    const uint32_t count = m_queueCount.load(std::memory_order_acquire);
    if (count >= kMaxWorkerQueues) return false;
    JobQueue* expected = nullptr;
    if (m_queues[count].compare_exchange_strong(expected, queue, std::memory_order_acq_rel)) break;
  }
  m_queueCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void Worker::Stop() {
  m_stop.store(1, std::memory_order_release);
  Wake();
  WaitForExit(Tolm::kInfinite);
}

bool Worker::KeepJob(Job* job, const JobQueue* queue) {
  if (m_keptJob || m_runDepth || IsStopping() || !Serves(queue)) return false;
  m_keptJob = job;
  return true;
}

bool Worker::Serves(const JobQueue* queue) const {
  const uint32_t count = GetQueueCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (m_queues[i].load(std::memory_order_relaxed) == queue) return true;
  }
  return false;
}

bool Worker::RingJob(Job* job, const JobQueue* queue) {
  if (m_runDepth || IsStopping() || !Serves(queue)) return false;
  return m_ring.Push(job, queue);
}

Job* Worker::StealJob() {
  const uint32_t count = Scheduler::GetWorkerCount();
  const uint32_t self = static_cast<uint32_t>(m_unit->unitIndex);
  for (uint32_t k = 1; k < count; ++k) {
    Worker* victim = Scheduler::GetWorker((self + k) % count);
    if (!victim || victim == this || victim->m_ring.IsEmpty()) continue;
    const JobQueue* queue = nullptr;
    if (Job* job = victim->m_ring.Take(m_unitMask, &queue)) {
      // Its producer woke one worker for all it left in its ring: the next one is woken here.
      if (!victim->m_ring.IsEmpty()) Scheduler::WakeWorkersForJobs(queue->mask, 1);
      return job;
    }
  }
  return nullptr;
}

bool Worker::KeepGraph(TaskGraph* graph, bool completion) {
  if (m_keptGraph || m_runDepth || IsStopping()) return false;
  m_keptGraph = graph;
  m_keptCompletion = completion ? 1 : 0;
  return true;
}

bool Worker::RunKept() {
  if (m_keptJob || m_keptGraph) MarkBusy();
  if (Job* job = m_keptJob) {
    m_keptJob = nullptr;
    RunGuarded(job);
    job->Finish();
    return true;
  }
  TaskGraph* graph = m_keptGraph;
  if (!graph) return false;
  m_keptGraph = nullptr;
  if (!m_keptCompletion) {
    ServiceGraphLaunch(graph, this);
    return true;
  }
  struct Lower {
    ~Lower() { g_ActiveGraphs.fetch_sub(1, std::memory_order_acq_rel); }
  } lower;
  ServiceGraphCompletion(graph, this);
  return true;
}

bool Worker::RunOne() {
  if (RunKept()) return true;
  if (GetQueueCount() == 0) return false;
  Job* job = FetchJob();
  // Servicing the system queues may have kept work here and found no job: the kept work runs now,
  // or the caller would take this round for an empty one (and the last look before a sleep would
  // sleep on it).
  if (!job) return RunKept();
  MarkBusy();
  RunGuarded(job);
  job->Finish();
  return true;
}

void Worker::RunGuarded(Job* job) {
  RunScope scope;
  try {
    job->Run(this);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    job->MarkFailed();
    ReportCurrentException(this, "a job", "the job is finished as failed");
  }
}

Worker::RunScope::RunScope() : m_worker(t_currentWorker) {
  if (m_worker) ++m_worker->m_runDepth;
}

Worker::RunScope::~RunScope() {
  if (m_worker) --m_worker->m_runDepth;
}

Job* Worker::FetchJob() {
  if (!m_lead) ServiceSystemQueues();
  for (;;) {
    // A launch or completion serviced just now may have kept a job here: it is the next one. Taking
    // another job first would leave it out of every other worker's reach while that job runs, and a
    // job that waits for its siblings would wait for it forever.
    if (Job* kept = m_keptJob) {
      m_keptJob = nullptr;
      return kept;
    }
    // This worker's own graph jobs next: their graph is in its caches.
    if (Job* own = m_ring.Take(0)) return own;
    for (uint32_t i = GetQueueCount(); i > 0; --i) {
      JobQueue* queue = m_queues[i - 1].load(std::memory_order_acquire);
      // The first queue that yields a node ends the scan; its node goes back to the pool.
      void* value = nullptr;
      if (queue->queue.TryTake(&value)) {
        if (value) return static_cast<Job*>(value);
        break;
      }
    }
    if (!ServiceSystemQueues()) return m_mayTake ? StealJob() : nullptr;
  }
}

bool Worker::ServiceSystemQueues() {
  // A stage is reached only when the ones before it found their queue empty.
  return ServiceDirect() || ServiceLaunches() || ServiceCompletions();
}

namespace {

// Takes values off a system queue: one for a lead worker, else until the queue is empty or the
// worker is told to stop. True when at least one was handled.
template <typename Handle>
bool ServiceStage(Worker* worker, LockFreeQueue& queue, Handle handle) {
  void* value = nullptr;
  if (!queue.TryTake(&value)) return false;
  worker->MarkBusy();
  for (;;) {
    handle(value);
    if (worker->IsLead() || worker->IsStopping() || !queue.TryTake(&value)) return true;
  }
}

}  // namespace

bool Worker::ServiceDirect() {
  SystemQueues* queues = Scheduler::GetSystemQueues();
  if (!queues) return false;
  return ServiceStage(this, queues->direct, [](void* value) {
    if (value) static_cast<Job*>(value)->Finish();
  });
}

bool Worker::ServiceLaunches() {
  SystemQueues* queues = Scheduler::GetSystemQueues();
  if (!queues) return false;
  return ServiceStage(this, queues->launches, [this](void* value) {
    ServiceGraphLaunch(static_cast<TaskGraph*>(value), this);
  });
}

bool Worker::ServiceCompletions() {
  SystemQueues* queues = Scheduler::GetSystemQueues();
  if (!queues) return false;
  return ServiceStage(this, queues->completions, [this](void* value) {
    // The graph is no longer active even when completing it threw: shutdown must not wait for it.
    struct Lower {
      ~Lower() { g_ActiveGraphs.fetch_sub(1, std::memory_order_acq_rel); }
    } lower;
    ServiceGraphCompletion(static_cast<TaskGraph*>(value), this);
  });
}

}  // namespace Tessal
