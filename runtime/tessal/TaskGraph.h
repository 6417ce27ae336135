#pragma once
// Task graphs: the scheduler's description of one recurring piece of parallel work (a frame).
//
// A graph is a set of stages. Each stage passes an ordered list of phases; in a phase it runs tasks
// (one job instance per job record of the stage), waits for tasks of other stages to be released,
// waits on a counter, or tests a condition that may skip a section. A task runs its jobs in its home
// stage and gates the phases where it is linked elsewhere. The owner builds the graph once (links,
// conditions, Finalize) and launches it any number of times; everything after Launch happens on the
// workers, and the thread that finishes the last piece of work queues the graph for completion.
//
// Lifetime: a graph, its stages, tasks, counters and conditions are built while the scheduler runs
// (or before it starts) and destroyed before it shuts down, never while the graph runs. Phases,
// links and spill-over instances come from the scheduler's heap.
#include <atomic>
#include <cstdint>

#include "runtime/tessal/GrowableArray.h"
#include "runtime/tessal/Job.h"
#include "runtime/tessal/LockFreeQueue.h"
#include "runtime/tessal/SortedIdArray.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tessal {

class Condition;
class Counter;
class JobInstance;
class RecordRange;
class Stage;
class TaskGraph;
class TaskNode;
class Worker;
struct GraphInternals;

// Dependencies one job instance may declare.
constexpr uint32_t kMaxDependencies = 12;
// A link keeps its phase index, and a condition link its skip target, in 16 bits.
constexpr uint32_t kMaxPhasesPerStage = 0x10000;

// Run modes: when the counters are reset.
enum GraphMode : uint32_t {
  kResetCountersOnCompletion = 0,
  kResetCountersOnLaunch = 1,
};

// A condition's test: called with the address of the bound data and the bound object (word 2); the
// returned byte is compared with the condition's expected value.
struct ConditionCallback {
  using Invoker = uint8_t (*)(const uintptr_t* boundData, void* boundObject);
  using Function = bool (*)(void* context);

  uintptr_t bound[4] = {0, 0, 0, 0};
  Invoker invoker = nullptr;
  uintptr_t spare = 0;

  bool IsSet() const { return invoker != nullptr; }
  // A condition without a test reads 0.
  uint8_t Invoke() const { return invoker ? invoker(bound, reinterpret_cast<void*>(bound[2])) : 0; }

  template <typename T, typename R>
  static ConditionCallback Bind(T* object, R (T::*method)()) {
    static_assert(sizeof(method) <= 2 * sizeof(uintptr_t), "a member function pointer fills at most two words");
    ConditionCallback callback;
    __builtin_memcpy(callback.bound, &method, sizeof(method));
    callback.bound[2] = reinterpret_cast<uintptr_t>(object);
    callback.invoker = &InvokeMember<T, R>;
    return callback;
  }
  static ConditionCallback BindFunction(Function function, void* context);

 private:
  template <typename T, typename R>
  static uint8_t InvokeMember(const uintptr_t* boundData, void* object) {
    R (T::*method)();
    __builtin_memcpy(&method, boundData, sizeof(method));
    return static_cast<uint8_t>((static_cast<T*>(object)->*method)());
  }
};

// One entry of a stage's phase: a task link, a counter wait or a condition test.
struct Link {
  enum Flags : uint8_t {
    kHome = 1,         // this stage is the task's home stage: the link runs the task's jobs
    kPrepare = 2,      // call the task's Prepare for each job
    kShared = 4,       // the access does not need exclusive records
    kCounterWait = 8,  // target is a counter
    kCondition = 16,   // target is a condition
  };

  uint16_t phase = 0;  // index of the link's phase in its stage
  uint8_t access = 0;  // non-zero: a phase of its own (and an exclusive task unless shared)
  uint8_t flags = 0;
  // Task link: jobs counted against the link this run. Counter wait: 2 after a reset, one taken by
  // the stage's arrival and one by the counter reaching zero. Condition: the skip target (low 16).
  std::atomic<uint32_t> count{0};
  void* target = nullptr;  // TaskNode, Counter or Condition
  Stage* stage = nullptr;
  // Set by Finalize on a home link whose jobs need no instance of their own (see RecordRange).
  RecordRange* range = nullptr;
  // Set by Finalize on a counter wait when the stage's next phase with links is another counter
  // wait: the release of this one moves the stage straight there (see GraphInternals::Release).
  Link* next = nullptr;

  Link() = default;
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool IsHome() const { return (flags & kHome) != 0; }
  bool IsCounterWait() const { return (flags & kCounterWait) != 0; }
  bool IsCondition() const { return (flags & kCondition) != 0; }
  bool IsTaskLink() const { return (flags & (kCounterWait | kCondition)) == 0; }
  TaskNode* GetTask() const { return IsTaskLink() ? static_cast<TaskNode*>(target) : nullptr; }
  Counter* GetCounter() const { return IsCounterWait() ? static_cast<Counter*>(target) : nullptr; }
  Condition* GetCondition() const { return IsCondition() ? static_cast<Condition*>(target) : nullptr; }
  uint32_t GetSkipTarget() const { return count.load(std::memory_order_relaxed) & 0xFFFFu; }
};

struct Phase {
  std::atomic<int32_t> outstanding{0};  // jobs counted against the phase minus jobs finished
  std::atomic<int32_t> gate{0};         // releases of its tasks minus its link count once arrived
  GrowableArray<Link*> links;
};

class Stage {
 public:
  Stage() = default;
  // Frees the phases (the links belong to the graph).
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Moves the stage forward as far as it can; true when it has passed its last phase.
  bool Advance();
  JobRecord* FindRecord(uint32_t id) const { return m_records.Find(id); }

  TaskGraph* GetGraph() const { return m_graph; }
  uint8_t GetOwnerFlag() const { return m_ownerFlag; }
  void SetOwnerFlag(uint8_t flag) { m_ownerFlag = flag; }
  uint32_t GetPhaseCount() const { return m_phases.GetCount(); }
  Phase* GetPhase(uint32_t index) const { return index < m_phases.GetCount() ? m_phases[index] : nullptr; }
  // The engine inserts and removes its own records here (never during a run).
  SortedIdArray& GetRecords() { return m_records; }
  const SortedIdArray& GetRecords() const { return m_records; }
  // -1 outside a run.
  int32_t GetPhaseIndex() const { return m_phaseIndex.load(std::memory_order_acquire); }
  // Sum over the home links of the first phase of (task's link count + its links' phase indices).
  uint32_t GetWeight() const;

 private:
  friend class TaskGraph;
  friend struct GraphInternals;

  // What Advance needs of each phase, in one array built by Finalize: a walk past conditions,
  // barriers and empty phases reads this array instead of each phase's objects.
  struct Step {
    enum Kind : uint8_t { kEmpty, kCounterWait, kCondition, kConditions, kTasks };
    Phase* phase;
    Link* first;     // the phase's first link
    void* target;    // the counter of a counter wait, the condition of a lone condition link
    uint16_t skip;   // a lone condition link's skip target
    uint8_t kind;
  };

  TaskGraph* m_graph = nullptr;
  uint8_t m_ownerFlag = 0;
  GrowableArray<Phase*> m_phases;
  GrowableArray<Step> m_steps;
  SortedIdArray m_records;
  GrowableArray<JobRecord*> m_selection;  // records of a task that selects its own
  std::atomic<int32_t> m_phaseIndex{-1};
};

class Counter {
 public:
  Counter() = default;
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // One arrival; the one that brings the value to zero moves every stage waiting on the counter.
  // Engine code calls it to signal the counter from outside.
  void Arrive();
  // Current value from the initial one (a negative initial value: the number of waiting links);
  // every waiting link's count back to 2.
  void Reset();

  TaskGraph* GetGraph() const { return m_graph; }
  int32_t GetInitialValue() const { return m_initial; }
  int32_t GetValue() const { return m_current.load(std::memory_order_acquire); }
  uint32_t GetWaitingLinkCount() const { return m_waitingLinks.GetCount(); }

 private:
  friend class Stage;
  friend class TaskGraph;
  friend struct GraphInternals;

  TaskGraph* m_graph = nullptr;
  int32_t m_initial = 1;
  std::atomic<int32_t> m_current{1};
  GrowableArray<Link*> m_waitingLinks;
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  void SetTest(const ConditionCallback& test) { m_test = test; }
  const ConditionCallback& GetTest() const { return m_test; }
  void SetExpectedValue(uint8_t value) { m_expected = value; }
  uint8_t GetExpectedValue() const { return m_expected; }

  // The result of this run: the test is called by the first thread that asks; the others wait.
  bool Evaluate();
  bool IsEvaluated() const { return m_evaluated.load(std::memory_order_acquire) != 0; }
  // Evaluated byte and claim word cleared.
  void Reset();

  TaskGraph* GetGraph() const { return m_graph; }
  uint32_t GetLinkCount() const { return m_links.GetCount(); }
  Link* GetLink(uint32_t i) const { return i < m_links.GetCount() ? m_links[i] : nullptr; }

 private:
  friend class TaskGraph;
  friend struct GraphInternals;

  TaskGraph* m_graph = nullptr;
  std::atomic<uint8_t> m_evaluated{0};
  std::atomic<uint32_t> m_claim{0};
  std::atomic<uint8_t> m_result{0};
  ConditionCallback m_test;
  uint8_t m_expected = 1;
  GrowableArray<Link*> m_links;
};

// Base of the engine's tasks. Its executor runs the task's job instances (Execute receives the
// JobInstance as the job).
class TaskNode {
 public:
  // The waiting queue takes its dummy from the wait-node pool: construct tasks while the scheduler
  // runs.
  TaskNode(JobExecutor* executor, uint32_t homeStageIndex);
  virtual ~TaskNode();
  TaskNode(const TaskNode&) = delete;
  TaskNode& operator=(const TaskNode&) = delete;

  // Called for each job of a home link with the prepare flag, before the job is queued; may declare
  // dependencies through a DependencyIterator. No scheduler lock is held.
  virtual void Prepare(JobInstance* instance, JobRecord* record);
  // Called instead of taking all of the stage's records when the task selects its own: points *ids
  // at the ids to run and returns their count.
  virtual uint32_t SelectIds(TaskGraph* graph, const uint32_t** ids);

  JobExecutor* GetExecutor() const { return m_executor; }
  uint32_t GetHomeStageIndex() const { return m_homeStage; }
  bool IsExclusive() const { return m_exclusive != 0; }
  bool SelectsOwnRecords() const { return m_selectsOwn != 0; }
  void SetSelectsOwnRecords(bool on) { m_selectsOwn = on ? 1 : 0; }
  uint32_t GetLinkCount() const { return m_links.GetCount(); }
  Link* GetLink(uint32_t i) const { return i < m_links.GetCount() ? m_links[i] : nullptr; }
  uint32_t GetLinkStage(uint32_t i) const { return i < m_linkStages.GetCount() ? m_linkStages[i] : 0; }
  LockFreeQueue* GetWaitingQueue() { return m_waitingValid ? &m_waiting.queue : nullptr; }

 private:
  friend class TaskGraph;
  friend class DependencyIterator;
  friend struct GraphInternals;

  union WaitingStorage {
    WaitingStorage() {}
    ~WaitingStorage() {}
    LockFreeQueue queue;
  };

  WaitingStorage m_waiting;  // blocked job instances (wait-node pool)
  JobExecutor* m_executor;
  uint32_t m_homeStage;
  std::atomic<uint32_t> m_recordLockSpin{0};
  std::atomic<uint32_t> m_waitingSpin{0};
  uint8_t m_exclusive = 0;
  uint8_t m_selectsOwn = 0;
  uint8_t m_waitingValid = 0;
  uint8_t m_hasHome = 0;  // one link in the home stage at most
  GrowableArray<Link*> m_links;
  GrowableArray<uint32_t> m_linkStages;
  NodePool* m_waitingPool = nullptr;
};

// One job of a task for one record in one run.
class JobInstance final : public Job {
 public:
  JobInstance() = default;
  // Unlocks the records, counts the job finished against its phases, gives the instance back to
  // the graph's pool and lowers the graph's pending count.
  void Finish() override;

  uint32_t GetId() const { return m_id; }
  TaskGraph* GetGraph() const { return m_graph; }
  TaskNode* GetTask() const { return m_task; }
  JobRecord* GetRecord() const { return m_record; }
  Link* GetLink() const { return m_link; }
  uint32_t GetDependencyCount() const { return m_dependencyCount; }
  JobRecord* GetDependencyRecord(uint32_t k) const { return k < m_dependencyCount ? m_dependencyRecords[k] : nullptr; }
  Link* GetDependencyLink(uint32_t k) const { return k < m_dependencyCount ? m_dependencyLinks[k] : nullptr; }

 private:
  friend class DependencyIterator;
  friend class JobInstancePool;
  friend struct GraphInternals;

  uint32_t m_id = 0;
  TaskGraph* m_graph = nullptr;
  TaskNode* m_task = nullptr;
  JobRecord* m_record = nullptr;
  Link* m_link = nullptr;
  uint32_t m_dependencyCount = 0;
  JobRecord* m_dependencyRecords[kMaxDependencies] = {};
  Link* m_dependencyLinks[kMaxDependencies] = {};
};

// Runs records of a RecordRange. A runner owns a span of the records, [front, back) packed in one
// word: it takes chunks from the front of its own span, and once that is empty it steals the back
// half of another runner's span. For each record it calls the task's executor with its own instance
// filled in for that record (id, record, link, graph, task; no dependencies). To a worker it is a
// job like any other.
class RangeRunner final : public Job {
 public:
  RangeRunner() = default;
  void Run(Worker* worker) override;
  // Counts the records this runner ran finished, then gives up its unit of the graph's pending.
  void Finish() override;

 private:
  friend class RecordRange;
  friend struct GraphInternals;

  RecordRange* m_range = nullptr;
  uint32_t m_index = 0;
  uint32_t m_ran = 0;  // records this run, counted finished by Finish
  JobInstance m_instance;
  // Read by thieves while the owner writes its instance: a line of its own.
  char m_pad0[64];
  std::atomic<uint64_t> m_span{0};
  char m_pad1[64];
};

// The jobs of a home link run as ranges instead of one instance per record, when no record can be
// held back: the task is not exclusive, its link calls no Prepare (so no dependency is declared)
// and it takes all of its stage's records. The split is on demand: one runner is queued with every
// record; a runner whose timed first chunks show more work left than a wake-up costs queues two
// more (up to one per worker that serves the task's queue, at most one per record), and those steal
// halves. A phase of little work so stays on one worker, and one of much work spreads over all.
// Built by Finalize, reused by every run.
class RecordRange {
 public:
  explicit RecordRange(uint32_t runnerCapacity);
  ~RecordRange();
  RecordRange(const RecordRange&) = delete;
  RecordRange& operator=(const RecordRange&) = delete;

  bool IsValid() const { return m_runners != nullptr; }
  uint32_t GetRunnerCapacity() const { return m_capacity; }
  // This run's share-out: records, and the most runners it may queue.
  uint32_t GetRecordCount() const { return m_count; }
  uint32_t GetRunnerLimit() const { return m_runnerLimit; }

 private:
  friend struct GraphInternals;

  // Written by the spawning thread before the first runner is queued; read-only while they run.
  JobRecord* const* m_records = nullptr;
  uint32_t m_count = 0;
  uint32_t m_runnerLimit = 0;
  TaskGraph* m_graph = nullptr;
  Link* m_link = nullptr;
  JobQueue* m_queue = nullptr;
  RangeRunner* m_runners = nullptr;
  uint32_t m_capacity = 0;
};

// Used by a task's Prepare: walks the task's links and declares that the instance belongs to the
// phase of a link in another stage (and, for an exclusive task, locks that stage's record).
class DependencyIterator {
 public:
  explicit DependencyIterator(JobInstance* instance);

  // To the next link that is not both home and shared; false (position -1) at the end.
  bool NextLink();
  // Declares a dependency on the record with the id in the current link's stage. Refused (false,
  // nothing counted) without a current link (BadParameter), when the stage has no such record
  // (NotFound) or when the instance already holds kMaxDependencies (Overflow).
  bool AddDependency(uint32_t id);

  int32_t GetPosition() const { return m_position; }
  Link* GetLink() const;
  uint32_t GetStageIndex() const;

 private:
  int32_t m_position = -1;
  JobInstance* m_instance;
  const GrowableArray<uint32_t>* m_linkStages;
  const GrowableArray<Link*>* m_links;
};

// Job instances of one graph: a fixed block preallocated at construction, recycled through a
// lock-free stack. When the block runs dry an instance (and a node to carry it) is taken from the
// scheduler's heap; it joins the pool and is freed with it.
class alignas(16) JobInstancePool {
 public:
  explicit JobInstancePool(uint32_t capacity);
  ~JobInstancePool();  // every instance must have come back
  JobInstancePool(const JobInstancePool&) = delete;
  JobInstancePool& operator=(const JobInstancePool&) = delete;

  // Null (last error OutOfMemory) only when the heap is exhausted as well.
  JobInstance* Allocate();
  void Release(JobInstance* instance);

  uint32_t GetCapacity() const { return static_cast<uint32_t>(m_instanceEnd - m_instanceBlock); }
  uint32_t GetHeapInstanceCount() const { return m_heapInstances.load(std::memory_order_relaxed); }

 private:
  bool IsBlockInstance(const JobInstance* instance) const {
    return instance >= m_instanceBlock && instance < m_instanceEnd;
  }
  bool IsBlockNode(const QueueNode* node) const { return node >= m_nodeBlock && node < m_nodeEnd; }

  LockFreeStack m_spareNodes;
  LockFreeStack m_freeInstances;  // nodes carrying an instance in their value
  QueueNode* m_nodeBlock = nullptr;
  QueueNode* m_nodeEnd = nullptr;
  JobInstance* m_instanceBlock = nullptr;
  JobInstance* m_instanceEnd = nullptr;
  std::atomic<uint32_t> m_heapInstances{0};
};

class TaskGraph {
 public:
  // Instance pool sized by the scheduler's parameter word 16 (its default while stopped).
  TaskGraph();
  // The graph must not be running. Stages, tasks, counters and conditions may already be gone. A
  // completion still on its way out of this graph (past the callback, setting the event) is waited
  // out first: whoever the callback or the event released may destroy the graph at once.
  virtual ~TaskGraph();
  TaskGraph(const TaskGraph&) = delete;
  TaskGraph& operator=(const TaskGraph&) = delete;

  // ---- the owner's arrays (normally set in its constructor) ----
  void SetStages(uint32_t count, Stage* stages);
  void SetTasks(uint32_t count, TaskNode** tasks);
  void SetCounters(uint32_t count, Counter* counters);
  void SetConditions(uint32_t count, Condition* conditions);

  // ---- building (while not running; refused with last error Processing during a run) ----
  // Sets the mode, binds to the mask and discards the links of an earlier build.
  bool Rebuild(uint32_t mode, uint32_t mask);
  // The graph's affinity mask; every task's executor to the queue of (its mask AND mask). False when
  // some executor could not be bound.
  bool Bind(uint32_t mask);
  // Frees every link and empties the lists that held them (phases, task and counter links,
  // condition links), so the graph can be built again; clears the stages' owner flags.
  void DiscardLinks();
  bool SetStageFlag(uint32_t stageIndex);
  // Null (last error) for a bad index (OutOfRange), a second link of a task in its home stage
  // (Conflict: a task runs its jobs once per run), a stage without room for another phase (Overflow)
  // or no memory.
  Link* AddTaskLink(uint32_t stageIndex, uint32_t taskIndex, uint8_t access, bool shared);
  Link* AddCounterWait(uint32_t stageIndex, uint32_t counterIndex);
  bool AddCounterWaitAll(uint32_t counterIndex);
  bool BeginCondition(uint32_t conditionIndex);
  bool EndCondition(uint32_t conditionIndex);
  bool SetCounter(uint32_t counterIndex, int32_t value);
  bool IsCounterZero(uint32_t counterIndex) const;
  void ResetCounters();
  void ResetConditions();
  // A cell of the graph's record allocator inserted into the stage's records.
  JobRecord* AddRecord(uint32_t stageIndex, uint32_t id);
  bool RemoveRecord(uint32_t stageIndex, uint32_t id);
  void ClearRecords();
  // Prepare flags of lone shared links cleared, stage order by weight, counters reset.
  bool Finalize();

  void SetPreLaunchCallback(const CompletionCallback& callback) { m_preLaunch = callback; }
  void SetCompletionCallback(const CompletionCallback& callback) { m_onComplete = callback; }
  const CompletionCallback& GetPreLaunchCallback() const { return m_preLaunch; }
  const CompletionCallback& GetCompletionCallback() const { return m_onComplete; }

  // ---- running ----
  // Starts a run and returns at once (may be called from the completion callback). Refused (false)
  // while the scheduler is stopped (NotInitialized), while the graph runs (Processing), before
  // Finalize or with a task whose executor has no queue (NotInitialized).
  bool Launch();
  // Waits without time-out for the completion event.
  void Wait();
  // Adds delta to pending; at zero queues the graph for completion and returns true.
  bool AddPending(int32_t delta);
  // Completion on the calling thread (g_ActiveGraphs untouched).
  void CompleteNow();
  // Completions that have begun (pending reached zero, or CompleteNow called) and not yet made
  // their last access to the graph.
  int32_t GetCompletionsInFlight() const { return m_completionsInFlight.load(std::memory_order_acquire); }
  // Yields until no completion is in flight (not when called from this graph's own callback). The
  // destructor does it; a derived owner whose destructor frees what its callback reaches calls it
  // first.
  void WaitOutCompletions();
  // The worker side of a launch: pre-launch callback, first advance of every stage.
  void Start();

  // ---- state ----
  bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
  bool IsFinalized() const { return m_finalized; }
  uint32_t GetMode() const { return m_mode; }
  uint32_t GetAffinityMask() const { return m_mask; }
  uint32_t GetLaunchCount() const { return m_launchCount.load(std::memory_order_acquire); }
  int32_t GetPending() const { return m_pending.load(std::memory_order_acquire); }
  // Jobs a run could not spawn because no instance could be had (each sets OutOfMemory).
  uint32_t GetDroppedJobCount() const { return m_droppedJobs.load(std::memory_order_relaxed); }
  Tolm::Event& GetCompletionEvent() { return m_completionEvent; }

  uint32_t GetStageCount() const { return m_stageCount; }
  Stage* GetStage(uint32_t i) const { return i < m_stageCount ? &m_stages[i] : nullptr; }
  uint32_t GetTaskCount() const { return m_taskCount; }
  TaskNode* GetTask(uint32_t i) const { return i < m_taskCount ? m_tasks[i] : nullptr; }
  uint32_t GetCounterCount() const { return m_counterCount; }
  Counter* GetCounter(uint32_t i) const { return i < m_counterCount ? &m_counters[i] : nullptr; }
  uint32_t GetConditionCount() const { return m_conditionCount; }
  Condition* GetCondition(uint32_t i) const { return i < m_conditionCount ? &m_conditions[i] : nullptr; }
  uint32_t GetStageOrderCount() const { return m_stageOrder.GetCount(); }
  Stage* GetStageInOrder(uint32_t i) const { return i < m_stageOrder.GetCount() ? m_stageOrder[i] : nullptr; }
  uint32_t GetOwnedLinkCount() const { return m_ownedLinks.GetCount(); }
  JobInstancePool& GetInstancePool() { return m_pool; }
  Tolm::Allocator* GetRecordAllocator() { return &m_recordAllocator; }

  // Graphs that are running now (launched and not completed), up to capacity of them written to
  // graphs; returns how many there are. Shutdown waits for these: one that never completes is
  // found here, and its stages' phase indices tell where it stopped.
  static uint32_t GetRunningGraphs(TaskGraph** graphs, uint32_t capacity);

 private:
  friend class Stage;
  friend class Counter;
  friend class JobInstance;
  friend struct GraphInternals;

  // Appends the link to the stage's phases by the phase rule; false (nothing appended) on failure.
  bool PlaceLink(Stage* stage, Link* link);
  Phase* AppendPhase(Stage* stage);
  // The stage's step array and its counter waits' next links, from its phases (Finalize).
  bool BuildSteps(Stage* stage);
  bool RefuseWhileRunning() const;
  // Pushes the graph onto the completion queue (or completes it here when no queue node can be had).
  void QueueCompletion(uint32_t mask);
  void FreeOwnedLinks();
  void FreeRecordCell(JobRecord* record);

  Tolm::Event m_completionEvent;
  std::atomic<uint8_t> m_running{0};
  Stage* m_stages = nullptr;
  uint32_t m_stageCount = 0;
  GrowableArray<Stage*> m_stageOrder;
  TaskNode** m_tasks = nullptr;
  uint32_t m_taskCount = 0;
  Counter* m_counters = nullptr;
  uint32_t m_counterCount = 0;
  Condition* m_conditions = nullptr;
  uint32_t m_conditionCount = 0;
  GrowableArray<Link*> m_ownedLinks;
  CompletionCallback m_preLaunch;
  CompletionCallback m_onComplete;
  JobInstancePool m_pool;
  Tolm::FixedSizeAllocator m_recordAllocator;
  uint32_t m_mode = kResetCountersOnCompletion;
  uint32_t m_mask;
  std::atomic<uint32_t> m_launchCount{0};
  std::atomic<int32_t> m_pending{0};
  // Raised before a completion is queued or run, lowered by its last access to the graph.
  std::atomic<int32_t> m_completionsInFlight{0};
  std::atomic<uint32_t> m_droppedJobs{0};
  bool m_finalized = false;  // Finalize ran after the last change of the links
  // Registry of constructed graphs (GetRunningGraphs).
  TaskGraph* m_prevGraph = nullptr;
  TaskGraph* m_nextGraph = nullptr;
};

}  // namespace Tessal
