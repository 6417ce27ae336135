#include "runtime/tolm/threads/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/threads/ThreadRegistry.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ThreadTestFile {

using Tolm::kInfinite;

std::string ReadComm(uint32_t threadId) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", threadId);
  std::string text;
  if (FILE* f = std::fopen(path, "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof(buffer), f)) text = buffer;
    std::fclose(f);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

uint32_t CallingId() { return static_cast<uint32_t>(gettid()); }

cpu_set_t CallingAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  return set;
}

// A thread whose Run calls an optional body and then waits until released.
class GateThread : public Tolm::Thread {
 public:
  GateThread() = default;
  explicit GateThread(const char* name) { SetName(name); }
  ~GateThread() override {
    release.Set();
    WaitForExit(kInfinite);
    release.Close();
  }

  void Run() override {
    runs.fetch_add(1);
    if (body) body(*this);
    release.Wait();
  }

  // Settings are written directly by thread classes before Start.
  void Configure(int32_t priority, uint32_t affinity, uint32_t stackSize) {
    m_priority = priority;
    m_affinityMask = affinity;
    m_stackSize = stackSize;
  }

  Tolm::Event release{false, false};
  std::function<void(GateThread&)> body;
  std::atomic<int> runs{0};
};

class ThreadTest : public RuntimeFixture {};

TEST_F(ThreadTest, RunningThreadsShowTheirNamesToTheSystem) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<GateThread>> threads;
  std::vector<std::string> names;
  for (int i = 0; i < kThreads; ++i) {
    names.push_back("Tolm::NamedWorker-" + std::to_string(i) + " with a long tail");
    threads.push_back(std::make_unique<GateThread>(names.back().c_str()));
    ASSERT_TRUE(threads.back()->Start());
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(threads[i]->WaitForStart(kInfinite));
    EXPECT_EQ(ReadComm(threads[i]->GetThreadId()), names[i].substr(0, 15));
    EXPECT_EQ(threads[i]->GetName(), names[i]);  // the object keeps the whole text
  }

  // A running thread takes a new name at once.
  threads[3]->SetName("Renamed while it runs");
  EXPECT_EQ(ReadComm(threads[3]->GetThreadId()), "Renamed while i");
  EXPECT_STREQ(threads[3]->GetName(), "Renamed while it runs");

  // Names longer than the field keep 63 characters.
  const std::string longName(100, 'n');
  threads[4]->SetName(longName.c_str());
  EXPECT_EQ(std::string(threads[4]->GetName()), longName.substr(0, 63));
}

TEST_F(ThreadTest, NoNameIsGivenWhenNamingIsOffOrTheNameIsEmpty) {
  const std::string inherited = ReadComm(CallingId());  // a new thread starts with its creator's
  struct Case {
    bool naming;
    const char* name;
  };
  for (const Case& c : {Case{false, "Named but naming is off"}, Case{true, ""}}) {
    SCOPED_TRACE(c.name);
    Tolm::Thread::SetNamingEnabled(c.naming);
    GateThread thread(c.name);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.WaitForStart(kInfinite));
    EXPECT_EQ(ReadComm(thread.GetThreadId()), inherited);
  }
  Tolm::Thread::SetNamingEnabled(true);
}

TEST_F(ThreadTest, EachThreadKeepsItsOwnLastErrorAndSlotValues) {
  Tolm::ThreadRegistry* registry = Tolm::GetThreadRegistry();
  ASSERT_NE(registry, nullptr);
  const uint32_t slot = registry->AllocSlot();
  ASSERT_NE(slot, Tolm::kNoThreadSlot);

  constexpr int kThreads = 8;
  Tolm::Semaphore ready(0, kThreads);
  Tolm::Event check(false, false);
  struct Seen {
    uint32_t error = 0;
    uintptr_t value = 0;
  };
  Seen seen[kThreads];
  std::vector<std::unique_ptr<GateThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<GateThread>());
    threads.back()->body = [&, i](GateThread&) {
      Tolm::SetLastError(static_cast<uint32_t>(i + 1));
      registry->SetValue(slot, 0x1000u + static_cast<uintptr_t>(i));
      ready.Release();
      check.Wait();
      seen[i].error = Tolm::GetLastError();
      seen[i].value = registry->GetValue(slot);
    };
    ASSERT_TRUE(threads.back()->Start());
  }
  Tolm::SetLastError(Tolm::DeviceFull);
  for (int i = 0; i < kThreads; ++i) ready.Wait();

  // Every value sits in its own thread's record.
  for (int i = 0; i < kThreads; ++i) {
    uintptr_t value = 0;
    ASSERT_TRUE(registry->GetValueOf(slot, threads[i]->GetThreadId(), &value));
    EXPECT_EQ(value, 0x1000u + static_cast<uintptr_t>(i));
  }
  check.Set();
  for (auto& t : threads) {
    t->release.Set();
    ASSERT_TRUE(t->WaitForExit(kInfinite));
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].error, static_cast<uint32_t>(i + 1)) << i;
    EXPECT_EQ(seen[i].value, 0x1000u + static_cast<uintptr_t>(i)) << i;
  }
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::DeviceFull));
  // Finished threads have left the registry.
  uintptr_t value = 0;
  EXPECT_FALSE(registry->GetValueOf(slot, threads[0]->GetThreadId(), &value));
  check.Close();
  ready.Close();
  registry->FreeSlot(slot);
}

TEST_F(ThreadTest, TheCurrentThreadObjectIsFoundFromInsideRun) {
  Tolm::ThreadContext* context = Tolm::GetThreadContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetCurrentThread(), nullptr);  // this thread has no thread object

  GateThread thread;
  std::atomic<Tolm::Thread*> found{nullptr};
  thread.body = [&](GateThread&) { found = context->GetCurrentThread(); };
  ASSERT_TRUE(thread.Start());
  thread.release.Set();
  ASSERT_TRUE(thread.WaitForFinish(kInfinite));
  EXPECT_EQ(found.load(), &thread);
  EXPECT_EQ(context->GetCurrentThread(), nullptr);
}

TEST_F(ThreadTest, StartOnARunningThreadIsRefusedAndAFinishedThreadStartsAgain) {
  GateThread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.WaitForStart(kInfinite));
  const uint32_t firstId = thread.GetThreadId();
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Conflict));
  EXPECT_EQ(thread.GetState(), Tolm::kThreadRunning);
  EXPECT_EQ(thread.GetThreadId(), firstId);

  thread.release.Set();
  ASSERT_TRUE(thread.WaitForFinish(kInfinite));
  thread.release.Reset();

  // The second run has fresh events: it is neither seen as started nor as finished early.
  Tolm::Event inside(false, false);
  thread.body = [&](GateThread&) { inside.Set(); };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(inside.Wait(kInfinite));
  EXPECT_TRUE(thread.WaitForStart(0));
  EXPECT_FALSE(thread.WaitForFinish(0));
  EXPECT_EQ(thread.GetState(), Tolm::kThreadRunning);
  thread.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kInfinite));
  EXPECT_EQ(thread.runs.load(), 2);
  EXPECT_EQ(thread.GetState(), Tolm::kThreadIdle);
  inside.Close();
}

// Start lets the thread go through Resume(true); this one holds on to it the first time.
class HeldThread : public GateThread {
 public:
  bool Resume(bool force) override {
    if (hold.exchange(false)) return false;
    return GateThread::Resume(force);
  }
  std::atomic<bool> hold{true};
};

TEST_F(ThreadTest, AHeldThreadRunsOnlyOnceFullyResumed) {
  HeldThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.GetState(), Tolm::kThreadSuspended);
  EXPECT_NE(thread.GetThreadId(), 0u);  // the system thread exists, parked at its gate
  EXPECT_FALSE(thread.WaitForStart(0));

  // Held twice: one Resume without force is not enough.
  EXPECT_TRUE(thread.Suspend());
  EXPECT_FALSE(thread.Resume(false));
  EXPECT_EQ(thread.GetState(), Tolm::kThreadSuspended);
  EXPECT_FALSE(thread.WaitForStart(0));
  EXPECT_EQ(thread.runs.load(), 0);

  EXPECT_TRUE(thread.Suspend());
  EXPECT_TRUE(thread.Resume(true));
  EXPECT_EQ(thread.GetState(), Tolm::kThreadRunning);
  EXPECT_TRUE(thread.WaitForStart(kInfinite));
  EXPECT_FALSE(thread.Resume(true));  // not held any more
  thread.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kInfinite));
  EXPECT_EQ(thread.runs.load(), 1);
}

TEST_F(ThreadTest, AThreadNeverLetGoLeavesWithoutRunningWhenItsHandleIsClosed) {
  auto thread = std::make_unique<HeldThread>();
  ASSERT_TRUE(thread->Start());
  ASSERT_EQ(thread->GetState(), Tolm::kThreadSuspended);
  const uint32_t parkedId = thread->GetThreadId();
  thread->CloseHandle();
  // The parked thread has left, not stayed behind waiting on this object; the system lets go
  // of its id a moment after.
  while (Tolm::Thread::IsAlive(parkedId)) Tolm::Thread::Yield();
  EXPECT_EQ(thread->GetState(), Tolm::kThreadIdle);
  EXPECT_FALSE(thread->HasHandle());
  EXPECT_EQ(thread->runs.load(), 0);
  EXPECT_FALSE(thread->WaitForStart(0));
  thread.reset();  // the parked thread is gone, so nothing touches the object any more
}

TEST_F(ThreadTest, SuspendingARunningThreadIsRefused) {
  GateThread thread;
  std::atomic<int> selfSuspend{-1};
  std::atomic<uint32_t> stateAfter{99};
  thread.body = [&](GateThread& self) {
    selfSuspend = self.Suspend() ? 1 : 0;  // on itself: nothing happens
    stateAfter = self.GetState();
  };
  EXPECT_FALSE(thread.Suspend());  // not started
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.WaitForStart(kInfinite));

  Tolm::ClearLastError();
  EXPECT_FALSE(thread.Suspend());
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Unsupported));
  EXPECT_EQ(thread.GetState(), Tolm::kThreadRunning);
  EXPECT_FALSE(thread.Resume(true));  // nothing to resume

  thread.release.Set();
  ASSERT_TRUE(thread.WaitForExit(kInfinite));
  EXPECT_EQ(selfSuspend.load(), 0);
  EXPECT_EQ(stateAfter.load(), Tolm::kThreadRunning);
}

TEST_F(ThreadTest, WaitsThatDoNotEndInTimeOrCannotWaitReturnFalse) {
  GateThread thread;
  std::atomic<int> selfWait{-1};
  thread.body = [&](GateThread& self) { selfWait = self.WaitForExit(0) ? 1 : 0; };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.WaitForStart(kInfinite));

  for (uint32_t ms : {0u, 20u}) {
    Tolm::ClearLastError();
    EXPECT_FALSE(thread.WaitForExit(ms)) << ms;
    EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::TimeOut)) << ms;
    EXPECT_FALSE(thread.WaitForFinish(ms)) << ms;
  }
  thread.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kInfinite));
  EXPECT_TRUE(thread.WaitForExit(0));  // gone is gone
  EXPECT_TRUE(thread.WaitForFinish(0));
  EXPECT_EQ(selfWait.load(), 0);

  // Without a system thread there is nothing to wait on.
  GateThread never;
  Tolm::ClearLastError();
  EXPECT_FALSE(never.WaitForExit(0));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::NotInitialized));
  EXPECT_FALSE(never.WaitForStart(0));
  EXPECT_TRUE(never.WaitForFinish(0));  // its id names no live thread
}

TEST_F(ThreadTest, PriorityAffinityAndStackSizeReachTheSystemThread) {
  const cpu_set_t processMask = CallingAffinity();
  int firstCpu = 0;
  while (firstCpu < CPU_SETSIZE && !CPU_ISSET(firstCpu, &processMask)) ++firstCpu;
  ASSERT_LT(firstCpu, 32);
  errno = 0;
  const int baseNice = getpriority(PRIO_PROCESS, 0);

  struct Case {
    int32_t priority;
    int niceOffset;
  };
  for (const Case& c : {Case{-1, 5}, Case{-2, 10}, Case{-15, 19}, Case{1, -5}}) {
    SCOPED_TRACE(c.priority);
    GateThread thread;
    thread.Configure(c.priority, 1u << firstCpu, 512 * 1024);
    std::atomic<int> nice{0};
    std::atomic<int> cpus{0};
    std::atomic<bool> onFirstCpu{false};
    std::atomic<size_t> stack{0};
    thread.body = [&](GateThread&) {
      nice = getpriority(PRIO_PROCESS, 0);
      const cpu_set_t mine = CallingAffinity();
      cpus = CPU_COUNT(&mine);
      onFirstCpu = CPU_ISSET(firstCpu, &mine);
      pthread_attr_t attr;
      size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      stack = size;
    };
    ASSERT_TRUE(thread.Start());
    thread.release.Set();
    ASSERT_TRUE(thread.WaitForExit(kInfinite));
    int expected = baseNice + c.niceOffset;
    expected = expected > 19 ? 19 : expected < -20 ? -20 : expected;
    // Raising needs privileges; without them the thread keeps the process's value.
    if (expected < baseNice) {
      EXPECT_TRUE(nice.load() == expected || nice.load() == baseNice) << nice.load();
    } else {
      EXPECT_EQ(nice.load(), expected);
    }
    EXPECT_EQ(cpus.load(), 1);
    EXPECT_TRUE(onFirstCpu.load());
    EXPECT_GE(stack.load(), 512u * 1024u);
  }

  GateThread unset;
  EXPECT_FALSE(unset.ApplyAffinity());  // no mask: the system chooses
  EXPECT_EQ(unset.GetStackSize(), Tolm::g_Settings.defaultThreadStackSize);
  EXPECT_EQ(unset.GetAffinityMask(), Tolm::kAffinityNotSet);
  EXPECT_TRUE(unset.IsPriorityBoostEnabled());
}

TEST_F(ThreadTest, SetAffinityKeepsOnlyAvailableMasksAndAppliesThemToARunningThread) {
  const cpu_set_t processMask = CallingAffinity();
  int firstCpu = 0;
  while (firstCpu < CPU_SETSIZE && !CPU_ISSET(firstCpu, &processMask)) ++firstCpu;
  ASSERT_LT(firstCpu, 32);

  GateThread thread;
  const uint32_t available = thread.GetAvailableMask();
  ASSERT_NE(available & (1u << firstCpu), 0u);

  // No available processor in the mask: refused, nothing kept.
  Tolm::ClearLastError();
  EXPECT_FALSE(thread.SetAffinity(0));
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
  if (~available) {
    EXPECT_FALSE(thread.SetAffinity(~available));
  }
  EXPECT_EQ(thread.GetAffinityMask(), Tolm::kAffinityNotSet);

  // Not started yet: kept for the start, answered false.
  EXPECT_FALSE(thread.SetAffinity(1u << firstCpu));
  EXPECT_EQ(thread.GetAffinityMask(), 1u << firstCpu);

  std::atomic<int> cpus{0};
  Tolm::Event measured{false, false};
  Tolm::Event remeasure{false, false};
  std::atomic<int> cpusAfter{0};
  thread.body = [&](GateThread&) {
    cpu_set_t mine = CallingAffinity();
    cpus = CPU_COUNT(&mine);
    measured.Set();
    remeasure.Wait();
    mine = CallingAffinity();
    cpusAfter = CPU_COUNT(&mine);
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(measured.Wait(kInfinite));
  EXPECT_EQ(cpus.load(), 1);

  // Running: the whole available set is applied at once.
  EXPECT_TRUE(thread.SetAffinity(available));
  remeasure.Set();
  thread.release.Set();
  ASSERT_TRUE(thread.WaitForExit(kInfinite));
  int availableCount = 0;
  for (int i = 0; i < 32; ++i) availableCount += (available >> i) & 1;
  EXPECT_EQ(cpusAfter.load(), availableCount);
  measured.Close();
  remeasure.Close();
}

TEST_F(ThreadTest, ALeechThreadAdoptsItsThreadAndItsThreadsStillGetTheProcessMask) {
  Tolm::ThreadRegistry* registry = Tolm::GetThreadRegistry();
  Tolm::ThreadContext* context = Tolm::GetThreadContext();
  const uint32_t slot = registry->AllocSlot();
  const cpu_set_t processMask = CallingAffinity();
  const bool cpu0Allowed = CPU_ISSET(0, &processMask);

  struct Seen {
    bool sawItself = false;
    uintptr_t carried = 0;
    std::string comm;
    std::string name;
    int cpus = 0;
    bool cpu0 = false;
    bool childHasProcessMask = false;
    bool currentAfter = true;
    bool stillMapped = true;
  } seen;

  // Adopting pins the thread, so never the test's own thread.
  std::thread adopted([&] {
    registry->SetValue(slot, 77);  // written before the adoption
    {
      Tolm::LeechThread leech;
      seen.sawItself = context->GetCurrentThread() == &leech;
      seen.carried = registry->GetValue(slot);
      seen.comm = ReadComm(CallingId());
      seen.name = leech.GetName();
      const cpu_set_t mine = CallingAffinity();
      seen.cpus = CPU_COUNT(&mine);
      seen.cpu0 = CPU_ISSET(0, &mine);

      GateThread child;
      std::atomic<bool> same{false};
      child.body = [&](GateThread&) {
        const cpu_set_t childMask = CallingAffinity();
        same = CPU_EQUAL(&childMask, &processMask);
      };
      if (child.Start()) {
        child.release.Set();
        child.WaitForExit(kInfinite);
      }
      seen.childHasProcessMask = same;
    }
    seen.currentAfter = context->GetCurrentThread() != nullptr;
    uintptr_t value = 0;
    seen.stillMapped = registry->GetValueOf(slot, CallingId(), &value) && value == 77;
  });
  adopted.join();

  EXPECT_TRUE(seen.sawItself);
  EXPECT_EQ(seen.carried, 77u);
  EXPECT_EQ(seen.name, "Tolm::LeechThread");
  EXPECT_EQ(seen.comm, "Tolm::LeechThre");
  if (cpu0Allowed) {
    EXPECT_EQ(seen.cpus, 1);
    EXPECT_TRUE(seen.cpu0);
  }
  EXPECT_TRUE(seen.childHasProcessMask);
  EXPECT_FALSE(seen.currentAfter);  // the leech's record left with it
  EXPECT_FALSE(seen.stillMapped);
  registry->FreeSlot(slot);
}

TEST_F(ThreadTest, AllProcessorsMaskCoversEveryProcessor) {
  GateThread thread;
  const uint32_t n = Tolm::GetSystemInfo()->processorCount;
  const uint32_t expected = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  EXPECT_EQ(thread.GetAllProcessorsMask(), expected);
  EXPECT_TRUE(thread.IsSupported());
}

// Threads work without the runtime too; they only are not registered.
TEST(ThreadWithoutRuntime, RunsAndIsNotRegistered) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime started in this process";
  GateThread thread("Tolm::Unregistered");
  std::atomic<int> hasContext{-1};
  thread.body = [&](GateThread&) { hasContext = Tolm::GetThreadContext() != nullptr; };
  ASSERT_TRUE(thread.Start());
  thread.release.Set();
  EXPECT_TRUE(thread.WaitForExit(kInfinite));
  EXPECT_EQ(hasContext.load(), 0);
  EXPECT_EQ(thread.runs.load(), 1);
}

}  // namespace ThreadTestFile
