#include "engine/world/flow/EngineModeHolder.h"

#include <new>

#include "engine/core/Engine.h"

#include "engine/world/flow/FlowPadHooks.h"
#include "engine/world/flow/WorldLoadingFlow.h"
#include "engine/world/flow/WorldPauseAccess.h"
#include "engine/world/flow/WorldTransition.h"
#include "runtime/tolm/logging/Debug.h"

namespace {
std::atomic<EngineModeHolder*> g_holder{nullptr};
// The engine's own holder, made and destroyed through its seams.
EngineModeHolder* g_engineHolder = nullptr;

void CreateForEngine(bool deferredStart, bool replayEncode) {
  if (g_engineHolder) return;
  EngineModeHolder::StartParameters parameters;
  parameters.deferredStart = deferredStart;
  parameters.replayEncode = replayEncode;
  g_engineHolder = new (std::nothrow) EngineModeHolder(parameters);
}
void UpdateForEngine() {
  if (!g_engineHolder) return;
  if (EngineMode* mode = g_engineHolder->GetMode(); mode && !mode->IsActive()) g_engineHolder->Enter();
  g_engineHolder->Update();
}
void DestroyForEngine() {
  delete g_engineHolder;
  g_engineHolder = nullptr;
}
}  // namespace

void EngineModeHolder::InstallEngineHooks() {
  Engine::Seams seams = Engine::GetSeams();
  seams.modeCreate = &CreateForEngine;
  seams.modeUpdate = &UpdateForEngine;
  seams.modeDestroy = &DestroyForEngine;
  Engine::SetSeams(seams);
  WorldPauseAccess::Install();
  FlowPadHooks::Install();
}

void FlowSignals::PublishProgress(float value) {
  progress = value;
  for (auto& listener : progressListeners) listener(value);
}

void FlowSignals::FireLoadingReady(bool ready) {
  for (auto& listener : loadingReady) listener(ready);
}

EngineMode::EngineMode() : HierarchicalState("root") {}

void EngineMode::Post(uint32_t eventId, std::unique_ptr<FlowChangeRecord> payload, bool keep) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_queue.push_back({eventId, std::move(payload), keep});
  m_pushed.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t EngineMode::GetQueuedCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<uint32_t>(m_queue.size());
}

void EngineMode::CommitRequests() { m_ready.fetch_add(m_pushed.exchange(0, std::memory_order_acq_rel)); }

void EngineMode::ProcessRequests() {
  uint32_t count = m_ready.exchange(0, std::memory_order_acq_rel);
  for (uint32_t i = 0; i < count; ++i) {
    Request request;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_queue.empty()) return;
      request = std::move(m_queue.front());
      m_queue.pop_front();
    }
    const void* payload = request.payload.get();
    uint32_t answer = SendEvent(request.eventId, payload);
    if (answer == Accepted) {
      FireMarkedTransition(payload);
    } else if (answer == NotHandled && request.keep) {
      Post(request.eventId, std::move(request.payload), true);
    }
  }
}

void DirectWorldMode::Initialize() {
  m_idle = std::make_unique<HierarchicalState>("direct world", this);
  SetInitial(m_idle.get());
}

void ReplayEncodeMode::Initialize() {
  m_idle = std::make_unique<HierarchicalState>("replay encode", this);
  SetInitial(m_idle.get());
}

EngineModeHolder::EngineModeHolder(const StartParameters& parameters) {
  g_holder.store(this, std::memory_order_release);
  if (parameters.replayEncode) {
    m_mode = std::make_unique<ReplayEncodeMode>();
  } else if (parameters.deferredStart) {
    m_mode = std::make_unique<GameFlowMode>();
    m_deferredContent = true;
  } else {
    m_mode = std::make_unique<DirectWorldMode>();
  }
  m_mode->SetSignals(&m_signals);
  m_mode->Initialize();
}

EngineModeHolder::EngineModeHolder(std::unique_ptr<EngineMode> mode, bool deferredContent)
    : m_mode(std::move(mode)), m_deferredContent(deferredContent) {
  g_holder.store(this, std::memory_order_release);
  if (m_mode) {
    m_mode->SetSignals(&m_signals);
    m_mode->Initialize();
  }
}

EngineModeHolder::~EngineModeHolder() {
  Exit();
  m_mode.reset();
  EngineModeHolder* self = this;
  g_holder.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

EngineModeHolder* EngineModeHolder::GetInstance() { return g_holder.load(std::memory_order_acquire); }

void EngineModeHolder::Enter() {
  if (m_mode) m_mode->Enter();
}

void EngineModeHolder::Update() {
  if (!m_mode) return;
  m_mode->CommitRequests();
  m_mode->ProcessRequests();
  m_mode->Update();
}

void EngineModeHolder::Exit() {
  if (m_mode && m_mode->GetActiveChild()) m_mode->Exit();
}

bool EngineModeHolder::CanChangeWorld() {
  if (!m_mode) return false;
  // Handlers read the change record, so the probe carries an empty one rather than none.
  FlowChangeRecord probe;
  bool accepted = m_mode->SendEvent(FlowEvent_ChangeWorld, &probe) == HierarchicalState::Accepted;
  // The answer marked a transition; the probe must not leave it to a later fire.
  m_mode->ClearMarkedTransition();
  return accepted;
}

namespace {
EngineModeHolder::PendingWorkHooks g_pendingWork;
}  // namespace

void EngineModeHolder::SetPendingWorkHooks(const PendingWorkHooks& hooks) { g_pendingWork = hooks; }
const EngineModeHolder::PendingWorkHooks& EngineModeHolder::GetPendingWorkHooks() { return g_pendingWork; }

bool EngineModeHolder::CancelPendingWork() {
  if (g_pendingWork.stopOnlineSession) g_pendingWork.stopOnlineSession();
  if (g_pendingWork.cancelSaves) g_pendingWork.cancelSaves();
  m_playbackRequested.store(false, std::memory_order_release);
  return true;
}

void EngineModeHolder::PostEvent(uint32_t eventId) {
  if (m_mode) m_mode->Post(eventId);
}

void EngineModeHolder::PostChange(const Handle& world, const Handle& portal, const SharedPtr& transition) {
  if (!m_mode) return;
  if (!world.IsSet()) {
    // A change without a world would only end in a failed load.
    Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Mode holder: a world change without a world is ignored\n");
    return;
  }
  auto record = std::make_unique<FlowChangeRecord>();
  record->world = world;
  record->portal = portal;
  record->transition = transition;
  m_mode->Post(FlowEvent_ChangeWorld, std::move(record));
}

void EngineModeHolder::RequestWorldChangeWithTransition(const Handle& world, const Handle& portal,
                                                        const SharedPtr& transition) {
  m_playbackRequested.store(false, std::memory_order_release);
  PostChange(world, portal, transition);
}
void EngineModeHolder::RequestWorldChange(const Handle& world, const Handle& portal) {
  m_playbackRequested.store(false, std::memory_order_release);
  PostChange(world, portal, SharedPtr());
}
void EngineModeHolder::RequestWorldChangeFromMenu(const Handle& world, const Handle& portal) {
  RequestWorldChange(world, portal);
}
void EngineModeHolder::RequestWorld(const Handle& world) { RequestWorldChange(world, Handle()); }
void EngineModeHolder::RequestWorldFromSession(const Handle& world) { RequestWorldChange(world, Handle()); }
void EngineModeHolder::RequestPlayback(const Handle& world) {
  m_playbackRequested.store(true, std::memory_order_release);
  TransitionDataManager* data = TransitionDataManager::GetInstance();
  PostChange(world, Handle(), data ? data->GetToPlaybackTransition() : SharedPtr());
}
