#include "runtime/tolm/threads/ReadWriteLock.h"

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

// Condition variable

ConditionVariable::ConditionVariable() : m_broadcast(false, false), m_signal(false, true) {}

ConditionVariable::~ConditionVariable() { Close(); }

void ConditionVariable::Close() {
  m_broadcast.Close();
  m_signal.Close();
}

bool ConditionVariable::Wait(CriticalSection& lock) {
  // A closed event would end every wait at once: the caller would spin on its re-check
  // believing it had been woken.
  if (!m_broadcast.IsValid() || !m_signal.IsValid()) {
    SetLastError(LowLevelError);
    return false;
  }
  // Counted before the lock is left, so a signaller that changes the condition after our
  // check always sees us.
  m_waiters.fetch_add(1, std::memory_order_seq_cst);
  lock.Leave();
  const bool byBroadcast = WaitForEither(m_broadcast, m_signal);
  lock.Enter();
  // The last thread out of a broadcast closes it again; a thread that arrived meanwhile just
  // sees one early wake-up.
  if (m_waiters.fetch_sub(1, std::memory_order_seq_cst) == 1 && byBroadcast) m_broadcast.Reset();
  return true;
}

void ConditionVariable::Signal() {
  if (GetWaiterCount() > 0) m_signal.Set();
}

void ConditionVariable::Broadcast() {
  if (GetWaiterCount() > 0) m_broadcast.Set();
}

// Reader-writer lock

ReadWriteLock::ReadWriteLock() = default;

ReadWriteLock::~ReadWriteLock() { m_lock.Destroy(); }

// The conditions live as long as the lock, so a failed wait means the lock is being used
// after its destruction; the caller gets no hold instead of a spin.
bool ReadWriteLock::WaitOn(ConditionVariable& condition) { return condition.Wait(m_lock); }

bool ReadWriteLock::LockRead() {
  m_lock.Enter();
  if (m_state < 0 && m_writerThread == CurrentThreadKey()) {
    // It would wait for its own write hold to go.
    m_lock.Leave();
    SetLastError(Conflict);
    return false;
  }
  ++m_waitingReaders;
  // Step back once in favour of waiting writers; they wake us when they are done.
  bool ok = m_waitingWriters <= 0 || WaitOn(m_readers);
  while (ok && m_state < 0) ok = WaitOn(m_readers);
  --m_waitingReaders;
  if (ok) ++m_state;
  m_lock.Leave();
  return ok;
}

bool ReadWriteLock::LockWrite() {
  const uint64_t self = CurrentThreadKey();
  m_lock.Enter();
  if (m_writerThread != self) {
    ++m_waitingWriters;
    bool ok = true;
    while (ok && m_state != 0) ok = WaitOn(m_writers);
    --m_waitingWriters;
    if (!ok) {
      m_lock.Leave();
      return false;
    }
    m_writerThread = self;
  }
  --m_state;
  m_lock.Leave();
  return true;
}

bool ReadWriteLock::UnlockRead() {
  m_lock.Enter();
  if (m_state <= 0) {
    m_lock.Leave();
    SetLastError(Conflict);
    return false;
  }
  const bool freed = --m_state == 0;
  m_lock.Leave();
  // Readers never wait for readers; only a writer can be waiting for this.
  if (freed) m_writers.Signal();
  return true;
}

bool ReadWriteLock::UnlockWrite() {
  const uint64_t self = CurrentThreadKey();
  m_lock.Enter();
  if (m_state >= 0 || m_writerThread != self) {
    m_lock.Leave();
    SetLastError(Conflict);
    return false;
  }
  if (++m_state < 0) {
    m_lock.Leave();
    return true;
  }
  m_writerThread = kNoWriter;
  const bool readersWaiting = m_waitingReaders != 0;
  m_lock.Leave();
  // Readers first: the last of them to let go wakes the next writer.
  if (readersWaiting)
    m_readers.Broadcast();
  else
    m_writers.Signal();
  return true;
}

bool ReadWriteLock::DowngradeToRead() {
  const uint64_t self = CurrentThreadKey();
  m_lock.Enter();
  if (m_state >= 0 || m_writerThread != self) {
    m_lock.Leave();
    SetLastError(Conflict);
    return false;
  }
  const bool readersWaiting = m_waitingReaders != 0;
  m_state = 1;
  m_writerThread = kNoWriter;
  m_lock.Leave();
  if (readersWaiting) m_readers.Broadcast();
  return true;
}

bool ReadWriteLock::UpgradeToWrite() {
  const uint64_t self = CurrentThreadKey();
  m_lock.Enter();
  if (m_state <= 0) {
    // No read hold exists to convert.
    m_lock.Leave();
    SetLastError(Conflict);
    return false;
  }
  if (m_state > 1) {
    // Give our hold up while we wait, so that of several upgrading readers the last one
    // finds no other reader instead of all of them waiting for each other.
    ++m_waitingWriters;
    --m_state;
    bool ok = true;
    while (ok && m_state != 0) ok = WaitOn(m_writers);
    --m_waitingWriters;
    if (!ok) {
      m_lock.Leave();
      return false;
    }
  }
  m_state = -1;
  m_writerThread = self;
  m_lock.Leave();
  return true;
}

int32_t ReadWriteLock::GetState() const {
  ScopedLock guard(&m_lock);
  return m_state;
}

int32_t ReadWriteLock::GetWaitingReaders() const {
  ScopedLock guard(&m_lock);
  return m_waitingReaders;
}

int32_t ReadWriteLock::GetWaitingWriters() const {
  ScopedLock guard(&m_lock);
  return m_waitingWriters;
}

bool ReadWriteLock::IsWriteHeldByCurrentThread() const {
  const uint64_t self = CurrentThreadKey();
  ScopedLock guard(&m_lock);
  return m_state < 0 && m_writerThread == self;
}

}  // namespace Tolm
