// The engine object's instance part: its members, the frame it runs and its start and end.
#include <new>

#include "engine/core/Engine.h"
#include "engine/core/FrameClock.h"
#include "engine/core/startup/FrameLoop.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/content/ContentManager.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/engine/PhysicsWorkerPool.h"
#include "engine/core/engine/ProcessorRoles.h"
#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/PlatformSystem.h"
#include "engine/core/frame/SysMetrics.h"
#include "engine/core/pads/PadInputClaims.h"
#include "engine/core/pads/PadManager.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/data/loading/LoadingThread.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/threads/Thread.h"
#include "system/handles/HandleManager.h"

namespace {
Engine* g_engine = nullptr;
Engine::Seams g_seams;
Engine::EventQueueMaker g_eventQueueMaker = nullptr;
// A frame scheduler that could not be built fails the engine's start-up.
bool g_frameSchedulerBuilt = false;
// The platform system object, made with the engine (bound to lane 3 of the main frame graph).
PlatformSystem* g_platform = nullptr;
SysMetrics* g_metrics = nullptr;
void ActivatePlatform(void* platform, uint64_t) { static_cast<PlatformSystem*>(platform)->Activate(); }

// The save-game step is called once the save-game class has it.
template <typename E>
void SaveGameUpdate() {
  if constexpr (requires { E::SaveGame::Update(); }) E::SaveGame::Update();
}

// The frame graphs' engine steps (the engine object is bound to lane 8).
Engine* EngineOf(void* engine) { return static_cast<Engine*>(engine); }
void InstallFrameScheduler(const ProcessorRoles& roles) {
  FrameScheduler* scheduler = FrameScheduler::GetInstance();
  if (!scheduler) return;
  FrameEngineHooks hooks;
  hooks.engineStep = [](void* e) { EngineOf(e)->EngineStep(); };
  hooks.executeCommands = [](void*) { Engine::ExecuteCommands(); };
  hooks.saveLoadRequests = [](void* e) { EngineOf(e)->UpdateSaveQueue(); };
  hooks.saveAndOnline = [](void*) { SaveGameUpdate<Engine>(); };
  hooks.contentAndEvents = [](void* e) { EngineOf(e)->DispatchEvents(); };
  hooks.frameTiming = [](void* e) { EngineOf(e)->GetFrameState().PresentationTiming(); };
  hooks.isFramePaused = [](void* e) { return EngineOf(e)->GetFrameState().IsGamePaused(); };
  hooks.isChangingWorld = [](void* e) { return EngineOf(e)->GetFrameState().IsEnginePaused(); };
  hooks.copyWorldChangeToPaused = [](void* e) { EngineOf(e)->GetFrameState().BeginFrame(); };
  hooks.clearFramePaused = [](void* e) {
    EngineOf(e)->GetFrameState().SetFlag(EngineFrameState::FlagGamePaused, false);
  };
  scheduler->SetEngineHooks(hooks);
  FrameMasks masks;
  masks.a = roles.primary;
  masks.b = roles.secondary;
  masks.c = roles.firstTwo;
  masks.d = roles.all;
  masks.e = roles.background;
  scheduler->SetMasks(masks);
}
}  // namespace

Engine::Engine(const EngineInitializationParams& params) {
  // Members in construction order; the destructor goes in reverse.
  m_eventQueue = g_eventQueueMaker ? g_eventQueueMaker() : nullptr;
  m_signals = new (std::nothrow) EngineSignals();
  m_commands = new (std::nothrow) EngineCommandQueue();
  m_frameState = new (std::nothrow) EngineFrameState();
  const ProcessorRoles& roles = ProcessorRoles::Publish();
  g_frameSchedulerBuilt = FrameScheduler::Create();
  InstallFrameScheduler(roles);
  // Every scheduler worker is set up for physics before any frame can run physics work on it; the
  // loading thread sets itself up through its hooks.
  m_physics = new (std::nothrow) PhysicsWorkerPool();
  PhysicsWorkerPool::RegisterLoadingThreadHooks();
  m_pads = new (std::nothrow) PadManager();
  if (m_pads) PadManager::SetInstance(m_pads);
  m_padClaims = new (std::nothrow) PadInputClaims();
  m_pauses = static_cast<PauseManager*>(ObjectFactory::Create<PauseManager>(0, nullptr));
  m_saveQueue = SaveGame::MakeQueue();
  // After the signals and the command queue: it hooks the one and registers with the other.
  m_content = ContentManager::ConstructInstance();
  g_metrics = static_cast<SysMetrics*>(ObjectFactory::Create<SysMetrics>(0, nullptr));
  g_platform = new (std::nothrow) PlatformSystem();
  if (g_platform) {
    g_platform->LinkPauseCallbacks();
    if (m_signals) m_signals->Hook(EngineSignals::GameCreated, &ActivatePlatform, g_platform);
  }
  m_noWorld = params.secondaryModeFlag == 0 && params.primaryModeFlag != 0;
  if (g_seams.worldCreate) g_seams.worldCreate();
  if (g_seams.modeCreate) g_seams.modeCreate(params.primaryModeFlag != 0, params.secondaryModeFlag != 0);
}

Engine::~Engine() {
  // Its thread stops before anything it reaches goes.
  if (m_content) ContentManager::DestroyInstance();
  m_content = nullptr;
  // Pending saves finish (bounded) while everything they use is still up.
  delete m_saveQueue;
  // Ended, not dropped: the global pauses leave the pause-request list and the instances and
  // worlds hear it while the worlds still exist.
  if (m_pauses) m_pauses->EndAll();
  if (g_seams.modeDestroy) g_seams.modeDestroy();
  // The worlds go next: unloading them runs the command queue one last time.
  if (g_seams.worldDestroy) g_seams.worldDestroy();
  if (g_platform) {
    if (m_signals) m_signals->Unhook(EngineSignals::GameCreated, &ActivatePlatform, g_platform);
    delete g_platform;
    g_platform = nullptr;
  }
  if (g_metrics) {
    DestroyManagedObject(g_metrics);
    g_metrics = nullptr;
  }
  if (m_pauses) DestroyManagedObject(m_pauses);
  delete m_padClaims;
  if (m_pads) {
    if (PadManager::GetInstance() == m_pads) PadManager::SetInstance(nullptr);
    delete m_pads;
  }
  delete m_physics;
  FrameScheduler::Destroy();
  delete m_frameState;
  if (m_commands) m_commands->Clear();
  delete m_commands;
  delete m_signals;
  if (m_eventQueue) m_eventQueue->Clear();
  delete m_eventQueue;
}

bool Engine::Initialize(const EngineInitializationParams& params, uint32_t timeoutMs) {
  Engine* previous = g_engine;
  g_engine = nullptr;
  delete previous;
  Engine* engine = new (std::nothrow) Engine(params);
  if (!engine || !engine->m_signals || !engine->m_commands || !engine->m_frameState || !engine->m_physics ||
      !g_frameSchedulerBuilt ||
      !g_platform || !g_metrics) {
    delete engine;
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Engine: out of memory building the engine object\n");
    return false;
  }
  g_engine = engine;
  engine->m_frameState->ResetTimeScale();
  if (params.primaryModeFlag != 0) return true;
  // Every wait is bounded: a refused or lost load would otherwise hang the start for good.
  ContentManager* content = engine->m_content;
  ContentManager::ContentLoadingThread* thread = content ? content->GetLoadingThread() : nullptr;
  if (thread && !thread->WaitIdle(timeoutMs)) {
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Engine: the start-up archives did not load within %u ms\n",
                        timeoutMs);
    return false;
  }
  engine->m_signals->Fire(EngineSignals::PostInitialize);
  auto idle = [content] {
    if (g_seams.contentIdle) return g_seams.contentIdle();
    return !content || !content->GetLoadQueue() || content->GetLoadQueue()->IsEmpty();
  };
  // Until the on-demand queue is empty and the loading thread has nothing left, in 50 ms steps.
  for (uint32_t waited = 0; !idle() || ::Loading::IsLoadPending(); waited += 50) {
    if (waited >= timeoutMs) {
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Engine: start-up content did not load within %u ms\n",
                          timeoutMs);
      return false;
    }
    Tolm::Thread::Sleep(50);
  }
  ::Loading::WaitIdleAndCollect();
  return true;
}

Engine* Engine::GetInstance() { return g_engine; }

void Engine::Teardown() {
  Engine* engine = g_engine;
  g_engine = nullptr;
  delete engine;
  PauseRequests::Clear();
}

void Engine::SetSeams(const Seams& seams) { g_seams = seams; }
Engine::Seams Engine::GetSeams() { return g_seams; }

void Engine::InstallEventQueueMaker(EventQueueMaker maker) { g_eventQueueMaker = maker; }

void Engine::ExecuteCommands() {
  if (EngineCommandQueue* commands = EngineCommandQueue::GetInstance()) commands->Execute();
}

void Engine::RunFrame() {
  m_frameState->BeginFrame();
  ExecuteCommands();
  DispatchEvents();
  UpdateSaveQueue();
  EngineStep();
  SaveGameUpdate<Engine>();
  m_frameState->PresentationTiming();
}

void Engine::DispatchEvents() {
  if (m_eventQueue) m_eventQueue->Dispatch();
}

void Engine::UpdateSaveQueue() {
  if (m_saveQueue) m_saveQueue->Update();
}

void Engine::EngineStep() {
  m_frameState->AdvanceFrame();
  if (m_pads) m_pads->Update();
  if (m_padClaims) m_padClaims->Flip();
  if (m_frameState->IsEngineResetPending() && !EngineFrameState::IsLoadingBusy()) {
    const bool inside = FrameLoop::IsInsideWorldStep();
    FrameLoop::SetInsideWorldStep(true);
    const uint32_t mask = m_frameState->TakePendingReset();
    m_frameState->EnterEnginePause();
    EngineReset::Run(mask, *m_frameState, *m_commands, m_signals);
    m_frameState->LeaveEnginePause();
    FrameLoop::SetInsideWorldStep(inside);
  }
  WorldStep();
}

void Engine::WorldStep() {
  FrameLoop::SetInsideWorldStep(true);
  m_commands->Publish();
  if (g_seams.worldPublish) g_seams.worldPublish();
  HandleManager::Instance().ProcessDestructionQueue();
  if (g_seams.worldUpdate) g_seams.worldUpdate();
  if (g_seams.modeUpdate) g_seams.modeUpdate();
  FrameLoop::SetInsideWorldStep(false);
}
