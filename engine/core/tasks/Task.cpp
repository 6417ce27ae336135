#include "engine/core/tasks/Task.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/tasks/EngineThread.h"

namespace {

bool EraseOne(std::vector<Task*>& list, Task* task) {
  auto it = std::find(list.begin(), list.end(), task);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

Task::Task(uint32_t level) : m_level(static_cast<int32_t>(std::min<uint32_t>(level, kMaxLevel))) {
  m_job.object = this;
}

Task::~Task() {
  // Leave every list that holds this task, dropping the gate its armed owner held.
  for (TaskDependents* list : m_memberOf) {
    EraseOne(list->tasks, this);
    if (list->armed) EraseOne(m_openGates, list->owner);
  }
  m_memberOf.clear();
  if (GetState() == TaskState::kScheduled) TaskQueueManager::Get().Remove(this);
  TaskQueueManager::Get().RemoveBlocked(this);
  ClearDependents();
  // A branching task's own lists are cleared by its destructor before this one runs.
}

void Task::SetName(const char* name) {
  m_job.name = name;
  if (m_name == "unnamed" && name) m_name = name;
}

void Task::SetJobThreadKind(uint8_t kind) {
  Tolm::ScopedLock hold(&m_lock);
  m_job.threadKind = kind;
}

void Task::SetTaskName(const char* name) {
  m_name = name ? name : "";
  if (!m_job.name) SetName(name);
}

Task* Task::AddDependent(Task* dependent) {
  Tolm::ScopedLock hold(&m_lock);
  m_dependents.tasks.push_back(dependent);
  dependent->m_memberOf.push_back(&m_dependents);
  if (m_dependents.armed) dependent->AddGate(this);
  return dependent;
}

void Task::ClearDependents() {
  Tolm::ScopedLock hold(&m_lock);
  std::vector<Task*> tasks;
  tasks.swap(m_dependents.tasks);
  bool armed = m_dependents.armed;
  m_dependents.armed = false;
  for (Task* dependent : tasks) {
    auto& lists = dependent->m_memberOf;
    lists.erase(std::remove(lists.begin(), lists.end(), &m_dependents), lists.end());
    if (armed) dependent->RemoveGate(this);
  }
}

bool Task::Trigger() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetState() == TaskState::kUnscheduled) {
    m_runsRequested.fetch_add(1, std::memory_order_acq_rel);
    if (GetGateCount() == 0) Start();
  }
  return GetState() == TaskState::kScheduled;
}

bool Task::Poll() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetState() == TaskState::kScheduled && !Prepare()) TaskQueueManager::Get().Remove(this);
  return GetState() == TaskState::kDone;
}

bool Task::ResetIfDone() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetState() == TaskState::kDone && GetWorking() == 0) Complete();
  return GetState() == TaskState::kUnscheduled;
}

int32_t Task::Load() const {
  int32_t max = GetMaxWorkers();
  return max < 1 ? 4 : GetWorking() * 4 / max;
}

void Task::WakeTaskThreads() { TaskQueueManager::Get().WakeAll(); }

bool Task::Prepare() {
  m_maxWorkers.store(0, std::memory_order_release);
  return false;
}

void Task::AddGate(Task* predecessor) {
  Tolm::ScopedLock hold(&m_lock);
  m_openGates.push_back(predecessor);
  if (m_gateCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
    TaskQueueManager::Get().AddBlocked(this);
    m_runsRequested.fetch_add(1, std::memory_order_acq_rel);
  }
}

void Task::RemoveGate(Task* predecessor) {
  Tolm::ScopedLock hold(&m_lock);
  if (!EraseOne(m_openGates, predecessor)) return;
  if (m_gateCount.fetch_sub(1, std::memory_order_acq_rel) == 1) OnGatesOpened();
}

void Task::RemoveGateAndRun(Task* predecessor) {
  Tolm::ScopedLock hold(&m_lock);
  if (!EraseOne(m_openGates, predecessor)) return;
  if (m_gateCount.fetch_sub(1, std::memory_order_acq_rel) != 1 || !HasPendingRun()) return;
  TaskQueueManager::Get().RemoveBlocked(this);
  if (GetGateCount() == 0 && HasPendingRun()) Start();
}

void Task::LeaveBlockedList() { TaskQueueManager::Get().RemoveBlocked(this); }

void Task::ArmList(TaskDependents* list, bool propagate, Task* owner, Task* task) {
  if (!list->armed) {
    list->owner = owner;
    for (Task* dependent : list->tasks) dependent->AddGate(owner);
    list->armed = true;
  } else if (!propagate) {
    return;
  }
  // Copy: arming downstream never changes this list, but a dependent may be destroyed meanwhile.
  std::vector<Task*> tasks = list->tasks;
  for (Task* dependent : tasks) dependent->ArmDependents(false, task);
}

void Task::ReleaseList(TaskDependents* list, Task* owner) {
  if (!list->armed) return;
  list->lastCompleter = owner;
  list->armed = false;
  std::vector<Task*> tasks = list->tasks;
  for (Task* dependent : tasks) dependent->RemoveGate(owner);
}

void Task::CompleteList(TaskDependents* list, Task* owner) {
  if (!list->armed) return;
  list->lastCompleter = owner;
  list->armed = false;
  std::vector<Task*> tasks = list->tasks;
  for (Task* dependent : tasks) dependent->RemoveGateAndRun(owner);
}

void Task::ArmDependents(bool propagate, Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  ArmList(&m_dependents, propagate, this, task);
}

void Task::OnGatesOpened() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetGateCount() != 0 || !m_dependents.armed) return;
  LeaveBlockedList();
  ReleaseList(&m_dependents, this);
}

void Task::Start() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetState() == TaskState::kScheduled) return;
  m_runsConsumed = m_runsRequested.load(std::memory_order_acquire);
  ArmDependents(false, this);
  if (Prepare()) {
    TaskQueueManager::Get().Enqueue(this);
    return;
  }
  MarkDone();
  Complete();
}

void Task::MarkDone() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetState() == TaskState::kScheduled) {
    TaskQueueManager::Get().Remove(this);
  } else {
    m_state.store(TaskState::kDone, std::memory_order_release);
  }
}

void Task::Complete() {
  Tolm::ScopedLock hold(&m_lock);
  TaskQueueManager& manager = TaskQueueManager::Get();
  manager.BeginCompletion();
  CompleteList(&m_dependents, this);
  manager.EndCompletion();
  m_state.store(TaskState::kUnscheduled, std::memory_order_release);
}

const char* Task::StateText(TaskState state) {
  switch (state) {
    case TaskState::kUnscheduled: return "Unscheduled";
    case TaskState::kScheduled: return "Scheduled";
    case TaskState::kDone: return "Done";
  }
  return "Invalid State";
}

void Task::DumpList(const char* line, int32_t, std::string* out) {
  if (out) out->append(line);
}

void Task::Dump(int32_t depth, std::string* out) {
  char line[512];
  std::snprintf(line, sizeof line, "%d- %s:%s GateCount:%d Working: %d\n", depth, GetName(), StateText(GetState()),
                GetGateCount(), GetWorking());
  DumpList(line, depth, out);
  if (m_dependents.tasks.empty()) {
    std::snprintf(line, sizeof line, "%d- %s: Has no dependents\n", depth, GetName());
    DumpList(line, depth, out);
    return;
  }
  for (Task* dependent : m_dependents.tasks) dependent->Task::Dump(depth + 1, out);
}

// ---------------------------------------------------------------------------------------------

DelegateTask::DelegateTask() : Task(1) {
  m_job.function = &DelegateTask::Run;
  m_job.object = this;
}

DelegateTask::~DelegateTask() { m_function = nullptr; }

void DelegateTask::Bind(Function function, void* storage, uintptr_t argument) {
  Tolm::ScopedLock hold(&m_lock);
  m_function = function;
  m_storage = storage;
  m_argument = argument;
}

bool DelegateTask::Prepare() {
  m_maxWorkers.store(1, std::memory_order_release);
  return true;
}

void DelegateTask::Run(TaskJob* job, void*) {
  auto* self = static_cast<DelegateTask*>(job->object);
  // Only the caller that makes the count 1 runs the delegate.
  if (self->m_working.fetch_add(1, std::memory_order_acq_rel) == 0) {
    Tolm::ScopedLock hold(&self->m_lock);
    if (self->GetState() == TaskState::kScheduled) {
      TaskQueueManager::Get().Remove(self);
      if (self->m_function) self->m_function(self->m_storage, self->m_argument);
      self->Complete();
    }
  }
  self->m_working.fetch_sub(1, std::memory_order_acq_rel);
  self->taken.fetch_sub(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------

TaskQueueManager& TaskQueueManager::Get() {
  static TaskQueueManager manager;
  return manager;
}

void TaskQueueManager::Enqueue(Task* task) {
  m_lock.Enter();
  m_lastQueued.store(task->GetName(), std::memory_order_release);
  uint32_t priority = std::min<uint32_t>(task->priority, 2);
  if (TaskThread* thread = task->boundThread) {
    thread->PushOwn(task);
    bool parked = std::find(m_idle.begin(), m_idle.end(), thread) != m_idle.end();
    if (parked) {
      m_idle.erase(std::find(m_idle.begin(), m_idle.end(), thread));
      ++m_active;
    }
    m_lock.Leave();
    if (parked) thread->Wake();
    return;
  }
  task->m_state.store(TaskState::kScheduled, std::memory_order_release);
  m_queues[priority].push_back(task);
  ++m_queuedTasks;
  m_lock.Leave();
  WakeAll();
}

void TaskQueueManager::Remove(Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  uint32_t priority = std::min<uint32_t>(task->priority, 2);
  if (TaskThread* thread = task->boundThread) {
    if (EraseOne(thread->ownQueues[priority], task)) --thread->ownCount;
  } else if (EraseOne(m_queues[priority], task)) {
    --m_queuedTasks;
  }
  task->m_state.store(TaskState::kDone, std::memory_order_release);
}

std::vector<TaskThread*> TaskQueueManager::TakeAllIdle() {
  std::vector<TaskThread*> moved;
  moved.swap(m_idle);
  m_active += static_cast<int32_t>(moved.size());
  return moved;
}

void TaskQueueManager::WakeAll() {
  m_lock.Enter();
  m_wakeUps.fetch_add(1, std::memory_order_acq_rel);
  std::vector<TaskThread*> moved = TakeAllIdle();
  m_lock.Leave();
  for (TaskThread* thread : moved) thread->Wake();
}

Task* TaskQueueManager::PickLeastLoaded(std::vector<Task*>& queue, TaskThread* thread) {
  Task* best = nullptr;
  int32_t bestLoad = 0;
  for (Task* task : queue) {
    if (task->GetWorking() >= task->GetMaxWorkers()) continue;
    if (task->excludedThread && task->excludedThread == thread) continue;
    int32_t load = task->Load();
    if (!best || load < bestLoad) {
      best = task;
      bestLoad = load;
      if (load == 0) break;
    }
  }
  if (best && thread) thread->currentTask = best;
  return best;
}

TaskJob* TaskQueueManager::GetWork(TaskThread* thread) {
  Tolm::ScopedLock hold(&m_lock);
  Task* found = nullptr;
  if (thread && thread->ownCount > 0) {
    for (auto& queue : thread->ownQueues) {
      if (queue.empty()) continue;
      found = queue.front();
      // It stays queued, behind the others.
      queue.erase(queue.begin());
      queue.push_back(found);
      thread->currentTask = found;
      break;
    }
  }
  for (uint32_t priority = 0; !found && priority < 3; ++priority) found = PickLeastLoaded(m_queues[priority], thread);
  if (found) {
    TaskJob* job = found->GetJob();
    if (job) {
      found->taken.fetch_add(1, std::memory_order_acq_rel);
      return job;
    }
  }
  if (thread && std::find(m_idle.begin(), m_idle.end(), thread) == m_idle.end()) {
    --m_active;
    m_idle.push_back(thread);
  }
  return nullptr;
}

TaskThread* TaskQueueManager::TakeIdleThread(TaskThread* thread) {
  Tolm::ScopedLock hold(&m_lock);
  if (m_idle.empty()) return nullptr;
  auto it = thread ? std::find(m_idle.begin(), m_idle.end(), thread) : m_idle.end() - 1;
  if (it == m_idle.end()) return nullptr;
  TaskThread* taken = *it;
  m_idle.erase(it);
  ++m_active;
  return taken;
}

void TaskQueueManager::Reset() {
  Tolm::ScopedLock hold(&m_lock);
  for (auto& queue : m_queues) {
    queue.clear();
    queue.shrink_to_fit();
    queue.reserve(64);
  }
  m_idle.clear();
  m_registered.clear();
  m_blocked.clear();
  m_queuedTasks = 0;
  m_active = 0;
}

void TaskQueueManager::Register(TaskThread* thread) {
  Tolm::ScopedLock hold(&m_lock);
  m_registered.push_back(thread);
  ++m_active;
}

void TaskQueueManager::Unregister(TaskThread* thread) {
  Tolm::ScopedLock hold(&m_lock);
  auto idle = std::find(m_idle.begin(), m_idle.end(), thread);
  if (idle != m_idle.end()) {
    m_idle.erase(idle);
  } else {
    --m_active;
  }
  auto it = std::find(m_registered.begin(), m_registered.end(), thread);
  if (it != m_registered.end()) m_registered.erase(it);
}

void TaskQueueManager::AddBlocked(Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  m_blocked.push_back(task);
}

void TaskQueueManager::RemoveBlocked(Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  EraseOne(m_blocked, task);
}

int32_t TaskQueueManager::GetQueuedTasks() {
  Tolm::ScopedLock hold(&m_lock);
  return m_queuedTasks;
}

int32_t TaskQueueManager::GetActiveThreads() {
  Tolm::ScopedLock hold(&m_lock);
  return m_active;
}

int32_t TaskQueueManager::GetRegisteredThreads() {
  Tolm::ScopedLock hold(&m_lock);
  return static_cast<int32_t>(m_registered.size());
}

bool TaskQueueManager::IsBlocked(Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  return std::find(m_blocked.begin(), m_blocked.end(), task) != m_blocked.end();
}

bool TaskQueueManager::IsIdle(TaskThread* thread) {
  Tolm::ScopedLock hold(&m_lock);
  return std::find(m_idle.begin(), m_idle.end(), thread) != m_idle.end();
}
