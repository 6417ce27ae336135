#pragma once
// The frame clock (game ticks, 30 per millisecond, advanced once per frame) and the freezing of
// the listed timers while an object is paused.
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/Timer.h"

// Process-wide clock state. The tick accumulator is the game clock's (GameClock::GetTicks), so
// every Timer reads the same ticks the frame clock advances. Written by the engine step on the
// main thread, read anywhere without a lock.
class FrameClock {
 public:
  static constexpr uint32_t kInitialTickStep = 100;

  // Frame counter + 1; the tick accumulator grows by the tick step; game time = ticks / 30.
  static void Advance();
  // New frame duration: the previous seconds and rate are kept, the tick step becomes
  // ms * 30 + 0.1 truncated. False (nothing changed) for a negative or non-finite duration, or one
  // whose tick step does not fit 32 bits.
  static bool SetFrameTime(float milliseconds);
  static void SetRealFrameTime(float milliseconds);
  // Keeps the start-up value, reads the counter frequency and sets the three rates.
  static uint32_t Init(uint32_t value);
  static uint64_t ReadCounter();
  // Replaces the high-resolution counter (a fake clock for tests); null restores the real one.
  // The rates are not touched: a fake counter counts in the real counter's units.
  using CounterSource = uint64_t (*)(void* context);
  static void SetCounter(CounterSource source, void* context);
  // Back to the start-up state: frame 1, step 100, ticks 0, 30 frames per second.
  static void Reset();

  static uint32_t GetFrameCounter();
  static uint32_t GetTickStep();
  static uint64_t GetTickAccumulator() { return GameClock::GetTicks(); }
  static uint64_t GetGameTime();
  static float GetFrameSeconds();
  static float GetFrameRate();
  static float GetPreviousFrameSeconds();
  static float GetPreviousFrameRate();
  static float GetFrameSecondsCopy();
  static float GetRealFrameSeconds();
  static uint32_t GetInitValue();
  static uint64_t GetCountsPerSecond();
  static uint64_t GetCountsPerMillisecond();
  static uint64_t GetCountsPerMicrosecond();
};

// The small records kept beside the clock: five 32-bit words of which the third tells whether
// the record is set.
struct ClockRecord {
  uint32_t words[5] = {};
  uint32_t Word(uint32_t i) const { return words[i]; }
  // The record is set when its third word is not 0.
  bool IsSet() const { return words[2] != 0; }
  void Set(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
};
constexpr uint32_t kClockRecordCount = 8;
// Entry i of the fixed table, or null past its end.
ClockRecord* GetClockRecord(uint32_t i);
// Sets the flag and its companion word to 1 on the first call only; true on that call.
bool InitClockFlagOnce();
uint32_t GetClockFlag();
uint32_t GetClockFlagCompanion();

// Timer operations of the engine core on the game clock.
namespace TimerOps {
// Moves the timer so that its progress becomes the fraction. False, nothing changed, when the
// timer has no span (end not after start), the fraction is not finite or the shift does not fit
// 64 bits. A running timer cannot start before tick 0: when the fraction would need that, it
// starts at 0 and ends one span later, and the result is false.
bool SetProgress(Timer& timer, float fraction);
}  // namespace TimerOps

// An object that can be paused. Timers whose owner's handle is in exemptHandles keep running
// while the object is paused. Only pause kinds 1 and 2 freeze timers.
class PausableObject : public HandleObject {
 public:
  uint32_t pauseKind = 0;
  EngineArray<Handle> exemptHandles;
};

// The pause side of the process-wide timer list (system/Timer.h).
namespace TimerPause {
// Freezes (or resumes) every listed timer unless its owner is exempted by the paused object. The
// handle must name a PausableObject of pause kind 1 or 2; otherwise nothing happens.
void FreezeFor(const Handle& paused, bool freeze);
// Freezes (or resumes) every listed timer whose owner is not one of exempt.
void FreezeAllExcept(const EngineArray<Handle>& exempt, bool freeze);
inline void Freeze(const Handle& paused) { FreezeFor(paused, true); }
inline void Thaw(const Handle& paused) { FreezeFor(paused, false); }
}  // namespace TimerPause

// Handles of the objects that are paused now.
class PauseList {
 public:
  // Paused: listed once and the timers frozen; resumed: the timers thawed, then unlisted.
  void SetPaused(const Handle& object, bool paused);
  bool IsPaused(const Handle& object) const;
  uint32_t Count() const { return m_paused.Count(); }

 private:
  EngineArray<Handle> m_paused;
};
