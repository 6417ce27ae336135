#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/tolm/system/Settings.h"
#include "system/containers/LockedRingQueue.h"

// File-local names stay unique when this file is compiled in a batch with others.
namespace LockedRingQueueTestFile {

using IntQueue = LockedRingQueue<int>;

std::vector<int> ExecuteAll(IntQueue& queue) {
  std::vector<int> ran;
  queue.Execute([&](int& command) { ran.push_back(command); });
  return ran;
}

TEST(LockedRingQueueTest, ExecuteRunsOnlyWhatTheLastFlipMadeReady) {
  IntQueue queue(8);
  ASSERT_TRUE(queue.HasBuffer());

  EXPECT_TRUE(queue.Push(1));
  EXPECT_TRUE(ExecuteAll(queue).empty());  // no flip yet: stays stored
  EXPECT_EQ(queue.GetCount(), 1);

  EXPECT_TRUE(queue.Push(2));
  queue.Flip();
  EXPECT_TRUE(queue.Push(3));  // after the flip: waits for the next one
  EXPECT_EQ(queue.GetReady(), 2u);
  EXPECT_EQ(queue.GetPushed(), 1u);
  EXPECT_EQ(ExecuteAll(queue), (std::vector<int>{1, 2}));
  EXPECT_EQ(queue.GetReady(), 0u);
  EXPECT_TRUE(ExecuteAll(queue).empty());

  queue.Flip();
  EXPECT_EQ(ExecuteAll(queue), (std::vector<int>{3}));
  EXPECT_EQ(queue.GetCount(), 0);
}

TEST(LockedRingQueueTest, HandlerPushingIntoItsOwnQueueRunsAfterTheNextFlip) {
  IntQueue queue(8);
  queue.Push(1);
  queue.Flip();
  std::vector<int> ran;
  auto handler = [&](int& command) {
    ran.push_back(command);
    if (command < 3) queue.Push(command + 1);
  };
  EXPECT_EQ(queue.Execute(handler), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(queue.GetPushed(), 1u);
  queue.Flip();
  queue.Execute(handler);
  queue.Flip();
  queue.Execute(handler);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A full ring refuses the push visibly: nothing stored, nothing counted as pushed, the failure
// counted and reported, and the next execution runs exactly the stored commands.
TEST(LockedRingQueueTest, FullRingRefusesAndCountsTheFailure) {
  IntQueue queue(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push(i));
  Tolm::ClearLastError();
  EXPECT_FALSE(queue.Push(99));
  EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::OutOfRequests));
  EXPECT_EQ(queue.GetCount(), 4);
  EXPECT_EQ(queue.GetPushed(), 4u);
  EXPECT_EQ(queue.GetDropped(), 1u);
  queue.Flip();
  EXPECT_EQ(ExecuteAll(queue), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(queue.Push(5));  // room again
}

TEST(LockedRingQueueTest, QueueWithoutBufferRefusesEveryPush) {
  struct Big {
    char bytes[1 << 20];
  };
  const struct {
    const char* name;
    int32_t capacity;
  } cases[] = {{"zero", 0}, {"negative", -3}, {"more than memory", INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockedRingQueue<Big> queue(c.capacity);
    EXPECT_FALSE(queue.HasBuffer());
    EXPECT_EQ(queue.GetCapacity(), 0);
    Tolm::ClearLastError();
    EXPECT_FALSE(queue.Push(Big{}));
    EXPECT_EQ(Tolm::GetLastError(), uint32_t(Tolm::NotInitialized));
    EXPECT_EQ(queue.GetPushed(), 0u);
    EXPECT_EQ(queue.GetDropped(), 1u);
    queue.Flip();
    EXPECT_EQ(queue.Execute([](Big&) { ADD_FAILURE(); }), 0u);
  }
}

TEST(LockedRingQueueTest, IndicesWrapAroundTheBuffer) {
  IntQueue queue(4);
  for (int i = 0; i < 3; ++i) queue.Push(i);
  queue.Flip();
  EXPECT_EQ(ExecuteAll(queue).size(), 3u);
  EXPECT_EQ(queue.GetReadIndex(), 3);
  queue.Push(10);  // slot 3
  queue.Push(11);  // slot 0
  EXPECT_EQ(queue.GetWriteIndex(), 1);
  EXPECT_EQ(queue.GetCount(), 2);
  queue.Flip();
  EXPECT_EQ(ExecuteAll(queue), (std::vector<int>{10, 11}));
}

// Reference-counted commands: each reference is taken once on push and released once on
// execution, drain or destruction of the queue.
TEST(LockedRingQueueTest, CommandsReleaseTheirReferencesExactlyOnce) {
  auto object = std::make_shared<int>(7);
  {
    LockedRingQueue<std::shared_ptr<int>> queue(8);
    for (int i = 0; i < 3; ++i) queue.Push(object);
    EXPECT_EQ(object.use_count(), 4);
    queue.Flip();
    queue.Drain();
    EXPECT_EQ(object.use_count(), 1);
    EXPECT_EQ(queue.GetReady(), 0u);
    EXPECT_EQ(queue.GetPushed(), 0u);
    EXPECT_EQ(queue.Execute([](std::shared_ptr<int>&) { ADD_FAILURE(); }), 0u);

    queue.Push(object);
    queue.Flip();
    long during = 0;
    queue.Execute([&](std::shared_ptr<int>& command) { during = command.use_count(); });
    EXPECT_EQ(during, 2);  // moved out of the ring, not copied
    EXPECT_EQ(object.use_count(), 1);

    queue.Push(object);
    queue.Push(object);
  }
  EXPECT_EQ(object.use_count(), 1);  // the destructor drained the rest
}

TEST(LockedRingQueueTest, PopUpToCopiesWrappedEntriesInOrder) {
  LockedRingQueue<uint32_t> queue(8);
  for (uint32_t i = 0; i < 5; ++i) queue.Push(i);
  queue.Flip();
  queue.Execute([](uint32_t&) {});
  // Read index 5 of 8: six more entries take slots 5, 6, 7, 0, 1, 2.
  for (uint32_t i = 5; i < 11; ++i) queue.Push(i);
  int32_t first = 0, second = 0;
  Tolm::ScopedLock guard(&queue.GetLock());
  EXPECT_EQ(queue.SplitSpan(6, &first, &second), 6);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 3);
  uint32_t out[LockedRingQueue<uint32_t>::kPopLimit] = {};
  ASSERT_EQ(queue.PopUpTo(out), 6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], 5 + i);
  EXPECT_EQ(queue.PopUpTo(out), 0);
}

TEST(LockedRingQueueTest, PopUpToStopsAtTheLimit) {
  LockedRingQueue<int32_t> queue(600);
  for (int32_t i = 0; i < 550; ++i) queue.Push(i);
  std::vector<int32_t> out(LockedRingQueue<int32_t>::kPopLimit);
  Tolm::ScopedLock guard(&queue.GetLock());
  EXPECT_EQ(queue.PopUpTo(out.data()), 500);
  EXPECT_EQ(out[499], 499);
  EXPECT_EQ(queue.PopUpTo(out.data()), 50);
  EXPECT_EQ(out[0], 500);
}

// Several producers push while the owner flips and executes. Producers retry a refused push, so
// every command arrives exactly once, in each producer's order, and every refusal is counted.
TEST(ThreadedLockedRingQueueTest, ProducersAndOneExecutor) {
  constexpr int kProducers = 4;
  constexpr uint32_t kPerProducer = 20000;
  struct Command {
    uint32_t producer;
    uint32_t sequence;
  };
  LockedRingQueue<Command> queue(64);
  std::atomic<uint32_t> refusals{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint32_t i = 0; i < kPerProducer; ++i) {
        while (!queue.Push(Command{uint32_t(p), i})) {
          refusals.fetch_add(1, std::memory_order_relaxed);
          std::this_thread::yield();
        }
      }
    });
  }
  uint32_t next[kProducers] = {};
  uint32_t received = 0;
  bool ordered = true;
  while (received < kProducers * kPerProducer) {
    queue.Flip();
    received += queue.Execute([&](Command& c) {
      if (c.sequence != next[c.producer]) ordered = false;
      next[c.producer] = c.sequence + 1;
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(ordered);
  for (uint32_t n : next) EXPECT_EQ(n, kPerProducer);
  EXPECT_EQ(queue.GetDropped(), refusals.load());
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_EQ(queue.GetPushed(), 0u);
}

// Dequeue takes the oldest command across the wrap, leaves its output alone on an empty ring and
// keeps the flip accounting: a dequeued ready command is not run again by the next execution.
TEST(LockedRingQueueTest, DequeueTakesTheOldestAndKeepsTheReadyCount) {
  IntQueue queue(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push(i));
  EXPECT_FALSE(queue.Push(4));
  int out = -1;
  ASSERT_TRUE(queue.Dequeue(out));
  EXPECT_EQ(out, 0);
  ASSERT_TRUE(queue.Push(4));  // constructed in slot 0
  EXPECT_EQ(queue.GetWriteIndex(), 1);
  queue.Flip();
  EXPECT_FALSE(queue.Push(5));  // still full
  ASSERT_TRUE(queue.Dequeue(out));
  EXPECT_EQ(out, 1);
  EXPECT_EQ(queue.GetReady(), 3u);
  ASSERT_TRUE(queue.Push(6));  // after the flip: not ready
  EXPECT_EQ(ExecuteAll(queue), (std::vector<int>{2, 3, 4}));
  ASSERT_TRUE(queue.Dequeue(out));
  EXPECT_EQ(out, 6);
  EXPECT_EQ(queue.GetPushed(), 0u);
  out = 42;
  EXPECT_FALSE(queue.Dequeue(out));
  EXPECT_EQ(out, 42);
}

// Release gives the references of every held command back and leaves a ring that refuses pushes;
// a ring whose block was never obtained releases without touching anything.
TEST(LockedRingQueueTest, ReleaseDropsHeldCommandsAndTheBlock) {
  auto object = std::make_shared<int>(1);
  LockedRingQueue<std::shared_ptr<int>> queue(4);
  for (int i = 0; i < 3; ++i) queue.Push(object);
  std::shared_ptr<int> taken;
  ASSERT_TRUE(queue.Dequeue(taken));
  queue.Push(object);  // wraps: read index 1, count 3
  taken.reset();
  EXPECT_EQ(object.use_count(), 4);
  queue.Release();
  EXPECT_EQ(object.use_count(), 1);
  EXPECT_FALSE(queue.HasBuffer());
  EXPECT_EQ(queue.GetCapacity(), 0);
  EXPECT_EQ(queue.GetCount(), 0);
  EXPECT_FALSE(queue.Push(object));
  EXPECT_EQ(object.use_count(), 1);

  LockedRingQueue<std::shared_ptr<int>> empty(0);
  std::shared_ptr<int> out = object;
  EXPECT_FALSE(empty.Dequeue(out));
  EXPECT_EQ(out, object);
  empty.Release();
  EXPECT_EQ(empty.GetCapacity(), 0);
}

}  // namespace LockedRingQueueTestFile
