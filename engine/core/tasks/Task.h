#pragma once
// Frame task nodes: a graph of tasks joined by dependents lists, run by the task threads. A task
// that starts arms its dependents (each gets a gate from it); a dependent runs once its last
// gate opens after a predecessor completed. The queue manager hands tasks to task threads.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/tolm/threads/Sync.h"

class Task;
class TaskThread;

enum class TaskState : uint32_t { kUnscheduled = 0, kScheduled = 1, kDone = 2 };

// The job a task thread runs for a task: function(job, argument).
struct TaskJob {
  void* object = nullptr;
  uint32_t spare = 0;
  void* argument = nullptr;
  void (*function)(TaskJob* job, void* argument) = nullptr;
  const char* name = nullptr;
  uint8_t threadKind = 0xFF;  // 0xFF: run under the task thread's own kind
};

struct TaskDependents {
  bool armed = false;
  std::vector<Task*> tasks;
  Task* owner = nullptr;
  Task* lastCompleter = nullptr;
};

class Task {
 public:
  static constexpr int32_t kMaxLevel = 4;

  explicit Task(uint32_t level);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Names the job; the task takes the name too while it is still unnamed.
  virtual void SetName(const char* name);
  TaskJob* JobRecord() { return &m_job; }
  void SetJobThreadKind(uint8_t kind);
  virtual void ArmDependents(bool propagate, Task* task);
  // The job a thread runs for this task; null for a task without work of its own.
  virtual TaskJob* GetJob() { return nullptr; }
  // Sets MaxWorkers; false when there is no work.
  virtual bool Prepare();
  virtual void Start();
  virtual void OnGatesOpened();
  // Appends the dump lines to out when given (the debug output itself prints nothing).
  virtual void Dump(int32_t depth, std::string* out = nullptr);

  Task* AddDependent(Task* dependent);
  void ClearDependents();
  bool Trigger();
  bool Poll();
  bool ResetIfDone();
  int32_t Load() const;
  void SetTaskName(const char* name);
  const char* GetName() const { return m_name.c_str(); }
  static void WakeTaskThreads();

  // Marks the task Done (off its queue when Scheduled) and releases its dependents.
  void MarkDone();
  void Complete();

  TaskState GetState() const { return m_state.load(std::memory_order_acquire); }
  int32_t GetGateCount() const { return m_gateCount.load(std::memory_order_acquire); }
  int32_t GetWorking() const { return m_working.load(std::memory_order_acquire); }
  int32_t GetMaxWorkers() const { return m_maxWorkers.load(std::memory_order_acquire); }
  int32_t GetLevel() const { return m_level; }
  bool HasPendingRun() const { return m_runsRequested.load(std::memory_order_acquire) != m_runsConsumed; }
  const TaskDependents& Dependents() const { return m_dependents; }

  TaskThread* boundThread = nullptr;     // only this thread runs the task
  TaskThread* excludedThread = nullptr;  // this thread never runs it
  uint32_t priority = 1;                 // 0 first
  std::atomic<int32_t> taken{0};         // threads holding the job

 protected:
  friend class TaskQueueManager;
  friend class TaskThread;
  friend class BranchingTask;

  void AddGate(Task* predecessor);
  void RemoveGate(Task* predecessor);
  void RemoveGateAndRun(Task* predecessor);
  void LeaveBlockedList();
  // List operations shared by the ordinary dependents and the branches of a branching task.
  static void ArmList(TaskDependents* list, bool propagate, Task* owner, Task* task);
  // Opens the gates the list's owner holds without running the dependents.
  static void ReleaseList(TaskDependents* list, Task* owner);
  // Opens the gates and runs the dependents whose last gate it was.
  static void CompleteList(TaskDependents* list, Task* owner);
  static void DumpList(const char* line, int32_t depth, std::string* out);
  static const char* StateText(TaskState state);

  Tolm::CriticalSection m_lock;
  int32_t m_level;
  std::atomic<int32_t> m_maxWorkers{0};
  std::atomic<int32_t> m_working{0};
  std::atomic<int32_t> m_gateCount{0};
  std::atomic<int32_t> m_runsRequested{0};
  int32_t m_runsConsumed = 0;
  std::atomic<TaskState> m_state{TaskState::kUnscheduled};
  TaskDependents m_dependents;
  std::vector<TaskDependents*> m_memberOf;  // the lists that hold this task
  std::vector<Task*> m_openGates;           // predecessors holding a gate
  std::string m_name = "unnamed";
  TaskJob m_job;
};

// A level-1 task whose work is one call of a bound function.
class DelegateTask : public Task {
 public:
  using Function = void (*)(void* storage, uintptr_t argument);
  DelegateTask();
  ~DelegateTask() override;
  void Bind(Function function, void* storage, uintptr_t argument);
  TaskJob* GetJob() override { return &m_job; }
  bool Prepare() override;

 private:
  static void Run(TaskJob* job, void* argument);
  Function m_function = nullptr;
  void* m_storage = nullptr;
  uintptr_t m_argument = 0;
};

class TaskQueueManager {
 public:
  static TaskQueueManager& Get();

  void Enqueue(Task* task);
  void Remove(Task* task);
  TaskJob* GetWork(TaskThread* thread);
  void WakeAll();
  TaskThread* TakeIdleThread(TaskThread* thread);
  void Reset();
  void Register(TaskThread* thread);
  void Unregister(TaskThread* thread);
  void AddBlocked(Task* task);
  void RemoveBlocked(Task* task);
  void BeginCompletion() { m_completions.fetch_add(1, std::memory_order_acq_rel); }
  void EndCompletion() { m_completions.fetch_sub(1, std::memory_order_acq_rel); }

  int32_t GetWakeUps() const { return m_wakeUps.load(std::memory_order_acquire); }
  int32_t GetQueuedTasks();
  int32_t GetActiveThreads();
  int32_t GetRegisteredThreads();
  bool IsBlocked(Task* task);
  bool IsIdle(TaskThread* thread);
  const char* LastQueuedName() const { return m_lastQueued.load(std::memory_order_acquire); }
  Tolm::CriticalSection* Lock() { return &m_lock; }

 private:
  // Under the lock: the queued task with the most free worker room, or null.
  Task* PickLeastLoaded(std::vector<Task*>& queue, TaskThread* thread);
  std::vector<TaskThread*> TakeAllIdle();

  std::vector<Task*> m_queues[3];
  std::vector<TaskThread*> m_idle;
  std::vector<TaskThread*> m_registered;
  std::atomic<int32_t> m_wakeUps{0};
  int32_t m_queuedTasks = 0;
  int32_t m_active = 0;
  std::atomic<int32_t> m_completions{0};
  Tolm::CriticalSection m_lock;
  std::vector<Task*> m_blocked;
  std::atomic<const char*> m_lastQueued{nullptr};
};
