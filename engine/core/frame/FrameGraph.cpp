#include "engine/core/frame/FrameGraph.h"

#include <thread>
#include <unordered_map>

#include "engine/core/frame/FrameTrace.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"

// ---- LaneIds ----

namespace LaneIds {
namespace {
struct Entry {
  uint32_t id;
  uint32_t uses;
};
struct Table {
  Tolm::CriticalSection lock;
  std::unordered_map<const void*, Entry> entries;
  uint32_t next = 1;
};
Table& GetTable() {
  static Table* table = new Table();  // lives to process exit: bindings may outlive static order
  return *table;
}
}  // namespace

uint32_t Acquire(void* object) {
  Table& table = GetTable();
  Tolm::ScopedLock guard(&table.lock);
  auto [it, added] = table.entries.try_emplace(object, Entry{0, 0});
  if (added) {
    // 0 is the sentinel's; a wrapped counter skips it.
    if (table.next == 0) table.next = 1;
    it->second.id = table.next++;
  }
  ++it->second.uses;
  return it->second.id;
}

void Release(void* object) {
  Table& table = GetTable();
  Tolm::ScopedLock guard(&table.lock);
  auto it = table.entries.find(object);
  if (it == table.entries.end()) return;
  if (--it->second.uses == 0) table.entries.erase(it);
}

uint32_t Find(const void* object) {
  Table& table = GetTable();
  Tolm::ScopedLock guard(&table.lock);
  auto it = table.entries.find(object);
  return it == table.entries.end() ? 0 : it->second.id;
}

uint32_t GetLiveCount() {
  Table& table = GetTable();
  Tolm::ScopedLock guard(&table.lock);
  return static_cast<uint32_t>(table.entries.size());
}
}  // namespace LaneIds

// ---- FrameTask ----

FrameTask::FrameTask(FrameGraph* graph, uint32_t number, uint32_t homeLane, Function function, Split split)
    : Tessal::TaskNode(&m_executor, homeLane),
      m_executor(this),
      m_graph(graph),
      m_number(number),
      m_function(function),
      m_split(split) {
  m_executor.SetMask(0xFFFFFFFFu);
  SetSelectsOwnRecords(split != nullptr);
}

FrameTask::~FrameTask() = default;

// CollectAndAdvance: for every item of the task outside its home lane, the job joins the phase of
// that item, so the lane holding it waits for the job. The record is the same object's where it is
// bound there too, otherwise the lane's first record (the trace sentinel, else the lane's single
// object: the Engine on lane 8 of the main graph, the frame-step schedule on lane 15 of a world's).
void FrameTask::Prepare(Tessal::JobInstance* instance, Tessal::JobRecord* record) {
  Tessal::DependencyIterator items(instance);
  while (items.NextLink()) {
    Tessal::Link* link = items.GetLink();
    if (link->IsHome()) continue;
    const Tessal::SortedIdArray& records = link->stage->GetRecords();
    if (records.Contains(record->id)) {
      items.AddDependency(record->id);
    } else if (records.GetCount() > 0) {
      items.AddDependency(records.Get(0)->id);
    }
  }
}

uint32_t FrameTask::SelectIds(Tessal::TaskGraph*, const uint32_t** ids) {
  while (m_selected.GetCount() > 0) m_selected.RemoveAt(m_selected.GetCount() - 1);
  // The sentinel (id 0) runs with every split task while a trace is on.
  const Tessal::Stage* home = m_graph->GetStage(GetHomeLane());
  if (home && home->GetRecords().Contains(0)) m_selected.Append(0);
  void* const* objects = nullptr;
  const uint32_t count = m_split ? m_split(*m_graph, m_number, &objects) : 0;
  for (uint32_t i = 0; objects && i < count; ++i) {
    const uint32_t id = m_graph->FindBoundId(objects[i]);
    if (id != 0 && home && home->GetRecords().Contains(id)) m_selected.Append(id);
  }
  m_selectedCount.store(m_selected.GetCount(), std::memory_order_release);
  *ids = m_selected.begin();
  return m_selected.GetCount();
}

bool FrameTask::Executor::Execute(Tessal::Job* job, Tessal::Worker*) {
  m_task->RunJob(static_cast<Tessal::JobInstance*>(job));
  return true;
}

void FrameTask::RunJob(Tessal::JobInstance* instance) {
  const bool tracing = FrameTrace::IsOn();
  if (tracing) TraceStart(m_graph->GetLaunchCount());
  void* object = static_cast<LaneRecord*>(instance->GetRecord())->object;
  if (object && m_function) m_function(*m_graph, m_number, object);
  if (tracing) TraceEnd();
}

// The first job of a run records the start and sets the count of jobs of this run; the others wait
// for that record, so no job's work comes before it. The last job to return records the end.
void FrameTask::TraceStart(uint32_t run) {
  if (m_startedRun.load(std::memory_order_acquire) == run) return;
  uint32_t claimed = m_claimedRun.load(std::memory_order_acquire);
  if (claimed != run && m_claimedRun.compare_exchange_strong(claimed, run, std::memory_order_acq_rel)) {
    const Tessal::Stage* home = m_graph->GetStage(GetHomeLane());
    const uint32_t jobs = SelectsOwnRecords() ? m_selectedCount.load(std::memory_order_acquire)
                                              : (home ? home->GetRecords().GetCount() : 0);
    m_jobsLeft.store(static_cast<int32_t>(jobs), std::memory_order_release);
    FrameTrace::Record record;
    record.kind = FrameTrace::Kind::TaskStart;
    record.graph = m_graph->GetTraceGraph();
    record.index = static_cast<uint16_t>(m_number);
    record.lane = static_cast<uint16_t>(GetHomeLane());
    record.world = m_graph->GetTraceWorld();
    record.phase = m_graph->GetTracePhase();
    FrameTrace::Emit(record);
    m_startedRun.store(run, std::memory_order_release);
    return;
  }
  while (m_startedRun.load(std::memory_order_acquire) != run) std::this_thread::yield();
}

void FrameTask::TraceEnd() {
  if (m_jobsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  FrameTrace::Record record;
  record.kind = FrameTrace::Kind::TaskEnd;
  record.graph = m_graph->GetTraceGraph();
  record.index = static_cast<uint16_t>(m_number);
  record.lane = static_cast<uint16_t>(GetHomeLane());
  record.world = m_graph->GetTraceWorld();
  record.phase = m_graph->GetTracePhase();
  FrameTrace::Emit(record);
}

// ---- FrameGraph ----

FrameGraph::FrameGraph(uint8_t traceGraph, uint32_t lanes, uint32_t taskSlots, uint32_t barriers, uint32_t regions)
    : m_traceGraph(traceGraph), m_laneCount(lanes), m_taskSlots(taskSlots), m_barrierCount(barriers), m_regionCount(regions) {
  m_lanes = Tolm::NewArray<Tessal::Stage>(nullptr, lanes);
  m_tasks = Tolm::NewArray<FrameTask*>(nullptr, taskSlots);
  m_barriers = Tolm::NewArray<Tessal::Counter>(nullptr, barriers);
  m_regions = Tolm::NewArray<Tessal::Condition>(nullptr, regions);
  m_regionSlots = Tolm::NewArray<RegionSlot>(nullptr, regions);
  m_valid = m_lanes && m_tasks && m_barriers && m_regions && m_regionSlots;
  if (!m_valid) return;
  for (uint32_t i = 0; i < taskSlots; ++i) m_tasks[i] = nullptr;
  SetStages(lanes, m_lanes);
  SetTasks(taskSlots, reinterpret_cast<Tessal::TaskNode**>(m_tasks));
  SetCounters(barriers, m_barriers);
  SetConditions(regions, m_regions);
}

FrameGraph::~FrameGraph() {
  // A completion on its way out may still be in the callback, which reaches the tasks and lanes.
  WaitOutCompletions();
  DiscardLinks();
  FreeRecords();
  if (m_tasks) {
    for (uint32_t i = 0; i < m_taskSlots; ++i) FrameDelete(m_tasks[i]);
  }
  SetTasks(0, nullptr);
  SetStages(0, nullptr);
  SetCounters(0, nullptr);
  SetConditions(0, nullptr);
  Tolm::DeleteArray(m_regionSlots);
  Tolm::DeleteArray(m_regions);
  Tolm::DeleteArray(m_barriers);
  Tolm::DeleteArray(m_tasks);
  Tolm::DeleteArray(m_lanes);
}

void FrameGraph::FreeRecords() {
  if (!m_lanes) return;
  for (uint32_t lane = 0; lane < m_laneCount; ++lane) {
    Tessal::SortedIdArray& records = m_lanes[lane].GetRecords();
    for (Tessal::JobRecord* record : records) {
      auto* lr = static_cast<LaneRecord*>(record);
      if (lr->object) LaneIds::Release(lr->object);
      Tolm::Delete(lr);
    }
    records.Release();
  }
  m_boundIds.clear();
  m_hasSentinels = false;
}

bool FrameGraph::DefineTask(uint32_t number, uint32_t homeLane, FrameTask::Function function, FrameTask::Split split) {
  if (!m_valid || number >= m_taskSlots || homeLane >= m_laneCount || m_tasks[number]) return false;
  m_tasks[number] = FrameNew<FrameTask>(this, number, homeLane, function, split);
  // A graph missing a task could never be wired: it is unusable as a whole.
  if (!m_tasks[number]) m_valid = false;
  return m_tasks[number] != nullptr;
}

FrameTask* FrameGraph::GetFrameTask(uint32_t number) const {
  return m_valid && number < m_taskSlots ? m_tasks[number] : nullptr;
}

bool FrameGraph::ResetWiring(uint32_t resetMode, uint32_t mask) {
  if (!m_valid) return false;
  RemoveSentinels();
  return Rebuild(resetMode, mask);
}

bool FrameGraph::Task(uint32_t task, uint32_t lane, bool exclusive) {
  return AddTaskLink(lane, task, exclusive ? 1 : 0, true) != nullptr;
}

bool FrameGraph::FinishWiring() {
  if (!Finalize()) return false;
  // The sentinels are what let a trace see tasks that have nothing bound to their lane.
  if (FrameTrace::IsOn()) return AddSentinels();
  return true;
}

bool FrameGraph::BindMasks(uint32_t graphMask) {
  if (!Bind(graphMask)) return false;
  uint32_t served = 0;
  for (uint32_t unit = 0; unit < 32; ++unit) {
    if (Tessal::Scheduler::GetWorker(unit)) served |= 1u << unit;
  }
  bool all = true;
  for (uint32_t i = 0; i < m_taskSlots; ++i) {
    FrameTask* task = m_tasks[i];
    if (!task || !task->GetQueue()) continue;
    // A queue no worker serves would never run the task's jobs, and the frame would never end.
    if ((task->GetQueue()->mask & served) != 0) continue;
    task->SetMask(0xFFFFFFFFu);
    all = false;
  }
  if (!all && !Bind(graphMask)) return false;
  return true;
}

bool FrameGraph::BindObjectToLane(uint32_t lane, void* object) {
  if (!m_valid || lane >= m_laneCount || !object || IsRunning()) return false;
  LaneRecord* record = Tolm::New<LaneRecord>(nullptr);
  if (!record) return false;
  record->stage = &m_lanes[lane];
  record->object = object;
  record->id = LaneIds::Acquire(object);
  if (m_lanes[lane].GetRecords().Contains(record->id) || !m_lanes[lane].GetRecords().Insert(record, record->id)) {
    LaneIds::Release(object);
    Tolm::Delete(record);
    return false;
  }
  BoundId& bound = m_boundIds.try_emplace(object, BoundId{record->id, 0}).first->second;
  ++bound.lanes;
  return true;
}

bool FrameGraph::UnbindObjectFromLane(uint32_t lane, void* object) {
  if (!m_valid || lane >= m_laneCount || !object || IsRunning()) return false;
  const uint32_t id = LaneIds::Find(object);
  if (id == 0) return false;
  Tessal::JobRecord* record = m_lanes[lane].GetRecords().Remove(id);
  if (!record) return false;
  if (auto it = m_boundIds.find(object); it != m_boundIds.end() && --it->second.lanes == 0) m_boundIds.erase(it);
  LaneIds::Release(object);
  Tolm::Delete(static_cast<LaneRecord*>(record));
  return true;
}

uint32_t FrameGraph::FindBoundId(const void* object) const {
  const auto it = m_boundIds.find(object);
  return it == m_boundIds.end() ? 0 : it->second.id;
}

bool FrameGraph::IsBound(uint32_t lane, const void* object) const {
  if (!m_valid || lane >= m_laneCount) return false;
  const uint32_t id = LaneIds::Find(object);
  return id != 0 && m_lanes[lane].GetRecords().Contains(id);
}

uint32_t FrameGraph::GetLaneObjectCount(uint32_t lane) const {
  if (!m_valid || lane >= m_laneCount) return 0;
  const Tessal::SortedIdArray& records = m_lanes[lane].GetRecords();
  return records.GetCount() - (records.Contains(0) ? 1 : 0);
}

bool FrameGraph::AddSentinels() {
  if (m_hasSentinels) return true;
  for (uint32_t lane = 0; lane < m_laneCount; ++lane) {
    LaneRecord* record = Tolm::New<LaneRecord>(nullptr);
    if (!record) return false;
    record->stage = &m_lanes[lane];
    record->id = 0;
    if (!m_lanes[lane].GetRecords().Insert(record, 0)) {
      Tolm::Delete(record);
      return false;
    }
  }
  m_hasSentinels = true;
  return true;
}

void FrameGraph::RemoveSentinels() {
  if (!m_hasSentinels || IsRunning()) return;
  for (uint32_t lane = 0; lane < m_laneCount; ++lane) {
    Tessal::JobRecord* record = m_lanes[lane].GetRecords().Remove(0);
    Tolm::Delete(static_cast<LaneRecord*>(record));
  }
  m_hasSentinels = false;
}

void FrameGraph::SetRegion(uint32_t region, Predicate predicate, void* context, bool expected) {
  if (!m_valid || region >= m_regionCount) return;
  RegionSlot& slot = m_regionSlots[region];
  slot.graph = this;
  slot.region = region;
  slot.predicate = predicate;
  slot.context = context;
  slot.expected = expected;
  m_regions[region].SetExpectedValue(expected ? 1 : 0);
  m_regions[region].SetTest(Tessal::ConditionCallback::BindFunction(
      [](void* s) -> bool { return RunPredicate(s) != 0; }, &slot));
}

uint8_t FrameGraph::RunPredicate(void* slotAddress) {
  const RegionSlot* slot = static_cast<const RegionSlot*>(slotAddress);
  const bool value = slot->predicate ? slot->predicate(slot->context) : false;
  if (FrameTrace::IsOn()) {
    FrameTrace::Record record;
    record.kind = value == slot->expected ? FrameTrace::Kind::RegionEntered : FrameTrace::Kind::RegionSkipped;
    record.graph = slot->graph->m_traceGraph;
    record.index = static_cast<uint16_t>(slot->region);
    record.world = slot->graph->m_traceWorld;
    record.phase = slot->graph->GetTracePhase();
    FrameTrace::Emit(record);
  }
  return value ? 1 : 0;
}

void FrameGraph::SignalBarrier(uint32_t barrier) {
  if (!m_valid || barrier >= m_barrierCount) return;
  if (FrameTrace::IsOn()) {
    FrameTrace::Record record;
    record.kind = FrameTrace::Kind::BarrierSignal;
    record.graph = m_traceGraph;
    record.index = static_cast<uint16_t>(barrier);
    record.world = m_traceWorld;
    record.phase = GetTracePhase();
    FrameTrace::Emit(record);
  }
  m_barriers[barrier].Arrive();
}
