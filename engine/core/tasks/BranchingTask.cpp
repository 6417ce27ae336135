#include "engine/core/tasks/BranchingTask.h"

#include <algorithm>
#include <cstdio>

BranchingTask::BranchingTask() : Task(255) { m_condition.object = nullptr; }

BranchingTask::~BranchingTask() {
  ClearBranch(&m_trueBranch);
  ClearBranch(&m_falseBranch);
}

void BranchingTask::SetCondition(Condition function, void* argument) {
  Tolm::ScopedLock hold(&m_lock);
  m_conditionFunction = function;
  m_condition.argument = argument;
  m_condition.object = this;
}

Task* BranchingTask::AddToBranch(TaskDependents* branch, Task* dependent) {
  Tolm::ScopedLock hold(&m_lock);
  branch->tasks.push_back(dependent);
  dependent->m_memberOf.push_back(branch);
  if (branch->armed) dependent->AddGate(this);
  return dependent;
}

void BranchingTask::ClearBranch(TaskDependents* branch) {
  Tolm::ScopedLock hold(&m_lock);
  std::vector<Task*> tasks;
  tasks.swap(branch->tasks);
  bool armed = branch->armed;
  branch->armed = false;
  for (Task* dependent : tasks) {
    auto& lists = dependent->m_memberOf;
    lists.erase(std::remove(lists.begin(), lists.end(), branch), lists.end());
    if (armed) dependent->RemoveGate(this);
  }
}

void BranchingTask::ArmDependents(bool propagate, Task* task) {
  Tolm::ScopedLock hold(&m_lock);
  ArmList(&m_trueBranch, propagate, this, task);
  ArmList(&m_falseBranch, propagate, this, task);
}

void BranchingTask::Start() {
  Tolm::ScopedLock hold(&m_lock);
  m_runsConsumed = m_runsRequested.load(std::memory_order_acquire);
  bool taken = m_conditionFunction && m_conditionFunction(&m_condition, m_condition.argument);
  if (taken) {
    ReleaseList(&m_falseBranch, this);
    CompleteList(&m_trueBranch, this);
  } else {
    ReleaseList(&m_trueBranch, this);
    CompleteList(&m_falseBranch, this);
  }
}

void BranchingTask::OnGatesOpened() {
  Tolm::ScopedLock hold(&m_lock);
  if (GetGateCount() != 0) return;
  LeaveBlockedList();
  ReleaseList(&m_trueBranch, this);
  ReleaseList(&m_falseBranch, this);
}

void BranchingTask::Dump(int32_t depth, std::string* out) {
  char line[512];
  std::snprintf(line, sizeof line, "%d- branching task %s:%s GateCount:%d Working: %d\n", depth, GetName(),
                StateText(GetState()), GetGateCount(), GetWorking());
  DumpList(line, depth, out);
  DumpBranch(m_trueBranch, true, depth, out);
  DumpBranch(m_falseBranch, false, depth, out);
}

void BranchingTask::DumpBranch(const TaskDependents& branch, bool which, int32_t depth, std::string* out) {
  char line[512];
  if (branch.tasks.empty()) {
    if (which) {
      std::snprintf(line, sizeof line, "%d- %s: Has no true\n", depth, GetName());
    } else {
      std::snprintf(line, sizeof line, "%d- %s: Has no false\n", depth, GetName());
    }
    DumpList(line, depth, out);
    return;
  }
  DumpList(which ? "True branch:\n" : "False branch:\n", depth, out);
  for (Task* dependent : branch.tasks) dependent->Dump(depth + 1, out);
}
