#pragma once
// A worker thread of the scheduler: one per CPU execution unit. It runs the graph jobs it produced
// itself (its ring), serves the job queues whose mask contains its unit (newest first), services
// the system queues, takes from other workers' rings once it has been idle for a few rounds, polls
// a number of empty rounds after each job (yielding the processor between them after the first
// few) and then sleeps on its wake event, which producers set only for a worker that announced
// its sleep.
#include <atomic>
#include <cstdint>

#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"

namespace Tessal {

struct ExecutionUnit;

// Graph jobs one worker produced, first in first out. The owner appends; the owner and idle
// workers that serve an entry's queue take from the front. A full ring refuses (the caller uses
// the job queue). Entries are reused only after the front has passed them, and a take succeeds only
// while the front still stands where it read the entry, so a stale read is never handed out.
class LocalJobRing {
 public:
  static constexpr uint32_t kCapacity = 256;

  // Owner only.
  bool Push(Job* job, const JobQueue* queue) {
    const uint32_t tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= kCapacity) return false;
    Entry& entry = m_entries[tail % kCapacity];
    entry.job.store(job, std::memory_order_relaxed);
    entry.queue.store(queue, std::memory_order_relaxed);
    // Sequentially consistent: a producer's check for sleeping workers comes after it (see Worker).
    m_tail.store(tail + 1, std::memory_order_seq_cst);
    return true;
  }
  // The front job (and its queue); with a unit mask only when the unit serves its queue. Null when
  // empty or not served.
  Job* Take(uint32_t unitMask, const JobQueue** taken = nullptr) {
    uint32_t head = m_head.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t tail = m_tail.load(std::memory_order_acquire);
      if (static_cast<int32_t>(tail - head) <= 0) return nullptr;
      const Entry& entry = m_entries[head % kCapacity];
      Job* job = entry.job.load(std::memory_order_relaxed);
      const JobQueue* queue = entry.queue.load(std::memory_order_relaxed);
      if (unitMask != 0 && (queue->mask & unitMask) == 0) return nullptr;
      if (m_head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (taken) *taken = queue;
        return job;
      }
    }
  }
  bool IsEmpty() const {
    return static_cast<int32_t>(m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire)) <= 0;
  }

 private:
  struct Entry {
    std::atomic<Job*> job{nullptr};
    std::atomic<const JobQueue*> queue{nullptr};
  };
  alignas(64) std::atomic<uint32_t> m_head{0};
  alignas(64) std::atomic<uint32_t> m_tail{0};
  alignas(64) Entry m_entries[kCapacity];
};

class Worker : public Tolm::Thread {
 public:
  // Named after the unit; its unit bit comes from the published unit table.
  Worker(const ExecutionUnit* unit, bool lead);
  // Closes the wake event. The thread must have ended (Stop).
  ~Worker() override;

  // Start-up: normal priority, pinned to the unit's processor, the stack size (0 keeps the
  // thread's own) and the empty rounds it polls after a job before it sleeps; started. Returns once
  // the thread runs; false when it cannot be started.
  bool Launch(uint32_t stackSize, uint32_t idlePolls);

  // The worker loop: runs jobs until the stop flag is set.
  void Run() override;

  // Attaches a queue (only while the queue-creation lock is held). False when all slots are taken.
  bool AddQueue(JobQueue* queue);
  void Wake() { m_wake.Set(); }
  // Wakes the worker only when it sleeps or is about to: a worker that polls finds new work on its
  // own. Claims the sleep, so two producers never spend their wake-ups on the same worker. True when
  // this call woke it.
  bool WakeIfSleeping() {
    if (m_sleeping.load(std::memory_order_seq_cst) == 0) return false;
    if (m_sleeping.exchange(0, std::memory_order_seq_cst) == 0) return false;
    m_wake.Set();
    return true;
  }
  bool IsSleeping() const { return m_sleeping.load(std::memory_order_acquire) != 0; }
  // The worker starts on work its last look before sleeping found: from now on producers spend
  // their wake-ups on real sleepers, not on a worker that may be busy for long.
  // The worker then does not sleep after that look, even when the look reports nothing run: only a
  // look that found nothing ends in a sleep, and that one keeps the flag set.
  void MarkBusy() {
    m_foundWork = true;
    if (m_sleeping.load(std::memory_order_relaxed) != 0) m_sleeping.store(0, std::memory_order_relaxed);
  }
  // Stop flag, wake, and wait for the thread to end (no time-out).
  void Stop();

  // One fetched job run and finished: true. False when nothing was found or the worker serves no
  // queue yet.
  bool RunOne();
  // The next job of the worker's queues, servicing the system queues in between; null when none.
  Job* FetchJob();
  // Direct jobs, then graph launches, then graph completions; true when anything was done.
  bool ServiceSystemQueues();

  // The worker whose loop runs on the calling thread; null on any other thread.
  static Worker* GetCurrent();
  // Work this worker produced while finishing a job or servicing graph work (not from inside a
  // job's Run, which may block on what it produces): kept to run next, after what it does now,
  // without a queue push or a wake-up. One slot each; false when the slot is taken, the worker is
  // inside a Run or stopping, or (for a job) it does not serve the job's queue.
  bool KeepJob(Job* job, const JobQueue* queue);
  // A graph job this worker produced under the same rule as KeepJob (outside a Run, a queue it
  // serves), appended to its own ring: it runs it itself unless an idle worker takes it first.
  // False when that rule or a full ring refuses (the caller queues the job).
  bool RingJob(Job* job, const JobQueue* queue);
  bool KeepGraphLaunch(TaskGraph* graph) { return KeepGraph(graph, false); }
  // The graph stays counted in g_ActiveGraphs until its kept completion has run.
  bool KeepGraphCompletion(TaskGraph* graph) { return KeepGraph(graph, true); }
  bool HasKept() const { return m_keptJob || m_keptGraph || !m_ring.IsEmpty(); }

  // Marks the calling thread's worker (if any) as inside a job's Run while it lives: nothing is
  // kept then, since the job may block on what it produces. Nests; also for jobs run in place.
  class RunScope {
   public:
    RunScope();
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    Worker* m_worker;
  };

  // Reports the exception being handled, thrown by a job this worker runs, on the debug output.
  void ReportJobException(const char* consequence) const;

  const ExecutionUnit* GetUnit() const { return m_unit; }
  uint32_t GetUnitMask() const { return m_unitMask; }
  bool IsLead() const { return m_lead != 0; }
  bool IsStopping() const { return m_stop.load(std::memory_order_acquire) != 0; }
  uint32_t GetQueueCount() const { return m_queueCount.load(std::memory_order_acquire); }
  JobQueue* GetQueue(uint32_t slot) const {
    return slot < kMaxWorkerQueues ? m_queues[slot].load(std::memory_order_acquire) : nullptr;
  }
  // The operating-system id, stored when the loop starts (0 before).
  uint32_t GetWorkerThreadId() const { return m_threadId.load(std::memory_order_acquire); }
  // Times the loop went to sleep on its wake event.
  uint32_t GetSleepCount() const { return m_sleeps.load(std::memory_order_relaxed); }

 private:
  // Runs a job's Run under a handler that reports an exception and marks the job failed.
  void RunGuarded(Job* job);
  // RunOne under the loop's handler: true when something ran (or threw).
  bool Poll();
  // A job from another worker's ring whose queue this worker serves; null when none.
  Job* StealJob();
  bool Serves(const JobQueue* queue) const;
  bool KeepGraph(TaskGraph* graph, bool completion);
  // Runs the kept job or graph work, if any: true when something ran.
  bool RunKept();
  bool ServiceDirect();
  bool ServiceLaunches();
  bool ServiceCompletions();

  std::atomic<uint32_t> m_queueCount{0};
  std::atomic<JobQueue*> m_queues[kMaxWorkerQueues];
  const ExecutionUnit* m_unit;
  uint32_t m_unitMask = 0;
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<uint8_t> m_stop{0};
  uint8_t m_lead;
  uint32_t m_idlePolls = 0;
  Tolm::Event m_wake;
  std::atomic<uint32_t> m_sleeps{0};
  // 1 from just before the worker's last look at its queues until it wakes: producers wake only
  // such workers.
  std::atomic<uint8_t> m_sleeping{0};
  // Touched only by the worker's own thread.
  Job* m_keptJob = nullptr;
  TaskGraph* m_keptGraph = nullptr;
  uint8_t m_keptCompletion = 0;
  uint32_t m_runDepth = 0;  // RunScopes open on this worker's thread
  // Idle workers take from other rings only past the first empty rounds: zero-work jobs are run
  // by their producer, whose caches hold their graph, instead of bouncing between workers.
  bool m_mayTake = true;
  bool m_foundWork = false;  // MarkBusy since the last look before sleeping began
  LocalJobRing m_ring;
};

}  // namespace Tessal
