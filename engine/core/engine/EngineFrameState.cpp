#include "engine/core/engine/EngineFrameState.h"

#include <cmath>

#include "engine/core/FrameClock.h"
#include "engine/core/engine/PauseManager.h"
#include "runtime/tolm/threads/Thread.h"

namespace {

std::atomic<EngineFrameState*> g_instance{nullptr};
EngineFrameState::Hooks g_hooks;
EngineFrameState::Sleeper g_sleeper = nullptr;
void* g_sleeperContext = nullptr;

struct PauseRequest {
  uint32_t token;   // 0 for a keyed request
  const void* key;  // null for a token request
  friend bool operator==(const PauseRequest& a, const PauseRequest& b) { return a.token == b.token && a.key == b.key; }
};
struct PauseRequestStore {
  Tolm::CriticalSection lock;
  EngineArray<PauseRequest> tokens;
  uint32_t next = 0;
};
PauseRequestStore& Requests() {
  static PauseRequestStore store;
  return store;
}

}  // namespace

namespace PauseRequests {
uint32_t Add() {
  PauseRequestStore& store = Requests();
  Tolm::ScopedLock guard(&store.lock);
  if (++store.next == 0) store.next = 1;
  store.tokens.PushBack(PauseRequest{store.next, nullptr});
  return store.next;
}
bool Remove(uint32_t token) {
  if (token == 0) return false;
  PauseRequestStore& store = Requests();
  Tolm::ScopedLock guard(&store.lock);
  return store.tokens.FindAndErase(PauseRequest{token, nullptr});
}
bool Set(const void* key, bool active) {
  if (!key) return false;
  PauseRequestStore& store = Requests();
  Tolm::ScopedLock guard(&store.lock);
  if (active) return store.tokens.PushBackUnique(PauseRequest{0, key});
  return store.tokens.FindAndErase(PauseRequest{0, key});
}
bool IsEmpty() { return Count() == 0; }
uint32_t Count() {
  PauseRequestStore& store = Requests();
  Tolm::ScopedLock guard(&store.lock);
  return store.tokens.Count();
}
void Clear() {
  PauseRequestStore& store = Requests();
  Tolm::ScopedLock guard(&store.lock);
  store.tokens.Reset();
}
}  // namespace PauseRequests

EngineFrameState::EngineFrameState() {
  for (uint32_t i = 0; i < kStepCount; ++i) m_steps[i] = 1.0f / kStepRates[i];
  for (float& h : m_history) h = 1.0f / 30.0f;
  // Regulation measures in counter units: without the rates every frame would look empty.
  if (FrameClock::GetCountsPerMillisecond() == 0) FrameClock::Init(FrameClock::GetInitValue());
  g_instance.store(this, std::memory_order_release);
}

EngineFrameState::~EngineFrameState() {
  LeaveEnginePause();
  EngineFrameState* self = this;
  g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

EngineFrameState* EngineFrameState::GetInstance() { return g_instance.load(std::memory_order_acquire); }
void EngineFrameState::SetHooks(const Hooks& hooks) { g_hooks = hooks; }
bool EngineFrameState::IsLoadingBusy() { return g_hooks.loadingBusy && g_hooks.loadingBusy(); }
void EngineFrameState::SetSleeper(Sleeper sleeper, void* context) {
  g_sleeper = sleeper;
  g_sleeperContext = context;
}

uint32_t EngineFrameState::GetFrameCounter() const { return FrameClock::GetFrameCounter(); }

void EngineFrameState::SetFlag(uint8_t flag, bool on) {
  if (on)
    m_flags.fetch_or(flag, std::memory_order_acq_rel);
  else
    m_flags.fetch_and(static_cast<uint8_t>(~flag), std::memory_order_acq_rel);
}

bool EngineFrameState::AcquireTimeScale(uint32_t& token, float scale) {
  if (m_timeScaleOwner != 0 && m_timeScaleOwner != token && m_timeScaleState >= 0) return false;
  m_timeScale = scale;
  if (m_timeScaleOwner != 0 && m_timeScaleState >= 0) return true;
  uint32_t issued = FrameClock::GetFrameCounter();
  if (issued == m_timeScaleOwner || issued == 0) ++issued;
  m_timeScaleOwner = issued;
  m_timeScaleState = 0;
  token = issued;
  return true;
}

void EngineFrameState::ReleaseTimeScale(uint32_t& token) {
  if (token == 0 || token != m_timeScaleOwner) return;
  ResetTimeScale();
  token = 0;
}

void EngineFrameState::ResetTimeScale() {
  m_timeScale = 1.0f;
  m_timeScaleOwner = 0;
  m_timeScaleState = 0;
}

bool EngineFrameState::IsGamePaused() {
  if (g_hooks.updatePauses)
    g_hooks.updatePauses();
  else if (PauseManager* pauses = PauseManager::GetInstance())
    pauses->Update();
  const bool paused = IsEnginePaused() || !PauseRequests::IsEmpty();
  SetFlag(FlagGamePaused, paused);
  return paused;
}

void EngineFrameState::EnterEnginePause() {
  Tolm::ScopedLock guard(&m_enginePauseLock);
  if (IsEnginePaused()) return;
  SetFlag(FlagEnginePaused, true);
  m_enginePauseToken = PauseRequests::Add();
}

void EngineFrameState::LeaveEnginePause() {
  Tolm::ScopedLock guard(&m_enginePauseLock);
  if (!IsEnginePaused()) return;
  SetFlag(FlagEnginePaused, false);
  PauseRequests::Remove(m_enginePauseToken);
  m_enginePauseToken = 0;
}

void EngineFrameState::BeginFrame() { SetFlag(FlagGamePaused, IsEnginePaused()); }

// Sleeping the whole wait would overshoot by the scheduler's granularity, spinning it would hold a
// processor for a frame: sleep to about a millisecond before the deadline, spin the rest.
void EngineFrameState::WaitForDeadline() {
  const uint64_t perMs = FrameClock::GetCountsPerMillisecond();
  uint64_t now = FrameClock::ReadCounter();
  while (now < m_deadline) {
    const uint64_t remaining = m_deadline - now;
    if (perMs > 0 && remaining > 2 * perMs) {
      const uint32_t ms = static_cast<uint32_t>(remaining / perMs) - 1;
      if (g_sleeper)
        g_sleeper(ms, g_sleeperContext);
      else
        Tolm::Thread::Sleep(ms);
    }
    now = FrameClock::ReadCounter();
  }
  m_currentCounter = now;
}

float EngineFrameState::ChooseDuration(float real) {
  switch (m_mode) {
    case ModeFixed: return 1.0f / m_fixedRate;
    case ModeStepped: {
      const float s = m_steps[m_stepIndex];
      if (real > s) {
        const int32_t before = m_stepIndex;
        if (m_stepIndex > 0) --m_stepIndex;
        if (m_stepIndex != before) m_stableFrames = 0;
        return m_steps[m_stepIndex];
      }
      if (m_stableFrames > 10) {
        if (m_stepIndex < static_cast<int32_t>(kStepCount) - 1) ++m_stepIndex;
        return m_steps[m_stepIndex];
      }
      ++m_stableFrames;
      return s;
    }
    case ModeRealTime: return real < m_steps[0] ? real : m_steps[0];
    case ModeSmoothed: {
      m_history[m_historyIndex] = real;
      float sum = 0.0f;
      for (float h : m_history) sum += h;
      m_historyIndex = static_cast<uint8_t>((m_historyIndex + 1) % kHistoryCount);
      return sum / static_cast<float>(kHistoryCount);
    }
    case ModeExternal:
      if (g_hooks.playbackTimeScale) m_timeScale = g_hooks.playbackTimeScale();
      return real < m_steps[0] ? real : m_steps[0];
    default: return real;
  }
}

void EngineFrameState::Regulate() {
  m_gameTimeTwoAgo = m_gameTimeOneAgo;
  m_gameTimeOneAgo = m_gameTime;
  m_previousCounter = m_currentCounter;
  m_currentCounter = FrameClock::ReadCounter();
  const uint64_t elapsed = m_currentCounter - m_previousCounter;
  if (m_currentCounter < m_deadline) {
    WaitForDeadline();
    m_previousCounter = m_currentCounter;  // the waited time is not the frame's own
  }
  const uint64_t perMs = FrameClock::GetCountsPerMillisecond();
  const float real = perMs ? static_cast<float>(elapsed) / static_cast<float>(perMs) / 1000.0f : 0.0f;
  const float d = ChooseDuration(real);
  FrameClock::SetRealFrameTime(std::fmax(d, 0.0001f) * 1000.0f);
  float scaled = m_timeScale * d;
  if (m_mode != ModeExternal && scaled < 0.0001f) scaled = 0.0001f;
  if (!(scaled >= 0.0f) || !std::isfinite(scaled)) scaled = 0.0f;
  m_gameTime += static_cast<uint64_t>(scaled * 100000.0f);
  FrameClock::SetFrameTime(scaled * 1000.0f);
  if (m_mode == ModeFixed || m_mode == ModeStepped || m_mode == ModeSmoothed)
    m_deadline = m_currentCounter + static_cast<uint64_t>(scaled * 1000.0f) * perMs;
}

void EngineFrameState::AdvanceFrame() {
  ++m_engineFrames;
  Regulate();
  if (!IsGamePaused()) FrameClock::Advance();
}

void EngineFrameState::PresentationTiming() {
  ++m_presentedFrames;
  m_previousPresentationCounter = m_presentationCounter;
  m_presentationCounter = FrameClock::ReadCounter();
  m_presentedGameTime = m_gameTime;
}
