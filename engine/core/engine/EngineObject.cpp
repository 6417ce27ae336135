// The engine object's instance part: its members, the frame it runs and its start and end.
#include <new>

#include "engine/core/Engine.h"
#include "engine/core/FrameClock.h"
#include "engine/core/startup/FrameLoop.h"
#include "engine/core/startup/GameLifecycle.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/EngineReset.h"
#include "engine/core/engine/EngineSignals.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/engine/ProcessorRoles.h"
#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/pads/PadInputClaims.h"
#include "engine/core/pads/PadManager.h"
#include "engine/managed/ObjectFactory.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/threads/Thread.h"
#include "system/handles/HandleManager.h"

namespace {
Engine* g_engine = nullptr;
Engine::Seams g_seams;
// A frame scheduler that could not be built fails the engine's start-up.
bool g_frameSchedulerBuilt = false;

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
  hooks.saveAndOnline = [](void*) { SaveGameUpdate<Engine>(); };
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
  m_signals = new (std::nothrow) EngineSignals();
  m_commands = new (std::nothrow) EngineCommandQueue();
  m_frameState = new (std::nothrow) EngineFrameState();
  const ProcessorRoles& roles = ProcessorRoles::Publish();
  g_frameSchedulerBuilt = FrameScheduler::Create();
  InstallFrameScheduler(roles);
  m_pads = new (std::nothrow) PadManager();
  if (m_pads) PadManager::SetInstance(m_pads);
  m_padClaims = new (std::nothrow) PadInputClaims();
  m_pauses = static_cast<PauseManager*>(ObjectFactory::Create<PauseManager>(0, nullptr));
  m_noWorld = params.secondaryModeFlag == 0 && params.primaryModeFlag != 0;
  if (g_seams.worldCreate) g_seams.worldCreate();
}

Engine::~Engine() {
  // The worlds go first: unloading them runs the command queue one last time.
  if (g_seams.worldDestroy) g_seams.worldDestroy();
  if (m_pauses) {
    // Ended, not dropped: the global pauses leave the pause-request list and the instances hear it.
    m_pauses->EndAll();
    DestroyManagedObject(m_pauses);
  }
  delete m_padClaims;
  if (m_pads) {
    if (PadManager::GetInstance() == m_pads) PadManager::SetInstance(nullptr);
    delete m_pads;
  }
  FrameScheduler::Destroy();
  delete m_frameState;
  if (m_commands) m_commands->Clear();
  delete m_commands;
  delete m_signals;
}

bool Engine::Initialize(const EngineInitializationParams& params, uint32_t timeoutMs) {
  Engine* previous = g_engine;
  g_engine = nullptr;
  delete previous;
  Engine* engine = new (std::nothrow) Engine(params);
  if (!engine || !engine->m_signals || !engine->m_commands || !engine->m_frameState || !g_frameSchedulerBuilt) {
    delete engine;
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Engine: out of memory building the engine object\n");
    return false;
  }
  g_engine = engine;
  engine->m_frameState->ResetTimeScale();
  if (params.primaryModeFlag != 0) return true;
  engine->m_signals->Fire(EngineSignals::PostInitialize);
  // A refused or lost load would otherwise hang the start for good.
  for (uint32_t waited = 0; g_seams.contentIdle && !g_seams.contentIdle(); waited += 50) {
    if (waited >= timeoutMs) {
      Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Engine: start-up content did not load within %u ms\n",
                          timeoutMs);
      return false;
    }
    Tolm::Thread::Sleep(50);
  }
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

void Engine::ExecuteCommands() {
  if (EngineCommandQueue* commands = EngineCommandQueue::GetInstance()) commands->Execute();
}

void Engine::RunFrame() {
  m_frameState->BeginFrame();
  ExecuteCommands();
  EngineStep();
  SaveGameUpdate<Engine>();
  m_frameState->PresentationTiming();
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
  FrameLoop::SetInsideWorldStep(false);
}
