#include "system/Timer.h"

#include <cmath>
#include <new>

#include "runtime/tolm/threads/Sync.h"
#include "system/arrays/EngineArray.h"

namespace {

struct ListState {
  Tolm::CriticalSection lock{Tolm::kDefaultSpinCount};
  BigEngineArray<Timer*> timers;
};

// Never destroyed: timers in static storage may be made or destroyed after any other static.
ListState& State() {
  alignas(ListState) static unsigned char storage[sizeof(ListState)];
  static ListState* state = ::new (static_cast<void*>(storage)) ListState();
  return *state;
}

// Unsigned 64-bit to double without losing the top bit.
double TicksToDouble(uint64_t ticks) {
  double value = static_cast<double>(static_cast<int64_t>(ticks & 0x7fffffffffffffffull));
  if (ticks >> 63) value += 9223372036854775808.0;
  return value;
}

// Grows by 4 below 16 entries, else by half.
bool Append(BigEngineArray<Timer*>& timers, Timer* timer) {
  const uint32_t count = timers.Count();
  if (count == timers.Capacity()) {
    const uint32_t grow = count < 16 ? 4 : count / 2;
    if (!timers.Reserve(count + grow)) return false;
  }
  return timers.PushBack(timer) != nullptr;
}

}  // namespace

Timer::Timer() : start(Now()), end(start) { Register(); }

Timer::Timer(const Timer& other)
    : start(other.start), end(other.end), frozenAt(other.frozenAt), owner(other.owner), flags(other.flags) {
  Register();
}

Timer& Timer::operator=(const Timer& other) {
  start = other.start;
  end = other.end;
  frozenAt = other.frozenAt;
  owner = other.owner;
  flags = other.flags;
  return *this;
}

Timer::~Timer() { Unregister(); }

void Timer::Register() {
  ListState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  if (listIndex != kNotListed) return;
  const uint32_t index = state.timers.Count();
  // No storage: the timer works, unlisted; a pause cannot reach it.
  if (Append(state.timers, this)) listIndex = static_cast<int32_t>(index);
}

void Timer::Unregister() {
  ListState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  if (listIndex == kNotListed) return;
  const uint32_t index = static_cast<uint32_t>(listIndex);
  const uint32_t last = state.timers.Count() - 1;
  if (index != last) {
    Timer* moved = state.timers[last];
    state.timers[index] = moved;
    moved->listIndex = static_cast<int32_t>(index);
  }
  state.timers.SetCount(last);
  listIndex = kNotListed;
}

bool Timer::IsListed() const {
  ListState& state = State();
  Tolm::ScopedLock lock(&state.lock);
  return listIndex != kNotListed;
}

void Timer::Start(float seconds) {
  start = Now();
  frozenAt = 0;
  flags = static_cast<uint8_t>(flags & ~kFrozen);
  const long double ticks = static_cast<long double>(seconds) * static_cast<long double>(kTicksPerSecond);
  if (std::isnan(ticks)) {
    end = start;
  } else if (ticks >= 9223372036854775807.0L) {
    end = kNoEnd;
  } else if (ticks <= -9223372036854775807.0L) {
    end = 0;
  } else {
    const int64_t span = static_cast<int64_t>(ticks);  // truncates toward zero
    if (span >= 0)
      end = static_cast<uint64_t>(span) >= kNoEnd - start ? kNoEnd : start + static_cast<uint64_t>(span);
    else
      end = static_cast<uint64_t>(-span) > start ? 0 : start - static_cast<uint64_t>(-span);
  }
}

void Timer::StartUnbounded() {
  start = Now();
  end = kNoEnd;
  frozenAt = 0;
  flags = static_cast<uint8_t>(flags & ~kFrozen);
}

void Timer::Clear() {
  start = end = Now();
  frozenAt = 0;
  flags = static_cast<uint8_t>(flags & ~kFrozen);
}

bool Timer::IsElapsed() const { return GetReferenceTick() >= end; }

void Timer::Freeze() { FreezeAt(Now()); }

void Timer::FreezeAt(uint64_t tick) {
  if (IsFrozen()) return;
  frozenAt = tick;
  flags = static_cast<uint8_t>(flags | kFrozen);
}

void Timer::Resume() {
  if (!IsFrozen()) return;
  const uint64_t now = Now();
  const uint64_t span = now > frozenAt ? now - frozenAt : 0;
  start += span;
  if (end != kNoEnd) end += span;
  frozenAt = 0;
  flags = static_cast<uint8_t>(flags & ~kFrozen);
}

float Timer::GetElapsedSeconds() const {
  return static_cast<float>(TicksToDouble(GetReferenceTick() - start) / static_cast<double>(kTicksPerSecond));
}

float Timer::GetRemainingSeconds() const {
  const uint64_t now = GetReferenceTick();
  if (end <= now) return 0.0f;
  return static_cast<float>(TicksToDouble(end - now) / static_cast<double>(kTicksPerSecond));
}

float Timer::GetProgress() const {
  const uint64_t span = end - start;
  if (span == 0) return 1.0f;
  return static_cast<float>(TicksToDouble(GetReferenceTick() - start) / TicksToDouble(span));
}

namespace TimerList {

Lock::Lock() { State().lock.Enter(); }
Lock::~Lock() { State().lock.Leave(); }

uint32_t CountLocked() { return State().timers.Count(); }
Timer* const* DataLocked() { return State().timers.Data(); }

uint32_t Count() {
  Lock lock;
  return CountLocked();
}

Timer* At(uint32_t index) {
  Lock lock;
  return index < CountLocked() ? DataLocked()[index] : nullptr;
}

bool Contains(const Timer* timer) {
  Lock lock;
  for (uint32_t i = 0; i < CountLocked(); ++i)
    if (DataLocked()[i] == timer) return true;
  return false;
}

void Clear() {
  Lock lock;
  BigEngineArray<Timer*>& timers = State().timers;
  for (Timer* timer : timers) timer->listIndex = Timer::kNotListed;
  timers.Reset();
}

}  // namespace TimerList
