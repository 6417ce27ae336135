#include "engine/core/FrameClock.h"

#include <cmath>

#include "runtime/tolm/system/Time.h"

namespace {

struct ClockState {
  uint32_t frameCounter = 1;
  uint32_t tickStep = FrameClock::kInitialTickStep;
  uint64_t gameTime = 0;
  float frameSeconds = 1.0f / 30.0f;
  float frameRate = 30.0f;
  float previousFrameSeconds = 1.0f / 30.0f;
  float previousFrameRate = 30.0f;
  float frameSecondsCopy = 1.0f / 30.0f;
  float realFrameSeconds = 1.0f / 30.0f;
  uint32_t initValue = 0;
  uint64_t countsPerSecond = 0;
  uint64_t countsPerMillisecond = 0;
  uint64_t countsPerMicrosecond = 0;
  uint64_t countsPerSecondCopy = 0;
  uint64_t countsPerMillisecondCopy = 0;
};

ClockState g_clock;

ClockRecord g_records[kClockRecordCount];
uint32_t g_flag = 0;
uint32_t g_flagCompanion = 0;

// 2^64 as a float: shifts at or beyond it cannot be applied to a tick.
constexpr float kTwoTo64 = 18446744073709551616.0f;

}  // namespace

void FrameClock::Advance() {
  ++g_clock.frameCounter;
  GameClock::Advance(g_clock.tickStep);
  g_clock.gameTime = GameClock::GetTicks() / GameClock::kTicksPerMillisecond;
}

bool FrameClock::SetFrameTime(float milliseconds) {
  if (!std::isfinite(milliseconds) || milliseconds < 0.0f) return false;
  const float step = milliseconds * 30.0f + 0.1f;
  if (!(step < 4294967296.0f)) return false;
  g_clock.previousFrameSeconds = g_clock.frameSeconds;
  g_clock.previousFrameRate = g_clock.frameRate;
  g_clock.frameSeconds = milliseconds / 1000.0f;
  g_clock.frameSecondsCopy = g_clock.frameSeconds;
  g_clock.tickStep = static_cast<uint32_t>(step);
  g_clock.frameRate = 1.0f / g_clock.frameSeconds;  // a 0 ms frame gives an infinite rate
  return true;
}

void FrameClock::SetRealFrameTime(float milliseconds) { g_clock.realFrameSeconds = milliseconds / 1000.0f; }

uint32_t FrameClock::Init(uint32_t value) {
  g_clock.initValue = value;
  const uint64_t frequency = Tolm::Time::ReadFrequency();
  g_clock.countsPerSecond = frequency;
  g_clock.countsPerMillisecond = frequency / 1000;
  g_clock.countsPerMicrosecond = frequency / 1000000;
  g_clock.countsPerSecondCopy = g_clock.countsPerSecond;
  g_clock.countsPerMillisecondCopy = g_clock.countsPerMillisecond;
  return value;
}

namespace {
FrameClock::CounterSource g_counterSource = nullptr;
void* g_counterContext = nullptr;
}  // namespace

uint64_t FrameClock::ReadCounter() { return g_counterSource ? g_counterSource(g_counterContext) : Tolm::Time::ReadCounter(); }

void FrameClock::SetCounter(CounterSource source, void* context) {
  g_counterSource = source;
  g_counterContext = source ? context : nullptr;
}

void FrameClock::Reset() {
  const uint32_t initValue = g_clock.initValue;
  const uint64_t perSecond = g_clock.countsPerSecond;
  const uint64_t perMs = g_clock.countsPerMillisecond;
  const uint64_t perUs = g_clock.countsPerMicrosecond;
  g_clock = ClockState{};
  g_clock.initValue = initValue;
  g_clock.countsPerSecond = g_clock.countsPerSecondCopy = perSecond;
  g_clock.countsPerMillisecond = g_clock.countsPerMillisecondCopy = perMs;
  g_clock.countsPerMicrosecond = perUs;
  GameClock::SetTicks(0);
}

uint32_t FrameClock::GetFrameCounter() { return g_clock.frameCounter; }
uint32_t FrameClock::GetTickStep() { return g_clock.tickStep; }
uint64_t FrameClock::GetGameTime() { return g_clock.gameTime; }
float FrameClock::GetFrameSeconds() { return g_clock.frameSeconds; }
float FrameClock::GetFrameRate() { return g_clock.frameRate; }
float FrameClock::GetPreviousFrameSeconds() { return g_clock.previousFrameSeconds; }
float FrameClock::GetPreviousFrameRate() { return g_clock.previousFrameRate; }
float FrameClock::GetFrameSecondsCopy() { return g_clock.frameSecondsCopy; }
float FrameClock::GetRealFrameSeconds() { return g_clock.realFrameSeconds; }
uint32_t FrameClock::GetInitValue() { return g_clock.initValue; }
uint64_t FrameClock::GetCountsPerSecond() { return g_clock.countsPerSecond; }
uint64_t FrameClock::GetCountsPerMillisecond() { return g_clock.countsPerMillisecond; }
uint64_t FrameClock::GetCountsPerMicrosecond() { return g_clock.countsPerMicrosecond; }

// ---- records beside the clock ----

void ClockRecord::Set(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  words[0] = a;
  words[1] = b;
  words[2] = c;
  words[3] = d;
  words[4] = e;
}

ClockRecord* GetClockRecord(uint32_t i) { return i < kClockRecordCount ? &g_records[i] : nullptr; }

bool InitClockFlagOnce() {
  if (g_flag != 0) return false;
  g_flag = 1;
  g_flagCompanion = 1;
  return true;
}

uint32_t GetClockFlag() { return g_flag; }
uint32_t GetClockFlagCompanion() { return g_flagCompanion; }

// ---- timers ----

namespace TimerOps {

bool SetProgress(Timer& timer, float fraction) {
  if (!std::isfinite(fraction) || timer.end <= timer.start) return false;
  const uint64_t now = timer.GetReferenceTick();
  const float duration = static_cast<float>(timer.end - timer.start);
  // A clock behind the start gives a negative elapsed time rather than a wrapped one.
  const float elapsed = now >= timer.start ? static_cast<float>(now - timer.start)
                                           : -static_cast<float>(timer.start - now);
  const float current = elapsed / duration;
  const float shift = duration * (fraction - current);
  if (!(std::fabs(shift) < kTwoTo64)) return false;
  const uint64_t s = static_cast<uint64_t>(std::fabs(shift));

  if (shift >= 0.0f) {
    if (timer.IsFrozen()) {
      if (timer.frozenAt > Timer::kNoEnd - s) return false;
      timer.frozenAt += s;
      return true;
    }
    // The start cannot go below tick 0: move as far as it can.
    const uint64_t moved = s <= timer.start ? s : timer.start;
    timer.start -= moved;
    timer.end -= moved;
    return moved == s;
  }
  if (timer.IsFrozen() && s < timer.frozenAt) {
    timer.frozenAt -= s;
    return true;
  }
  // A running timer, or a frozen one whose tick would reach 0:
  // moving start and end forward gives the same progress, now and after the thaw.
  if (timer.end > Timer::kNoEnd - s) return false;
  timer.start += s;
  timer.end += s;
  return true;
}

}  // namespace TimerOps

// ---- freezing for a pause ----

namespace TimerPause {

void FreezeFor(const Handle& paused, bool freeze) {
  auto* object = dynamic_cast<PausableObject*>(paused.Get());
  if (!object || (object->pauseKind != 1 && object->pauseKind != 2)) return;
  FreezeAllExcept(object->exemptHandles, freeze);
}

void FreezeAllExcept(const EngineArray<Handle>& exempt, bool freeze) {
  const uint64_t now = Timer::Now();
  TimerList::Lock lock;
  Timer* const* timers = TimerList::DataLocked();
  const uint32_t count = TimerList::CountLocked();
  for (uint32_t i = 0; i < count; ++i) {
    Timer* timer = timers[i];
    // An exempt owner's timer is passed over; the timers behind it are still frozen.
    if (timer->owner) {
      bool isExempt = false;
      for (const Handle& h : exempt)
        if (h.GetRecord() == timer->owner) {
          isExempt = true;
          break;
        }
      if (isExempt) continue;
    }
    if (freeze) {
      timer->FreezeAt(now);
    } else {
      timer->Resume();
    }
  }
}

}  // namespace TimerPause

// ---- paused objects ----

void PauseList::SetPaused(const Handle& object, bool paused) {
  if (paused) {
    if (!IsPaused(object)) m_paused.PushBack(object);
    TimerPause::FreezeFor(object, true);
  } else {
    TimerPause::FreezeFor(object, false);
    m_paused.FindAndErase(object);
  }
}

bool PauseList::IsPaused(const Handle& object) const { return m_paused.Find(object) != nullptr; }
