#include "runtime/tolm/threads/Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"

namespace Tolm {

namespace {

// Start gate words.
constexpr uint32_t kGateCreated = 0;    // the new thread has not reported its id yet
constexpr uint32_t kGateParked = 1;     // id known; waiting to be let go
constexpr uint32_t kGateOpen = 2;
constexpr uint32_t kGateCancelled = 3;  // the handle was given up first: leave without running

std::atomic<bool> g_namingEnabled{true};

// Linux threads inherit the affinity and nice value of the thread that creates them; threads
// here start from the process's own, whatever the creator was pinned to or raised to.
struct ProcessDefaults {
  cpu_set_t mask;
  bool maskKnown = false;
  int baseNice = 0;

  ProcessDefaults() {
    CPU_ZERO(&mask);
    maskKnown = sched_getaffinity(0, sizeof(mask), &mask) == 0;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    baseNice = errno == 0 ? nice : 0;
  }
};

const ProcessDefaults& GetProcessDefaults() {
  static const ProcessDefaults defaults;
  return defaults;
}

// Captured before main, while no thread has been pinned yet.
[[maybe_unused]] const ProcessDefaults& g_processDefaultsAtLoad = GetProcessDefaults();

// Nice value for a priority of the system's scale, relative to the process's own.
int NiceFor(int32_t priority) {
  int offset;
  if (priority >= 15)
    offset = -20;
  else if (priority <= -15)
    offset = 19;
  else
    offset = -5 * (priority > 2 ? 2 : priority < -2 ? -2 : priority);
  int nice = GetProcessDefaults().baseNice + offset;
  return nice < -20 ? -20 : nice > 19 ? 19 : nice;
}

timespec ClockAfter(clockid_t clock, uint32_t milliseconds) {
  timespec t;
  clock_gettime(clock, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    ++t.tv_sec;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

uint32_t CallingThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace

// ---------------------------------------------------------------------------------------
// ThreadBase

ThreadBase::ThreadBase()
    : m_started(false, false), m_finished(false, false), m_stackSize(g_Settings.defaultThreadStackSize) {
  m_name[0] = '\0';
  m_name[kThreadNameSize - 1] = '\0';
}

ThreadBase::~ThreadBase() {
  m_finished.Close();
  m_started.Close();
  m_lock.Destroy();
}

uint32_t ThreadBase::GetAllProcessorsMask() {
  const uint32_t n = GetSystemInfo()->processorCount;
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

uint32_t ThreadBase::GetAvailableMask() {
  const ProcessDefaults& defaults = GetProcessDefaults();
  if (!defaults.maskKnown) return GetAllProcessorsMask();
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &defaults.mask)) mask |= 1u << i;
  return mask;
}

bool ThreadBase::SetAffinity(uint32_t mask) {
  if ((mask & GetAvailableMask()) == 0) {
    SetLastError(BadParameter);
    return false;
  }
  m_affinityMask = mask;
  if (GetState() == kThreadIdle) return false;
  return ApplyAffinity();
}

bool ThreadBase::WaitForStart(uint32_t milliseconds) {
  if (m_started.Wait(milliseconds)) return true;
  SetLastError(m_started.IsValid() ? TimeOut : NotInitialized);
  return false;
}

bool ThreadBase::WaitForExit(uint32_t milliseconds) {
  const uint32_t threadId = m_record.threadId;
  if (!Thread::IsAlive(threadId)) return true;
  if (!m_finished.Wait(milliseconds)) {
    SetLastError(m_finished.IsValid() ? TimeOut : NotInitialized);
    return false;
  }
  // The thread leaves a moment after it signals.
  while (Thread::IsAlive(threadId)) Thread::Yield();
  return true;
}

bool ThreadBase::WaitForFinish(uint32_t milliseconds) {
  if (!Thread::IsAlive(m_record.threadId)) return true;
  if (m_finished.Wait(milliseconds)) return true;
  SetLastError(m_finished.IsValid() ? TimeOut : NotInitialized);
  return false;
}

// ---------------------------------------------------------------------------------------
// Thread

Thread::Thread() { m_state.store(kThreadIdle, std::memory_order_relaxed); }

Thread::~Thread() {
  CloseHandle();
  m_joinLock.Destroy();
}

bool Thread::HasLiveHandle() const {
  const uint32_t kind = m_handleKind.load(std::memory_order_acquire);
  return kind == kHandleJoinable || kind == kHandleAdopted;
}

bool Thread::IsCallingThread() const { return HasLiveHandle() && pthread_equal(m_handle, pthread_self()); }

bool Thread::Start(uint32_t) {
  ScopedLock lock(&m_lock);
  if (m_state.load(std::memory_order_acquire) != kThreadIdle) {
    SetLastError(Conflict);
    return false;
  }
  if (m_handleKind.load(std::memory_order_acquire) != kHandleNone) {
    // The earlier run has left Run; joining waits out its last steps, which still touch this
    // object (its finished event), before the events are made ready for the new run.
    ScopedLock join(&m_joinLock);
    if (m_handleKind.load(std::memory_order_relaxed) == kHandleJoinable) pthread_join(m_handle, nullptr);
    m_handleKind.store(kHandleNone, std::memory_order_release);
    m_handle = pthread_t{};
  }
  m_started.Reset();
  m_finished.Reset();
  m_gate.store(kGateCreated, std::memory_order_relaxed);
  m_holdCount = 1;
  m_record.threadId = 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (m_stackSize != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(sysconf(_SC_THREAD_STACK_MIN));
    size_t size = m_stackSize < minimum ? minimum : m_stackSize;
    size = (size + page - 1) & ~(page - 1);
    pthread_attr_setstacksize(&attr, size);  // a refused size leaves the system's default
  }
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, &Trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    m_state.store(kThreadIdle, std::memory_order_release);
    SetLastError(rc == EAGAIN ? OutOfMemory : LowLevelError);
    return false;
  }
  m_handle = handle;
  m_handleKind.store(kHandleJoinable, std::memory_order_release);
  // The new thread parks at its gate as soon as it has written its id into the record.
  while (m_gate.load(std::memory_order_acquire) == kGateCreated) m_gate.wait(kGateCreated, std::memory_order_acquire);
  m_state.store(kThreadSuspended, std::memory_order_release);
  ApplyAffinity();
  ApplyPriority();
  ApplyPriorityBoost();
  ApplyName();
  Resume(true);
  return true;
}

void* Thread::Trampoline(void* argument) {
  auto* self = static_cast<Thread*>(argument);
  const uint32_t threadId = CallingThreadId();
  const ProcessDefaults& defaults = GetProcessDefaults();
  if (self->m_affinityMask == kAffinityNotSet && defaults.maskKnown)
    sched_setaffinity(0, sizeof(defaults.mask), &defaults.mask);
  self->m_record.threadId = threadId;
  self->m_gate.store(kGateParked, std::memory_order_release);
  self->m_gate.notify_all();
  uint32_t gate;
  while ((gate = self->m_gate.load(std::memory_order_acquire)) == kGateParked)
    self->m_gate.wait(kGateParked, std::memory_order_acquire);
  if (gate == kGateCancelled) return nullptr;

  self->ApplyName();
  bool registered = false;
  if (ThreadContext* context = GetThreadContext()) {
    ScopedLock lock(context->GetLock());
    ThreadRegistry* registry = context->GetRegistry();
    if (registry) {
      registry->RegisterRecord(&self->m_record);
      registry->SetValue(context->GetCurrentThreadSlot(), reinterpret_cast<uintptr_t>(self));
      registered = true;
    }
  }
  // The closing steps run even when the thread is ended from inside Run (pthread_exit unwinds).
  struct Finisher {
    Thread* thread;
    uint32_t threadId;
    bool registered;
    ~Finisher() { thread->Finish(threadId, registered); }
  } finisher{self, threadId, registered};
  self->m_started.Set();
  self->Run();
  return nullptr;
}

void Thread::Finish(uint32_t threadId, bool registered) {
  m_state.exchange(kThreadIdle, std::memory_order_acq_rel);
  if (registered)
    if (ThreadContext* context = GetThreadContext()) context->UnregisterThread(threadId);
  // Last touch of the object from this thread.
  m_finished.Set();
}

bool Thread::Suspend() {
  if (IsCallingThread()) return false;
  ScopedLock lock(&m_lock);
  switch (m_state.load(std::memory_order_acquire)) {
    case kThreadSuspended:
      ++m_holdCount;
      return true;
    case kThreadRunning:
      // A running thread cannot be stopped from outside on this system.
      SetLastError(Unsupported);
      return false;
    default:
      SetLastError(NotInitialized);
      return false;
  }
}

bool Thread::Resume(bool force) {
  ScopedLock lock(&m_lock);
  if (m_state.load(std::memory_order_acquire) != kThreadSuspended) return false;
  const uint32_t previous = m_holdCount;
  m_holdCount = force || previous == 0 ? 0 : previous - 1;
  if (m_holdCount != 0) return false;
  // Running before the gate opens, so a thread that finishes at once is not set back to running.
  uint32_t expected = kThreadSuspended;
  m_state.compare_exchange_strong(expected, kThreadRunning, std::memory_order_acq_rel);
  m_gate.store(kGateOpen, std::memory_order_release);
  m_gate.notify_all();
  return true;
}

bool Thread::WaitForExit(uint32_t milliseconds) {
  const timespec deadline = ClockAfter(CLOCK_MONOTONIC, milliseconds == kInfinite ? 0 : milliseconds);
  for (;;) {
    const uint32_t kind = m_handleKind.load(std::memory_order_acquire);
    if (kind == kHandleJoined) return true;
    if (kind == kHandleNone) {
      SetLastError(NotInitialized);
      return false;
    }
    if (pthread_equal(m_handle, pthread_self())) {
      SetLastError(Conflict);  // a thread never sees its own end
      return false;
    }
    if (kind == kHandleAdopted) {
      // Started elsewhere: not ours to join, so its id is watched instead.
      while (IsAlive(m_record.threadId)) {
        if (milliseconds != kInfinite && Passed(deadline)) {
          SetLastError(TimeOut);
          return false;
        }
        Sleep(1);
      }
      return true;
    }
    if (m_joinLock.TryEnter()) {
      int rc = 0;
      if (m_handleKind.load(std::memory_order_acquire) == kHandleJoinable) {
        if (milliseconds == kInfinite) {
          rc = pthread_join(m_handle, nullptr);
        } else if (milliseconds == 0) {
          rc = pthread_tryjoin_np(m_handle, nullptr);
        } else {
          const timespec until = ClockAfter(CLOCK_REALTIME, milliseconds);
          rc = pthread_timedjoin_np(m_handle, nullptr, &until);
        }
        if (rc == 0) m_handleKind.store(kHandleJoined, std::memory_order_release);
      }
      m_joinLock.Leave();
      if (rc == 0) continue;  // joined here or meanwhile; the kind says which
      SetLastError(rc == ETIMEDOUT || rc == EBUSY ? TimeOut : LowLevelError);
      return false;
    }
    // Another thread is joining it; look again shortly.
    if (milliseconds != kInfinite && Passed(deadline)) {
      SetLastError(TimeOut);
      return false;
    }
    Sleep(1);
  }
}

void Thread::CloseHandle() {
  ScopedLock lock(&m_lock);
  ScopedLock join(&m_joinLock);
  if (m_handleKind.load(std::memory_order_acquire) == kHandleJoinable) {
    uint32_t parked = kGateParked;
    if (m_gate.compare_exchange_strong(parked, kGateCancelled, std::memory_order_acq_rel)) {
      // Never let go: it leaves at once without touching this object again.
      m_gate.notify_all();
      pthread_join(m_handle, nullptr);
    } else {
      pthread_detach(m_handle);
    }
  }
  m_handleKind.store(kHandleNone, std::memory_order_release);
  m_handle = pthread_t{};
  m_state.store(kThreadIdle, std::memory_order_release);
}

void Thread::ApplyPriority() {
  if (!HasLiveHandle() || m_state.load(std::memory_order_acquire) == kThreadIdle || m_record.threadId == 0) return;
  // Raising needs privileges the process may not have: then it stays as it is.
  const int savedErrno = errno;
  setpriority(PRIO_PROCESS, m_record.threadId, NiceFor(m_priority));
  errno = savedErrno;
}

// The scheduler here has no per-thread dynamic boost to switch; the flag is only kept.
void Thread::ApplyPriorityBoost() {}

bool Thread::ApplyAffinity() {
  if (m_affinityMask == kAffinityNotSet) return false;
  if (!HasLiveHandle()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (uint32_t i = 0; i < 32; ++i)
    if (m_affinityMask & (1u << i)) CPU_SET(i, &set);
  return pthread_setaffinity_np(m_handle, sizeof(set), &set) == 0;
}

void Thread::ApplyName() {
  if (!IsNamingEnabled()) return;
  ScopedLock lock(&m_lock);
  if (m_name[0] == '\0' || !HasLiveHandle()) return;
  // The system keeps 15 characters; the object keeps the whole name.
  char shortName[16];
  const size_t length = strnlen(m_name, sizeof(shortName) - 1);
  std::memcpy(shortName, m_name, length);
  shortName[length] = '\0';
  const int savedErrno = errno;
  pthread_setname_np(m_handle, shortName);
  errno = savedErrno;
}

void Thread::SetName(const char* name) {
  if (!name) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(&m_lock);
  std::strncpy(m_name, name, kThreadNameSize - 1);
  m_name[kThreadNameSize - 1] = '\0';
  if (m_state.load(std::memory_order_acquire) != kThreadIdle) ApplyName();
}

bool Thread::IsAlive(uint32_t threadId) {
  if (threadId == 0) return false;
  const int savedErrno = errno;
  const long rc = syscall(SYS_tgkill, static_cast<long>(getpid()), static_cast<long>(threadId), 0L);
  const bool alive = rc == 0 || errno == EPERM;
  errno = savedErrno;
  return alive;
}

void Thread::SetNamingEnabled(bool on) { g_namingEnabled.store(on, std::memory_order_relaxed); }
bool Thread::IsNamingEnabled() { return g_namingEnabled.load(std::memory_order_relaxed); }

void Thread::Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    ++until.tv_sec;
    until.tv_nsec -= 1000000000L;
  }
  // An absolute deadline keeps the total right when a signal interrupts the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void Thread::Yield() { sched_yield(); }

// ---------------------------------------------------------------------------------------
// LeechThread

LeechThread::LeechThread() {
  m_record.threadId = CallingThreadId();
  m_state.store(kThreadRunning, std::memory_order_release);
  m_handle = pthread_self();
  m_handleKind.store(kHandleAdopted, std::memory_order_release);
  if (GetAllProcessorsMask() & 1u) {
    m_affinityMask = 1;
    ApplyAffinity();
  }
  if (ThreadContext* context = GetThreadContext()) {
    ScopedLock lock(context->GetLock());
    if (ThreadRegistry* registry = context->GetRegistry()) {
      registry->RegisterRecord(&m_record);
      registry->SetValue(context->GetCurrentThreadSlot(), reinterpret_cast<uintptr_t>(static_cast<Thread*>(this)));
    }
  }
  SetName("Tolm::LeechThread");
}

LeechThread::~LeechThread() {
  m_state.store(kThreadIdle, std::memory_order_release);
  if (ThreadContext* context = GetThreadContext()) {
    ScopedLock lock(context->GetLock());
    if (ThreadRegistry* registry = context->GetRegistry()) {
      // Only while the record is still its own: after the adopted thread has exited, its id
      // may name another thread's record.
      ScopedLock registryLock(registry->GetLock());
      if (registry->FindRecord(m_record.threadId) == &m_record) registry->UnregisterThread(m_record.threadId);
    }
  }
}

}  // namespace Tolm
