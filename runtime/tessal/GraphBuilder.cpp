// Building a task graph: the owner's arrays, links placed into phases, conditions, counters,
// records and the stage order. Single-threaded, and never while the graph runs.
#include <algorithm>
#include <new>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tessal/TaskGraph.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tessal {

namespace {

bool Refuse(uint32_t code) {
  Tolm::SetLastError(code);
  return false;
}

// A range needs no more runners than there are workers to run them at once; a graph finalized
// before the scheduler starts gets the most a job queue's mask can name.
RecordRange* NewRecordRange() {
  uint32_t runners = Scheduler::GetWorkerCount();
  if (runners == 0 || runners > 32) runners = 32;
  RecordRange* range = Tolm::New<RecordRange>(g_Heap, runners);
  if (range && !range->IsValid()) {
    Tolm::Delete(range);
    range = nullptr;
  }
  return range;
}

}  // namespace

// ---- the owner's arrays ----

void TaskGraph::SetStages(uint32_t count, Stage* stages) {
  m_stages = stages;
  m_stageCount = stages ? count : 0;
  for (uint32_t i = 0; i < m_stageCount; ++i) m_stages[i].m_graph = this;
  m_finalized = false;
}

void TaskGraph::SetTasks(uint32_t count, TaskNode** tasks) {
  m_tasks = tasks;
  m_taskCount = tasks ? count : 0;
  m_finalized = false;
}

void TaskGraph::SetCounters(uint32_t count, Counter* counters) {
  m_counters = counters;
  m_counterCount = counters ? count : 0;
  for (uint32_t i = 0; i < m_counterCount; ++i) m_counters[i].m_graph = this;
}

void TaskGraph::SetConditions(uint32_t count, Condition* conditions) {
  m_conditions = conditions;
  m_conditionCount = conditions ? count : 0;
  for (uint32_t i = 0; i < m_conditionCount; ++i) m_conditions[i].m_graph = this;
  m_finalized = false;
}

bool TaskGraph::RefuseWhileRunning() const {
  if (!IsRunning()) return false;
  Tolm::SetLastError(Tolm::Processing);
  return true;
}

// ---- binding and discarding ----

bool TaskGraph::Rebuild(uint32_t mode, uint32_t mask) {
  if (RefuseWhileRunning()) return false;
  m_mode = mode;
  const bool bound = Bind(mask);
  DiscardLinks();
  return bound;
}

bool TaskGraph::Bind(uint32_t mask) {
  if (RefuseWhileRunning()) return false;
  m_mask = mask;
  bool all = true;
  for (uint32_t i = 0; i < m_taskCount; ++i) {
    TaskNode* task = m_tasks[i];
    if (!task || !task->m_executor) continue;
    if (!task->m_executor->Bind(mask)) all = false;
  }
  return all;
}

void TaskGraph::DiscardLinks() {
  if (RefuseWhileRunning()) return;
  for (uint32_t i = 0; i < m_stageCount; ++i) {
    Stage& stage = m_stages[i];
    stage.m_ownerFlag = 0;
    for (Phase* phase : stage.m_phases) Tolm::Delete(phase);
    stage.m_phases.Release();
    stage.m_steps.Release();
  }
  for (uint32_t i = 0; i < m_taskCount; ++i) {
    TaskNode* task = m_tasks[i];
    if (!task) continue;
    task->m_links.Release();
    task->m_linkStages.Release();
    task->m_exclusive = 0;
    task->m_hasHome = 0;
  }
  for (uint32_t i = 0; i < m_counterCount; ++i) m_counters[i].m_waitingLinks.Release();
  for (uint32_t i = 0; i < m_conditionCount; ++i) m_conditions[i].m_links.Release();
  FreeOwnedLinks();
  m_finalized = false;
}

bool TaskGraph::SetStageFlag(uint32_t stageIndex) {
  if (stageIndex >= m_stageCount) return Refuse(Tolm::OutOfRange);
  m_stages[stageIndex].m_ownerFlag = 1;
  return true;
}

// ---- links ----

Phase* TaskGraph::AppendPhase(Stage* stage) {
  if (stage->m_phases.GetCount() >= kMaxPhasesPerStage) {
    Tolm::SetLastError(Tolm::Overflow);
    return nullptr;
  }
  if (!stage->m_phases.Reserve(stage->m_phases.GetCount() + 1)) return nullptr;
  Phase* phase = Tolm::New<Phase>(g_Heap);
  if (!phase) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  stage->m_phases.Append(phase);
  return phase;
}

bool TaskGraph::PlaceLink(Stage* stage, Link* link) {
  const uint32_t count = stage->m_phases.GetCount();
  Phase* target = nullptr;
  if (count > 0) {
    Phase* last = stage->m_phases[count - 1];
    if (last->links.GetCount() == 0) {
      target = last;
    } else {
      const Link* first = last->links[0];
      const bool conditions = link->IsCondition() && first->IsCondition();
      const bool plainTasks = link->IsTaskLink() && first->IsTaskLink() && link->access == 0 && first->access == 0;
      if (conditions || plainTasks) target = last;
    }
  }
  bool appended = false;
  if (!target) {
    target = AppendPhase(stage);
    if (!target) return false;
    appended = true;
  }
  if (!target->links.Append(link)) {
    if (appended) {
      stage->m_phases.RemoveAt(stage->m_phases.GetCount() - 1);
      Tolm::Delete(target);
    }
    return false;
  }
  link->phase = static_cast<uint16_t>(stage->m_phases.GetCount() - 1);
  link->stage = stage;
  return true;
}

Link* TaskGraph::AddTaskLink(uint32_t stageIndex, uint32_t taskIndex, uint8_t access, bool shared) {
  if (RefuseWhileRunning()) return nullptr;
  if (stageIndex >= m_stageCount || taskIndex >= m_taskCount) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }
  TaskNode* task = m_tasks[taskIndex];
  if (!task) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  const bool home = stageIndex == task->m_homeStage;
  // A second home link would spawn the task's jobs and release it twice per run, leaving every gate
  // it touches off by one for the next run.
  if (home && task->m_hasHome) {
    Tolm::SetLastError(Tolm::Conflict);
    return nullptr;
  }
  if (!task->m_links.Reserve(task->m_links.GetCount() + 1) ||
      !task->m_linkStages.Reserve(task->m_linkStages.GetCount() + 1) ||
      !m_ownedLinks.Reserve(m_ownedLinks.GetCount() + 1))
    return nullptr;
  Link* link = Tolm::New<Link>(g_Heap);
  if (!link) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  link->flags = static_cast<uint8_t>(Link::kPrepare | (home ? Link::kHome : 0) | (shared ? Link::kShared : 0));
  link->access = access;
  link->target = task;
  if (!PlaceLink(&m_stages[stageIndex], link)) {
    Tolm::Delete(link);
    return nullptr;
  }
  task->m_links.Append(link);
  task->m_linkStages.Append(stageIndex);
  if (!shared && access != 0) task->m_exclusive = 1;
  if (home) task->m_hasHome = 1;
  m_ownedLinks.Append(link);
  m_finalized = false;
  return link;
}

Link* TaskGraph::AddCounterWait(uint32_t stageIndex, uint32_t counterIndex) {
  if (RefuseWhileRunning()) return nullptr;
  if (stageIndex >= m_stageCount || counterIndex >= m_counterCount) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }
  Counter& counter = m_counters[counterIndex];
  if (!counter.m_waitingLinks.Reserve(counter.m_waitingLinks.GetCount() + 1) ||
      !m_ownedLinks.Reserve(m_ownedLinks.GetCount() + 1))
    return nullptr;
  Link* link = Tolm::New<Link>(g_Heap);
  if (!link) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  link->flags = Link::kCounterWait;
  link->count.store(2, std::memory_order_relaxed);
  link->target = &counter;
  if (!PlaceLink(&m_stages[stageIndex], link)) {
    Tolm::Delete(link);
    return nullptr;
  }
  counter.m_waitingLinks.Append(link);
  m_ownedLinks.Append(link);
  m_finalized = false;
  return link;
}

bool TaskGraph::AddCounterWaitAll(uint32_t counterIndex) {
  if (RefuseWhileRunning()) return false;
  if (counterIndex >= m_counterCount) return Refuse(Tolm::OutOfRange);
  for (uint32_t i = m_stageCount; i > 0; --i) {
    if (!AddCounterWait(i - 1, counterIndex)) return false;
  }
  return true;
}

bool TaskGraph::BeginCondition(uint32_t conditionIndex) {
  if (RefuseWhileRunning()) return false;
  if (conditionIndex >= m_conditionCount) return Refuse(Tolm::OutOfRange);
  Condition& condition = m_conditions[conditionIndex];
  for (uint32_t i = m_stageCount; i > 0; --i) {
    if (!condition.m_links.Reserve(condition.m_links.GetCount() + 1) ||
        !m_ownedLinks.Reserve(m_ownedLinks.GetCount() + 1))
      return false;
    Link* link = Tolm::New<Link>(g_Heap);
    if (!link) return Refuse(Tolm::OutOfMemory);
    link->flags = Link::kCondition;
    link->target = &condition;
    if (!PlaceLink(&m_stages[i - 1], link)) {
      Tolm::Delete(link);
      return false;
    }
    condition.m_links.Append(link);
    m_ownedLinks.Append(link);
  }
  m_finalized = false;
  return true;
}

bool TaskGraph::EndCondition(uint32_t conditionIndex) {
  if (RefuseWhileRunning()) return false;
  if (conditionIndex >= m_conditionCount) return Refuse(Tolm::OutOfRange);
  Condition& condition = m_conditions[conditionIndex];
  for (Link* link : condition.m_links) {
    Stage* stage = link->stage;
    const uint32_t count = stage->m_phases.GetCount();
    uint32_t target = count - 1;
    if (stage->m_phases[count - 1]->links.GetCount() != 0) {
      if (!AppendPhase(stage)) return false;
      target = count;
    }
    link->count.store(target & 0xFFFFu, std::memory_order_relaxed);
  }
  m_finalized = false;
  return true;
}

// ---- counters and conditions ----

bool TaskGraph::SetCounter(uint32_t counterIndex, int32_t value) {
  if (RefuseWhileRunning()) return false;
  if (counterIndex >= m_counterCount) return Refuse(Tolm::OutOfRange);
  m_counters[counterIndex].m_initial = value;
  m_counters[counterIndex].Reset();
  return true;
}

bool TaskGraph::IsCounterZero(uint32_t counterIndex) const {
  if (counterIndex >= m_counterCount) return Refuse(Tolm::OutOfRange);
  return m_counters[counterIndex].GetValue() == 0;
}

void TaskGraph::ResetCounters() {
  for (uint32_t i = m_counterCount; i > 0; --i) m_counters[i - 1].Reset();
}

void TaskGraph::ResetConditions() {
  for (uint32_t i = 0; i < m_conditionCount; ++i) m_conditions[i].Reset();
}

// ---- records ----

JobRecord* TaskGraph::AddRecord(uint32_t stageIndex, uint32_t id) {
  if (RefuseWhileRunning()) return nullptr;
  if (stageIndex >= m_stageCount) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }
  // Cells are taken from the allocator itself: a decorator in the memory chain would add bytes
  // around the request that no cell has room for.
  void* cell = m_recordAllocator.Alloc(sizeof(JobRecord));
  if (!cell) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  m_recordAllocator.AddLive(1);
  auto* record = ::new (cell) JobRecord();
  record->stage = &m_stages[stageIndex];
  record->id = id;
  if (!m_stages[stageIndex].m_records.Insert(record, id)) {
    FreeRecordCell(record);
    return nullptr;
  }
  return record;
}

void TaskGraph::FreeRecordCell(JobRecord* record) {
  record->~JobRecord();
  m_recordAllocator.Free(record);
  m_recordAllocator.AddLive(-1);
}

bool TaskGraph::RemoveRecord(uint32_t stageIndex, uint32_t id) {
  if (RefuseWhileRunning()) return false;
  if (stageIndex >= m_stageCount) return Refuse(Tolm::OutOfRange);
  JobRecord* record = m_stages[stageIndex].m_records.Remove(id);
  if (!record) return Refuse(Tolm::NotFound);
  // Records the engine inserted itself are its own.
  if (Tolm::FindBlockOwner(record) == &m_recordAllocator) FreeRecordCell(record);
  return true;
}

void TaskGraph::ClearRecords() {
  if (RefuseWhileRunning()) return;
  for (uint32_t i = 0; i < m_stageCount; ++i) m_stages[i].m_records.Release();
}

// ---- Finalize ----

bool TaskGraph::BuildSteps(Stage* stage) {
  const GrowableArray<Phase*>& phases = stage->m_phases;
  GrowableArray<Stage::Step>& steps = stage->m_steps;
  while (steps.GetCount() > 0) steps.RemoveAt(steps.GetCount() - 1);
  if (!steps.Reserve(phases.GetCount())) return false;
  for (Phase* phase : phases) {
    Stage::Step step{phase, nullptr, nullptr, 0, Stage::Step::kEmpty};
    const uint32_t count = phase->links.GetCount();
    if (count > 0) {
      Link* first = phase->links[0];
      step.first = first;
      if (first->IsCounterWait()) {
        step.kind = Stage::Step::kCounterWait;
        step.target = first->target;
      } else if (first->IsCondition()) {
        step.kind = count == 1 ? Stage::Step::kCondition : Stage::Step::kConditions;
        step.target = first->target;
        step.skip = static_cast<uint16_t>(first->GetSkipTarget());
      } else {
        step.kind = Stage::Step::kTasks;
      }
    }
    steps.Append(step);
  }
  // A counter wait followed (past empty phases) by another one: a stage with nothing to do between
  // two barriers is moved from one to the next by the release, without a walk.
  Link* later = nullptr;
  for (uint32_t p = steps.GetCount(); p > 0; --p) {
    const Stage::Step& step = steps[p - 1];
    if (step.kind == Stage::Step::kEmpty) continue;
    if (step.kind == Stage::Step::kCounterWait && step.phase->links.GetCount() == 1) {
      step.first->next = later;
      later = step.first;
    } else {
      if (step.kind == Stage::Step::kCounterWait) step.first->next = nullptr;
      later = nullptr;
    }
  }
  return true;
}

bool TaskGraph::Finalize() {
  if (RefuseWhileRunning()) return false;
  // A condition whose section was never closed would send its stages back to the start.
  for (uint32_t i = 0; i < m_conditionCount; ++i) {
    for (const Link* link : m_conditions[i].m_links) {
      if (link->GetSkipTarget() <= link->phase) return Refuse(Tolm::BadParameter);
    }
  }
  for (uint32_t i = m_taskCount; i > 0; --i) {
    TaskNode* task = m_tasks[i - 1];
    if (task && task->m_links.GetCount() == 1 && (task->m_links[0]->flags & Link::kShared))
      task->m_links[0]->flags = static_cast<uint8_t>(task->m_links[0]->flags & ~Link::kPrepare);
  }
  // Home links whose records can never be held back run as ranges. Without memory for a range a
  // link keeps one instance per record.
  for (uint32_t i = 0; i < m_taskCount; ++i) {
    TaskNode* task = m_tasks[i];
    if (!task) continue;
    for (Link* link : task->m_links) {
      const bool ranged = link->IsHome() && !task->m_exclusive && (link->flags & Link::kPrepare) == 0;
      if (!ranged && link->range) {
        Tolm::Delete(link->range);
        link->range = nullptr;
      } else if (ranged && !link->range) {
        link->range = NewRecordRange();
      }
    }
  }
  for (uint32_t i = 0; i < m_stageCount; ++i) {
    if (!BuildSteps(&m_stages[i])) return false;
  }
  if (m_stageCount > 0) {
    m_stageOrder.Release();
    if (!m_stageOrder.Reserve(m_stageCount)) return false;
    for (uint32_t i = m_stageCount; i > 0; --i) m_stageOrder.Append(&m_stages[i - 1]);
    std::sort(m_stageOrder.begin(), m_stageOrder.end(),
              [](const Stage* a, const Stage* b) { return a->GetWeight() < b->GetWeight(); });
  }
  ResetCounters();
  m_finalized = true;
  return true;
}

}  // namespace Tessal
