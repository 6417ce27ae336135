#include "engine/core/frame/FrameScheduler.h"

#include "engine/core/frame/FrameTrace.h"
#include "engine/core/frame/FrameWorld.h"
#include "engine/core/frame/MainFrameGraph.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "runtime/tessal/Scheduler.h"
#include "runtime/tolm/logging/Debug.h"

namespace {
FrameScheduler* g_scheduler = nullptr;

void Trace(FrameTrace::Kind kind, uint8_t graph, uint32_t index, uint32_t world = 0, uint32_t phase = 0) {
  if (!FrameTrace::IsOn()) return;
  FrameTrace::Record record;
  record.kind = kind;
  record.graph = graph;
  record.index = static_cast<uint16_t>(index);
  record.world = world;
  record.phase = phase;
  FrameTrace::Emit(record);
}

// The main graph's barrier that waits for each world phase.
constexpr uint32_t kPhaseBarrier[4] = {3, 5, 4, 6};
}  // namespace

// ---- the world deferred-work task ----

FrameScheduler::DeferredWorkTask::DeferredWorkTask(FrameScheduler* scheduler) : m_executor(scheduler) {
  SetExecutor(&m_executor);
  m_executor.SetMask(0xFFFFFFFFu);
}

bool FrameScheduler::DeferredWorkTask::Executor::Execute(Tessal::Job*, Tessal::Worker*) {
  Trace(FrameTrace::Kind::TaskStart, FrameTrace::kDeferredWork, 0);
  // The frame's snapshot, never the live list: commands may add or retire worlds meanwhile.
  for (const SnapshotEntry& entry : m_scheduler->m_snapshot) {
    FrameWorld* world = entry.world;
    if (world && world->IsLive() && world->HasDeferredWork()) world->RunDeferredWork();
  }
  Trace(FrameTrace::Kind::TaskEnd, FrameTrace::kDeferredWork, 0);
  return true;
}

// ---- life cycle ----

FrameScheduler::FrameScheduler() {
  m_main = FrameNew<MainFrameGraph>(this);
  m_presentation = FrameNew<PresentationGraph>(this);
  m_deferredWork = FrameNew<DeferredWorkTask>(this);
  m_snapshot.reserve(16);
  m_listing.resize(16);
}

FrameScheduler::~FrameScheduler() {
  FrameDelete(m_deferredWork);
  FrameDelete(m_presentation);
  FrameDelete(m_main);
}

bool FrameScheduler::Create() {
  Destroy();
  FrameScheduler* scheduler = FrameNew<FrameScheduler>();
  if (!scheduler) return false;
  g_scheduler = scheduler;
  const bool complete = scheduler->m_main && scheduler->m_main->IsValid() && scheduler->m_presentation &&
                        scheduler->m_presentation->IsValid() && scheduler->m_deferredWork;
  if (!complete) Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "FrameScheduler: out of memory building the graphs\n");
  return complete;
}

void FrameScheduler::Destroy() {
  FrameScheduler* scheduler = g_scheduler;
  g_scheduler = nullptr;
  FrameDelete(scheduler);
}

FrameScheduler* FrameScheduler::GetInstance() { return g_scheduler; }

bool FrameScheduler::Bind(void* engine) {
  if (m_bound) return true;
  if (!m_main || !m_presentation || !m_deferredWork || !engine) return false;
  // 1. Wiring.
  if (!m_main->Wire(m_masks.graph) || !m_presentation->Wire(m_masks.graph)) return false;
  // 2. Callbacks.
  m_main->SetPreLaunchCallback(Tessal::CompletionCallback::Bind(this, &FrameScheduler::OnMainRunStart));
  m_main->SetCompletionCallback(Tessal::CompletionCallback::Bind(this, &FrameScheduler::OnMainRunComplete));
  m_presentation->SetCompletionCallback(
      Tessal::CompletionCallback::Bind(this, &FrameScheduler::OnPresentationComplete));
  m_deferredWork->SetCallback(Tessal::CompletionCallback::Bind(this, &FrameScheduler::OnWorldDeferredWorkComplete));
  // 3. The engine on lane 8 and on the presentation lane.
  m_engine = engine;
  if (!m_main->IsBound(MainFrameGraph::kEngineLane, engine) &&
      !m_main->BindObjectToLane(MainFrameGraph::kEngineLane, engine))
    return false;
  if (!m_presentation->IsBound(0, engine) && !m_presentation->BindObjectToLane(0, engine)) return false;
  // 4. Masks: presentation 1 and 2 with A; the whole main graph with D, then the exceptions.
  m_presentation->GetFrameTask(1)->SetMask(m_masks.a);
  m_presentation->GetFrameTask(2)->SetMask(m_masks.a);
  for (uint32_t t = 0; t < MainFrameGraph::kTaskSlots; ++t) {
    if (FrameTask* task = m_main->GetFrameTask(t)) task->SetMask(m_masks.d);
  }
  struct Narrowing {
    uint32_t task;
    uint32_t mask;
  };
  const Narrowing narrowings[] = {{24, m_masks.a}, {25, m_masks.a}, {3, m_masks.c},  {22, m_masks.c},
                                  {9, m_masks.b},  {10, m_masks.b}, {13, m_masks.b}, {14, m_masks.b},
                                  {12, m_masks.e}, {16, m_masks.e}, {19, m_masks.e}};
  for (const Narrowing& n : narrowings) m_main->GetFrameTask(n.task)->SetMask(n.mask);
  if (!m_main->BindMasks(m_masks.graph) || !m_presentation->BindMasks(m_masks.graph)) return false;
  // The deferred-work task's queue must be served as well.
  m_deferredWork->m_executor.SetMask(m_masks.e);
  if (!m_deferredWork->m_executor.Bind(m_masks.graph) || !m_deferredWork->m_executor.GetQueue()) return false;
  uint32_t served = 0;
  for (uint32_t unit = 0; unit < 32; ++unit) {
    if (Tessal::Scheduler::GetWorker(unit)) served |= 1u << unit;
  }
  if ((m_deferredWork->m_executor.GetQueue()->mask & served) == 0) {
    m_deferredWork->m_executor.SetMask(0xFFFFFFFFu);
    if (!m_deferredWork->m_executor.Bind(m_masks.graph)) return false;
  }
  m_bound = true;
  return true;
}

bool FrameScheduler::LaunchGraph(FrameGraph* graph, uint8_t traceGraph) {
  Trace(FrameTrace::Kind::GraphLaunch, traceGraph, 0, graph->GetTraceWorld(), graph->GetTracePhase());
  if (graph->Launch()) return true;
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "FrameScheduler: graph %u could not be launched (error %u)\n",
                      traceGraph, Tolm::GetLastError());
  return false;
}

bool FrameScheduler::StartMainGraph(void* engine) {
  m_stop.store(false, std::memory_order_release);
  if (!Bind(engine)) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "FrameScheduler: the frame graphs could not be bound\n");
    return false;
  }
  m_running.store(true, std::memory_order_release);
  if (LaunchGraph(m_main, FrameTrace::kMainGraph)) return true;
  m_running.store(false, std::memory_order_release);
  return false;
}

void FrameScheduler::WaitMainGraph(void (*idle)(void* context), void* context, uint32_t periodMs) {
  if (m_main) {
    if (idle) {
      while (!m_main->GetCompletionEvent().Wait(periodMs)) idle(context);
    } else {
      m_main->Wait();
    }
  }
  m_running.store(false, std::memory_order_release);
}

void FrameScheduler::RequestStop() {
  if (!m_stop.exchange(true, std::memory_order_acq_rel)) Trace(FrameTrace::Kind::StopBit, FrameTrace::kMainGraph, 1);
}

// ---- callbacks ----

void FrameScheduler::OnMainRunStart(void*) { Tessal::Scheduler::IncrementFrameCounter(); }

void FrameScheduler::OnMainRunComplete(Tessal::TaskGraph* graph) {
  // Nothing of the frame reads its worlds any more.
  m_snapshot.clear();
  m_worldRefs.Release();
  m_completedFrames.fetch_add(1, std::memory_order_acq_rel);
  Trace(FrameTrace::Kind::GraphComplete, FrameTrace::kMainGraph, 0);
  if (m_stop.load(std::memory_order_acquire)) return;
  // A refused relaunch ends the loop (the completion event is set) instead of hanging it.
  LaunchGraph(static_cast<MainFrameGraph*>(graph), FrameTrace::kMainGraph);
}

void FrameScheduler::OnPresentationComplete(Tessal::TaskGraph*) {
  Trace(FrameTrace::Kind::GraphComplete, FrameTrace::kPresentationGraph, 0);
  m_main->SignalBarrier(2);
}

void FrameScheduler::OnWorldDeferredWorkComplete(Tessal::Job*) { m_main->SignalBarrier(0); }

// ---- what the tasks run ----

void FrameScheduler::LaunchPresentation() {
  // Never launched: its barrier is released here so the frame still ends.
  if (!LaunchGraph(m_presentation, FrameTrace::kPresentationGraph)) m_main->SignalBarrier(2);
}

void FrameScheduler::LaunchWorldDeferredWork() {
  if (!Tessal::SubmitJob(m_deferredWork)) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "FrameScheduler: the world deferred work could not be queued\n");
    m_main->SignalBarrier(0);
  }
}

bool FrameScheduler::IsFramePaused() {
  std::lock_guard<std::mutex> guard(m_pauseLock);
  return m_hooks.isFramePaused ? m_hooks.isFramePaused(m_engine) : false;
}

bool FrameScheduler::IsChangingWorld() { return m_hooks.isChangingWorld ? m_hooks.isChangingWorld(m_engine) : false; }

void FrameScheduler::ExecuteEngineCommands(void* engine) {
  {
    std::lock_guard<std::mutex> guard(m_pauseLock);
    if (m_hooks.copyWorldChangeToPaused) m_hooks.copyWorldChangeToPaused(engine);
    if (m_hooks.executeCommands) m_hooks.executeCommands(engine);
  }
  TakeWorldSnapshot();
  LaunchWorldDeferredWork();
  if (m_hooks.saveLoadRequests) m_hooks.saveLoadRequests(engine);
}

bool FrameScheduler::IsEligible(FrameWorld* world) const {
  return world && world->IsLive() && !world->HasPendingEntries() && world->GetTaskGraph();
}

void FrameScheduler::TakeWorldSnapshot() {
  m_snapshot.clear();
  m_worldRefs.Take();
  if (m_worldSource) {
    uint32_t count = m_worldSource->ListWorlds(m_worldRefs, m_listing.data(), static_cast<uint32_t>(m_listing.size()));
    if (count > m_listing.size()) {
      m_listing.resize(count);
      count = m_worldSource->ListWorlds(m_worldRefs, m_listing.data(), static_cast<uint32_t>(m_listing.size()));
      if (count > m_listing.size()) count = static_cast<uint32_t>(m_listing.size());
    }
    for (uint32_t i = 0; i < count; ++i) {
      FrameWorld* world = m_listing[i];
      m_snapshot.push_back(SnapshotEntry{world, IsEligible(world)});
      // A world graph whose later phases a frame skipped (paused, changing world, retired) starts
      // the frame with its barriers at their initial counts, as the phase-3 pass leaves them.
      if (WorldTaskGraph* graph = world ? world->GetTaskGraph() : nullptr; graph && !graph->IsRunning()) {
        graph->ApplyDeferredRequests();
        graph->ResetCounters();
      }
    }
  }
  if (FrameTrace::IsOn()) {
    std::vector<uint32_t> ids;
    for (const SnapshotEntry& entry : m_snapshot) {
      if (entry.eligible) ids.push_back(entry.world->GetTraceId());
    }
    FrameTrace::Record record;
    record.kind = FrameTrace::Kind::WorldList;
    record.graph = FrameTrace::kMainGraph;
    record.index = static_cast<uint16_t>(ids.size());
    record.worlds = ids.data();
    FrameTrace::Emit(record);
  }
}

void FrameScheduler::UpdateWorldComponents() {
  for (const SnapshotEntry& entry : m_snapshot) {
    if (!entry.eligible) continue;
    WorldTaskGraph* graph = entry.world->GetTaskGraph();
    graph->BeginComponentWork();
    entry.world->UpdateWorldComponents(*graph);
    graph->EndComponentWork();
  }
}

void FrameScheduler::RunWorldPhase(uint32_t phase) {
  m_worldPhase.store(phase, std::memory_order_release);
  m_worldCursor = 0;
  RunNextWorldGraph(nullptr);
}

void FrameScheduler::RunNextWorldGraph(WorldTaskGraph* previous) {
  const uint32_t phase = m_worldPhase.load(std::memory_order_acquire);
  if (previous) Trace(FrameTrace::Kind::GraphComplete, FrameTrace::kWorldGraph, 0, previous->GetTraceWorld(), phase);
  if (m_worldSource) m_worldSource->ClearCurrentWorld();
  if (WorldTaskGraph* current = GetCurrentWorldGraph()) current->ApplyDeferredRequests();
  if (phase == 3 && previous) previous->ResetCounters();
  while (m_worldCursor < m_snapshot.size()) {
    const SnapshotEntry entry = m_snapshot[m_worldCursor++];
    // The world of the snapshot can have been retired since; it is skipped in every phase then.
    if (!entry.eligible || !entry.world->IsLive()) continue;
    WorldTaskGraph* graph = entry.world->GetTaskGraph();
    m_currentWorldGraph.store(graph, std::memory_order_release);
    entry.world->MakeCurrent();
    if (LaunchGraph(graph, FrameTrace::kWorldGraph)) return;
    // Not launched: as if it had run, so the chain goes on.
    m_currentWorldGraph.store(nullptr, std::memory_order_release);
    if (m_worldSource) m_worldSource->ClearCurrentWorld();
  }
  m_currentWorldGraph.store(nullptr, std::memory_order_release);
  // Requests made for another world's graph while the chain ran are applied now.
  for (const SnapshotEntry& entry : m_snapshot) {
    if (WorldTaskGraph* graph = entry.world ? entry.world->GetTaskGraph() : nullptr) graph->ApplyDeferredRequests();
  }
  m_main->SignalBarrier(kPhaseBarrier[phase & 3]);
}
