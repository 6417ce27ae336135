#include "runtime/tolm/threads/Sync.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/tolm/base/IntrusiveList.h"

namespace Tolm {

// The wait machinery the event and semaphore objects embed: named, because those objects are
// visible outside this file.
namespace SyncWaits {
std::atomic<uint64_t> g_nextThreadKey{1};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, until woken or until the absolute CLOCK_MONOTONIC
// deadline (none when null). Returns false only on time-out; callers re-check the word,
// since a return may also be spurious. errno is kept: callers may take a lock between a
// failing system call and reading its error.
bool FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
  const int savedErrno = errno;
  const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word),
                          FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                          FUTEX_BITSET_MATCH_ANY);
  const bool timedOut = rc == -1 && errno == ETIMEDOUT;
  errno = savedErrno;
  return !timedOut;
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
  const int savedErrno = errno;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count,
          nullptr, nullptr, 0);
  errno = savedErrno;
}

timespec DeadlineAfter(uint32_t milliseconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    ++t.tv_sec;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Lock words: 0 free, 1 held, 2 held and a thread may be asleep on the word.
inline bool TryLockWord(std::atomic<uint32_t>& word) {
  uint32_t expected = 0;
  return word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

// Spins by reading only, backing off exponentially up to 1,024 pauses between looks, so that
// waiting threads leave the cache line to the holder (which then often takes the lock again from
// its own cache): every look pulls the line away from a holder that is taking the lock turn after
// turn; `spins` counts pauses. Spinning stops early once the word says a thread sleeps on it, or once another
// thread took the lock the spinner saw free: on a lock that busy, spinners only pass it (and its
// data's cache lines) from core to core on every hand-over, where sleepers let the holder keep it
// for many turns. Then sleeps; a sleeper marks the word 2 so that the unlock knows to wake one.
void LockWordSlow(std::atomic<uint32_t>& word, uint32_t spins) {
  uint64_t backoff = 1;
  for (uint64_t spun = 0; spun < spins; spun += backoff) {
    for (uint64_t i = 0; i < backoff; ++i) CpuRelax();
    const uint32_t state = word.load(std::memory_order_relaxed);
    if (state == 0) {
      if (TryLockWord(word)) return;
      break;  // another spinner won it: the lock is busy enough to queue for
    }
    if (state == 2) break;
    if (backoff < 1024) backoff *= 2;
  }
  while (word.exchange(2, std::memory_order_acquire) != 0) FutexWait(word, 2, nullptr);
}

inline void UnlockWord(std::atomic<uint32_t>& word) {
  if (word.exchange(0, std::memory_order_release) == 2) FutexWake(word, 1);
}

// Lock of the event objects. It is held for a few instructions only, so a waiter spins a
// little before it sleeps.
class ObjectLock {
 public:
  void Lock() {
    if (!TryLockWord(m_state)) LockWordSlow(m_state, 128);
  }
  void Unlock() { UnlockWord(m_state); }

 private:
  std::atomic<uint32_t> m_state{0};
};

// One waiting thread's outcome word: open (awake or asleep), then the index of the event
// that ended the wait, or kWaitTimeout. Whoever changes it from open ends the wait, so an
// auto-reset event is consumed only by the waiter it actually releases.
constexpr uint32_t kWaitOpen = 0x7FFFFFF0u;
constexpr uint32_t kWaitOpenAsleep = 0x7FFFFFF1u;

struct WaitBlock {
  std::atomic<uint32_t> result{kWaitOpen};
};

// A waiter's entry in one event's waiter list.
struct WaitLink {
  WaitLink* next = nullptr;
  WaitLink* prev = nullptr;
  WaitBlock* block = nullptr;
  uint32_t index = 0;
};

using WaitList = IntrusiveList<WaitLink, &WaitLink::next, &WaitLink::prev>;

inline bool IsOpen(uint32_t result) { return result == kWaitOpen || result == kWaitOpenAsleep; }

// Ends the wait of `link`'s thread with its index unless something else ended it first.
// Runs under the event's lock, which the waiter takes before it leaves, so the block is alive.
bool Claim(WaitLink* link) {
  std::atomic<uint32_t>& result = link->block->result;
  uint32_t seen = result.load(std::memory_order_relaxed);
  while (IsOpen(seen)) {
    if (result.compare_exchange_weak(seen, link->index, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      if (seen == kWaitOpenAsleep) FutexWake(result, 1);
      return true;
    }
  }
  return false;
}

}  // namespace SyncWaits
using namespace SyncWaits;

struct EventObject {
  ObjectLock lock;
  bool signaled = false;
  bool autoReset = false;
  WaitList waiters;  // in arrival order

  // Takes the signal when there is one; runs under the lock.
  bool Consume() {
    if (!signaled) return false;
    if (autoReset) signaled = false;
    return true;
  }

  // Ends the waits of the current waiters in arrival order: every one, or the first one whose
  // wait is still open. Waiters whose wait already ended elsewhere just leave the list.
  bool ReleaseWaiters(bool all) {
    bool released = false;
    while (WaitLink* link = waiters.PopFront()) {
      if (Claim(link)) {
        released = true;
        if (!all) break;
      }
    }
    return released;
  }
};

struct SemaphoreObject {
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> sleepers{0};
  uint32_t maximum = 0;

  bool TryTake() {
    uint32_t c = count.load(std::memory_order_relaxed);
    while (c > 0)
      if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
        return true;
    return false;
  }
};

namespace {

// Waits until one of `count` (1 or 2) events is signalled. Returns its index (the lowest
// when several already are) or kWaitTimeout.
uint32_t WaitAny(EventObject* const* events, uint32_t count, uint32_t timeoutMs) {
  if (timeoutMs == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      events[i]->lock.Lock();
      const bool taken = events[i]->Consume();
      events[i]->lock.Unlock();
      if (taken) return i;
    }
    return kWaitTimeout;
  }

  WaitBlock block;
  WaitLink links[2];
  uint32_t linked = 0;
  for (; linked < count; ++linked) {
    EventObject* e = events[linked];
    e->lock.Lock();
    if (e->signaled) {
      // Ends the wait unless an event linked earlier has released us meanwhile.
      uint32_t open = kWaitOpen;
      if (block.result.compare_exchange_strong(open, linked, std::memory_order_relaxed))
        e->Consume();
      e->lock.Unlock();
      break;
    }
    links[linked].block = &block;
    links[linked].index = linked;
    e->waiters.PushBack(&links[linked]);
    e->lock.Unlock();
  }

  timespec deadline;
  const timespec* until = nullptr;
  if (timeoutMs != kInfinite) {
    deadline = DeadlineAfter(timeoutMs);
    until = &deadline;
  }
  uint32_t result = block.result.load(std::memory_order_acquire);
  while (IsOpen(result)) {
    if (result == kWaitOpen &&
        !block.result.compare_exchange_weak(result, kWaitOpenAsleep, std::memory_order_acquire))
      continue;
    if (!FutexWait(block.result, kWaitOpenAsleep, until)) {
      result = kWaitOpenAsleep;
      if (block.result.compare_exchange_strong(result, kWaitTimeout, std::memory_order_acquire))
        result = kWaitTimeout;
      continue;  // else `result` holds the index a late release wrote
    }
    result = block.result.load(std::memory_order_acquire);
  }

  // Leave every list we joined; taking each lock also waits out a releaser still using `block`.
  for (uint32_t i = 0; i < linked; ++i) {
    events[i]->lock.Lock();
    if (events[i]->waiters.IsLinked(&links[i])) events[i]->waiters.Remove(&links[i]);
    events[i]->lock.Unlock();
  }
  return result;
}

}  // namespace

uint64_t NewThreadKey() { return g_nextThreadKey.fetch_add(1, std::memory_order_relaxed); }

CriticalSection::CriticalSection() : CriticalSection(kSpinDefaultArgument) {}

CriticalSection::CriticalSection(uint32_t spin) : m_cs(&m_data) {
  m_data.spinCount = spin == kSpinDefaultArgument ? kDefaultSpinCount : spin;
}

void CriticalSection::EnterContended(uint64_t self) {
  if (m_cs->owner.load(std::memory_order_relaxed) == self) {
    ++m_cs->recursion;
    return;
  }
  LockWordSlow(m_cs->state, m_cs->spinCount);
  m_cs->owner.store(self, std::memory_order_relaxed);
  m_cs->recursion = 1;
}

void CriticalSection::WakeWaiter(std::atomic<uint32_t>& state) { FutexWake(state, 1); }

bool CriticalSection::TryEnter() {
  const uint64_t self = CurrentThreadKey();
  if (!TryLockWord(m_cs->state)) {
    if (m_cs->owner.load(std::memory_order_relaxed) != self) return false;
    ++m_cs->recursion;
    return true;
  }
  m_cs->owner.store(self, std::memory_order_relaxed);
  m_cs->recursion = 1;
  return true;
}

bool CriticalSection::IsHeldByCurrentThread() const {
  return m_cs->owner.load(std::memory_order_relaxed) == CurrentThreadKey();
}

void CriticalSection::Destroy() {
  // The lock word needs no system release; owners never use the section afterwards.
  m_cs->state.store(0, std::memory_order_relaxed);
  m_cs->owner.store(0, std::memory_order_relaxed);
  m_cs->recursion = 0;
}

// Event

Event::Event(bool initialState, bool autoReset) : m_handle(new EventObject) {
  m_handle->signaled = initialState;
  m_handle->autoReset = autoReset;
}

bool Event::Set() {
  if (!m_handle) return false;
  m_handle->lock.Lock();
  if (m_handle->autoReset) {
    if (!m_handle->ReleaseWaiters(false)) m_handle->signaled = true;
  } else {
    m_handle->signaled = true;
    m_handle->ReleaseWaiters(true);
  }
  m_handle->lock.Unlock();
  return true;
}

bool Event::Reset() {
  if (!m_handle) return false;
  m_handle->lock.Lock();
  m_handle->signaled = false;
  m_handle->lock.Unlock();
  return true;
}

bool Event::Pulse() {
  if (!m_handle) return false;
  m_handle->lock.Lock();
  m_handle->ReleaseWaiters(!m_handle->autoReset);
  m_handle->signaled = false;
  m_handle->lock.Unlock();
  return true;
}

bool Event::Close() {
  if (!m_handle) return false;
  delete m_handle;
  m_handle = nullptr;
  return true;
}

uint32_t Event::Wait() {
  if (!m_handle) return kWaitFailed;
  return WaitAny(&m_handle, 1, kInfinite);
}

bool Event::Wait(uint32_t timeoutMs) {
  if (!m_handle) return false;
  return WaitAny(&m_handle, 1, timeoutMs) == kWaitObject0;
}

bool Event::TryWait() { return Wait(0u); }

bool WaitForEither(Event& first, Event& second) {
  if (!first.IsValid() || !second.IsValid()) return false;
  EventObject* const events[2] = {first.GetHandle(), second.GetHandle()};
  return WaitAny(events, 2, kInfinite) == 0;
}

// Semaphore

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) return;
  m_handle = new SemaphoreObject;
  m_handle->count.store(static_cast<uint32_t>(initialCount), std::memory_order_relaxed);
  m_handle->maximum = static_cast<uint32_t>(maximumCount);
}

uint32_t Semaphore::Wait() {
  if (!m_handle) return kWaitFailed;
  while (!m_handle->TryTake()) {
    // Announce the sleep before the kernel re-checks the count, so Release sees us.
    m_handle->sleepers.fetch_add(1, std::memory_order_seq_cst);
    FutexWait(m_handle->count, 0, nullptr);
    m_handle->sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
  return kWaitObject0;
}

bool Semaphore::Release() {
  if (!m_handle) return false;
  uint32_t c = m_handle->count.load(std::memory_order_relaxed);
  do {
    if (c >= m_handle->maximum) return false;
  } while (!m_handle->count.compare_exchange_weak(c, c + 1, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed));
  if (m_handle->sleepers.load(std::memory_order_seq_cst) != 0) FutexWake(m_handle->count, 1);
  return true;
}

bool Semaphore::TryWait() { return m_handle && m_handle->TryTake(); }

bool Semaphore::Close() {
  if (!m_handle) return false;
  delete m_handle;
  m_handle = nullptr;
  return true;
}

}  // namespace Tolm
