#include "engine/core/frame/PlatformSystem.h"

#include "engine/core/engine/EngineFrameState.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/core/frame/FrameScheduler.h"
#include "platform/net/NetworkPresence.h"

namespace {
PlatformSystem::Services g_services;
std::atomic<PlatformSystem*> g_instance{nullptr};
std::atomic<uint8_t> g_pauseSensitiveFlag{1};
constexpr uint32_t kPlatformLane = 3;

MainFrameGraph* MainGraph() {
  FrameScheduler* scheduler = FrameScheduler::GetInstance();
  return scheduler ? scheduler->GetMainGraph() : nullptr;
}

void FadeAll(float seconds, bool in) {
  if (g_services.fadeAllSounds) g_services.fadeAllSounds(seconds, in);
}
void PauseMix() {
  if (g_services.pauseMix) g_services.pauseMix();
}
void PostPrePause(bool begin, bool skipped) {
  if (g_services.postPrePause) g_services.postPrePause(begin, skipped);
}
}  // namespace

void PlatformSystem::SetServices(const Services& services) { g_services = services; }

bool PlatformSystem::GetPauseSensitiveFlag() { return g_pauseSensitiveFlag.load(std::memory_order_acquire) != 0; }
void PlatformSystem::SetPauseSensitiveFlag(bool on) { g_pauseSensitiveFlag.store(on ? 1 : 0, std::memory_order_release); }

PlatformSystem::PlatformSystem() {
  if (MainFrameGraph* graph = MainGraph()) graph->BindClient(kPlatformLane, this);
  g_instance.store(this, std::memory_order_release);
}

PlatformSystem::~PlatformSystem() {
  PlatformSystem* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  if (MainFrameGraph* graph = MainGraph()) graph->UnbindClient(kPlatformLane, this);
  if (m_linked) {
    if (PauseManager* pauses = PauseManager::GetInstance()) {
      pauses->RemovePausedListener(&PlatformSystem::OnPaused, this);
      pauses->RemoveResumedListener(&PlatformSystem::OnResumed, this);
    }
  }
  if (m_pauseRequest.IsSet()) PauseManager::ReleaseEntry(m_pauseRequest);
  if (m_pauseToken != 0) PauseRequests::Remove(m_pauseToken);
}

PlatformSystem* PlatformSystem::GetInstance() { return g_instance.load(std::memory_order_acquire); }

void PlatformSystem::LinkPauseCallbacks() {
  PauseManager* pauses = PauseManager::GetInstance();
  if (!pauses || m_linked) return;
  pauses->AddPausedListener(&PlatformSystem::OnPaused, this);
  pauses->AddResumedListener(&PlatformSystem::OnResumed, this);
  m_linked = true;
}

void PlatformSystem::OnPaused(void* self) {
  auto* system = static_cast<PlatformSystem*>(self);
  system->m_savedGlobalFlag = GetPauseSensitiveFlag() ? 1 : 0;
  SetPauseSensitiveFlag(false);
}

void PlatformSystem::OnResumed(void* self) {
  SetPauseSensitiveFlag(static_cast<PlatformSystem*>(self)->m_savedGlobalFlag != 0);
}

void PlatformSystem::RunMainTask(uint32_t task) {
  if (task == 2) FrameUpdate();
}

void PlatformSystem::FrameUpdate() {
  if (!IsActive()) return;
  UpdateNetworkAlive();
  StepFade();
}

bool PlatformSystem::IsNetworkAliveNow() const {
  return g_services.isNetworkAlive ? g_services.isNetworkAlive() : Platform::IsNetworkAlive();
}

void PlatformSystem::RefreshNetworkAlive() { m_networkAlive = IsNetworkAliveNow() ? 1 : 0; }

void PlatformSystem::UpdateNetworkAlive() {
  const uint8_t alive = IsNetworkAliveNow() ? 1 : 0;
  if (alive == m_networkAlive) return;
  m_networkAlive = alive;
  if (!alive && g_services.networkLost) g_services.networkLost();
  if (alive && g_services.networkFound) g_services.networkFound();
}

void PlatformSystem::SetPrimaryPad(uint8_t index) {
  if (index == m_primaryPad) return;
  m_primaryPad = index;
  OnPrimaryPadChanged();
}

void PlatformSystem::SetMessageTexts(uint32_t box, const uint32_t (&ids)[3][2]) {
  if (box > 1) return;
  for (uint32_t i = 0; i < 3; ++i) {
    m_messageTexts[box][i][0] = ids[i][0];
    m_messageTexts[box][i][1] = ids[i][1];
  }
}

void PlatformSystem::SendMessage(const uint32_t (&ids)[3][2]) {
  MessageRequest request;
  for (uint32_t i = 0; i < 3; ++i) {
    request.textIds[i][0] = ids[i][0];
    request.textIds[i][1] = ids[i][1];
  }
  request.target = this;
  m_messageBusy.store(1, std::memory_order_release);
  if (g_services.dispatchMessage) g_services.dispatchMessage(request);
}

bool PlatformSystem::ShowSystemMessageA(bool flag) {
  if (flag || IsMessageBusy()) return false;
  SendMessage(m_messageTexts[0]);
  return true;
}

bool PlatformSystem::ShowSystemMessageB() {
  if (IsMessageBusy()) return false;
  if (g_services.requestReturnToMenu && g_services.requestReturnToMenu() && g_services.cancelPendingWork)
    g_services.cancelPendingWork();
  SendMessage(m_messageTexts[1]);
  return true;
}

void PlatformSystem::StepFade() {
  switch (m_fadeState) {
    case FadeIdle:
      if (m_pauseWanted.load(std::memory_order_acquire) == 0) return;
      m_fadeTimer.Start(m_fadeTime);
      FadeAll(m_fadeTime, false);
      PauseMix();
      PostPrePause(true, false);
      m_fadeState = FadingOut;
      return;
    case FadingOut: {
      const bool skip = m_skipFade.load(std::memory_order_acquire) != 0;
      if (!skip && !m_fadeTimer.IsElapsed()) return;
      if (skip) {
        PostPrePause(true, true);
        FadeAll(0.0f, false);
        PauseMix();
      }
      m_skipFade.store(0, std::memory_order_release);
      if (!(g_services.sessionKeepsRunning && g_services.sessionKeepsRunning())) {
        if (PauseManager* pauses = PauseManager::GetInstance()) {
          m_pauseRequest = pauses->HoldPause(nullptr, PauseManager::kInfinite);
        }
        // Without a pause manager the request stands in the engine's pause list directly.
        if (!m_pauseRequest.IsSet() && m_pauseToken == 0) m_pauseToken = PauseRequests::Add();
      }
      m_fadeState = Held;
      return;
    }
    case Held:
      if (m_pauseWanted.load(std::memory_order_acquire) != 0) return;
      m_fadeTimer.Start(m_fadeTime);
      PostPrePause(false, false);
      if (m_pauseRequest.IsSet()) {
        PauseManager::ReleaseEntry(m_pauseRequest);
        m_pauseRequest = Handle();
      }
      if (m_pauseToken != 0) {
        PauseRequests::Remove(m_pauseToken);
        m_pauseToken = 0;
      }
      FadeAll(m_fadeTime, true);
      PauseMix();
      m_fadeState = FadingIn;
      return;
    case FadingIn:
      if (m_fadeTimer.IsElapsed()) m_fadeState = FadeIdle;
      return;
    default:
      m_fadeState = FadeIdle;
      return;
  }
}
