#include "engine/core/frame/MainFrameGraph.h"

#include "engine/core/frame/FrameScheduler.h"

namespace {

FrameScheduler& SchedulerOf(FrameGraph& graph) { return *static_cast<MainFrameGraph&>(graph).GetScheduler(); }

void Empty(FrameGraph&, uint32_t, void*) {}

// Lanes 0 to 7: the bound manager's own frame operation.
void Client(FrameGraph&, uint32_t task, void* object) { static_cast<MainLaneClient*>(object)->RunMainTask(task); }

// Lane 8: the Engine's steps, through the hooks the Engine installed.
template <FrameEngineHooks::Step FrameEngineHooks::*Member>
void EngineStep(FrameGraph& graph, uint32_t, void* engine) {
  if (auto step = SchedulerOf(graph).GetEngineHooks().*Member) step(engine);
}

void WorldComponents(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).UpdateWorldComponents(); }
void LaunchPresentation(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).LaunchPresentation(); }
void WorldPhase0(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).RunWorldPhase(0); }
void WorldPhase1(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).RunWorldPhase(1); }
void WorldPhase2(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).RunWorldPhase(2); }
void WorldPhase3(FrameGraph& graph, uint32_t, void*) { SchedulerOf(graph).RunWorldPhase(3); }
void Commands(FrameGraph& graph, uint32_t, void* engine) { SchedulerOf(graph).ExecuteEngineCommands(engine); }

bool Paused(void* scheduler) { return static_cast<FrameScheduler*>(scheduler)->IsFramePaused(); }
bool ChangingWorld(void* scheduler) { return static_cast<FrameScheduler*>(scheduler)->IsChangingWorld(); }
bool Never(void*) { return false; }

FrameScheduler& PresentationSchedulerOf(FrameGraph& graph) {
  return *static_cast<PresentationGraph&>(graph).GetScheduler();
}
template <FrameEngineHooks::Step FrameEngineHooks::*Member>
void PresentationStep(FrameGraph& graph, uint32_t, void* engine) {
  if (auto step = PresentationSchedulerOf(graph).GetEngineHooks().*Member) step(engine);
}

}  // namespace

MainFrameGraph::MainFrameGraph(FrameScheduler* scheduler)
    : FrameGraph(0, kLanes, kTaskSlots, kBarriers, kRegions), m_scheduler(scheduler) {
  if (!IsValid()) return;
  struct Definition {
    uint32_t task;
    uint32_t lane;
    FrameTask::Function function;
  };
  static const Definition kTasks[] = {
      {0, 8, &WorldComponents},
      {1, 2, &Client},
      {2, 3, &Client},
      {3, 8, &LaunchPresentation},
      {4, 8, &WorldPhase1},
      {5, 8, &WorldPhase0},
      {6, 8, &WorldPhase3},
      {7, 8, &WorldPhase2},
      {8, 8, &EngineStep<&FrameEngineHooks::aiGlobals>},
      {9, 4, &Client},
      {10, 4, &Client},
      {11, 8, &EngineStep<&FrameEngineHooks::contentAndEvents>},
      {12, 8, &EngineStep<&FrameEngineHooks::clearFramePaused>},
      {13, 8, &EngineStep<&FrameEngineHooks::sound>},
      {14, 5, &Client},
      {15, 8, &EngineStep<&FrameEngineHooks::highLevelAI>},
      {16, 0, &Empty},
      {18, 1, &Client},
      {19, 6, &Client},
      {20, 8, &EngineStep<&FrameEngineHooks::saveAndOnline>},
      {21, 8, &Empty},
      {22, 8, &Commands},
      {23, 8, &EngineStep<&FrameEngineHooks::endOfFrame>},
      {24, 8, &Empty},
      {25, 8, &EngineStep<&FrameEngineHooks::engineStep>},
  };
  for (const Definition& d : kTasks) DefineTask(d.task, d.lane, d.function);
  SetRegion(0, &Paused, scheduler, false);
  SetRegion(1, &Paused, scheduler, true);
  SetRegion(2, &ChangingWorld, scheduler, false);
  SetRegion(3, &ChangingWorld, scheduler, true);
  SetRegion(4, &Never, nullptr, false);
}

bool MainFrameGraph::Wire(uint32_t mask) {
  if (!ResetWiring(kResetOnCompletion, mask)) return false;
  bool ok = true;
  for (uint32_t lane : {0u, 1u, 2u, 3u, 5u, 6u, 8u}) ok = ok && SetLaneFlag(lane);
  ok = ok && SetBarrierCount(1, -1);
  for (uint32_t barrier : {0u, 2u, 3u, 4u, 5u, 6u}) ok = ok && SetBarrierCount(barrier, 1);
  const bool X = true, S = false;  // exclusive, shared
  ok = ok && Task(25, 8, X) && Task(24, 8, X);
  ok = ok && Barrier(1);
  ok = ok && Begin(4);
  ok = ok && Task(3, 8, S) && Task(22, 8, S);
  ok = ok && Task(2, 3, X) && Task(2, 8, X);
  ok = ok && Begin(3);
  ok = ok && Task(5, 8, X);
  ok = ok && Barrier(3);
  ok = ok && End(3);
  ok = ok && Begin(2);
  ok = ok && Task(20, 8, X);
  ok = ok && Task(19, 6, X) && Task(19, 8, S) && Task(1, 2, X) && Task(1, 8, S);
  ok = ok && Begin(0);
  ok = ok && Task(12, 8, S) && Task(18, 1, X) && Task(18, 8, S);
  ok = ok && Task(0, 8, X) && Task(11, 8, X) && Task(4, 8, X);
  ok = ok && Barrier(5);
  ok = ok && Task(10, 4, X) && Task(10, 8, X) && Task(9, 4, X) && Task(9, 8, X);
  ok = ok && Task(8, 8, X) && Task(7, 8, X);
  ok = ok && Barrier(4);
  ok = ok && Task(6, 8, X);
  ok = ok && Barrier(6);
  ok = ok && Task(16, 0, X) && Task(15, 8, X) && Task(14, 5, X) && Task(14, 8, S) && Task(13, 8, S);
  ok = ok && End(0);
  ok = ok && Task(21, 8, X);
  ok = ok && End(2);
  ok = ok && Barrier(0) && Barrier(2);
  ok = ok && End(4);
  ok = ok && Task(23, 8, X);
  return ok && FinishWiring();
}

PresentationGraph::PresentationGraph(FrameScheduler* scheduler)
    : FrameGraph(1, kLanes, kTaskSlots, 1, 1), m_scheduler(scheduler) {
  if (!IsValid()) return;
  DefineTask(0, 0, &Empty);
  DefineTask(1, 0, &PresentationStep<&FrameEngineHooks::graphicRefresh>);
  DefineTask(2, 0, &PresentationStep<&FrameEngineHooks::frameTiming>);
  SetRegion(0, &Never, nullptr, false);
}

bool PresentationGraph::Wire(uint32_t mask) {
  if (!ResetWiring(kResetOnCompletion, mask)) return false;
  bool ok = SetLaneFlag(0) && SetBarrierCount(0, 1);
  ok = ok && Begin(0) && Task(2, 0, true) && Task(1, 0, true) && Task(0, 0, true) && End(0);
  return ok && FinishWiring();
}
