#include "runtime/tessal/Job.h"

#include "runtime/tessal/ExecutionUnits.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/system/Settings.h"

namespace Tessal {

namespace {

void InvokeFunction(const uintptr_t* boundData, void* context, void* completing) {
  CompletionCallback::Function function;
  std::memcpy(&function, boundData, sizeof(function));
  function(context, completing);
}

}  // namespace

CompletionCallback CompletionCallback::BindFunction(Function function, void* context) {
  CompletionCallback callback;
  if (!function) return callback;
  std::memcpy(callback.bound, &function, sizeof(function));
  callback.bound[2] = reinterpret_cast<uintptr_t>(context);
  callback.invoker = &InvokeFunction;
  return callback;
}

// ---- JobExecutor ----

JobExecutor::~JobExecutor() = default;

bool JobExecutor::Bind(uint32_t mask) {
  m_queue = Scheduler::GetQueueForMask(m_mask & mask);
  return m_queue != nullptr;
}

uint32_t JobExecutor::GetEffectiveMask() const { return m_queue ? m_queue->mask : g_AllUnitsMask; }

// ---- Job ----

Job::~Job() = default;

void Job::Run(Worker* worker) {
  if (m_executor) m_executor->Execute(this, worker);
}

void Job::MarkQueued() {
  m_failed.store(0, std::memory_order_relaxed);
  m_done.store(0, std::memory_order_relaxed);
  m_queued.store(1, std::memory_order_release);
}

void Job::MarkDone() {
  m_queued.store(0, std::memory_order_relaxed);
  m_done.store(1, std::memory_order_release);
}

void Job::Finish() {
  // The owner may release the job as soon as it reads "done", so the callback is taken first.
  const CompletionCallback callback = m_callback;
  g_PendingJobs.Remove();
  MarkDone();
  callback.Invoke(this);
}

// ---- Submission ----

bool SubmitJob(Job* job) {
  if (!job || !job->GetExecutor()) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  JobQueue* queue = job->GetExecutor()->GetQueue();
  if (!queue) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return false;
  }
  return SubmitJob(job, queue);
}

bool SubmitJob(Job* job, JobQueue* queue) {
  if (!job || !queue) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  if ((queue->mask & g_CpuUnitsMask) == 0) {
    Tolm::SetLastError(Tolm::Unsupported);
    return false;
  }
  job->MarkQueued();
  g_PendingJobs.Add();
  if (!queue->queue.Push(job)) {
    // Not queued after all: undo, so shutdown does not wait for a job that never comes.
    g_PendingJobs.Remove();
    job->m_queued.store(0, std::memory_order_release);
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return false;
  }
  // One new job: one sleeping worker is enough; those awake find it themselves.
  Scheduler::WakeWorkersForJobs(queue->mask, 1);
  return true;
}

}  // namespace Tessal
