#include "engine/core/engine/PhysicsWorkerPool.h"

#include <atomic>

#include "engine/data/loading/LoadingThread.h"
#include "platform/physics/PhysicsKit.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/Worker.h"
#include "runtime/tolm/logging/Debug.h"
#include "system/PerThreadBlock.h"

namespace {
PhysicsWorkerPool* g_pool = nullptr;
std::atomic<bool> g_loadingHooks{false};

void SignalDone(void* pool, void*) { static_cast<Tolm::Event*>(pool)->Set(); }
}  // namespace

// One job, sent to one worker at a time (its queue serves that worker's unit alone).
struct PhysicsWorkerPool::WorkerJob final : Tessal::Job {
  struct Executor final : Tessal::JobExecutor {
    bool Execute(Tessal::Job* job, Tessal::Worker*) override {
      auto* work = static_cast<WorkerJob*>(job);
      Platform::PhysicsKit& kit = Platform::GetPhysicsKit();
      if (work->setUp) {
        PerThreadBlock& block = PerThreadBlock::Current();
        block.taskIndex = work->index;
        block.kind = work->index == 0 ? 1 : 0;
        work->accepted = kit.InitThread(kWorkerScratch);
      } else {
        work->accepted = kit.ShutdownThread();
      }
      return true;
    }
  };

  Executor executor;
  uint32_t index = 0;
  bool setUp = true;
  bool accepted = false;
};

PhysicsWorkerPool::PhysicsWorkerPool() {
  g_pool = this;
  m_mainThread = Platform::GetPhysicsKit().InitThread(kMainThreadScratch);
  m_workers = RunOnEveryWorker(true);
  m_ready = true;
}

PhysicsWorkerPool::~PhysicsWorkerPool() {
  m_ready = false;
  RunOnEveryWorker(false);
  m_workers = 0;
  if (m_mainThread) Platform::GetPhysicsKit().ShutdownThread();
  m_mainThread = false;
  m_jobDone.Close();
  if (g_pool == this) g_pool = nullptr;
}

PhysicsWorkerPool* PhysicsWorkerPool::GetInstance() { return g_pool; }

uint32_t PhysicsWorkerPool::RunOnEveryWorker(bool setUp) {
  uint32_t accepted = 0;
  WorkerJob job;
  job.SetExecutor(&job.executor);
  job.SetCallback(Tessal::CompletionCallback::BindFunction(&SignalDone, &m_jobDone));
  job.setUp = setUp;
  for (uint32_t i = Tessal::Scheduler::GetWorkerCount(); i > 0; --i) {
    Tessal::Worker* worker = Tessal::Scheduler::GetWorker(i - 1);
    Tessal::JobQueue* queue = worker ? Tessal::Scheduler::GetQueueForMask(worker->GetUnitMask()) : nullptr;
    job.index = i - 1;
    job.accepted = false;
    if (!queue || !Tessal::SubmitJob(&job, queue)) {
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Physics: worker %u could not be reached for its %s\n", i - 1,
                          setUp ? "set-up" : "shutdown");
      continue;
    }
    // The queue is served by this worker alone, and SubmitJob refuses a queue no worker serves.
    m_jobDone.Wait();
    if (job.accepted) ++accepted;
  }
  return accepted;
}

void PhysicsWorkerPool::RegisterLoadingThreadHooks() {
  if (g_loadingHooks.exchange(true)) return;
  Loading::AddThreadHooks([] { Platform::GetPhysicsKit().InitThread(kLoadingThreadScratch); },
                          [] { Platform::GetPhysicsKit().ShutdownThread(); });
}
