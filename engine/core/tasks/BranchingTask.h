#pragma once
// A task that does no work of its own: when it starts it evaluates a condition and runs one of two
// dependent branches, releasing the other without running it.
#include "engine/core/tasks/Task.h"

class BranchingTask : public Task {
 public:
  using Condition = bool (*)(TaskJob* condition, void* argument);

  BranchingTask();
  ~BranchingTask() override;

  void SetCondition(Condition function, void* argument);
  Task* AddTrueDependent(Task* dependent) { return AddToBranch(&m_trueBranch, dependent); }
  Task* AddFalseDependent(Task* dependent) { return AddToBranch(&m_falseBranch, dependent); }
  const TaskDependents& TrueBranch() const { return m_trueBranch; }
  const TaskDependents& FalseBranch() const { return m_falseBranch; }

  void ArmDependents(bool propagate, Task* task) override;
  TaskJob* GetJob() override { return nullptr; }
  bool Prepare() override { return false; }
  void Start() override;
  void OnGatesOpened() override;
  void Dump(int32_t depth, std::string* out = nullptr) override;

 private:
  Task* AddToBranch(TaskDependents* branch, Task* dependent);
  void ClearBranch(TaskDependents* branch);
  void DumpBranch(const TaskDependents& branch, bool which, int32_t depth, std::string* out);

  TaskJob m_condition;  // object and argument handed to the condition
  Condition m_conditionFunction = nullptr;
  TaskDependents m_trueBranch;
  TaskDependents m_falseBranch;
};
