#pragma once
// Engine threads: every thread the engine starts runs one body (floating-point mode, kind, name,
// Init/Run/Exit, exit hooks). Task threads take jobs from the task queue manager.
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"
#include "system/PerThreadBlock.h"

class Task;
struct TaskJob;

enum ThreadKind : uint32_t {
  ThreadKind_Engine = 0,
  ThreadKind_Graphic = 1,
  ThreadKind_Loading = 2,
  ThreadKind_LoadingSupport = 3,
  ThreadKind_ArrowServer = 4,
  ThreadKind_WindowsMessages = 5,
  ThreadKind_Unnamed = 6,
  ThreadKind_TaskThread = 7,
};
constexpr uint32_t kNamedThreadKinds = 6;
constexpr uint32_t kThreadKindsWithMask = 7;

// The kind's name record (kinds 0 to 5), or null.
const char* ThreadKindName(uint32_t kind);
// Fills the affinity table from a processor count (0 counts as three or more).
void FillThreadAffinityTable(uint32_t processors);
uint32_t ThreadAffinityMask(uint32_t kind);

// The calling thread's kind word and 512-byte text buffer, kept in its PerThreadBlock.
namespace ThreadWords {
constexpr uint32_t kTextSize = PerThreadBlock::kTextSize;
inline uint32_t GetKind() { return PerThreadBlock::Current().kind; }
inline void SetKind(uint32_t kind) { PerThreadBlock::Current().kind = kind; }
// Empty on first use; Set keeps at most 511 bytes and the terminator.
char* GetText();
void SetText(const char* text);
void FreeText();
}  // namespace ThreadWords

// Thread-exit hooks: 32 slots, each registered once.
constexpr uint32_t kThreadExitHookSlots = 32;
using ThreadExitHook = void (*)();
bool RegisterThreadExitHook(uint32_t slot, ThreadExitHook hook);
void ClearThreadExitHooks();
void RunThreadExitHooks();

class EngineThread : public Tolm::Thread {
 public:
  EngineThread() = default;
  ~EngineThread() override { m_initDone.Close(); }
  // The body every engine thread runs; the runtime's trampoline calls it.
  void Run() final { ThreadMain(); }
  void ThreadMain();

  virtual void Init() {}
  virtual void Body() = 0;
  virtual void Exit() {}

  uint32_t GetKind() const { return m_kind; }
  // Records kind and name, sets mask and priority for kinds below 7, starts the thread and waits
  // until its Init has run.
  friend bool StartThreadOfKind(EngineThread* thread, uint32_t kind, const char* name);

 protected:
  bool StartAndWait();
  uint32_t m_kind = ThreadKind_Engine;
  Tolm::Event m_initDone{false, false};
};

bool StartThreadOfKind(EngineThread* thread, uint32_t kind, const char* name);

class TaskThread : public EngineThread {
 public:
  TaskThread();
  ~TaskThread() override;

  // Name (up to 31 characters) or "TaskThread%d" from a global counter starting at 1.
  bool Start(const char* name, uint32_t index, uint32_t affinityMask);
  // Returns after the Run loop has ended.
  void Stop();
  // The caller holds the task queue manager's lock.
  void PushOwn(Task* task);
  void Wake();
  void WaitForWork();

  void Init() override;
  void Body() override;
  void Exit() override;

  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  uint32_t GetIndex() const { return m_index; }
  Task* currentTask = nullptr;
  std::vector<Task*> ownQueues[3];
  int32_t ownCount = 0;

  // Test seam: resets the unnamed-thread counter.
  static void ResetNameCounter();

 private:
  TaskJob* GetNextWork();
  using Tolm::Thread::Start;

  std::atomic<bool> m_running{true};
  Tolm::Event m_wake{false, false};
  Tolm::CriticalSection m_threadLock;
  uint32_t m_index = 0;
};

