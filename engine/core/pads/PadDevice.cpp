#include "engine/core/pads/PadDevice.h"

#include <atomic>
#include <cstring>

#include "engine/core/FrameClock.h"
#include "runtime/tolm/system/Time.h"
#include "runtime/tolm/threads/Sync.h"
#include "system/Stopwatch.h"

namespace {

std::atomic<uint8_t> g_globalVibration{1};

uint64_t ReadRuntimeCounter() { return Tolm::Time::ReadCounter(); }

}  // namespace

PadClock PadClock::Runtime() { return PadClock{&ReadRuntimeCounter, Tolm::Time::ReadFrequency()}; }

void PadInputState::Clear() {
  const float keptDeadZone = deadZone;
  *this = PadInputState();
  deadZone = keptDeadZone;
}

PadInputSource::~PadInputSource() = default;
bool PadInputSource::QueryA(uint32_t, uint32_t) { return false; }
bool PadInputSource::QueryB(uint32_t, uint32_t) { return false; }

PadDevice::PadDevice(Tolm::CriticalSection& padLock, const PadClock& clock) : m_padLock(&padLock), m_clock(clock) {
  if (!m_clock.readCounter) m_clock = PadClock::Runtime();
}

PadDevice::~PadDevice() {
  Tolm::ScopedLock lock(m_padLock);
  m_requests.Clear();
}

bool PadDevice::IsGlobalVibrationEnabled() { return g_globalVibration.load(std::memory_order_relaxed) != 0; }

void PadDevice::SetGlobalVibrationEnabled(bool enabled) {
  g_globalVibration.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

void PadDevice::AddVibration(uint32_t motor, float intensity, float seconds) {
  if (!m_vibrationEnabled || !IsGlobalVibrationEnabled() || motor > kBothMotors) return;
  Tolm::ScopedLock lock(m_padLock);
  if (m_requests.Count() >= kMaxRequests) {
    uint32_t soonest = 0;
    float soonestRemaining = m_requests[0].GetRemainingSeconds();
    for (uint32_t i = 1; i < m_requests.Count(); ++i) {
      const float remaining = m_requests[i].GetRemainingSeconds();
      if (remaining < soonestRemaining) {
        soonest = i;
        soonestRemaining = remaining;
      }
    }
    m_requests.RemoveAtSwap(soonest);
  }
  m_requests.PushBack(PadVibrationRequest(this, motor, intensity, seconds));
}

float PadDevice::GetMotorLevel(uint32_t motor) const { return motor < kMotors ? m_motorLevels[motor] : 0.0f; }

bool PadDevice::IsVibrating() const { return m_motorLevels[0] != 0.0f || m_motorLevels[1] != 0.0f; }

void PadDevice::RaiseMotorLevel(uint32_t motor, float level) {
  for (uint32_t m = 0; m < kMotors; ++m) {
    if ((motor == m || motor == kBothMotors) && level > m_motorLevels[m]) m_motorLevels[m] = level;
  }
}

void PadDevice::UpdateVibration() {
  m_motorLevels[0] = 0.0f;
  m_motorLevels[1] = 0.0f;
  if (!IsGlobalVibrationEnabled()) return;
  Tolm::ScopedLock lock(m_padLock);
  for (uint32_t i = m_requests.Count(); i > 0; --i) {
    PadVibrationRequest& request = m_requests[i - 1];
    request.Update();
    if (request.IsDone()) m_requests.RemoveAtSwap(i - 1);
  }
}

void PadDevice::NormalizeStick(zovVector4& stick) {
  const float squared = zovVector4::LengthSquared(stick);
  if (squared > 1.0f) stick = zovVector4::DivScalar(stick, zovVector4::Length(stick));
}

void PadDevice::ApplyStickDeadZone(uint32_t stick) {
  if (stick >= PadInputState::kSticks) return;
  zovVector4& v = m_state.sticks[stick];
  const float r = m_state.deadZone;
  if (zovVector4::LengthSquared(v) < r * r) {
    v = zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    NormalizeStick(v);
  }
}

void PadDevice::BeginStateStep() { std::memcpy(m_state.previous, m_state.current, sizeof m_state.previous); }

void PadDevice::StampPresses() {
  m_state.previousCounter = m_state.currentCounter;
  m_state.previousGame = m_state.currentGame;
  m_state.currentCounter = m_clock.readCounter();
  m_state.currentGame = GameClock::GetTicks();
  for (uint32_t b = 0; b < PadInputState::kButtons; ++b) {
    if (m_state.current[b] != 0 && m_state.previous[b] == 0) {
      m_state.counterPress[b] = m_state.currentCounter;
      m_state.gamePress[b] = m_state.currentGame;
    }
  }
}
