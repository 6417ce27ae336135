#include "engine/core/pads/PadVibrationRequest.h"

#include "engine/core/pads/PadDevice.h"

namespace {

uint64_t EndAfter(uint64_t start, float seconds) {
  const double ticks = static_cast<double>(seconds) * 30000.0;
  if (!(ticks > 0.0)) return start;
  const uint64_t room = Timer::kNoEnd - start;
  if (ticks >= static_cast<double>(room)) return Timer::kNoEnd;
  return start + static_cast<uint64_t>(ticks);
}

}  // namespace

PadRequest::~PadRequest() = default;

PadTimedRequest::PadTimedRequest(PadDevice* owner, float seconds) : PadRequest(owner) {
  m_timer.start = GameClock::GetTicks();
  m_timer.end = EndAfter(m_timer.start, seconds);
  m_timer.frozen = 0;
  TimerList::Global().Register(&m_timer);
}

PadTimedRequest::PadTimedRequest(const PadTimedRequest& other) : PadRequest(other) {
  m_timer.start = other.m_timer.start;
  m_timer.end = other.m_timer.end;
  m_timer.frozen = other.m_timer.frozen;
  m_timer.ownerId = other.m_timer.ownerId;
  TimerList::Global().Register(&m_timer);
}

PadTimedRequest& PadTimedRequest::operator=(const PadTimedRequest& other) {
  if (this == &other) return *this;
  PadRequest::operator=(other);
  m_timer.start = other.m_timer.start;
  m_timer.end = other.m_timer.end;
  m_timer.frozen = other.m_timer.frozen;
  m_timer.ownerId = other.m_timer.ownerId;
  return *this;
}

PadTimedRequest::~PadTimedRequest() {
  if (m_timer.listIndex != RegisteredTimer::kNotListed) TimerList::Global().Unregister(&m_timer);
}

void PadTimedRequest::Update() {
  if (m_timer.Now() >= m_timer.end) SetDone(true);
}

float PadTimedRequest::GetRemainingSeconds() const {
  const uint64_t now = m_timer.Now();
  if (now >= m_timer.end) return 0.0f;
  return static_cast<float>(static_cast<double>(m_timer.end - now) / 30000.0);
}

PadVibrationRequest::PadVibrationRequest(PadDevice* owner, uint32_t motor, float intensity, float seconds)
    : PadTimedRequest(owner, seconds), m_intensity(intensity), m_motor(motor) {
  if (!(m_intensity > 0.0f)) m_intensity = 0.0f;
  if (m_intensity >= 1.0f) m_intensity = 1.0f;
}

void PadVibrationRequest::Update() {
  PadTimedRequest::Update();
  if (PadDevice* owner = GetOwner()) owner->RaiseMotorLevel(m_motor, m_intensity);
}
