// Running a task graph: launch, start, the advance of every stage through its phases, the job
// instances of the tasks, record locks, counters, conditions and completion.
//
// Pending accounting: a graph's pending count is the number of stages that have not passed their
// last phase, plus 1 until the start has been counted, plus the spawned instances and queued range
// runners that have not finished. Whoever brings it to 0 queues the graph for completion. Every path that may advance a
// stage holds one unit of pending while it works (the start, a finishing instance, a counter
// arrival), so the graph cannot complete and be destroyed under it.
#include <cxxabi.h>

#include <thread>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/TaskGraph.h"
#include "runtime/tessal/Worker.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/system/Settings.h"

namespace Tessal {

namespace {

// A runner that has not shared its span yet takes this many records at a time and times them.
constexpr uint32_t kProbeRecords = 8;
// Work left, in time-stamp cycles, worth queueing more runners and waking workers for them (a few
// microseconds: about what a wake-up costs the waker and the woken).
constexpr uint64_t kSplitCycles = 16384;

// In a count of queued jobs: some job went to the producing worker's own ring. One sleeping worker
// is woken for all of them (it takes one and wakes the next while more are left), so a producer of
// many light jobs pays for one wake-up, not one per job.
constexpr uint32_t kRingedJobs = 0x80000000u;
uint32_t WakeCount(uint32_t queued) { return (queued & ~kRingedJobs) + (queued >> 31); }

// Spin words are held for a few instructions only.
inline void SpinPause(uint32_t* spins) {
  if (++*spins < 64) {
    __builtin_ia32_pause();
  } else {
    *spins = 0;
    std::this_thread::yield();
  }
}

void AcquireSpin(std::atomic<uint32_t>* word) {
  uint32_t spins = 0;
  for (;;) {
    uint32_t expected = 0;
    if (word->compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    SpinPause(&spins);
  }
}

void ReleaseSpin(std::atomic<uint32_t>* word) { word->store(0, std::memory_order_release); }

bool TryLock(JobRecord* record) {
  uint32_t expected = 0;
  return record->lock.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_relaxed);
}

void Unlock(JobRecord* record) {
  uint32_t expected = 1;
  record->lock.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
}

// Workers to wake for a graph's own work. A graph built before the scheduler computed its masks
// has none; every CPU worker may then serve it.
uint32_t GraphWakeMask(uint32_t mask) {
  const uint32_t cpu = mask & g_CpuUnitsMask;
  return cpu ? cpu : g_CpuUnitsMask;
}

// The graph whose completion callback runs on this thread, and whether that callback launched it
// again. After a relaunch the completing thread must not touch the graph any more: the new run may
// already have completed elsewhere and its owner destroyed the graph.
thread_local const TaskGraph* t_completing = nullptr;
thread_local bool t_relaunched = false;

}  // namespace

struct GraphInternals {
  // A run's completion whose in-flight unit the caller has raised; lowers it as its last access.
  static void Complete(TaskGraph* graph);

  // Sums the counts of the phase's links (each back to 0) into its outstanding count; the result.
  static int32_t SettlePhase(Phase* phase) {
    int32_t sum = 0;
    for (Link* link : phase->links) sum += static_cast<int32_t>(link->count.exchange(0, std::memory_order_acq_rel));
    return phase->outstanding.fetch_add(sum, std::memory_order_acq_rel) + sum;
  }

  static Phase* PhaseOf(const Link* link) { return link->stage->m_phases[link->phase]; }

  // Every dependency's stage is in the dependency link's phase (checked from the last to the first).
  static bool DependenciesReady(const JobInstance* instance) {
    for (uint32_t k = instance->m_dependencyCount; k > 0; --k) {
      const Link* link = instance->m_dependencyLinks[k - 1];
      if (link->stage->m_phaseIndex.load(std::memory_order_acquire) != static_cast<int32_t>(link->phase))
        return false;
    }
    return true;
  }

  // A record the instance names twice (its own one again, or one shared by two dependencies) is
  // locked once: a second try would always fail and block the instance for good.
  static bool IsRepeat(const JobInstance* instance, uint32_t k) {
    const JobRecord* record = instance->m_dependencyRecords[k];
    if (record == instance->m_record) return true;
    for (uint32_t j = 0; j < k; ++j)
      if (instance->m_dependencyRecords[j] == record) return true;
    return false;
  }

  static bool TryLockRecords(JobInstance* instance) {
    TaskNode* task = instance->m_task;
    if (!task->m_exclusive) return true;
    AcquireSpin(&task->m_recordLockSpin);
    bool locked = TryLock(instance->m_record);
    if (locked) {
      for (uint32_t k = 0; k < instance->m_dependencyCount; ++k) {
        if (IsRepeat(instance, k)) continue;
        if (TryLock(instance->m_dependencyRecords[k])) continue;
        for (uint32_t j = k; j > 0; --j) {
          if (!IsRepeat(instance, j - 1)) Unlock(instance->m_dependencyRecords[j - 1]);
        }
        Unlock(instance->m_record);
        locked = false;
        break;
      }
    }
    ReleaseSpin(&task->m_recordLockSpin);
    return locked;
  }

  static void UnlockRecords(JobInstance* instance) {
    TaskNode* task = instance->m_task;
    if (!task->m_exclusive) return;
    for (uint32_t k = 0; k < instance->m_dependencyCount; ++k) {
      if (!IsRepeat(instance, k)) Unlock(instance->m_dependencyRecords[k]);
    }
    Unlock(instance->m_record);
    RetryWaiting(task);
  }

  // Runs an instance on this thread when its queue cannot take it (no node left anywhere): the run
  // must not lose a job. The executor then sees no worker.
  static void RunHere(JobInstance* instance) {
    try {
      Worker::RunScope scope;
      instance->Run(nullptr);
    } catch (...) {
      instance->MarkFailed();
    }
    instance->Finish();
  }

  // A worker that produces work outside a job's Run is free for it as soon as it is done: the
  // first such job runs there next, with no queue push and no wake-up (the others are queued).
  static bool KeepHere(Job* job, const JobQueue* queue) {
    Worker* worker = Worker::GetCurrent();
    return worker && worker->KeepJob(job, queue);
  }

  // The other jobs it produces there go to its own ring, which idle workers may take from.
  static bool RingHere(Job* job, const JobQueue* queue) {
    Worker* worker = Worker::GetCurrent();
    return worker && worker->RingJob(job, queue);
  }

  // Pushes an unblocked instance onto its executor's queue and adds the queue's mask to *wakeMask;
  // false when no node could be had.
  static bool QueueInstance(JobInstance* instance, uint32_t* wakeMask, uint32_t* queued) {
    JobQueue* queue = instance->m_task->m_executor->GetQueue();
    if (KeepHere(instance, queue)) return true;
    if (RingHere(instance, queue)) {
      *wakeMask |= queue->mask;
      *queued |= kRingedJobs;
      return true;
    }
    if (!queue->queue.Push(instance)) return false;
    *wakeMask |= queue->mask;
    ++*queued;
    return true;
  }

  // Blocked instances of the task whose dependencies and records are now free go to the executor's
  // queue; the others go back. Stops when the queue is empty or after a full round without progress.
  static void RetryWaiting(TaskNode* task) {
    if (!task->m_waitingValid) return;
    LockFreeQueue& waiting = task->m_waiting.queue;
    JobInstance* stranded = nullptr;  // could not be queued: run here once the spin word is free
    uint32_t wakeMask = 0;
    uint32_t queued = 0;
    AcquireSpin(&task->m_waitingSpin);
    const JobInstance* remembered = nullptr;
    for (;;) {
      QueueNode* node = waiting.Dequeue();
      if (!node) break;
      auto* instance = static_cast<JobInstance*>(node->GetValue());
      if (DependenciesReady(instance) && TryLockRecords(instance)) {
        waiting.GetPool()->ReturnNode(node);
        if (!QueueInstance(instance, &wakeMask, &queued)) StrandPush(&stranded, instance);
        if (instance == remembered) remembered = nullptr;
        continue;
      }
      waiting.Enqueue(node);  // the same node, nothing allocated
      if (!remembered) {
        remembered = instance;
      } else if (instance == remembered) {
        break;
      }
    }
    ReleaseSpin(&task->m_waitingSpin);
    if (wakeMask) Scheduler::WakeWorkersForJobs(wakeMask, WakeCount(queued));
    RunStranded(stranded);
  }

  // Stranded instances are chained through the job's spare callback word while they wait here.
  static void StrandPush(JobInstance** head, JobInstance* instance) {
    CompletionCallback callback;
    callback.spare = reinterpret_cast<uintptr_t>(*head);
    instance->SetCallback(callback);
    *head = instance;
  }
  static void RunStranded(JobInstance* head) {
    while (head) {
      JobInstance* next = reinterpret_cast<JobInstance*>(head->GetCallback().spare);
      head->SetCallback(CompletionCallback());
      RunHere(head);
      head = next;
    }
  }

  static void PushWaiting(TaskNode* task, JobInstance* instance) {
    // The wait-node pool falls back to the heap; only an exhausted heap refuses, and a blocked
    // instance has nowhere else to go, so try again once nodes have come back.
    while (!task->m_waiting.queue.Push(instance)) std::this_thread::yield();
  }

  // Queues the first runner of a ranged link, owning all of the stage's records. Runners stand in
  // pending for the instances they replace: each is one unit until it finishes, so the range lives
  // until its last runner is done with it, while the phase ends as soon as its records have run.
  // A first runner no queue node can carry runs here.
  static void SpawnRange(Stage* stage, Link* link, TaskNode* task, uint32_t* wakeMask, uint32_t* queued) {
    TaskGraph* graph = stage->m_graph;
    RecordRange* range = link->range;
    const uint32_t recordCount = stage->m_records.GetCount();
    link->count.store(recordCount, std::memory_order_release);
    if (recordCount == 0) return;
    JobQueue* queue = task->m_executor->GetQueue();
    uint32_t limit = static_cast<uint32_t>(__builtin_popcount(queue->mask & g_CpuUnitsMask));
    if (limit > range->m_capacity) limit = range->m_capacity;
    if (limit > recordCount) limit = recordCount;
    if (limit == 0) limit = 1;
    range->m_records = stage->m_records.begin();
    range->m_count = recordCount;
    range->m_runnerLimit = limit;
    range->m_graph = graph;
    range->m_link = link;
    range->m_queue = queue;
    // Every runner of the last run left its span empty; the first one now owns every record.
    RangeRunner* first = &range->m_runners[0];
    first->m_span.store(Span(0, recordCount), std::memory_order_relaxed);
    graph->AddPending(1);
    if (KeepHere(first, queue)) return;
    if (RingHere(first, queue)) {
      *wakeMask |= queue->mask;
      *queued |= kRingedJobs;
      return;
    }
    if (queue->queue.Push(first)) {
      *wakeMask |= queue->mask;
      ++*queued;
      return;
    }
    {
      Worker::RunScope scope;
      first->Run(nullptr);
    }
    first->Finish();
  }

  static bool IsRanged(const Link* link, const TaskNode* task) {
    return link->range && !task->m_selectsOwn && !task->m_exclusive && (link->flags & Link::kPrepare) == 0;
  }

  static uint64_t Span(uint32_t front, uint32_t back) { return (static_cast<uint64_t>(back) << 32) | front; }
  static uint32_t Front(uint64_t span) { return static_cast<uint32_t>(span); }
  static uint32_t Back(uint64_t span) { return static_cast<uint32_t>(span >> 32); }

  // The next chunk of the runner's own span, a quarter of what it holds (few claims, and always a
  // half left for a thief) and at most `most`. False when the span is empty.
  static bool ClaimFront(RangeRunner* runner, uint32_t most, uint32_t* first, uint32_t* end) {
    uint64_t span = runner->m_span.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t front = Front(span), back = Back(span);
      if (front >= back) return false;
      uint32_t chunk = (back - front + 3) / 4;
      if (chunk > most) chunk = most;
      if (runner->m_span.compare_exchange_weak(span, Span(front + chunk, back), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
        *first = front;
        *end = front + chunk;
        return true;
      }
    }
  }

  // Takes the back half (all of a single record) of another runner's span, which becomes this
  // runner's own. False when every span is empty.
  static bool Steal(RangeRunner* thief) {
    RecordRange* range = thief->m_range;
    const uint32_t limit = range->m_runnerLimit;
    for (uint32_t k = 1; k < limit; ++k) {
      RangeRunner* victim = &range->m_runners[(thief->m_index + k) % limit];
      uint64_t span = victim->m_span.load(std::memory_order_acquire);
      for (;;) {
        const uint32_t front = Front(span), back = Back(span);
        if (front >= back) break;
        const uint32_t middle = front + (back - front) / 2;
        if (victim->m_span.compare_exchange_weak(span, Span(front, middle), std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
          thief->m_span.store(Span(middle, back), std::memory_order_release);
          return true;
        }
      }
    }
    return false;
  }

  // Queues the runner's two children in the tree of runners (each counted in pending first; this
  // runner's own unit keeps the graph alive meanwhile) and wakes a worker for each.
  static void QueueChildren(RangeRunner* runner) {
    RecordRange* range = runner->m_range;
    TaskGraph* graph = range->m_graph;
    uint32_t queued = 0;
    for (uint32_t child = 2 * runner->m_index + 1; child <= 2 * runner->m_index + 2; ++child) {
      if (child >= range->m_runnerLimit) break;
      graph->m_pending.fetch_add(1, std::memory_order_acq_rel);
      if (!range->m_queue->queue.Push(&range->m_runners[child])) {
        // No node: the others steal its share.
        graph->m_pending.fetch_sub(1, std::memory_order_acq_rel);
        break;
      }
      ++queued;
    }
    if (queued) Scheduler::WakeWorkersForJobs(range->m_queue->mask, queued);
  }

  // A runner's share: its own chunks, then stolen halves, until no span holds a record. Returns
  // the number of records it ran.
  //
  // Until it has shared its span, a runner takes small chunks and times them: only when the records
  // left look like more work than waking other workers costs does it queue its children. A phase of
  // light records so runs on one worker without a wake-up, and one of heavy records spreads at once.
  static uint32_t RunRange(RangeRunner* runner, Worker* worker) {
    RecordRange* range = runner->m_range;
    Link* link = range->m_link;
    TaskNode* task = link->GetTask();
    JobExecutor* executor = task->m_executor;
    JobInstance& instance = runner->m_instance;
    instance.SetExecutor(executor);
    instance.m_graph = range->m_graph;
    instance.m_task = task;
    instance.m_link = link;
    instance.m_dependencyCount = 0;
    JobRecord* const* records = range->m_records;
    // A runner that starts on a stolen span, or that has no children to queue, has shared already.
    bool split = 2 * runner->m_index + 1 >= range->m_runnerLimit;
    uint32_t ran = 0;
    for (;;) {
      uint32_t first = 0, end = 0;
      if (!ClaimFront(runner, split ? 0xFFFFFFFFu : kProbeRecords, &first, &end)) {
        split = true;
        if (Steal(runner)) continue;
        break;
      }
      const uint64_t started = split ? 0 : __builtin_ia32_rdtsc();
      for (uint32_t r = first; r < end; ++r) {
        JobRecord* record = records[r];
        instance.m_id = record->id;
        instance.m_record = record;
        RunRecord(&instance, executor, worker);
      }
      ran += end - first;
      if (!split) {
        const uint64_t cycles = __builtin_ia32_rdtsc() - started;
        const uint64_t span = runner->m_span.load(std::memory_order_relaxed);
        const uint64_t left = Back(span) > Front(span) ? Back(span) - Front(span) : 0;
        if (cycles * left >= kSplitCycles * (end - first)) {
          split = true;
          QueueChildren(runner);
        }
      }
    }
    return ran;
  }

  // One record's job under the same rule as a job of its own: an exception is reported and the
  // record counts as run, and the range goes on with the next record.
  static void RunRecord(JobInstance* instance, JobExecutor* executor, Worker* worker) {
    try {
      if (executor) executor->Execute(instance, worker);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      if (worker) worker->ReportJobException("the record counts as run and the range goes on");
      else Tolm::Debug::Print(Tolm::Debug::kChannelGeneral, "Tessal: a record's job threw; the range goes on\n");
    }
  }

  // Counts the records the runner ran finished against the link's phase, all at once, then gives
  // up the runner's unit of pending.
  static void FinishRange(RangeRunner* runner) {
    RecordRange* range = runner->m_range;
    TaskGraph* graph = range->m_graph;
    const Link* link = range->m_link;
    const int32_t ran = static_cast<int32_t>(runner->m_ran);
    runner->m_ran = 0;
    int32_t finishedStages = 0;
    if (ran != 0) {
      Phase* phase = PhaseOf(link);
      if (phase->outstanding.fetch_sub(ran, std::memory_order_acq_rel) - ran == 0 && link->stage->Advance())
        ++finishedStages;
    }
    graph->AddPending(-finishedStages - 1);
  }

  // Spawns the home link's jobs: one instance per record, prepared, queued or parked.
  static void SpawnJobs(Stage* stage, Link* link, TaskNode* task, uint32_t* wakeMask, uint32_t* queued,
                        bool* anyBlocked) {
    if (IsRanged(link, task)) {
      SpawnRange(stage, link, task, wakeMask, queued);
      return;
    }
    TaskGraph* graph = stage->m_graph;
    JobRecord* const* records = stage->m_records.begin();
    uint32_t recordCount = stage->m_records.GetCount();
    if (task->m_selectsOwn) {
      GrowableArray<JobRecord*>& selection = stage->m_selection;
      while (selection.GetCount() > 0) selection.RemoveAt(selection.GetCount() - 1);
      const uint32_t* ids = nullptr;
      const uint32_t idCount = task->SelectIds(graph, &ids);
      for (uint32_t i = 0; ids && i < idCount; ++i) {
        JobRecord* record = stage->m_records.Find(ids[i]);
        if (record && !selection.Append(record)) graph->m_droppedJobs.fetch_add(1, std::memory_order_relaxed);
      }
      records = selection.begin();
      recordCount = selection.GetCount();
    }
    link->count.store(recordCount, std::memory_order_release);
    if (recordCount == 0) return;
    graph->AddPending(static_cast<int32_t>(recordCount));
    for (uint32_t r = 0; r < recordCount; ++r) {
      JobRecord* record = records[r];
      JobInstance* instance = graph->m_pool.Allocate();
      if (!instance) {
        // No instance anywhere: the job is dropped, visibly, and not counted.
        graph->m_droppedJobs.fetch_add(1, std::memory_order_relaxed);
        link->count.fetch_sub(1, std::memory_order_acq_rel);
        graph->AddPending(-1);
        Tolm::SetLastError(Tolm::OutOfMemory);
        continue;
      }
      instance->SetExecutor(task->m_executor);
      instance->m_id = record->id;
      instance->m_graph = graph;
      instance->m_task = task;
      instance->m_record = record;
      instance->m_link = link;
      instance->m_dependencyCount = 0;
      if (link->flags & Link::kPrepare) task->Prepare(instance, record);
      if (!DependenciesReady(instance) || !TryLockRecords(instance)) {
        PushWaiting(task, instance);
        *anyBlocked = true;
      } else if (!QueueInstance(instance, wakeMask, queued)) {
        RunHere(instance);
      }
    }
  }

  // One more release of every phase the task is linked in; a phase released and emptied is done.
  // Returns true when the caller's own stage may go on.
  static bool ReleaseTask(Stage* stage, TaskNode* task) {
    bool goOn = false;
    for (Link* link : task->m_links) {
      Phase* phase = PhaseOf(link);
      if (phase->gate.fetch_add(1, std::memory_order_acq_rel) + 1 != 0) continue;
      if (SettlePhase(phase) != 0) continue;
      if (link->stage == stage) {
        goOn = true;
      } else if (link->stage->Advance()) {
        stage->m_graph->AddPending(-1);
      }
    }
    return goOn;
  }

  // A counter's release: every waiting stage that has arrived goes on. A stage whose next phase
  // with links is another counter wait arrives there at once (phase index, the link's arrival
  // count), and the arrivals on a counter counted this way are taken from it in one step: a barrier
  // across many stages, most with nothing to do before the next one, costs one rendezvous per
  // barrier instead of a walk and an arrival per stage.
  static void Release(Counter* counter) {
    TaskGraph* graph = counter->m_graph;
    bool holding = false;
    int32_t finishedStages = 0;
    constexpr uint32_t kBatchSlots = 4;
    Counter* batchCounters[kBatchSlots];
    int32_t batchArrivals[kBatchSlots];
    uint32_t batchCount = 0;
    for (Link* waiting : counter->m_waitingLinks) {
      if (waiting->count.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) continue;
      // The waiting stage still counts as pending, so taking a unit here cannot complete the graph;
      // holding it keeps the graph alive until this release is done with it.
      if (!holding) {
        graph->m_pending.fetch_add(1, std::memory_order_acq_rel);
        holding = true;
      }
      Stage* stage = waiting->stage;
      Link* next = waiting->next;
      if (!next) {
        if (stage->Advance()) ++finishedStages;
        continue;
      }
      stage->m_phaseIndex.store(static_cast<int32_t>(next->phase), std::memory_order_release);
      Counter* target = next->GetCounter();
      const bool arrives = target->m_initial < 0;
      if (next->count.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) {
        // Waits there; its arrival is counted below, after which another thread may move it.
        if (!arrives) continue;
        uint32_t slot = 0;
        while (slot < batchCount && batchCounters[slot] != target) ++slot;
        if (slot == kBatchSlots) {
          target->Arrive();
          continue;
        }
        if (slot == batchCount) {
          batchCounters[slot] = target;
          batchArrivals[slot] = 0;
          ++batchCount;
        }
        ++batchArrivals[slot];
        continue;
      }
      // That counter was released already (signalled from outside): the stage goes on past it.
      if (arrives) target->Arrive();
      if (stage->Advance()) ++finishedStages;
    }
    for (uint32_t slot = 0; slot < batchCount; ++slot) {
      Counter* target = batchCounters[slot];
      const int32_t arrivals = batchArrivals[slot];
      // Released when one of these arrivals is the one that brings it from 1 to 0.
      const int32_t before = target->m_current.fetch_sub(arrivals, std::memory_order_acq_rel);
      if (before > 0 && before <= arrivals) Release(target);
    }
    if (holding) graph->AddPending(-finishedStages - 1);
  }

  // Counts the instance finished against one phase; true when that finished its stage's run.
  static bool FinishAgainst(const Link* link) {
    Phase* phase = PhaseOf(link);
    if (phase->outstanding.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return false;
    return link->stage->Advance();
  }
};

// ---- Stage::Advance ----

bool Stage::Advance() {
  uint32_t wakeMask = 0;
  uint32_t queued = 0;
  // Finalize built one step per phase; Launch refuses a graph that is not finalized.
  const uint32_t phaseCount = m_steps.GetCount();
  // Only one thread advances a stage at a time (the one whose arrival, release or finish completed
  // its phase), so the index needs no locked increment: others only read it, and the waiting-queue
  // spin word orders those reads against the retries that follow a move.
  for (;;) {
    const int32_t index = m_phaseIndex.load(std::memory_order_relaxed) + 1;
    m_phaseIndex.store(index, std::memory_order_release);
    if (index < 0 || static_cast<uint32_t>(index) >= phaseCount) {
      m_phaseIndex.store(-1, std::memory_order_release);
      return true;
    }
    const Step& step = m_steps[static_cast<uint32_t>(index)];
    if (step.kind == Step::kEmpty) continue;

    if (step.kind == Step::kCounterWait) {
      Counter* counter = static_cast<Counter*>(step.target);
      if (counter->m_initial < 0) counter->Arrive();
      if (step.first->count.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) continue;
      break;
    }

    if (step.kind == Step::kCondition) {
      if (!static_cast<Condition*>(step.target)->Evaluate())
        m_phaseIndex.store(static_cast<int32_t>(step.skip) - 1, std::memory_order_release);
      continue;
    }

    Phase* phase = step.phase;
    const uint32_t linkCount = phase->links.GetCount();
    if (step.kind == Step::kConditions) {
      for (Link* link : phase->links) {
        if (!link->GetCondition()->Evaluate()) {
          m_phaseIndex.store(static_cast<int32_t>(link->GetSkipTarget()) - 1, std::memory_order_release);
          break;
        }
      }
      continue;
    }

    const int32_t before = phase->gate.fetch_sub(static_cast<int32_t>(linkCount), std::memory_order_acq_rel);
    if (before == static_cast<int32_t>(linkCount)) {
      // Every task of the phase was released before the stage arrived.
      if (GraphInternals::SettlePhase(phase) == 0) continue;
      for (Link* link : phase->links) GraphInternals::RetryWaiting(link->GetTask());
      break;
    }

    bool goOn = false;
    for (Link* link : phase->links) {
      TaskNode* task = link->GetTask();
      if (!link->IsHome()) {
        GraphInternals::RetryWaiting(task);
        continue;
      }
      bool anyBlocked = false;
      GraphInternals::SpawnJobs(this, link, task, &wakeMask, &queued, &anyBlocked);
      if (GraphInternals::ReleaseTask(this, task)) goOn = true;
      if (anyBlocked) GraphInternals::RetryWaiting(task);
    }
    if (goOn) continue;
    break;
  }
  if (wakeMask) Scheduler::WakeWorkersForJobs(wakeMask, WakeCount(queued));
  return false;
}

// ---- RangeRunner ----

void RangeRunner::Run(Worker* worker) { m_ran = GraphInternals::RunRange(this, worker); }

void RangeRunner::Finish() { GraphInternals::FinishRange(this); }

// ---- JobInstance::Finish ----

void JobInstance::Finish() {
  TaskGraph* graph = m_graph;
  GraphInternals::UnlockRecords(this);
  int32_t finishedStages = 0;
  if (GraphInternals::FinishAgainst(m_link)) ++finishedStages;
  for (uint32_t k = m_dependencyCount; k > 0; --k) {
    if (GraphInternals::FinishAgainst(m_dependencyLinks[k - 1])) ++finishedStages;
  }
  graph->m_pool.Release(this);  // from here on the instance may serve another job of this run
  graph->AddPending(-finishedStages - 1);
}

// ---- Counter::Arrive ----

void Counter::Arrive() {
  if (m_current.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  GraphInternals::Release(this);
}

// ---- Condition::Evaluate ----

bool Condition::Evaluate() {
  if (m_evaluated.load(std::memory_order_acquire) == 0) {
    if (m_claim.exchange(1, std::memory_order_acq_rel) == 0) {
      const uint8_t value = m_test.Invoke();
      m_result.store(value == m_expected ? 1 : 0, std::memory_order_relaxed);
      m_evaluated.store(1, std::memory_order_release);
    } else {
      uint32_t spins = 0;
      while (m_evaluated.load(std::memory_order_acquire) == 0) SpinPause(&spins);
    }
  }
  return m_result.load(std::memory_order_relaxed) != 0;
}

// ---- TaskGraph: launch, start, completion ----

bool TaskGraph::Launch() {
  SystemQueues* queues = Scheduler::GetSystemQueues();
  if (!queues) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return false;
  }
  if (!m_finalized) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return false;
  }
  for (uint32_t i = 0; i < m_taskCount; ++i) {
    const TaskNode* task = m_tasks[i];
    if (!task || !task->m_hasHome) continue;
    if (!task->m_executor || !task->m_executor->GetQueue() || !task->m_waitingValid) {
      Tolm::SetLastError(Tolm::NotInitialized);
      return false;
    }
  }
  uint8_t idle = 0;
  if (!m_running.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    Tolm::SetLastError(Tolm::Processing);
    return false;
  }
  if (t_completing == this) t_relaunched = true;
  m_launchCount.fetch_add(1, std::memory_order_acq_rel);
  if (m_mode == kResetCountersOnLaunch) ResetCounters();
  ResetConditions();
  m_completionEvent.Reset();
  m_pending.store(static_cast<int32_t>(m_stageCount) + 1, std::memory_order_release);
  g_ActiveGraphs.fetch_add(1, std::memory_order_acq_rel);
  // Launched while a worker finishes a job or completes a graph (a relaunch, the next graph of a
  // chain): that worker starts it next.
  if (Worker* worker = Worker::GetCurrent(); worker && worker->KeepGraphLaunch(this)) return true;
  if (!queues->launches.Push(this)) {
    g_ActiveGraphs.fetch_sub(1, std::memory_order_acq_rel);
    m_pending.store(0, std::memory_order_release);
    m_running.store(0, std::memory_order_release);
    m_completionEvent.Set();
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return false;
  }
  // One item on a system queue: one worker to take it.
  Scheduler::WakeWorkersForJobs(g_CpuUnitsMask, 1);
  return true;
}

void TaskGraph::Wait() { m_completionEvent.Wait(); }

bool TaskGraph::AddPending(int32_t delta) {
  const uint32_t mask = m_mask;  // once the completion is queued the graph may complete and go away
  if (m_pending.fetch_add(delta, std::memory_order_acq_rel) + delta != 0) return false;
  m_completionsInFlight.fetch_add(1, std::memory_order_acq_rel);
  QueueCompletion(mask);
  return true;
}

void TaskGraph::QueueCompletion(uint32_t mask) {
  // The worker that finished the run's last piece of work completes it next.
  if (Worker* worker = Worker::GetCurrent(); worker && worker->KeepGraphCompletion(this)) return;
  SystemQueues* queues = Scheduler::GetSystemQueues();
  if (queues && queues->completions.Push(this)) {
    Scheduler::WakeWorkersForJobs(GraphWakeMask(mask), 1);
    return;
  }
  // No node for the completion queue: complete here rather than never.
  GraphInternals::Complete(this);
  g_ActiveGraphs.fetch_sub(1, std::memory_order_acq_rel);
}

void TaskGraph::Start() {
  if (m_preLaunch.IsSet()) m_preLaunch.Invoke(this);
  int32_t finishedStages = 0;
  for (Stage* stage : m_stageOrder) {
    if (stage->Advance()) ++finishedStages;
  }
  // The advances woke a worker for each job they queued, and completion wakes its own: nobody else
  // has anything to do.
  AddPending(-finishedStages - 1);
}

void TaskGraph::CompleteNow() {
  m_completionsInFlight.fetch_add(1, std::memory_order_acq_rel);
  GraphInternals::Complete(this);
}

void TaskGraph::WaitOutCompletions() {
  // From inside its own completion the wait could never end (and the caller is the completion).
  if (t_completing == this) return;
  while (m_completionsInFlight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

// The callback may release the graph's owner (it signals a barrier, ends a loop), and so may the
// event: from then on the owner may destroy the graph. The last access is therefore the lowering
// of the in-flight count, which the destructor waits for, and nothing touches the graph after it.
void GraphInternals::Complete(TaskGraph* graph) {
  struct InFlight {
    TaskGraph* graph;
    ~InFlight() { graph->m_completionsInFlight.fetch_sub(1, std::memory_order_acq_rel); }
  } inFlight{graph};
  graph->m_running.store(0, std::memory_order_release);
  if (graph->m_mode == kResetCountersOnCompletion) graph->ResetCounters();
  if (graph->m_onComplete.IsSet()) {
    const CompletionCallback callback = graph->m_onComplete;
    const TaskGraph* outerGraph = t_completing;
    const bool outerRelaunched = t_relaunched;
    t_completing = graph;
    t_relaunched = false;
    struct Restore {
      const TaskGraph* graph;
      bool relaunched;
      ~Restore() {
        t_completing = graph;
        t_relaunched = relaunched;
      }
    } restore{outerGraph, outerRelaunched};
    callback.Invoke(graph);  // may launch the graph again
    // After a relaunch the new run owns the event: its own completion sets it.
    if (t_relaunched) return;
  }
  if (graph->m_running.load(std::memory_order_acquire) == 0) graph->m_completionEvent.Set();
}

// ---- worker hooks ----

void ServiceGraphLaunch(TaskGraph* graph, Worker*) {
  if (graph) graph->Start();
}

void ServiceGraphCompletion(TaskGraph* graph, Worker*) {
  // Counted in flight when its pending count reached zero and it was queued.
  if (graph) GraphInternals::Complete(graph);
}

}  // namespace Tessal
