#include "engine/core/tasks/EngineThread.h"

#include <cstdio>
#include <cstring>

#include "engine/core/Engine.h"
#include "engine/core/tasks/Task.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/SystemInfo.h"

namespace {

const char kKindNames[kNamedThreadKinds][30] = {"Engine",      "Graphic",          "Loading",
                                                "LoadingSupport", "ArrowServer", "Windows Messages"};

// Masks of kinds 0 to 6 for one, two, and three or more processors.
constexpr uint32_t kMasks[3][kThreadKindsWithMask] = {
    {1, 1, 1, 1, 1, 1, 1},
    {1, 2, 2, 2, 3, 0, 0},
    {1, 4, 5, 5, 10, 0, 0},
};

struct AffinityTable {
  std::atomic<uint32_t> masks[kThreadKindsWithMask];
  AffinityTable() {
    const Tolm::SystemInfo* info = Tolm::GetSystemInfo();
    Fill(info ? info->processorCount : 0);
  }
  void Fill(uint32_t processors) {
    uint32_t column = processors == 1 ? 0 : processors == 2 ? 1 : 2;
    for (uint32_t kind = 0; kind < kThreadKindsWithMask; ++kind) masks[kind].store(kMasks[column][kind]);
  }
};

AffinityTable& Affinity() {
  static AffinityTable table;
  return table;
}

struct HookSlot {
  std::atomic<bool> guard{false};
  std::atomic<ThreadExitHook> hook{nullptr};
};
HookSlot g_hooks[kThreadExitHookSlots];

std::atomic<int32_t> g_unnamedTaskThreads{0};
Tolm::CriticalSection g_stopLock;
Tolm::Event g_taskThreadStopped{false, false};

constexpr uint32_t kEngineThreadTextHookSlot = 2;
constexpr uint32_t kForever = 0xFFFFFFFFu;

}  // namespace

const char* ThreadKindName(uint32_t kind) { return kind < kNamedThreadKinds ? kKindNames[kind] : nullptr; }

void FillThreadAffinityTable(uint32_t processors) { Affinity().Fill(processors); }

uint32_t ThreadAffinityMask(uint32_t kind) {
  return kind < kThreadKindsWithMask ? Affinity().masks[kind].load() : Tolm::kAffinityNotSet;
}

namespace ThreadWords {

char* GetText() {
  PerThreadBlock& block = PerThreadBlock::Current();
  if (!block.text) {
    block.text = static_cast<char*>(Tolm::MemAlloc(kTextSize));
    if (!block.text) return nullptr;
    block.text[0] = '\0';
    RegisterThreadExitHook(kEngineThreadTextHookSlot, &FreeText);
  }
  return block.text;
}

void SetText(const char* text) {
  char* buffer = GetText();
  if (!buffer) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > kTextSize - 1) n = kTextSize - 1;
  if (n) std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

void FreeText() {
  PerThreadBlock& block = PerThreadBlock::Current();
  Tolm::MemFree(block.text);
  block.text = nullptr;
}

}  // namespace ThreadWords

bool RegisterThreadExitHook(uint32_t slot, ThreadExitHook hook) {
  if (slot >= kThreadExitHookSlots) return false;
  bool expected = false;
  if (!g_hooks[slot].guard.compare_exchange_strong(expected, true)) return false;
  g_hooks[slot].hook.store(hook);
  return true;
}

void ClearThreadExitHooks() {
  for (HookSlot& slot : g_hooks) {
    slot.hook.store(nullptr);
    slot.guard.store(false);
  }
}

void RunThreadExitHooks() {
  for (HookSlot& slot : g_hooks) {
    if (ThreadExitHook hook = slot.hook.load()) hook();
  }
}

// ---------------------------------------------------------------------------------------------

void EngineThread::ThreadMain() {
  // Every engine thread runs in the main thread's floating-point mode.
  Engine::ApplyFloatingPointMode();
  ThreadWords::SetKind(m_kind);
  ApplyName();
  Init();
  m_initDone.Set();
  Body();
  Exit();
  RunThreadExitHooks();
}

bool EngineThread::StartAndWait() {
  m_initDone.Reset();
  if (!Tolm::Thread::Start()) return false;
  m_initDone.Wait();
  return true;
}

bool StartThreadOfKind(EngineThread* thread, uint32_t kind, const char* name) {
  thread->m_kind = kind;
  // Kinds with a name record take it; the others (6 and the task threads) keep the given one.
  const char* record = ThreadKindName(kind);
  if (!record) record = name;
  thread->SetName(record ? record : "");
  if (kind < kThreadKindsWithMask) {
    thread->SetAffinity(ThreadAffinityMask(kind));
    thread->m_priority = -1;
  }
  return thread->StartAndWait();
}

// ---------------------------------------------------------------------------------------------

TaskThread::TaskThread() { m_kind = ThreadKind_TaskThread; }

TaskThread::~TaskThread() {
  if (HasHandle()) {
    if (IsRunning()) Stop();
    WaitForExit(kForever);
  }
  m_wake.Close();
}

void TaskThread::ResetNameCounter() { g_unnamedTaskThreads.store(0); }

bool TaskThread::Start(const char* name, uint32_t index, uint32_t affinityMask) {
  char text[32];
  if (name) {
    std::snprintf(text, sizeof text, "%s", name);
  } else {
    std::snprintf(text, sizeof text, "TaskThread%d", g_unnamedTaskThreads.fetch_add(1) + 1);
  }
  SetName(text);
  m_index = index;
  SetAffinity(affinityMask);
  m_priority = -1;
  return StartAndWait();
}

void TaskThread::Stop() {
  Tolm::ScopedLock hold(&g_stopLock);
  if (!HasHandle() || !IsRunning()) {
    m_running.store(false, std::memory_order_release);
    return;
  }
  g_taskThreadStopped.Reset();
  m_running.store(false, std::memory_order_release);
  Wake();
  g_taskThreadStopped.Wait();
}

void TaskThread::PushOwn(Task* task) {
  uint32_t priority = task->priority < 3 ? task->priority : 2;
  ownQueues[priority].push_back(task);
  ++ownCount;
  task->m_state.store(TaskState::kScheduled, std::memory_order_release);
}

void TaskThread::Wake() { m_wake.Set(); }

void TaskThread::WaitForWork() {
  m_wake.Wait();
  m_wake.Reset();
}

void TaskThread::Init() {
  PerThreadBlock::Current().taskIndex = m_index;
  ThreadWords::SetKind(ThreadKind_TaskThread);
  TaskQueueManager::Get().Register(this);
}

TaskJob* TaskThread::GetNextWork() {
  while (IsRunning()) {
    if (TaskJob* job = TaskQueueManager::Get().GetWork(this)) return job;
    WaitForWork();
  }
  return nullptr;
}

void TaskThread::Body() {
  while (IsRunning()) {
    TaskJob* job = GetNextWork();
    if (!job) break;
    uint32_t kind = ThreadWords::GetKind();
    if (job->threadKind != 0xFF) ThreadWords::SetKind(job->threadKind);
    job->function(job, job->argument);
    ThreadWords::SetKind(kind);
    currentTask = nullptr;
  }
  g_taskThreadStopped.Set();
}

void TaskThread::Exit() {
  TaskQueueManager::Get().Unregister(this);
  m_running.store(false, std::memory_order_release);
}
