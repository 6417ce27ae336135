#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/threads/Thread.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace SyncTestFile {

// Repeats `step` until `done` holds; the bound only keeps a broken build from hanging.
template <typename Step, typename Done>
bool RepeatUntil(Step step, Done done) {
  for (uint64_t i = 0; i < 50'000'000; ++i) {
    if (done()) return true;
    step();
    Tolm::Thread::Yield();
  }
  return done();
}

// --- Critical section -------------------------------------------------------------------

TEST(SyncCriticalSection, SpinArgumentRule) {
  struct Case {
    uint32_t argument;
    uint32_t spinCount;
  };
  const Case cases[] = {{0xFFFFFFFFu, 4096}, {0, 0}, {1, 1}, {100, 100}, {4096, 4096}};
  for (const Case& c : cases) {
    Tolm::CriticalSection cs(c.argument);
    EXPECT_EQ(cs.GetSpinCount(), c.spinCount) << c.argument;
  }
  Tolm::CriticalSection byDefault;
  EXPECT_EQ(byDefault.GetSpinCount(), 4096u);
}

TEST(SyncCriticalSection, RecursiveForTheOwnerExclusiveForOthers) {
  Tolm::CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the owner enters again
  cs.Enter();
  EXPECT_TRUE(cs.IsHeldByCurrentThread());

  auto otherTryEnter = [&] {
    bool entered = false;
    std::thread([&] {
      entered = cs.TryEnter();
      if (entered) cs.Leave();
    }).join();
    return entered;
  };
  cs.Leave();
  cs.Leave();
  EXPECT_FALSE(otherTryEnter()) << "still held once";
  cs.Leave();
  EXPECT_FALSE(cs.IsHeldByCurrentThread());
  EXPECT_TRUE(otherTryEnter());
  cs.Destroy();
}

TEST(SyncCriticalSection, BlockedEnterProceedsAfterLeave) {
  Tolm::CriticalSection cs(0);
  Tolm::Event started(false, false);
  std::atomic<bool> entered{false};
  cs.Enter();
  std::thread other([&] {
    started.Set();
    cs.Enter();
    entered = true;
    cs.Leave();
  });
  started.Wait();
  EXPECT_FALSE(entered.load());
  cs.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
  started.Close();
}

// Several threads increment a plain counter under the lock, entering recursively on every
// other step; a lost update or two threads inside at once shows in the totals.
TEST(SyncCriticalSection, CountsExactlyUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 50'000;
  for (uint32_t spin : {0u, 0xFFFFFFFFu, 16u}) {
    Tolm::CriticalSection cs(spin);
    uint64_t counter = 0;
    int inside = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i) {
          Tolm::ScopedLock guard(&cs);
          if (++inside != 1) ++overlaps;
          if (i & 1) {
            cs.Enter();
            ++counter;
            cs.Leave();
          } else {
            ++counter;
          }
          --inside;
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, uint64_t{kThreads} * kSteps) << "spin " << spin;
    EXPECT_EQ(overlaps.load(), 0) << "spin " << spin;
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
  }
}

TEST(SyncScopedLock, NullIsANoOpAndAGuardLeavesOnExit) {
  { Tolm::ScopedLock none(nullptr); }
  Tolm::CriticalSection cs;
  {
    Tolm::ScopedLock guard(&cs);
    EXPECT_TRUE(cs.IsHeldByCurrentThread());
  }
  EXPECT_FALSE(cs.IsHeldByCurrentThread());
}

// --- Event ------------------------------------------------------------------------------

TEST(SyncEvent, InitialStateAndResetMode) {
  struct Case {
    bool initial;
    bool autoReset;
    bool setFirst;
    // Results of three zero-time-out waits in a row.
    bool waits[3];
  };
  const Case cases[] = {
      {false, true, false, {false, false, false}},  // auto-reset, starts clear
      {false, true, true, {true, false, false}},    // one Set, one successful wait
      {true, true, false, {true, false, false}},
      {true, false, false, {true, true, true}},  // manual-reset stays signalled
      {false, false, true, {true, true, true}},
      {false, false, false, {false, false, false}},
  };
  for (const Case& c : cases) {
    Tolm::Event e(c.initial, c.autoReset);
    if (c.setFirst) {
      EXPECT_TRUE(e.Set());
    }
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(e.TryWait(), c.waits[i])
          << "initial " << c.initial << " auto " << c.autoReset << " wait " << i;
    EXPECT_TRUE(e.Close());
  }
}

TEST(SyncEvent, ResetClearsAManualEvent) {
  Tolm::Event e(true, false);
  EXPECT_TRUE(e.Wait(0u));
  EXPECT_EQ(e.Wait(), Tolm::kWaitObject0);
  EXPECT_TRUE(e.Wait(Tolm::kInfinite));
  EXPECT_TRUE(e.Reset());
  EXPECT_FALSE(e.TryWait());
  EXPECT_FALSE(e.Wait(1u)) << "times out";
  e.Close();
}

TEST(SyncEvent, NullOrClosedHandleFailsEveryOperation) {
  Tolm::Event closed(true, false);
  EXPECT_TRUE(closed.Close());
  for (Tolm::Event* e : {&closed, new Tolm::Event()}) {
    EXPECT_FALSE(e->IsValid());
    EXPECT_FALSE(e->Set());
    EXPECT_FALSE(e->Reset());
    EXPECT_FALSE(e->Pulse());
    EXPECT_EQ(e->Wait(), Tolm::kWaitFailed);
    EXPECT_FALSE(e->Wait(5u));
    EXPECT_FALSE(e->TryWait());
    EXPECT_FALSE(e->Close());
    if (e != &closed) delete e;
  }
}

TEST(SyncEvent, PulseWithoutWaitersLeavesNothingSignalled) {
  for (bool autoReset : {false, true}) {
    Tolm::Event e(false, autoReset);
    EXPECT_TRUE(e.Pulse());
    EXPECT_FALSE(e.TryWait()) << autoReset;
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.Pulse());
    EXPECT_FALSE(e.TryWait()) << "a pulse also resets; auto " << autoReset;
    e.Close();
  }
}

TEST(SyncEvent, PulseReleasesTheCurrentWaiters) {
  for (bool autoReset : {false, true}) {
    const int waiters = autoReset ? 1 : 3;
    Tolm::Event e(false, autoReset);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
      threads.emplace_back([&] {
        EXPECT_EQ(e.Wait(), Tolm::kWaitObject0);
        ++released;
      });
    // A pulse only reaches threads already waiting, so pulse until every one has been.
    EXPECT_TRUE(RepeatUntil([&] { e.Pulse(); }, [&] { return released.load() == waiters; }));
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(e.TryWait()) << autoReset;
    e.Close();
  }
}

TEST(SyncEvent, ManualSetReleasesEveryWaiter) {
  Tolm::Event e(false, false);
  std::vector<std::thread> threads;
  std::atomic<int> released{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(e.Wait(i % 2 ? Tolm::kInfinite : 600'000u));
      ++released;
    });
  e.Set();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(e.TryWait());
  e.Close();
}

// Whether the waiter was already asleep or arrives after the Set, exactly one wait consumes
// the signal of an auto-reset event.
TEST(SyncEvent, AutoResetSetIsConsumedOnce) {
  Tolm::Event e(false, true);
  Tolm::Event done(false, true);
  std::thread waiter([&] {
    e.Wait();
    done.Set();
  });
  e.Set();
  done.Wait();
  waiter.join();
  EXPECT_FALSE(e.TryWait());
  e.Close();
  done.Close();
}

// Every Set of an auto-reset event handed between threads wakes exactly one wait; the
// receiver acknowledges each, so no two signals merge.
TEST(SyncEvent, AutoResetHandOffLosesNoSignal) {
  constexpr int kRounds = 20'000;
  Tolm::Event ping(false, true);
  Tolm::Event pong(false, true);
  int received = 0;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.Wait();
      ++received;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    pong.Wait();
  }
  partner.join();
  EXPECT_EQ(received, kRounds);
  EXPECT_FALSE(ping.TryWait());
  EXPECT_FALSE(pong.TryWait());
  ping.Close();
  pong.Close();
}

// --- Two-event wait ---------------------------------------------------------------------

TEST(SyncWaitForEither, AlreadySignalledEvents) {
  struct Case {
    bool first;
    bool second;
    bool result;
    bool secondStillSignalled;
  };
  const Case cases[] = {
      {true, true, true, true},  // the first wins and only it is consumed
      {true, false, true, false},
      {false, true, false, false},
  };
  for (const Case& c : cases) {
    Tolm::Event a(c.first, true);
    Tolm::Event b(c.second, true);
    EXPECT_EQ(Tolm::WaitForEither(a, b), c.result) << c.first << c.second;
    EXPECT_FALSE(a.TryWait()) << "consumed or never set";
    EXPECT_EQ(b.TryWait(), c.secondStillSignalled);
    a.Close();
    b.Close();
  }
}

TEST(SyncWaitForEither, NullHandleFails) {
  Tolm::Event valid(true, false);
  Tolm::Event null;
  EXPECT_FALSE(Tolm::WaitForEither(null, valid));
  EXPECT_FALSE(Tolm::WaitForEither(valid, null));
  EXPECT_TRUE(valid.TryWait()) << "a failed wait consumes nothing";
  valid.Close();
}

// A blocked two-event wait is ended by whichever event is set, consuming only that one.
TEST(SyncWaitForEither, BlockedWaitEndsOnEitherEvent) {
  for (int which : {0, 1}) {
    Tolm::Event a(false, true);
    Tolm::Event b(false, true);
    bool result = which == 0 ? false : true;
    std::thread waiter([&] { result = Tolm::WaitForEither(a, b); });
    (which == 0 ? a : b).Set();
    waiter.join();
    EXPECT_EQ(result, which == 0);
    EXPECT_FALSE(a.TryWait());
    EXPECT_FALSE(b.TryWait());
    a.Close();
    b.Close();
  }
}

// Signals sent on two auto-reset events, one at a time and acknowledged, are each received
// once by a thread waiting on both: none lost to the other event's registration, none doubled.
TEST(SyncWaitForEither, EverySignalEndsExactlyOneWait) {
  constexpr int kRounds = 10'000;
  Tolm::Event a(false, true);
  Tolm::Event b(false, true);
  Tolm::Event ack(false, true);
  int fromA = 0;
  int fromB = 0;
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (Tolm::WaitForEither(a, b))
        ++fromA;
      else
        ++fromB;
      ack.Set();
    }
  });
  int sentA = 0;
  for (int i = 0; i < kRounds; ++i) {
    const bool useA = (i * 7 + i / 3) % 2 == 0;
    sentA += useA;
    (useA ? a : b).Set();
    ack.Wait();
  }
  waiter.join();
  EXPECT_EQ(fromA, sentA);
  EXPECT_EQ(fromB, kRounds - sentA);
  EXPECT_FALSE(a.TryWait());
  EXPECT_FALSE(b.TryWait());
  a.Close();
  b.Close();
  ack.Close();
}

// --- Semaphore --------------------------------------------------------------------------

TEST(SyncSemaphore, CountsUpToTheMaximum) {
  Tolm::Semaphore s(2, 3);
  EXPECT_TRUE(s.TryWait());
  EXPECT_EQ(s.Wait(), Tolm::kWaitObject0);
  EXPECT_FALSE(s.TryWait()) << "count 0";
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Release());
  EXPECT_FALSE(s.Release()) << "above the maximum";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.TryWait());
  EXPECT_FALSE(s.TryWait());
  EXPECT_TRUE(s.Close());
}

TEST(SyncSemaphore, BadCountsOrAClosedHandleFail) {
  struct Case {
    int32_t initial;
    int32_t maximum;
  };
  const Case bad[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
  for (const Case& c : bad) {
    Tolm::Semaphore s(c.initial, c.maximum);
    EXPECT_FALSE(s.IsValid()) << c.initial << " of " << c.maximum;
  }
  Tolm::Semaphore closed(1, 1);
  EXPECT_TRUE(closed.Close());
  for (Tolm::Semaphore* s : {&closed, new Tolm::Semaphore()}) {
    EXPECT_FALSE(s->TryWait()) << "a failed wait is no success";
    EXPECT_EQ(s->Wait(), Tolm::kWaitFailed);
    EXPECT_FALSE(s->Release());
    EXPECT_FALSE(s->Close());
    if (s != &closed) delete s;
  }
}

// Consumers block on an empty semaphore and are woken by releases; every count is taken
// exactly once.
TEST(SyncSemaphore, BlockedWaitsAreWokenByReleases) {
  constexpr int kConsumers = 4;
  constexpr int kTakes = 5'000;
  Tolm::Semaphore s(0, 8);
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i)
    consumers.emplace_back([&] {
      for (int k = 0; k < kTakes; ++k) {
        EXPECT_EQ(s.Wait(), Tolm::kWaitObject0);
        ++taken;
      }
    });
  for (int released = 0; released < kConsumers * kTakes;) {
    if (s.Release())
      ++released;
    else
      Tolm::Thread::Yield();  // at the maximum: let the consumers catch up
  }
  for (std::thread& t : consumers) t.join();
  EXPECT_EQ(taken.load(), kConsumers * kTakes);
  EXPECT_FALSE(s.TryWait());
  s.Close();
}

// --- Thread sleep and yield -------------------------------------------------------------

TEST(SyncThreadStatics, SleepLastsAtLeastTheTime) {
  Tolm::Thread::Yield();
  Tolm::Thread::Sleep(0);
  const auto start = std::chrono::steady_clock::now();
  Tolm::Thread::Sleep(3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
}

TEST(SyncAtomics, AddReturnsNewExchangeReturnsOld) {
  int32_t counter = 0;
  uint32_t slot = 0;
  constexpr int kThreads = 4, kAdds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        Tolm::AtomicAddReturnNew(&counter, 1);
        Tolm::AtomicExchange(&slot, uint32_t(i));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kAdds);
  EXPECT_EQ(Tolm::AtomicAddReturnNew(&counter, -5), kThreads * kAdds - 5);
  EXPECT_EQ(Tolm::AtomicExchange(&slot, 7u), uint32_t(kAdds - 1));
  EXPECT_EQ(slot, 7u);
}

}  // namespace SyncTestFile
