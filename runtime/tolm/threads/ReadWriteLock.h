#pragma once
// Condition variable over two events, and the reader-writer lock built on it.
#include <atomic>
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

// Waiters sleep on a manual-reset broadcast event (wakes all) or an auto-reset signal event
// (wakes one). The waiter count tells the signalling side whether setting an event is worth
// it; a stale event only causes a wake-up that the caller's re-check absorbs.
class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  // Called with `lock` held; returns with it held. Leaves the lock while it sleeps, so the
  // caller re-checks its condition afterwards. False (last error LowLevelError) when the
  // events are closed: then the lock was never left.
  bool Wait(CriticalSection& lock);

  // Both are called after the caller has left the lock that guards the condition.
  void Signal();     // wakes one waiter, if any is counted
  void Broadcast();  // wakes every waiter, if any is counted

  // Closes both events; no thread may wait any more.
  void Close();

  int32_t GetWaiterCount() const { return m_waiters.load(std::memory_order_seq_cst); }

 private:
  Event m_broadcast;  // manual-reset
  Event m_signal;     // auto-reset
  std::atomic<int32_t> m_waiters{0};
};

// Any number of readers, or one writer whose hold is recursive. A reader that finds writers
// waiting steps back once; a writer's final release wakes the waiting readers before any
// waiting writer. A reader converts its hold with UpgradeToWrite / DowngradeToRead.
//
// Callers never take a read hold while holding the write hold (refused), never take the
// write hold while holding a read hold, and never take a second read hold while a writer may
// be waiting; the last two would wait for themselves and cannot be detected.
//
// Every operation returns true when it took or dropped what it names. Releasing a hold that
// is not held is refused: false, last error Conflict, the lock unchanged.
class ReadWriteLock {
 public:
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  bool LockRead();  // refused (Conflict) when the caller holds the write hold
  bool UnlockRead();
  bool LockWrite();  // again by the holder: one level deeper
  bool UnlockWrite();
  // The caller holds exactly one read hold. When other readers hold too it gives its hold
  // up while it waits, so another writer may come first.
  bool UpgradeToWrite();
  // The caller holds the write hold at any depth and keeps exactly one read hold.
  bool DowngradeToRead();

  // Observers (each takes the lock briefly).
  int32_t GetState() const;  // > 0 read holds, < 0 negated write depth, 0 free
  int32_t GetWaitingReaders() const;
  int32_t GetWaitingWriters() const;
  bool IsWriteHeldByCurrentThread() const;

 private:
  bool WaitOn(ConditionVariable& condition);

  static constexpr uint64_t kNoWriter = ~0ull;

  mutable CriticalSection m_lock{kDefaultSpinCount};
  uint64_t m_writerThread = kNoWriter;  // thread key of the write holder
  int32_t m_state = 0;
  int32_t m_waitingReaders = 0;
  int32_t m_waitingWriters = 0;
  ConditionVariable m_readers;
  ConditionVariable m_writers;
};

// Guards: the constructor takes the hold, the destructor drops it when it was taken. A null
// lock makes the guard a no-op.
class ScopedReadLock {
 public:
  explicit ScopedReadLock(ReadWriteLock* lock) : m_lock(lock && lock->LockRead() ? lock : nullptr) {}
  ~ScopedReadLock() {
    if (m_lock) m_lock->UnlockRead();
  }
  ScopedReadLock(const ScopedReadLock&) = delete;
  ScopedReadLock& operator=(const ScopedReadLock&) = delete;

 private:
  ReadWriteLock* m_lock;
};

class ScopedWriteLock {
 public:
  explicit ScopedWriteLock(ReadWriteLock* lock)
      : m_lock(lock && lock->LockWrite() ? lock : nullptr) {}
  ~ScopedWriteLock() {
    if (m_lock) m_lock->UnlockWrite();
  }
  ScopedWriteLock(const ScopedWriteLock&) = delete;
  ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;

 private:
  ReadWriteLock* m_lock;
};

}  // namespace Tolm
