#pragma once
// Threads of the runtime: every thread the system starts for itself is a Thread subclass with a
// Run body; LeechThread adopts a thread that already runs.
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/ThreadRegistry.h"

namespace Tolm {

// Lifecycle states.
constexpr uint32_t kThreadIdle = 0;       // not started, or finished
constexpr uint32_t kThreadRunning = 1;
constexpr uint32_t kThreadSuspended = 2;  // created and held at its start gate until resumed

constexpr uint32_t kAffinityNotSet = 0xFFFFFFFFu;
constexpr uint32_t kThreadNameSize = 64;

// Priorities in the system's own scale: -15 idle, -2 lowest, -1 below normal, 0 normal,
// 1 above normal, 2 highest, 15 time critical.
constexpr int32_t kThreadPriorityNormal = 0;

class ThreadBase {
 public:
  ThreadBase();
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  // Holds a thread that has not been let go yet once more; a running thread cannot be
  // suspended here (false, last error Unsupported). A thread calling it on itself: nothing.
  virtual bool Suspend() = 0;
  // Lets a held thread go; without `force` only one hold is taken back.
  virtual bool Resume(bool force) = 0;
  // The low n bits set for n processors (all 32 from 32 on).
  virtual uint32_t GetAllProcessorsMask();
  // The processors (of the first 32) the process may run on.
  virtual uint32_t GetAvailableMask();
  // Keeps the mask when it names an available processor and applies it to a started thread;
  // a thread that is not running keeps the mask for its start and answers false.
  bool SetAffinity(uint32_t mask);
  virtual bool WaitForStart(uint32_t milliseconds);
  // True once the system thread has really ended; false on time-out or when the wait fails.
  virtual bool WaitForExit(uint32_t milliseconds);
  // True once Run has returned and the thread has left the registry.
  virtual bool WaitForFinish(uint32_t milliseconds);
  virtual void Run() = 0;
  virtual bool Start(uint32_t unused = 0) = 0;
  virtual bool IsSupported() { return false; }
  virtual void ApplyPriority() {}
  virtual void ApplyPriorityBoost() {}
  virtual bool ApplyAffinity() { return true; }
  virtual void ApplyName() {}

  uint32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  uint32_t GetThreadId() const { return m_record.threadId; }
  const char* GetName() const { return m_name; }
  int32_t GetPriority() const { return m_priority; }
  uint32_t GetAffinityMask() const { return m_affinityMask; }
  uint32_t GetStackSize() const { return m_stackSize; }
  bool IsPriorityBoostEnabled() const { return m_priorityBoost != 0; }
  ThreadRecord* GetRecord() { return &m_record; }

 protected:
  ThreadRecord m_record;
  std::atomic<uint32_t> m_state{kThreadIdle};
  CriticalSection m_lock{kDefaultSpinCount};
  char m_name[kThreadNameSize];
  Event m_started;
  Event m_finished;
  int32_t m_priority = kThreadPriorityNormal;
  uint32_t m_affinityMask = kAffinityNotSet;
  uint32_t m_stackSize;
  uint8_t m_priorityBoost = 1;
};

class Thread : public ThreadBase {
 public:
  Thread();
  // Closes the handle; neither stops nor waits for the system thread.
  ~Thread() override;

  bool Suspend() override;
  bool Resume(bool force) override;
  bool WaitForExit(uint32_t milliseconds) override;
  bool Start(uint32_t unused = 0) override;
  bool IsSupported() override { return true; }
  void ApplyPriority() override;
  void ApplyPriorityBoost() override;
  bool ApplyAffinity() override;
  void ApplyName() override;

  // Keeps the whole text (up to 63 characters); a running thread takes the new name at once.
  void SetName(const char* name);
  // Gives up the system thread without waiting for it; state idle.
  void CloseHandle();
  bool HasHandle() const { return m_handleKind != kHandleNone; }

  // Whether a thread with this id runs in this process.
  static bool IsAlive(uint32_t threadId);
  // Suspends the calling thread; 0 only gives up the rest of its time slice.
  static void Sleep(uint32_t milliseconds);
  // Lets another ready thread run.
  static void Yield();

  // Naming of system threads after their objects (on unless switched off).
  static void SetNamingEnabled(bool on);
  static bool IsNamingEnabled();

 protected:
  enum HandleKind : uint32_t {
    kHandleNone = 0,
    kHandleJoinable = 1,  // started here: the exit is waited for by joining
    kHandleJoined = 2,    // joined already; the system thread is gone
    kHandleAdopted = 3,   // a thread started elsewhere; never joined here
  };

  bool IsCallingThread() const;
  // A handle naming a system thread that may still run (not joined, not given up).
  bool HasLiveHandle() const;

  pthread_t m_handle{};
  std::atomic<uint32_t> m_handleKind{kHandleNone};

 private:
  static void* Trampoline(void* self);
  void Finish(uint32_t threadId, bool registered);

  // Start gate of the system thread: created, parked (its id is known), open, or cancelled
  // (the handle was given up before the thread was let go).
  std::atomic<uint32_t> m_gate{0};
  uint32_t m_holdCount = 0;  // holds still keeping a parked thread at its gate
  CriticalSection m_joinLock{kDefaultSpinCount};
};

// Adopts the thread that constructs it. It pins that thread to processor 0.
class LeechThread : public Thread {
 public:
  LeechThread();
  ~LeechThread() override;
  void Run() override {}
};

}  // namespace Tolm
