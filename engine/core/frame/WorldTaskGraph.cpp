#include "engine/core/frame/WorldTaskGraph.h"

#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/FrameWorld.h"

namespace {

FrameWorld* OwnerOf(FrameGraph& graph) { return static_cast<WorldTaskGraph&>(graph).GetOwner(); }

// Every pass is the world's: lane passes get the bound object, serial passes the frame-step
// schedule on lane 15, split passes the listed objects also bound to the home lane.
void Pass(FrameGraph& graph, uint32_t task, void* object) {
  if (FrameWorld* world = OwnerOf(graph)) world->RunWorldTask(task, object);
}

// The step list each split pass takes its targets from.
uint32_t ListOfSplitTask(uint32_t task) {
  switch (task) {
    case 6: return 9;
    case 7: return 7;
    case 13: return 24;
    case 15: return 20;
    case 16: return 14;
    case 17: return 13;
    case 18: return 12;
    case 21: return 19;
    case 24: return 17;
    case 30: return 6;
    case 34: return FrameWorld::kPeriodicList;
    case 37: return 0;
    default: return 0;
  }
}

uint32_t Split(FrameGraph& graph, uint32_t task, void* const** objects) {
  FrameWorld* world = OwnerOf(graph);
  return world ? world->GetStepList(ListOfSplitTask(task), objects) : 0;
}

}  // namespace

WorldTaskGraph::WorldTaskGraph(FrameScheduler* scheduler, FrameWorld* world)
    : FrameGraph(2, kLanes, kTaskSlots, kBarriers, kRegions), m_scheduler(scheduler), m_owner(world) {
  if (!IsValid()) return;
  struct Definition {
    uint32_t task;
    uint32_t lane;
    bool split;
  };
  static const Definition kTasks[] = {
      {0, 15, false},  {1, 15, false},  {2, 15, false},  {3, 15, false},  {4, 15, false},  {6, 1, true},
      {7, 8, true},    {9, 2, false},   {10, 0, false},  {11, 3, false},  {12, 4, false},  {13, 1, true},
      {15, 6, true},   {16, 14, true},  {17, 14, true},  {18, 14, true},  {19, 15, false}, {20, 14, false},
      {21, 6, true},   {22, 5, false},  {23, 15, false}, {24, 6, true},   {25, 7, false},  {26, 7, false},
      {28, 9, false},  {30, 8, true},   {32, 9, false},  {33, 10, false}, {34, 11, true},  {35, 13, false},
      {37, 1, true},   {38, 12, false}, {39, 12, false}, {40, 15, false}, {41, 14, false}, {42, 13, false},
  };
  for (const Definition& d : kTasks) DefineTask(d.task, d.lane, &Pass, d.split ? &Split : nullptr);
  // Region r is entered in world phase 3 - r.
  static constexpr Predicate kPhase[kRegions] = {
      [](void* s) { return static_cast<FrameScheduler*>(s)->GetWorldPhase() == 3; },
      [](void* s) { return static_cast<FrameScheduler*>(s)->GetWorldPhase() == 2; },
      [](void* s) { return static_cast<FrameScheduler*>(s)->GetWorldPhase() == 1; },
      [](void* s) { return static_cast<FrameScheduler*>(s)->GetWorldPhase() == 0; },
  };
  for (uint32_t r = 0; r < kRegions; ++r) SetRegion(r, kPhase[r], scheduler, true);
  SetTraceWorld(world ? world->GetTraceId() : 0);
}

uint32_t WorldTaskGraph::GetTracePhase() const { return m_scheduler ? m_scheduler->GetWorldPhase() : 0; }

bool WorldTaskGraph::Wire(uint32_t mask) {
  if (!ResetWiring(kResetNever, mask)) return false;
  bool ok = SetLaneFlag(3) && SetLaneFlag(13) && SetLaneFlag(15) && SetBarrierCount(0, 1);
  for (uint32_t b = 1; b <= 8; ++b) ok = ok && SetBarrierCount(b, -1);
  const bool X = true, S = false;
  // Phase 0.
  ok = ok && Begin(3) && Task(42, 13, X) && Task(41, 14, X) && Task(39, 12, X) && End(3);
  // Phase 1.
  ok = ok && Begin(2) && Task(4, 15, X) && Task(37, 1, X) && Task(35, 13, X) && End(2);
  // Phase 2.
  ok = ok && Begin(1) && Barrier(0) && Task(34, 11, X) && Task(33, 10, X) && Task(32, 9, X) && Barrier(8);
  ok = ok && Task(0, 15, X) && Task(1, 15, X) && Task(30, 8, X) && Task(30, 9, S) && Task(30, 15, S);
  ok = ok && Task(28, 9, X) && End(1);
  // Phase 3.
  ok = ok && Begin(0) && Task(26, 7, X) && Barrier(1) && Task(25, 7, X) && Task(22, 5, X);
  ok = ok && Task(24, 6, X) && Task(24, 15, S) && Task(23, 15, X) && Task(21, 6, X) && Task(21, 15, S);
  ok = ok && Task(15, 6, X) && Task(15, 14, S) && Barrier(6) && Task(40, 15, X) && Task(20, 14, X) && Barrier(5);
  ok = ok && Task(7, 8, X) && Task(2, 15, X) && Task(6, 1, X) && Task(6, 15, S) && Barrier(4);
  ok = ok && Task(18, 14, X) && Task(17, 14, X) && Task(16, 14, X) && Barrier(3);
  ok = ok && Task(3, 15, X) && Task(13, 1, X) && Task(13, 15, S) && Barrier(2);
  ok = ok && Task(12, 4, X) && Barrier(7);
  ok = ok && Task(11, 3, X) && Task(10, 0, X) && Task(9, 2, X) && Task(19, 15, X) && Task(38, 12, X) && End(0);
  return ok && FinishWiring();
}

WorldTaskGraph* WorldTaskGraph::Create(FrameScheduler* scheduler, FrameWorld* world) {
  if (!scheduler || !world) return nullptr;
  WorldTaskGraph* graph = FrameNew<WorldTaskGraph>(scheduler, world);
  if (!graph) return nullptr;
  bool ok = graph->IsValid() && graph->Wire(scheduler->m_masks.graph);
  if (ok) {
    graph->SetCompletionCallback(Tessal::CompletionCallback::Bind(scheduler, &FrameScheduler::RunNextWorldGraph));
    for (uint32_t task : {0u, 1u, 2u, 3u, 4u, 11u}) graph->GetFrameTask(task)->SetMask(scheduler->m_masks.d);
    graph->GetFrameTask(23)->SetMask(scheduler->m_masks.c);
    ok = graph->BindMasks(scheduler->m_masks.graph) && graph->BindObjectToLane(kWorldLane, world);
  }
  if (!ok) {
    FrameDelete(graph);
    return nullptr;
  }
  world->SetTaskGraph(graph);
  return graph;
}

void WorldTaskGraph::Destroy(FrameWorld* world, void* schedule, void* fxManager) {
  if (!world) return;
  WorldTaskGraph* graph = world->GetTaskGraph();
  if (!graph) return;
  if (fxManager) graph->UnbindObjectFromLane(kFxLane, fxManager);
  if (schedule) graph->UnbindObjectFromLane(kScheduleLane, schedule);
  graph->UnbindObjectFromLane(kWorldLane, world);
  world->SetTaskGraph(nullptr);
  FrameDelete(graph);
}

uint32_t WorldTaskGraph::LaneForStep(uint32_t step) {
  static const uint8_t kLane[28] = {1, 1, 0xFF, 0, 0xFF, 8, 8, 8, 1, 1, 14, 14, 14, 14,
                                    14, 7, 5, 6, 6, 6, 6, 2, 12, 1, 1, 0xFF, 0xFF, 4};
  if (step >= 28 || kLane[step] == 0xFF) return kNoLane;
  return kLane[step];
}

void WorldTaskGraph::ApplyRequest(uint32_t step, void* object, bool bind) {
  const uint32_t lane = LaneForStep(step);
  if (lane == kNoLane) return;
  if (bind) {
    BindObjectToLane(lane, object);
  } else {
    UnbindObjectFromLane(lane, object);
  }
}

// No lane table changes while the graph's lanes read it: while the world chain runs (this graph
// or another world's), the request waits for the chain.
void WorldTaskGraph::RequestLane(uint32_t step, void* object, bool bind) {
  if (!object || LaneForStep(step) == kNoLane) return;
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (IsRunning() || (m_scheduler && m_scheduler->GetCurrentWorldGraph() != nullptr) || !m_requests.empty()) {
    m_requests.push_back(Request{step, object, bind});
    return;
  }
  ApplyRequest(step, object, bind);
}

void WorldTaskGraph::ApplyDeferredRequests() {
  std::lock_guard<std::mutex> guard(m_requestLock);
  if (IsRunning()) return;
  for (const Request& request : m_requests) ApplyRequest(request.step, request.object, request.bind);
  m_requests.clear();
}

uint32_t WorldTaskGraph::GetDeferredRequestCount() {
  std::lock_guard<std::mutex> guard(m_requestLock);
  return static_cast<uint32_t>(m_requests.size());
}

void WorldTaskGraph::EndComponentWork() {
  const int32_t expected = m_expected.load(std::memory_order_acquire);
  if (m_outstanding.fetch_add(expected, std::memory_order_acq_rel) + expected == 0) SignalBarrier(0);
}

void WorldTaskGraph::FinishWorkPiece() {
  if (m_outstanding.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) SignalBarrier(0);
}
