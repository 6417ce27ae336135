#pragma once
// The engine's game-time timer and the process-wide list every timer is entered in, so that the
// pause code can freeze and resume the timers of one object.
//
// Older names: RegisteredTimer -> Timer (every timer is listed now); ownerId -> owner; frozen ->
// frozenAt; TimerOps::Thaw -> Timer::Resume; Timer::RemainingSeconds -> GetRemainingSeconds;
// Timer::Now() of one timer (its frozen tick, else the clock) -> GetReferenceTick.
#include <cstdint>

#include "system/Stopwatch.h"

struct HandleRecord;

// A start and an end instant on the game clock (30,000 ticks per second). The clock stands still
// while the game is paused, so a timer only needs freezing when its own object pauses.
//
// Every timer, copies included, is listed from construction until destruction; a copy gets its
// own slot and assignment keeps the target's. Only the list and listIndex are guarded (by the
// timer lock); start, end, frozenAt and flags belong to the owner.
class Timer {
 public:
  static constexpr uint64_t kNoEnd = ~uint64_t(0);  // end: the timer never elapses
  static constexpr uint64_t kTicksPerSecond = GameClock::kTicksPerSecond;
  static constexpr int32_t kNotListed = -1;
  static constexpr uint8_t kFrozen = 0x01;  // flags: frozenAt holds the tick it was frozen at

  uint64_t start;
  uint64_t end;
  uint64_t frozenAt = 0;           // tick at which it was frozen (0 while running)
  HandleRecord* owner = nullptr;   // record of the object it belongs to (the pause code reads it)
  int32_t listIndex = kNotListed;  // changed only under the timer lock
  uint8_t flags = 0;

  // Not set (start = end = now), listed.
  Timer();
  Timer(const Timer& other);
  Timer& operator=(const Timer& other);
  ~Timer();

  void Register();
  // Nothing when not listed.
  void Unregister();
  bool IsListed() const;

  // Running for the duration from now. A negative duration ends before now (elapsed at once,
  // never before tick 0); a duration past the 64-bit range, or infinite, never ends; NaN is 0.
  void Start(float seconds);
  void StartUnbounded();
  // Not set: start = end = now.
  void Clear();
  bool IsElapsed() const;
  bool IsSet() const { return end != start; }
  bool IsFrozen() const { return (flags & kFrozen) != 0; }
  // Frozen at the current tick; a frozen timer keeps its first tick.
  void Freeze();
  // Frozen at the given tick (the pause code freezes many timers at one instant).
  void FreezeAt(uint64_t tick);
  // The frozen span moves start and (unless it never ends) end forward.
  void Resume();

  // The frozen tick while frozen, else the game clock.
  uint64_t GetReferenceTick() const { return IsFrozen() ? frozenAt : Now(); }
  float GetElapsedSeconds() const;
  // 0 once the reference tick has reached the end.
  float GetRemainingSeconds() const;
  // 0 at the start, 1 at the end, past 1 afterwards; a timer that is not set reads 1.
  float GetProgress() const;

  static uint64_t Now() { return GameClock::GetTicks(); }
  static uint64_t TicksPerSecond() { return kTicksPerSecond; }
};

// The process-wide list of timers: unordered, each timer keeps its position; append and removal
// (the last entry fills the hole) are constant time.
namespace TimerList {

// Holds the timer lock for a scope: the pause code reads and changes listed timers under it.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

// Under a Lock only.
uint32_t CountLocked();
Timer* const* DataLocked();

// Each takes the lock itself.
uint32_t Count();
Timer* At(uint32_t index);  // null past the end
bool Contains(const Timer* timer);

// Shutdown: every listed timer is unlisted and the storage freed. Timers made afterwards are
// listed again in fresh storage.
void Clear();

}  // namespace TimerList
