#include "runtime/tolm/threads/ThreadRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/tolm/files/AsynchDevice.h"
#include "runtime/tolm/files/DiskDevice.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/threads/Thread.h"
#include "tests/common/RuntimeFixture.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ThreadRegistryTestFile {

uint32_t CallingId() { return static_cast<uint32_t>(gettid()); }

// Number of mapped records, found the way callers do: ids until GetThreadId refuses.
uint32_t CountRecords(Tolm::ThreadRegistry& registry) {
  uint32_t n = 0;
  uint32_t id = 0;
  while (registry.GetThreadId(n, &id)) ++n;
  return n;
}

// Counts notifications per kind and remembers the last record of each.
class CountingListener final : public Tolm::Listener {
 public:
  uint32_t OnNotify(uint32_t kind, void* record) override {
    if (kind < 2) {
      counts[kind].fetch_add(1);
      last[kind] = static_cast<Tolm::ThreadRecord*>(record);
    }
    return 0;
  }
  std::atomic<int> counts[2] = {};
  std::atomic<Tolm::ThreadRecord*> last[2] = {};
};

std::atomic<int> g_functionCalls{0};
uint32_t CountingFunction(uint32_t, void*, uintptr_t context) {
  g_functionCalls.fetch_add(static_cast<int>(context));
  return 0;
}

TEST(ThreadRegistry, SlotsAreHandedOutLowestFirstAndReadZeroWhenReused) {
  Tolm::ThreadRegistry registry;
  for (uint32_t i = 0; i < Tolm::kThreadSlotCount; ++i) ASSERT_EQ(registry.AllocSlot(), i);
  EXPECT_EQ(registry.GetSlotBitmap(), 0xFFFFFFFFu);
  Tolm::ClearLastError();
  EXPECT_EQ(registry.AllocSlot(), Tolm::kNoThreadSlot);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::OutOfRange));

  registry.SetValue(5, 55);
  registry.SetValue(6, 66);
  registry.FreeSlot(5);
  EXPECT_EQ(registry.AllocSlot(), 5u);
  EXPECT_EQ(registry.GetValue(5), 0u);  // a fresh index reads 0 where it was written before
  EXPECT_EQ(registry.GetValue(6), 66u);

  // Indices outside the 32 are refused, never used.
  Tolm::ClearLastError();
  EXPECT_EQ(registry.GetValue(32), 0u);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::BadParameter));
  registry.SetValue(Tolm::kNoThreadSlot, 1);
  registry.FreeSlot(40);
  EXPECT_EQ(registry.GetSlotBitmap(), 0xFFFFFFFFu);
}

TEST(ThreadRegistry, LookUpsOfOtherThreadsAndByPosition) {
  Tolm::ThreadRegistry registry;
  const uint32_t slot = registry.AllocSlot();
  registry.SetValue(slot, 9);
  ASSERT_EQ(CountRecords(registry), 1u);

  uint32_t id = 0;
  ASSERT_TRUE(registry.GetThreadId(0, &id));
  EXPECT_EQ(id, CallingId());
  EXPECT_FALSE(registry.GetThreadId(1, &id));  // n equal to the count

  uintptr_t out = 1234;
  EXPECT_TRUE(registry.GetValueOf(slot, CallingId(), &out));
  EXPECT_EQ(out, 9u);
  out = 1234;
  EXPECT_FALSE(registry.GetValueOf(slot, 0x7FFFFFF0u, &out));
  EXPECT_EQ(out, 1234u);  // untouched
}

TEST(ThreadRegistry, ValuesWrittenBeforeAThreadObjectRegisteredCarryOver) {
  Tolm::ThreadRegistry registry;
  CountingListener listener;
  ASSERT_TRUE(registry.AddListener(Tolm::kThreadRecordRegistered, &listener, 0));
  ASSERT_TRUE(registry.AddListener(Tolm::kThreadRecordUnregistered, &listener, 0));
  const uint32_t slot = registry.AllocSlot();

  std::thread worker([&] {
    registry.SetValue(slot, 41);
    Tolm::ThreadRecord* pooled = registry.GetCurrentRecord();
    Tolm::ThreadRecord own;
    own.threadId = CallingId();
    registry.RegisterRecord(&own);
    EXPECT_EQ(registry.GetCurrentRecord(), &own);
    EXPECT_EQ(registry.GetValue(slot), 41u);
    EXPECT_EQ(listener.counts[0].load(), 1);  // a replacement is not a new registration
    EXPECT_EQ(CountRecords(registry), 1u);
    EXPECT_EQ(pooled->origin, Tolm::kRecordPool);

    registry.UnregisterThread(CallingId());
    EXPECT_EQ(listener.counts[1].load(), 1);
    EXPECT_EQ(listener.last[1].load(), &own);
    EXPECT_EQ(CountRecords(registry), 0u);
    // Touching a value again gives the thread a fresh record.
    EXPECT_EQ(registry.GetValue(slot), 0u);
    EXPECT_NE(registry.GetCurrentRecord(), &own);
  });
  worker.join();
  // That last record went when the thread exited.
  EXPECT_EQ(listener.counts[0].load(), 2);
  EXPECT_EQ(listener.counts[1].load(), 2);
  EXPECT_EQ(CountRecords(registry), 0u);
}

TEST(ThreadRegistry, PurgeDropsRecordsOfThreadsThatAreGoneAndKeepsTheRest) {
  Tolm::ThreadRegistry registry;
  CountingListener listener;
  registry.AddListener(Tolm::kThreadRecordUnregistered, &listener, 0);
  registry.GetCurrentRecord();  // this thread's: it stays

  uint32_t goneId = 0;
  std::thread([&] { goneId = CallingId(); }).join();
  // The join returns once the thread is done; the system lets go of its id a moment later.
  while (Tolm::Thread::IsAlive(goneId)) Tolm::Thread::Yield();
  EXPECT_TRUE(Tolm::Thread::IsAlive(CallingId()));

  // A record left behind under the id of a thread that has ended.
  Tolm::ThreadRecord left;
  left.threadId = goneId;
  std::thread([&] {
    registry.RegisterRecord(&left);
    ASSERT_EQ(CountRecords(registry), 2u);
    registry.PurgeDeadThreads();
  }).join();
  EXPECT_EQ(CountRecords(registry), 1u);
  uint32_t id = 0;
  ASSERT_TRUE(registry.GetThreadId(0, &id));
  EXPECT_EQ(id, CallingId());
  EXPECT_EQ(listener.counts[1].load(), 1);
  EXPECT_EQ(listener.last[1].load(), &left);
}

TEST(ThreadRegistry, ARecordMappedUnderTheIdOfAnEarlierThreadIsNotAdopted) {
  Tolm::ThreadRegistry registry;
  CountingListener listener;
  registry.AddListener(Tolm::kThreadRecordUnregistered, &listener, 0);
  const uint32_t slot = registry.AllocSlot();

  Tolm::Event idKnown(false, false);
  Tolm::Event go(false, false);
  Tolm::Event looked(false, false);
  std::atomic<uint32_t> workerId{0};
  std::atomic<uintptr_t> firstRead{99};
  std::thread worker([&] {
    workerId = CallingId();
    idKnown.Set();
    go.Wait();
    firstRead = registry.GetValue(slot);
    looked.Set();
  });
  ASSERT_TRUE(idKnown.Wait(Tolm::kInfinite));

  // Stands for the record of a thread that had the worker's id before it. The helper that maps
  // it stays until the worker has looked (its exit would release the record first).
  Tolm::ThreadRecord earlier;
  earlier.threadId = workerId;
  earlier.values[slot] = 0xDEAD;
  std::thread helper([&] {
    registry.RegisterRecord(&earlier);
    go.Set();
    looked.Wait();
  });
  helper.join();
  worker.join();
  EXPECT_EQ(firstRead.load(), 0u);
  EXPECT_EQ(listener.counts[1].load(), 2);  // the stale record, then the worker's own at exit
  looked.Close();
  go.Close();
  idKnown.Close();
}

TEST(ThreadRegistry, FunctionAndObjectListenersAreCalledAndRemoved) {
  Tolm::ThreadRegistry registry;
  EXPECT_EQ(registry.GetListenerListCount(), 2u);
  g_functionCalls = 0;
  ASSERT_TRUE(registry.AddListener(Tolm::kThreadRecordRegistered, &CountingFunction, 10));
  EXPECT_FALSE(registry.AddListener(7, &CountingFunction, 1));  // no such list
  std::thread([&] { registry.GetCurrentRecord(); }).join();
  EXPECT_EQ(g_functionCalls.load(), 10);
  ASSERT_TRUE(registry.RemoveListener(Tolm::kThreadRecordRegistered, &CountingFunction));
  std::thread([&] { registry.GetCurrentRecord(); }).join();
  EXPECT_EQ(g_functionCalls.load(), 10);
}

class ThreadRegistryRuntime : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    registry = Tolm::GetThreadRegistry();
    context = Tolm::GetThreadContext();
    ASSERT_NE(registry, nullptr);
    ASSERT_NE(context, nullptr);
    registry->GetCurrentRecord();  // this thread's own, so counts below are about the others
    // Threads start-up made register themselves once they run; counts below are taken after that.
    auto* disk = dynamic_cast<Tolm::StartUpDiskDevice*>(Tolm::GetDiskDevice());
    if (disk && disk->GetAsynch() && disk->GetAsynch()->IsRunning()) {
      ASSERT_TRUE(disk->GetAsynch()->GetWorkerThread()->WaitForStart(Tolm::kInfinite));
    }
  }

  uint32_t Count() { return context->ForEachThread(nullptr, 0, 0, 0); }

  Tolm::ThreadRegistry* registry = nullptr;
  Tolm::ThreadContext* context = nullptr;
};

TEST_F(ThreadRegistryRuntime, RecordsOfForeignThreadsThatComeAndGoAreReclaimed) {
  CountingListener listener;
  registry->AddListener(Tolm::kThreadRecordRegistered, &listener, 0);
  registry->AddListener(Tolm::kThreadRecordUnregistered, &listener, 0);
  const uint32_t slot = registry->AllocSlot();
  const uint32_t before = Count();
  Tolm::ClearLastError();

  constexpr int kThreads = 40;
  int freshReads = 0;
  for (int i = 0; i < kThreads; ++i) {
    uintptr_t first = 1;
    uint32_t id = 0;
    std::thread([&] {
      id = CallingId();
      first = registry->GetValue(slot);
      registry->SetValue(slot, 500 + static_cast<uintptr_t>(i));
      Tolm::SetLastError(Tolm::Corrupted);
    }).join();
    freshReads += first == 0;
    uintptr_t value = 0;
    EXPECT_FALSE(registry->GetValueOf(slot, id, &value)) << i;  // its record went with it
    EXPECT_EQ(Count(), before) << i;
  }
  EXPECT_EQ(freshReads, kThreads);
  EXPECT_EQ(listener.counts[0].load(), kThreads);
  EXPECT_EQ(listener.counts[1].load(), kThreads);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Ok));
  registry->RemoveListener(Tolm::kThreadRecordRegistered, &listener);
  registry->RemoveListener(Tolm::kThreadRecordUnregistered, &listener);
  registry->FreeSlot(slot);
}

TEST_F(ThreadRegistryRuntime, MoreForeignThreadsThanThePoolEachGetARecord) {
  const uint32_t slot = registry->AllocSlot();
  const uint32_t before = Count();
  constexpr int kThreads = 24;
  Tolm::Semaphore ready(0, kThreads);
  Tolm::Event release(false, false);
  std::vector<uint32_t> ids(kThreads);
  std::vector<uintptr_t> readBack(kThreads);
  std::vector<Tolm::ThreadRecord*> records(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ids[i] = CallingId();
      registry->SetValue(slot, 7000 + static_cast<uintptr_t>(i));
      records[i] = registry->GetCurrentRecord();
      ready.Release();
      release.Wait();
      readBack[i] = registry->GetValue(slot);
    });
  for (int i = 0; i < kThreads; ++i) ready.Wait();

  EXPECT_EQ(Count(), before + kThreads);
  std::set<Tolm::ThreadRecord*> distinct;
  int allocated = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (!records[i]) {
      ADD_FAILURE() << "no record for thread " << i;
      continue;
    }
    distinct.insert(records[i]);
    allocated += records[i]->origin == Tolm::kRecordAllocated;
    uintptr_t value = 0;
    EXPECT_TRUE(registry->GetValueOf(slot, ids[i], &value)) << i;
    EXPECT_EQ(value, 7000 + static_cast<uintptr_t>(i));
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_GE(allocated, kThreads - static_cast<int>(Tolm::kThreadPoolRecords));

  release.Set();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(readBack[i], 7000 + static_cast<uintptr_t>(i));
  EXPECT_EQ(Count(), before);

  // The pool and the allocated records serve the next round just as well.
  std::thread([&] { EXPECT_EQ(registry->GetValue(slot), 0u); }).join();
  EXPECT_EQ(Count(), before);
  release.Close();
  ready.Close();
  registry->FreeSlot(slot);
}

void CollectIds(uintptr_t* context, uint32_t threadId) {
  auto* ids = reinterpret_cast<std::vector<uint32_t>*>(context[0]);
  ids->push_back(threadId);
  ++*reinterpret_cast<uint32_t*>(context[2]);
  EXPECT_EQ(context[1], 0xC0FFEEu);
}

TEST_F(ThreadRegistryRuntime, ForEachThreadVisitsEveryThreadInIdOrder) {
  Tolm::Event ready(false, false);
  Tolm::Event release(false, false);
  std::thread other([&] {
    registry->GetCurrentRecord();
    ready.Set();
    release.Wait();
  });
  ASSERT_TRUE(ready.Wait(Tolm::kInfinite));
  std::vector<uint32_t> ids;
  uint32_t calls = 0;
  const uint32_t count = context->ForEachThread(&CollectIds, reinterpret_cast<uintptr_t>(&ids), 0xC0FFEE,
                                                reinterpret_cast<uintptr_t>(&calls));
  release.Set();
  other.join();
  EXPECT_EQ(count, calls);
  EXPECT_GE(count, 2u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_NE(std::find(ids.begin(), ids.end(), CallingId()), ids.end());
  release.Close();
  ready.Close();
}

TEST_F(ThreadRegistryRuntime, ContextSlotsAreTakenAndGivenBack) {
  // The current-thread slot first, then the error slot.
  EXPECT_EQ(context->GetCurrentThreadSlot(), 0u);
  EXPECT_EQ(context->GetErrorSlot(), 1u);
  EXPECT_EQ(registry->GetSlotBitmap() & 3u, 3u);
}

// Before start-up and after shutdown the last error is one process-wide word; while the runtime
// is up every thread has its own.
TEST(ThreadContextLastError, SharedWhileDownAndPerThreadWhileUp) {
  if (Tolm::IsStarted()) GTEST_SKIP() << "runtime started in this process";
  auto setElsewhere = [](uint32_t code) { std::thread([code] { Tolm::SetLastError(code); }).join(); };

  const Tolm::LastErrorHook processWide = Tolm::GetLastErrorHook();
  setElsewhere(Tolm::Overflow);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Overflow));

  Tolm::StartUp();
  EXPECT_NE(Tolm::GetLastErrorHook(), processWide);
  Tolm::SetLastError(Tolm::NotFound);
  setElsewhere(Tolm::Conflict);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::NotFound));
  Tolm::SetLastError(40);  // out of range codes are still stored as Unknown
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::Unknown));
  Tolm::Shutdown();

  EXPECT_EQ(Tolm::GetLastErrorHook(), processWide);
  setElsewhere(Tolm::AccessDenied);
  EXPECT_EQ(Tolm::GetLastError(), static_cast<uint32_t>(Tolm::AccessDenied));
  Tolm::ClearLastError();
}

}  // namespace ThreadRegistryTestFile
