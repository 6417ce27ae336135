#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/tolm/threads/ReadWriteLock.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace ReadWriteLockTestFile {

// Yields until `done` holds: how the tests see that a thread is blocked inside the lock. The
// bound only keeps a broken build from hanging.
template <typename Done>
bool Eventually(Done done) {
  for (uint64_t i = 0; i < 50'000'000; ++i) {
    if (done()) return true;
    Tolm::Thread::Yield();
  }
  return done();
}

// A manual-reset event that a helper thread waits on before it lets go of its hold.
class Gate {
 public:
  ~Gate() { m_event.Close(); }
  void Open() { m_event.Set(); }
  void Pass() { m_event.Wait(); }

 private:
  Tolm::Event m_event{false, false};
};

// A thread that takes a hold, reports it, waits at its gate and drops the hold.
class Holder {
 public:
  Holder(std::function<void()> take, std::function<void()> drop)
      : m_thread([this, take = std::move(take), drop = std::move(drop)] {
          take();
          m_holding.store(true);
          m_gate.Pass();
          m_holding.store(false);
          drop();
        }) {}
  ~Holder() { Finish(); }

  bool Holding() const { return m_holding.load(); }
  void Finish() {
    m_gate.Open();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_holding{false};
  Gate m_gate;
  std::thread m_thread;
};

Holder Reader(Tolm::ReadWriteLock& lock) {
  return Holder([&lock] { lock.LockRead(); }, [&lock] { lock.UnlockRead(); });
}

// --- Single thread ------------------------------------------------------------------------

TEST(ReadWriteLock, StatesOfOneThread) {
  Tolm::ReadWriteLock lock;
  EXPECT_EQ(lock.GetState(), 0);

  EXPECT_TRUE(lock.LockRead());
  EXPECT_TRUE(lock.LockRead());
  EXPECT_EQ(lock.GetState(), 2);
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
  EXPECT_TRUE(lock.UnlockRead());
  EXPECT_TRUE(lock.UnlockRead());
  EXPECT_EQ(lock.GetState(), 0);

  // The write hold counts its depth.
  EXPECT_TRUE(lock.LockWrite());
  EXPECT_TRUE(lock.LockWrite());
  EXPECT_EQ(lock.GetState(), -2);
  EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
  EXPECT_TRUE(lock.UnlockWrite());
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
  EXPECT_TRUE(lock.UnlockWrite());
  EXPECT_EQ(lock.GetState(), 0);
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());

  // A lone reader upgrades at once; a downgrade from any depth leaves one read hold.
  EXPECT_TRUE(lock.LockRead());
  EXPECT_TRUE(lock.UpgradeToWrite());
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
  EXPECT_TRUE(lock.LockWrite());
  EXPECT_TRUE(lock.DowngradeToRead());
  EXPECT_EQ(lock.GetState(), 1);
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
  EXPECT_TRUE(lock.UnlockRead());
  EXPECT_EQ(lock.GetState(), 0);
  EXPECT_EQ(lock.GetWaitingReaders(), 0);
  EXPECT_EQ(lock.GetWaitingWriters(), 0);
}

TEST(ReadWriteLock, MisuseIsRefusedAndLeavesTheLockAlone) {
  struct Case {
    const char* name;
    int32_t heldBefore;  // > 0: read holds of this thread, < 0: its write depth
    bool otherWriter;    // another thread holds the write lock instead
    std::function<bool(Tolm::ReadWriteLock&)> misuse;
  };
  const Case cases[] = {
      {"UnlockRead on a free lock", 0, false, [](auto& l) { return l.UnlockRead(); }},
      {"UnlockWrite on a free lock", 0, false, [](auto& l) { return l.UnlockWrite(); }},
      {"DowngradeToRead on a free lock", 0, false, [](auto& l) { return l.DowngradeToRead(); }},
      {"UpgradeToWrite on a free lock", 0, false, [](auto& l) { return l.UpgradeToWrite(); }},
      {"UnlockWrite under read holds", 2, false, [](auto& l) { return l.UnlockWrite(); }},
      {"DowngradeToRead under a read hold", 1, false,
       [](auto& l) { return l.DowngradeToRead(); }},
      {"UnlockRead under the own write hold", -2, false, [](auto& l) { return l.UnlockRead(); }},
      {"UpgradeToWrite under the own write hold", -1, false,
       [](auto& l) { return l.UpgradeToWrite(); }},
      {"LockRead under the own write hold", -1, false, [](auto& l) { return l.LockRead(); }},
      {"UnlockWrite of another thread's hold", 0, true, [](auto& l) { return l.UnlockWrite(); }},
      {"DowngradeToRead of another thread's hold", 0, true,
       [](auto& l) { return l.DowngradeToRead(); }},
      {"UnlockRead under another thread's write hold", 0, true,
       [](auto& l) { return l.UnlockRead(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tolm::ReadWriteLock lock;
    for (int32_t i = 0; i < c.heldBefore; ++i) lock.LockRead();
    for (int32_t i = 0; i > c.heldBefore; --i) lock.LockWrite();
    Holder other([&] { if (c.otherWriter) lock.LockWrite(); },
                 [&] { if (c.otherWriter) lock.UnlockWrite(); });
    ASSERT_TRUE(Eventually([&] { return other.Holding(); }));
    const int32_t stateBefore = lock.GetState();

    Tolm::ClearLastError();
    EXPECT_FALSE(c.misuse(lock));
    EXPECT_EQ(Tolm::GetLastError(), Tolm::Conflict);
    EXPECT_EQ(lock.GetState(), stateBefore);
    EXPECT_EQ(lock.IsWriteHeldByCurrentThread(), c.heldBefore < 0);

    other.Finish();
    for (int32_t i = 0; i < c.heldBefore; ++i) EXPECT_TRUE(lock.UnlockRead());
    for (int32_t i = 0; i > c.heldBefore; --i) EXPECT_TRUE(lock.UnlockWrite());
    EXPECT_EQ(lock.GetState(), 0);
  }
}

TEST(ReadWriteLock, ScopedGuardsPairTheirCalls) {
  Tolm::ReadWriteLock lock;
  {
    Tolm::ScopedReadLock read(&lock);
    EXPECT_EQ(lock.GetState(), 1);
  }
  EXPECT_EQ(lock.GetState(), 0);
  {
    Tolm::ScopedWriteLock outer(&lock);
    Tolm::ScopedWriteLock inner(&lock);
    EXPECT_EQ(lock.GetState(), -2);
    {
      // Refused under the own write hold; the guard must not drop anything either.
      Tolm::ScopedReadLock read(&lock);
      EXPECT_EQ(lock.GetState(), -2);
    }
    EXPECT_EQ(lock.GetState(), -2);
  }
  EXPECT_EQ(lock.GetState(), 0);
  Tolm::ScopedReadLock nothingRead(nullptr);
  Tolm::ScopedWriteLock nothingWritten(nullptr);
}

// --- Waiting and waking -------------------------------------------------------------------

TEST(ReadWriteLock, WriteHoldIsRecursiveAndExcludesOtherWriters) {
  Tolm::ReadWriteLock lock;
  lock.LockWrite();
  lock.LockWrite();
  Holder writer([&] { lock.LockWrite(); }, [&] { lock.UnlockWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingWriters() == 1; }));

  lock.UnlockWrite();  // one level goes; the lock stays ours
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
  EXPECT_EQ(lock.GetWaitingWriters(), 1);
  EXPECT_FALSE(writer.Holding());

  lock.UnlockWrite();
  ASSERT_TRUE(Eventually([&] { return writer.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
  EXPECT_EQ(lock.GetWaitingWriters(), 0);
  writer.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, WaitingWriterMakesNewReaderStepBack) {
  Tolm::ReadWriteLock lock;
  lock.LockRead();  // two read holds, taken before any writer waits
  lock.LockRead();
  Holder writer([&] { lock.LockWrite(); }, [&] { lock.UnlockWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingWriters() == 1; }));

  Holder reader = Reader(lock);
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingReaders() == 1; }));
  EXPECT_EQ(lock.GetState(), 2) << "the newcomer must not join the readers";

  lock.UnlockRead();
  EXPECT_FALSE(writer.Holding());
  lock.UnlockRead();
  ASSERT_TRUE(Eventually([&] { return writer.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_EQ(lock.GetWaitingReaders(), 1);
  EXPECT_FALSE(reader.Holding());

  writer.Finish();  // its release wakes the reader
  ASSERT_TRUE(Eventually([&] { return reader.Holding(); }));
  EXPECT_EQ(lock.GetState(), 1);
  EXPECT_EQ(lock.GetWaitingReaders(), 0);
  reader.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, FinalWriteReleaseWakesEveryReaderBeforeAnyWriter) {
  Tolm::ReadWriteLock lock;
  lock.LockWrite();
  Holder writer([&] { lock.LockWrite(); }, [&] { lock.UnlockWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingWriters() == 1; }));
  Holder first = Reader(lock);
  Holder second = Reader(lock);
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingReaders() == 2; }));

  lock.UnlockWrite();
  ASSERT_TRUE(Eventually([&] { return first.Holding() && second.Holding(); }));
  EXPECT_EQ(lock.GetState(), 2);
  EXPECT_EQ(lock.GetWaitingWriters(), 1);
  EXPECT_FALSE(writer.Holding());

  first.Finish();
  EXPECT_EQ(lock.GetState(), 1);
  EXPECT_FALSE(writer.Holding());
  second.Finish();  // the last reader out wakes the writer
  ASSERT_TRUE(Eventually([&] { return writer.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  writer.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, DowngradeLetsWaitingReadersIn) {
  Tolm::ReadWriteLock lock;
  lock.LockWrite();
  lock.LockWrite();
  Holder reader = Reader(lock);
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingReaders() == 1; }));

  lock.DowngradeToRead();
  ASSERT_TRUE(Eventually([&] { return reader.Holding(); }));
  EXPECT_EQ(lock.GetState(), 2);
  lock.UnlockRead();
  reader.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, UpgradeWaitsForTheOtherReaders) {
  Tolm::ReadWriteLock lock;
  lock.LockRead();
  Holder upgrader([&] { lock.LockRead(); lock.UpgradeToWrite(); },
                  [&] { lock.DowngradeToRead(); lock.UnlockRead(); });
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingWriters() == 1; }));
  EXPECT_EQ(lock.GetState(), 1) << "the upgrader gives its read hold up while it waits";
  EXPECT_FALSE(upgrader.Holding());

  lock.UnlockRead();
  ASSERT_TRUE(Eventually([&] { return upgrader.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_EQ(lock.GetWaitingWriters(), 0);
  upgrader.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, ConcurrentUpgradesTakeTurnsLastArrivalFirst) {
  Tolm::ReadWriteLock lock;
  Gate upgradeFirst;
  Gate upgradeSecond;
  auto readThenUpgrade = [&lock](Gate& gate) {
    return [&lock, &gate] {
      lock.LockRead();
      gate.Pass();
      lock.UpgradeToWrite();
    };
  };
  auto downgradeAndLeave = [&lock] {
    lock.DowngradeToRead();
    lock.UnlockRead();
  };
  Holder first(readThenUpgrade(upgradeFirst), downgradeAndLeave);
  Holder second(readThenUpgrade(upgradeSecond), downgradeAndLeave);
  ASSERT_TRUE(Eventually([&] { return lock.GetState() == 2; }));

  // `first` upgrades while `second` still reads: it gives its hold up and waits.
  upgradeFirst.Open();
  ASSERT_TRUE(Eventually([&] { return lock.GetWaitingWriters() == 1; }));
  EXPECT_EQ(lock.GetState(), 1);

  // `second`, now the only reader, upgrades at once and goes first.
  upgradeSecond.Open();
  ASSERT_TRUE(Eventually([&] { return second.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  EXPECT_FALSE(first.Holding());
  EXPECT_EQ(lock.GetWaitingWriters(), 1);

  second.Finish();  // its last read hold goes: `first` follows
  ASSERT_TRUE(Eventually([&] { return first.Holding(); }));
  EXPECT_EQ(lock.GetState(), -1);
  first.Finish();
  EXPECT_EQ(lock.GetState(), 0);
}

TEST(ReadWriteLock, ManyReadersHoldAtOnce) {
  constexpr int kReaders = 8;
  Tolm::ReadWriteLock lock;
  std::vector<std::unique_ptr<Holder>> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.push_back(std::make_unique<Holder>([&] { lock.LockRead(); },
                                               [&] { lock.UnlockRead(); }));
  ASSERT_TRUE(Eventually([&] { return lock.GetState() == kReaders; }));
  for (auto& r : readers) EXPECT_TRUE(r->Holding());
  EXPECT_EQ(lock.GetWaitingReaders(), 0);
  readers.clear();
  EXPECT_EQ(lock.GetState(), 0);
}

// Four threads mix plain reads, nested writes and upgrades. Writers keep the two words equal
// and alone; readers check both. The words are plain memory, so a broken exclusion is also a
// data race for ThreadSanitizer.
TEST(ReadWriteLock, StressKeepsReadersAndWritersApart) {
#ifdef GLS_SANITIZED
  constexpr int kIterations = 4000;
#else
  constexpr int kIterations = 40000;
#endif
  constexpr int kThreads = 4;
  Tolm::ReadWriteLock lock;
  int64_t first = 0;
  int64_t second = 0;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> faults{0};
  std::atomic<int64_t> writes{0};

  auto checkRead = [&] {
    if (writers.load() != 0 || first != second) faults.fetch_add(1);
  };
  auto write = [&] {
    if (writers.fetch_add(1) != 0 || readers.load() != 0) faults.fetch_add(1);
    ++first;
    ++second;
    writes.fetch_add(1);
    writers.fetch_sub(1);
  };

  auto body = [&](uint32_t seed) {
    uint32_t x = seed;
    for (int i = 0; i < kIterations; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const uint32_t pick = x % 8;
      if (pick < 4) {
        Tolm::ScopedReadLock read(&lock);
        readers.fetch_add(1);
        checkRead();
        readers.fetch_sub(1);
      } else if (pick < 6) {
        Tolm::ScopedWriteLock outer(&lock);
        write();
        Tolm::ScopedWriteLock inner(&lock);
        write();
      } else {
        lock.LockRead();
        readers.fetch_add(1);
        checkRead();
        readers.fetch_sub(1);
        lock.UpgradeToWrite();
        write();
        lock.DowngradeToRead();
        readers.fetch_add(1);
        checkRead();
        readers.fetch_sub(1);
        lock.UnlockRead();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, 0x9E3779B9u * (t + 1));
  for (auto& t : threads) t.join();

  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(first, writes.load());
  EXPECT_EQ(second, writes.load());
  EXPECT_EQ(lock.GetState(), 0);
  EXPECT_EQ(lock.GetWaitingReaders(), 0);
  EXPECT_EQ(lock.GetWaitingWriters(), 0);
}

// --- Condition variable -------------------------------------------------------------------

// Threads that wait under a critical section until a guarded count of tickets lets them go.
struct TicketWaiters {
  Tolm::CriticalSection cs;
  Tolm::ConditionVariable condition;
  int tickets = 0;  // guarded by cs
  bool open = false;  // guarded by cs: lets everyone through
  std::atomic<int> through{0};
  std::atomic<int> wakeUps{0};
  std::vector<std::thread> threads;

  void Start(int count) {
    for (int i = 0; i < count; ++i)
      threads.emplace_back([this] {
        cs.Enter();
        while (!open && tickets == 0) {
          condition.Wait(cs);
          wakeUps.fetch_add(1);
        }
        if (!open) --tickets;
        through.fetch_add(1);
        cs.Leave();
      });
  }
  void Change(int newTickets, bool nowOpen) {
    cs.Enter();
    tickets += newTickets;
    open = nowOpen;
    cs.Leave();
  }
  ~TicketWaiters() {
    for (auto& t : threads) t.join();
    cs.Destroy();
  }
};

TEST(ReadWriteLockCondition, SignalWakesOneBroadcastWakesAll) {
  TicketWaiters w;
  w.Start(3);
  ASSERT_TRUE(Eventually([&] { return w.condition.GetWaiterCount() == 3; }));

  w.Change(1, false);
  w.condition.Signal();
  ASSERT_TRUE(Eventually([&] { return w.through.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return w.condition.GetWaiterCount() == 2; }));

  w.Change(0, true);
  w.condition.Broadcast();
  ASSERT_TRUE(Eventually([&] { return w.through.load() == 3; }));
  EXPECT_EQ(w.condition.GetWaiterCount(), 0);
}

TEST(ReadWriteLockCondition, BroadcastIsClosedAgainOnceItsWaitersAreOut) {
  TicketWaiters w;
  w.Start(2);
  ASSERT_TRUE(Eventually([&] { return w.condition.GetWaiterCount() == 2; }));
  w.Change(0, true);
  w.condition.Broadcast();
  ASSERT_TRUE(Eventually([&] { return w.through.load() == 2; }));
  const int wakeUpsOfTheBroadcast = w.wakeUps.load();

  // A later waiter must sleep, not return at once from a broadcast left open.
  w.Change(0, false);
  w.Start(1);
  ASSERT_TRUE(Eventually([&] { return w.condition.GetWaiterCount() == 1; }));
  for (int i = 0; i < 1000; ++i) Tolm::Thread::Yield();
  EXPECT_EQ(w.wakeUps.load(), wakeUpsOfTheBroadcast);

  w.Change(1, false);
  w.condition.Signal();
  ASSERT_TRUE(Eventually([&] { return w.through.load() == 3; }));
}

TEST(ReadWriteLockCondition, SignalWithoutWaitersIsNotKept) {
  Tolm::CriticalSection cs;
  Tolm::ConditionVariable condition;
  // Nobody is counted: these leave the events alone, so a later waiter sleeps.
  condition.Signal();
  condition.Broadcast();
  std::atomic<int> wakeUps{0};
  bool go = false;
  std::thread waiter([&] {
    cs.Enter();
    while (!go) {
      condition.Wait(cs);
      wakeUps.fetch_add(1);
    }
    cs.Leave();
  });
  ASSERT_TRUE(Eventually([&] { return condition.GetWaiterCount() == 1; }));
  for (int i = 0; i < 1000; ++i) Tolm::Thread::Yield();
  EXPECT_EQ(wakeUps.load(), 0);
  cs.Enter();
  go = true;
  cs.Leave();
  condition.Signal();
  waiter.join();
  EXPECT_EQ(wakeUps.load(), 1);
  cs.Destroy();
}

TEST(ReadWriteLockCondition, WaitOnClosedConditionFailsWithoutLeavingTheLock) {
  Tolm::CriticalSection cs;
  Tolm::ConditionVariable condition;
  condition.Close();
  cs.Enter();
  Tolm::ClearLastError();
  EXPECT_FALSE(condition.Wait(cs));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::LowLevelError);
  EXPECT_TRUE(cs.IsHeldByCurrentThread());
  EXPECT_EQ(condition.GetWaiterCount(), 0);
  cs.Leave();
  cs.Destroy();
}

}  // namespace ReadWriteLockTestFile
