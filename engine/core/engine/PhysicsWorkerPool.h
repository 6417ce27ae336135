#pragma once
// Sets up every thread that runs physics work through the physics layer's kit: the main thread
// (with the large scratch memory), each job-scheduler worker in turn from the last processor down
// (one job pinned to each worker's own queue; the worker of processor 0 is marked as kind 1, the
// others as kind 0), and the loading thread through its start and end hooks. Its destruction
// shuts the same threads down again. There are no physics threads of its own: the scheduler's
// workers are the physics workers.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"

class PhysicsWorkerPool {
 public:
  static constexpr uint32_t kMainThreadScratch = 0xC0000;  // bytes
  static constexpr uint32_t kWorkerScratch = 65536;
  static constexpr uint32_t kLoadingThreadScratch = 16384;

  // Built with the engine object, on the main thread while no frame runs, after the processor
  // roles are published. Without a running job scheduler only the main thread is set up.
  PhysicsWorkerPool();
  ~PhysicsWorkerPool();
  PhysicsWorkerPool(const PhysicsWorkerPool&) = delete;
  PhysicsWorkerPool& operator=(const PhysicsWorkerPool&) = delete;

  static PhysicsWorkerPool* GetInstance();
  // Every worker has run its set-up job (whether the kit accepted it or not).
  bool IsReady() const { return m_ready; }
  // Workers the kit set up (each shut down again with the pool).
  uint32_t GetWorkerCount() const { return m_workers; }
  bool IsMainThreadSetUp() const { return m_mainThread; }

  // The loading thread's hooks: registered once per process (the loading thread keeps its hooks
  // for good); each reaches the kit installed when it runs.
  static void RegisterLoadingThreadHooks();

 private:
  struct WorkerJob;
  // Runs the set-up (true) or shutdown job on every worker, last first, one at a time; returns
  // how many workers the kit accepted.
  uint32_t RunOnEveryWorker(bool setUp);

  Tolm::Event m_jobDone{false, true};
  uint32_t m_workers = 0;
  bool m_mainThread = false;
  bool m_ready = false;
};
