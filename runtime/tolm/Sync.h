#pragma once
// Critical sections, events, semaphores, the two-event wait and the scoped lock.
// Like the system objects they wrap, none of these releases its object in a destructor:
// owners call Destroy or Close.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tolm {

constexpr uint32_t kDefaultSpinCount = 4096;
constexpr uint32_t kSpinDefaultArgument = 0xFFFFFFFFu;

// Recursive lock that spins before it blocks.
struct CriticalSectionData {
  std::atomic<uint64_t> owner{0};  // thread key of the owner, 0 when free
  uint32_t recursion = 0;
  uint32_t spinCount = 0;
  std::mutex mutex;
};

class CriticalSection {
 public:
  CriticalSection();
  // 0xFFFFFFFF selects the default 4,096; 0 means no spinning.
  explicit CriticalSection(uint32_t spin);
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();
  bool TryEnter();
  void Destroy();

  uint32_t GetSpinCount() const { return m_cs->spinCount; }
  bool IsHeldByCurrentThread() const;

 private:
  CriticalSectionData* m_cs;
  CriticalSectionData m_data;
};

struct EventObject;
struct SemaphoreObject;

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  Event() = default;  // null handle: every wait fails
  Event(bool initialState, bool autoReset);

  bool Set();
  bool Reset();
  bool Pulse();
  bool Close();
  uint32_t Wait();                 // raw wait result
  bool Wait(uint32_t timeoutMs);   // true when signalled within the time-out
  bool TryWait();
  bool IsValid() const { return m_handle != nullptr; }
  EventObject* GetHandle() const { return m_handle; }

 private:
  EventObject* m_handle = nullptr;
};

class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(int32_t initialCount, int32_t maximumCount);

  uint32_t Wait();
  bool Release();
  bool TryWait();  // true only when a count was taken
  bool Close();
  bool IsValid() const { return m_handle != nullptr; }

 private:
  SemaphoreObject* m_handle = nullptr;
};

// true when the first event was signalled, false when the second was (or the wait failed).
bool WaitForEither(Event& first, Event& second);

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* cs) : m_cs(cs) {
    if (m_cs) m_cs->Enter();
  }
  ~ScopedLock() {
    if (m_cs) m_cs->Leave();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* m_cs;
};

// Small per-thread key used by the locks (never 0).
uint64_t CurrentThreadKey();

}  // namespace Tolm
