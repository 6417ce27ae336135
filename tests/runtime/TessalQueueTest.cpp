#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/tessal/ConcurrentContainers.h"
#include "runtime/tessal/Globals.h"
#include "runtime/tessal/LockFreeQueue.h"
#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/System.h"
#include "runtime/tolm/threads/Thread.h"
#include "tests/common/RuntimeFixture.h"

namespace {

using Tessal::LockFreeQueue;
using Tessal::LockFreeStack;
using Tessal::NodePool;
using Tessal::QueueNode;

void* AsValue(uintptr_t v) { return reinterpret_cast<void*>(v); }
uintptr_t FromValue(void* v) { return reinterpret_cast<uintptr_t>(v); }

// Never registered with the page map, so the memory interface refuses every request naming it:
// stands for an exhausted scheduler heap.
class RefusingAllocator final : public Tolm::Allocator {
 public:
  RefusingAllocator() : Allocator(nullptr) {}
  void* Alloc(size_t) override { return nullptr; }
  void* AllocAligned(size_t, size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void* ReallocAligned(void*, size_t, size_t) override { return nullptr; }
  void Free(void*) override {}
  const char* GetName() const override { return "refusing"; }
};

// Pops every node off a pool's stack, counts them and pushes them back.
uint32_t CountFree(NodePool& pool) {
  std::vector<QueueNode*> nodes;
  while (QueueNode* n = pool.TakeNode()) nodes.push_back(n);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) pool.ReturnNode(*it);
  return static_cast<uint32_t>(nodes.size());
}

// The runtime is up and the scheduler heap is a fresh DL heap whose live count shows every node
// the pools take from it and give back.
class TessalPoolTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    m_heap = std::make_unique<Tolm::DLHeap283>();
    ASSERT_TRUE(m_heap->IsRegistered());
    m_savedHeap = Tessal::g_Heap;
    Tessal::g_Heap = m_heap.get();
  }
  void TearDown() override {
    Tessal::g_Heap = m_savedHeap;
    EXPECT_EQ(m_heap->GetLiveCount(), 0u) << "a node of the scheduler heap was never freed";
    m_heap.reset();
    RuntimeFixture::TearDown();
  }
  uint32_t Live() const { return m_heap->GetLiveCount(); }

  std::unique_ptr<Tolm::DLHeap283> m_heap;
  Tolm::Allocator* m_savedHeap = nullptr;
};

class TessalQueueTest : public TessalPoolTest {};

// ---- Node pools ----

TEST_F(TessalPoolTest, FixedBlockHandsOutItsNodesFirstToLastThenNothing) {
  NodePool pool(4);
  ASSERT_TRUE(pool.HasFixedBlock());
  EXPECT_EQ(pool.GetCapacity(), 4u);
  QueueNode* first = pool.TakeNode();
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(pool.TakeNode(), first + i) << i;
  EXPECT_EQ(pool.TakeNode(), nullptr);
  EXPECT_EQ(Live(), 0u) << "the block comes from the main heap, nodes never from the scheduler heap";

  // Free nodes come back last in, first out.
  pool.ReturnNode(first + 2);
  pool.ReturnNode(first);
  EXPECT_EQ(pool.TakeNode(), first);
  EXPECT_EQ(pool.TakeNode(), first + 2);
  for (int i : {0, 1, 2, 3}) pool.ReturnNode(first + i);
}

TEST_F(TessalPoolTest, PoolPublishesItselfAndClearsThePointerWhenDestroyed) {
  {
    NodePool queueNodes(16, &Tessal::g_QueueNodePool);
    NodePool waitNodes(0, &Tessal::g_WaitNodePool);
    EXPECT_EQ(Tessal::g_QueueNodePool, &queueNodes);
    EXPECT_EQ(Tessal::g_WaitNodePool, &waitNodes);
    EXPECT_EQ(Tessal::g_GraphNodePool, nullptr);
  }
  EXPECT_EQ(Tessal::g_QueueNodePool, nullptr);
  EXPECT_EQ(Tessal::g_WaitNodePool, nullptr);
}

TEST_F(TessalPoolTest, PoolWithoutBlockTakesFreshNodesOnlyWhenItsStackIsEmpty) {
  {
    NodePool pool(0);
    EXPECT_FALSE(pool.HasFixedBlock());
    EXPECT_EQ(pool.TakeNode(), nullptr);
    QueueNode* a = pool.AllocateNode();
    QueueNode* b = pool.AllocateNode();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Live(), 2u);
    EXPECT_EQ(pool.GetHeapNodeCount(), 2u);
    pool.ReturnNode(a);
    pool.ReturnNode(b);
    EXPECT_EQ(pool.AllocateNode(), b) << "a free node is reused before the heap is asked";
    EXPECT_EQ(pool.AllocateNode(), a);
    EXPECT_EQ(Live(), 2u);
    pool.ReturnNode(a);
    pool.ReturnNode(b);
  }
  EXPECT_EQ(Live(), 0u) << "destroying the pool frees every node on its stack";
}

TEST_F(TessalPoolTest, NodesComeFromTheMainHeapWhileTheSchedulerHeapIsUnset) {
  Tessal::g_Heap = nullptr;
  Tolm::Allocator* main = Tolm::GetMainHeap();
  const uint32_t before = main->GetLiveCount();
  {
    NodePool pool(0);
    QueueNode* node = pool.AllocateNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Tolm::FindBlockOwner(node), main);
    pool.ReturnNode(node);
  }
  EXPECT_EQ(main->GetLiveCount(), before);
}

// An exhausted fixed block must not hand a null node to a queue: the push falls back to the
// scheduler heap, and the extra nodes stay in the pool until it is destroyed.
TEST_F(TessalPoolTest, ExhaustedBlockFallsBackToTheSchedulerHeap) {
  {
    NodePool pool(2);
    LockFreeQueue queue(&pool);  // the dummy takes one block node
    for (uintptr_t v = 1; v <= 5; ++v) ASSERT_TRUE(queue.Push(AsValue(v))) << v;
    EXPECT_EQ(pool.GetHeapNodeCount(), 4u);
    EXPECT_EQ(Live(), 4u);
    for (uintptr_t v = 1; v <= 5; ++v) {
      void* out = nullptr;
      ASSERT_TRUE(queue.TryTake(&out));
      EXPECT_EQ(FromValue(out), v);
    }
    EXPECT_EQ(Live(), 4u) << "extra nodes are kept, never freed while the pool is in use";
    // Steady state after the burst: the extra nodes are recycled, the heap is not asked again.
    for (uintptr_t v = 1; v <= 100; ++v) {
      ASSERT_TRUE(queue.Push(AsValue(v)));
      ASSERT_TRUE(queue.Push(AsValue(v)));
      void* out;
      ASSERT_TRUE(queue.TryTake(&out));
      ASSERT_TRUE(queue.TryTake(&out));
    }
    EXPECT_EQ(pool.GetHeapNodeCount(), 4u);
    EXPECT_EQ(queue.Drain(), 1u);
    EXPECT_EQ(CountFree(pool), 6u);
  }
  EXPECT_EQ(Live(), 0u) << "the pool frees its extra nodes and its block";
}

TEST_F(TessalPoolTest, PushIsRefusedVisiblyWhenNoNodeCanBeHad) {
  RefusingAllocator exhausted;
  Tessal::g_Heap = &exhausted;
  NodePool pool(2);
  LockFreeQueue queue(&pool);
  ASSERT_TRUE(queue.Push(AsValue(7)));
  Tolm::ClearLastError();
  EXPECT_FALSE(queue.Push(AsValue(8)));
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMBufs);
  // The queue is intact: the value that got in comes out, then nothing. A take with nowhere to
  // put the value is refused and leaves the value queued.
  EXPECT_FALSE(queue.TryTake(static_cast<void**>(nullptr)));
  void* out = nullptr;
  ASSERT_TRUE(queue.TryTake(&out));
  EXPECT_EQ(FromValue(out), 7u);
  EXPECT_FALSE(queue.TryTake(&out));
  // With the node back in the pool the next push succeeds again.
  EXPECT_TRUE(queue.Push(AsValue(9)));
  EXPECT_EQ(queue.Drain(), 2u);
}

TEST_F(TessalPoolTest, QueueWithoutADummyRefusesEverything) {
  RefusingAllocator exhausted;
  Tessal::g_Heap = &exhausted;
  NodePool pool(0);
  Tolm::ClearLastError();
  LockFreeQueue queue(&pool);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::OutOfMBufs);
  EXPECT_FALSE(queue.IsValid());
  EXPECT_FALSE(queue.Push(AsValue(1)));
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.Drain(), 0u);

  LockFreeQueue withoutPool(nullptr);
  EXPECT_FALSE(withoutPool.IsValid());
  EXPECT_FALSE(withoutPool.Push(AsValue(1)));
}

// ---- Queue, one thread ----

TEST_F(TessalQueueTest, EmptyQueueHoldsOneDummyThatPointsAtTheQueue) {
  NodePool pool(8);
  LockFreeQueue queue(&pool);
  QueueNode* dummy = queue.GetHead();
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(queue.GetTail(), dummy);
  EXPECT_EQ(dummy->GetNext(), queue.GetEndMarker());
  EXPECT_EQ(static_cast<const void*>(queue.GetEndMarker()), static_cast<const void*>(&queue));
  EXPECT_EQ(queue.GetHeadTag(), 0u);
  EXPECT_EQ(queue.GetTailTag(), 0u);

  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.GetHead(), dummy) << "a dequeue from an empty queue changes nothing";
  EXPECT_EQ(queue.GetHeadTag(), 0u);
  EXPECT_EQ(queue.GetTailTag(), 0u);
}

TEST_F(TessalQueueTest, DequeuedValueLeavesInTheFormerDummy) {
  NodePool pool(8);
  LockFreeQueue queue(&pool);
  QueueNode* dummy = queue.GetHead();
  ASSERT_TRUE(queue.Push(AsValue(0x1234)));
  QueueNode* pushed = queue.GetTail();
  EXPECT_NE(pushed, dummy);
  EXPECT_EQ(dummy->GetNext(), pushed);
  EXPECT_EQ(pushed->GetNext(), queue.GetEndMarker());

  QueueNode* out = queue.Dequeue();
  EXPECT_EQ(out, dummy);
  EXPECT_EQ(FromValue(out->GetValue()), 0x1234u);
  EXPECT_EQ(queue.GetHead(), pushed) << "the pushed node is the new dummy";
  EXPECT_EQ(pushed->GetNext(), queue.GetEndMarker()) << "and the queue is empty again";
  EXPECT_EQ(queue.GetHeadTag(), 1u);
  EXPECT_EQ(queue.Dequeue(), nullptr);
  pool.ReturnNode(out);
}

TEST_F(TessalQueueTest, ValuesComeOutInPushOrder) {
  NodePool pool(0);
  LockFreeQueue queue(&pool);
  for (uintptr_t v = 1; v <= 1000; ++v) ASSERT_TRUE(queue.Push(AsValue(v)));
  for (uintptr_t v = 1; v <= 1000; ++v) {
    void* out = nullptr;
    ASSERT_TRUE(queue.TryTake(&out));
    ASSERT_EQ(FromValue(out), v);
  }
  void* out = AsValue(99);
  EXPECT_FALSE(queue.TryTake(&out));
  EXPECT_EQ(FromValue(out), 99u) << "an empty take leaves the output alone";

  // Interleaved pushes and takes keep the order too; the typed take casts back.
  int objects[3];
  ASSERT_TRUE(queue.Push(&objects[0]));
  ASSERT_TRUE(queue.Push(&objects[1]));
  int* taken = nullptr;
  ASSERT_TRUE(queue.TryTake(&taken));
  EXPECT_EQ(taken, &objects[0]);
  ASSERT_TRUE(queue.Push(&objects[2]));
  ASSERT_TRUE(queue.TryTake(&taken));
  EXPECT_EQ(taken, &objects[1]);
  ASSERT_TRUE(queue.TryTake(&taken));
  EXPECT_EQ(taken, &objects[2]);
  EXPECT_FALSE(queue.TryTake(&taken));
}

TEST_F(TessalQueueTest, PreparedNodesAreEnqueuedAsTheyCome) {
  NodePool pool(4);
  LockFreeQueue queue(&pool);
  QueueNode* node = pool.AllocateNode();
  node->SetValue(AsValue(5));
  EXPECT_TRUE(queue.Enqueue(node));
  EXPECT_FALSE(queue.Enqueue(nullptr));
  EXPECT_EQ(queue.GetTail(), node);
  void* out = nullptr;
  ASSERT_TRUE(queue.TryTake(&out));
  EXPECT_EQ(FromValue(out), 5u);
}

// An enqueuer that linked its node but has not moved the tail yet leaves the tail one node
// behind: a dequeue must move it before it moves the head past it.
TEST_F(TessalQueueTest, DequeueSwingsALaggingTailFirst) {
  NodePool pool(4);
  LockFreeQueue queue(&pool);
  QueueNode* dummy = queue.GetHead();
  QueueNode* linked = pool.TakeNode();
  linked->SetValue(AsValue(42));
  linked->SetNext(const_cast<QueueNode*>(queue.GetEndMarker()));
  dummy->SetNext(linked);  // the link step of an unfinished enqueue
  ASSERT_EQ(queue.GetTail(), dummy);

  queue.SwingTail(dummy, 7);  // a stale tag changes nothing
  EXPECT_EQ(queue.GetTail(), dummy);
  EXPECT_EQ(queue.GetTailTag(), 0u);

  QueueNode* out = queue.Dequeue();
  ASSERT_EQ(out, dummy);
  EXPECT_EQ(FromValue(out->GetValue()), 42u);
  EXPECT_EQ(queue.GetTail(), linked);
  EXPECT_EQ(queue.GetTailTag(), 1u);
  EXPECT_EQ(queue.GetHead(), linked);
  pool.ReturnNode(out);

  queue.SwingTail(linked, 1);  // nothing behind the tail: nothing moves
  EXPECT_EQ(queue.GetTail(), linked);
  EXPECT_EQ(queue.GetTailTag(), 1u);
}

TEST_F(TessalQueueTest, DrainGivesBackEveryNodeAndTheDummyOnce) {
  NodePool pool(16);
  {
    LockFreeQueue queue(&pool);
    for (uintptr_t v = 1; v <= 5; ++v) ASSERT_TRUE(queue.Push(AsValue(v)));
    EXPECT_EQ(CountFree(pool), 10u);
    EXPECT_EQ(queue.Drain(), 6u);
    EXPECT_EQ(CountFree(pool), 16u);
    EXPECT_EQ(queue.Drain(), 0u) << "a second drain finds no dummy";
    EXPECT_FALSE(queue.Push(AsValue(1)));
  }  // the destructor does not give the dummy back twice
  EXPECT_EQ(CountFree(pool), 16u);
  std::set<QueueNode*> distinct;
  while (QueueNode* n = pool.TakeNode()) EXPECT_TRUE(distinct.insert(n).second) << "node on the stack twice";
  EXPECT_EQ(distinct.size(), 16u);
  for (QueueNode* n : distinct) pool.ReturnNode(n);
}

TEST_F(TessalQueueTest, QueuesSharingAPoolRecycleWithoutGrowth) {
  NodePool pool(0);
  LockFreeQueue a(&pool), b(&pool);
  // Nodes cycle between both queues; after the first round the pool holds all it will ever need.
  void* out;
  uint32_t warm = 0, live = 0;
  for (int round = 0; round < 1000; ++round) {
    if (round == 1) {
      warm = pool.GetHeapNodeCount();
      live = Live();
      EXPECT_EQ(warm, 66u) << "two dummies and 64 values";
    }
    for (uintptr_t v = 0; v < 32; ++v) {
      ASSERT_TRUE(a.Push(AsValue(v + 1)));
      ASSERT_TRUE(b.Push(AsValue(v + 1)));
    }
    for (uintptr_t v = 0; v < 32; ++v) {
      ASSERT_TRUE(b.TryTake(&out));
      ASSERT_EQ(FromValue(out), v + 1);
      ASSERT_TRUE(a.TryTake(&out));
      ASSERT_EQ(FromValue(out), v + 1);
    }
  }
  EXPECT_EQ(pool.GetHeapNodeCount(), warm);
  EXPECT_EQ(Live(), live);
}

// ---- Many threads ----

#ifdef GLS_SANITIZED
constexpr uint32_t kValuesPerProducer = 10000;
constexpr uint32_t kStackRounds = 20000;
#else
constexpr uint32_t kValuesPerProducer = 100000;
constexpr uint32_t kStackRounds = 200000;
#endif

// Releases every thread at once; waiting threads give up their core, so the test makes progress
// on any number of cores.
class StartGate {
 public:
  void Wait() const {
    while (!m_open.load(std::memory_order_acquire)) Tolm::Thread::Yield();
  }
  void Open() { m_open.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> m_open{false};
};

struct StressCase {
  const char* name;
  int producers;
  int consumers;
  uint32_t poolCapacity;  // 0: no fixed block
  int queues;             // producer p pushes to queue p % queues; consumers take from all
  uint32_t inFlightLimit; // 0: unbounded, else values pushed and not yet taken stay below this
  uint32_t valueDivisor = 1;  // hand-overs one by one are slow: fewer values
};

struct StressResult {
  uint32_t badValues = 0, duplicates = 0, missing = 0, orderBreaks = 0, refusedPushes = 0;
};

// Every producer pushes its own sequence; every value must arrive exactly once, and one consumer
// must see any producer's values in increasing order. Completion is counted, never timed.
StressResult RunStress(const StressCase& c, NodePool& pool) {
  const uint32_t perProducer = kValuesPerProducer / c.valueDivisor;
  const uint64_t total = uint64_t(perProducer) * uint64_t(c.producers);
  std::vector<std::unique_ptr<LockFreeQueue>> queues;
  for (int q = 0; q < c.queues; ++q) queues.push_back(std::make_unique<LockFreeQueue>(&pool));
  std::vector<std::atomic<uint8_t>> seen(total);
  std::atomic<uint64_t> consumed{0};
  std::atomic<uint32_t> inFlight{0};
  std::atomic<uint32_t> badValues{0}, orderBreaks{0}, refused{0};
  StartGate gate;

  std::vector<std::thread> threads;
  for (int p = 0; p < c.producers; ++p) {
    threads.emplace_back([&, p] {
      LockFreeQueue& queue = *queues[p % c.queues];
      gate.Wait();
      for (uint32_t seq = 0; seq < perProducer; ++seq) {
        if (c.inFlightLimit) {
          while (inFlight.fetch_add(1, std::memory_order_acq_rel) >= c.inFlightLimit) {
            inFlight.fetch_sub(1, std::memory_order_acq_rel);
            Tolm::Thread::Yield();
          }
        }
        const uintptr_t value = (uintptr_t(p + 1) << 32) | seq;
        if (!queue.Push(AsValue(value))) {
          refused.fetch_add(1);
          return;
        }
      }
    });
  }
  for (int k = 0; k < c.consumers; ++k) {
    threads.emplace_back([&, k] {
      std::vector<int64_t> last(c.producers, -1);
      gate.Wait();
      int next = k % c.queues;
      while (consumed.load(std::memory_order_acquire) < total && refused.load() == 0) {
        void* raw = nullptr;
        bool took = false;
        for (int i = 0; i < c.queues && !took; ++i, next = (next + 1) % c.queues) took = queues[next]->TryTake(&raw);
        if (!took) {
          Tolm::Thread::Yield();
          continue;
        }
        if (c.inFlightLimit) inFlight.fetch_sub(1, std::memory_order_acq_rel);
        const uintptr_t value = FromValue(raw);
        const uint64_t producer = (value >> 32) - 1;
        const uint64_t seq = value & 0xFFFFFFFFu;
        if (producer >= uint64_t(c.producers) || seq >= perProducer) {
          badValues.fetch_add(1);
        } else {
          seen[producer * perProducer + seq].fetch_add(1, std::memory_order_relaxed);
          if (int64_t(seq) <= last[producer]) orderBreaks.fetch_add(1);
          last[producer] = int64_t(seq);
        }
        consumed.fetch_add(1, std::memory_order_acq_rel);
      }
    });
  }
  gate.Open();
  for (std::thread& t : threads) t.join();

  StressResult result;
  result.badValues = badValues.load();
  result.orderBreaks = orderBreaks.load();
  result.refusedPushes = refused.load();
  for (auto& count : seen) {
    const uint8_t n = count.load();
    if (n == 0) ++result.missing;
    if (n > 1) result.duplicates += n - 1;
  }
  for (auto& queue : queues) {
    void* raw;
    EXPECT_FALSE(queue->TryTake(&raw)) << c.name << ": a value was left behind";
  }
  return result;
}

TEST_F(TessalQueueTest, ProducersAndConsumersDeliverEveryValueOnceAndInOrder) {
  const StressCase cases[] = {
      {"1P1C", 1, 1, 64, 1, 0},
      {"2P2C", 2, 2, 64, 1, 0},
      {"4P4C", 4, 4, 64, 1, 0},
      {"2P2C, two queues on one pool", 2, 2, 64, 2, 0},
      {"4P4C, pool without a block", 4, 4, 0, 1, 0},
      {"4P4C, bounded, two queues", 4, 4, 64, 2, 62},
      // Few nodes circulating fast between many producers: a node leaves the queue and comes
      // back as another producer's new last node while a slow producer still holds it as tail.
      {"6P2C, four values in flight", 6, 2, 8, 1, 4, 5},
      {"3P3C, two values in flight", 3, 3, 0, 1, 2, 5},
  };
  for (const StressCase& c : cases) {
    NodePool pool(c.poolCapacity);
    const StressResult r = RunStress(c, pool);
    EXPECT_EQ(r.refusedPushes, 0u) << c.name;
    EXPECT_EQ(r.badValues, 0u) << c.name;
    EXPECT_EQ(r.duplicates, 0u) << c.name;
    EXPECT_EQ(r.missing, 0u) << c.name;
    EXPECT_EQ(r.orderBreaks, 0u) << c.name;
    if (c.inFlightLimit && c.poolCapacity >= c.inFlightLimit + uint32_t(c.queues)) {
      EXPECT_EQ(pool.GetHeapNodeCount(), 0u) << c.name << ": the fixed block always sufficed";
    }
  }
}

// In steady state nodes only circulate: with at most L values in flight a pool never holds more
// than L nodes plus the dummies, however the threads interleave.
TEST_F(TessalQueueTest, ConcurrentSteadyStateDoesNotGrowThePool) {
  const StressCase c{"4P4C, pool without a block, bounded", 4, 4, 0, 1, 24};
  NodePool pool(0);
  const StressResult r = RunStress(c, pool);
  EXPECT_EQ(r.refusedPushes, 0u);
  EXPECT_EQ(r.badValues, 0u);
  EXPECT_EQ(r.duplicates, 0u);
  EXPECT_EQ(r.missing, 0u);
  EXPECT_EQ(r.orderBreaks, 0u);
  EXPECT_LE(pool.GetHeapNodeCount(), c.inFlightLimit + 1);
  EXPECT_EQ(Live(), pool.GetHeapNodeCount());
}

// With thread caches each thread keeps nodes of its own; values still arrive once and in order,
// every node is either on the shared stack or in a cache afterwards, and the pool frees the cached
// ones with itself (the fixture's live count).
TEST_F(TessalQueueTest, ThreadCachesDeliverEveryValueAndKeepEveryNode) {
  const StressCase cases[] = {
      {"4P4C, small block", 4, 4, 64, 1, 0},
      {"4P4C, pool without a block", 4, 4, 0, 1, 0},
      {"2P2C, two queues, bounded", 2, 2, 0, 2, 40},
  };
  for (const StressCase& c : cases) {
    NodePool pool(c.poolCapacity);
    ASSERT_TRUE(pool.EnableThreadCaches());
    const StressResult r = RunStress(c, pool);
    EXPECT_EQ(r.refusedPushes, 0u) << c.name;
    EXPECT_EQ(r.badValues, 0u) << c.name;
    EXPECT_EQ(r.duplicates, 0u) << c.name;
    EXPECT_EQ(r.missing, 0u) << c.name;
    EXPECT_EQ(r.orderBreaks, 0u) << c.name;
    const uint32_t cached = pool.GetCachedNodeCount();
    const uint32_t shared = CountFree(pool);
    EXPECT_EQ(cached + shared, pool.GetCapacity() + pool.GetHeapNodeCount()) << c.name;
    if (c.inFlightLimit) {
      // What circulates, plus what the caches may hold: eight threads and the main thread.
      EXPECT_LE(pool.GetHeapNodeCount(), c.inFlightLimit + uint32_t(c.queues) + 9u * 64u) << c.name;
    }
  }
}

TEST_F(TessalPoolTest, StackRunsMoveWholeChainsInOrder) {
  NodePool pool(8);
  LockFreeStack stack;
  QueueNode* nodes[8];
  for (QueueNode*& n : nodes) n = pool.TakeNode();
  for (int i = 0; i < 5; ++i) stack.Push(nodes[i]);
  uint32_t count = 99;
  QueueNode* run = stack.PopRun(3, &count);
  ASSERT_EQ(count, 3u);
  // Top first: 4, 3, 2.
  EXPECT_EQ(run, nodes[4]);
  EXPECT_EQ(run->GetNext(), nodes[3]);
  EXPECT_EQ(run->GetNext()->GetNext(), nodes[2]);
  EXPECT_EQ(stack.GetTop(), nodes[1]);
  run = stack.PopRun(10, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(run, nodes[1]);
  EXPECT_EQ(stack.PopRun(4, &count), nullptr);
  EXPECT_EQ(count, 0u);
  // A chain 5 -> 6 -> 7 pushed whole lands above what was there.
  stack.Push(nodes[0]);
  nodes[5]->SetNext(nodes[6]);
  nodes[6]->SetNext(nodes[7]);
  stack.PushChain(nodes[5], nodes[7]);
  const QueueNode* expected[] = {nodes[5], nodes[6], nodes[7], nodes[0]};
  for (const QueueNode* e : expected) EXPECT_EQ(stack.Pop(), e);
  EXPECT_EQ(stack.Pop(), nullptr);
  for (QueueNode* n : nodes) pool.ReturnNode(n);
}

// Threads pop and push the same few nodes as fast as they can: without the tags a pop that read a
// stale top could hand a node to two threads at once.
TEST_F(TessalPoolTest, StackHandsEachNodeToOneThreadAtATime) {
  constexpr int kThreads = 4;
  constexpr int kNodes = 3;
  QueueNode nodes[kNodes] = {};
  LockFreeStack stack;
  for (QueueNode& n : nodes) stack.Push(&n);
  std::atomic<uint32_t> sharedOwnership{0};
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* const mark = AsValue(uintptr_t(t) + 1);
      gate.Wait();
      for (uint32_t round = 0; round < kStackRounds; ++round) {
        QueueNode* node = stack.Pop();
        if (!node) continue;
        if (__atomic_exchange_n(&node->value, mark, __ATOMIC_ACQ_REL) != nullptr) sharedOwnership.fetch_add(1);
        if (__atomic_exchange_n(&node->value, nullptr, __ATOMIC_ACQ_REL) != mark) sharedOwnership.fetch_add(1);
        stack.Push(node);
      }
    });
  }
  gate.Open();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sharedOwnership.load(), 0u);
  std::set<QueueNode*> left;
  while (QueueNode* n = stack.Pop()) EXPECT_TRUE(left.insert(n).second);
  EXPECT_EQ(left.size(), size_t(kNodes));
}

// ---- Atomic take arrays ----

// Fills an array with storage of its own holding 0 .. n-1.
template <typename T>
void Fill(Tessal::AtomicTakeArray<T>& array, uint32_t n) {
  array.data = static_cast<T*>(Tolm::MemAlloc(n * sizeof(T)));
  ASSERT_NE(array.data, nullptr);
  for (uint32_t i = 0; i < n; ++i) array.data[i] = T(i);
  array.capacity = n;
  array.count.store(int32_t(n));
}

class TessalQueueTakeArrayTest : public TessalPoolTest {};

TEST_F(TessalQueueTakeArrayTest, TakesFromTheEndAndClearReleasesOwnedStorage) {
  Tessal::AtomicTakeArray<> array;
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.count.load(), 0);
  EXPECT_EQ(array.capacity, 0u);
  EXPECT_EQ(array.ownsStorage, 1);
  EXPECT_EQ(array.ownsElements, 1);
  uint32_t out = 77;
  EXPECT_FALSE(array.TryTake(&out));
  EXPECT_EQ(array.count.load(), 0) << "a failed take puts its decrement back";
  EXPECT_EQ(out, 77u);

  Tolm::Allocator* main = Tolm::GetMainHeap();
  const uint32_t live = main->GetLiveCount();
  Fill(array, 3);
  for (uint32_t expected : {2u, 1u, 0u}) {
    ASSERT_TRUE(array.TryTake(&out));
    EXPECT_EQ(out, expected);
  }
  EXPECT_FALSE(array.TryTake(&out));
  array.Clear();
  EXPECT_EQ(array.data, nullptr);
  EXPECT_EQ(array.capacity, 0u);
  EXPECT_EQ(main->GetLiveCount(), live);

  // Borrowed storage survives a clear.
  uint32_t borrowed[2] = {5, 6};
  array.ownsStorage = 0;
  array.data = borrowed;
  array.capacity = 2;
  array.count.store(2);
  array.Clear();
  EXPECT_EQ(array.data, borrowed);
  EXPECT_EQ(array.capacity, 2u);
  EXPECT_EQ(array.count.load(), 0);
  EXPECT_FALSE(array.TryTake(&out));
}

TEST_F(TessalQueueTakeArrayTest, WorkersEmptyingOneArrayGetEachElementOnce) {
  constexpr uint32_t kElements = 20000;
  constexpr int kWorkers = 4;
  Tessal::AtomicTakeArray<uintptr_t> array;
  Fill(array, kElements);
  std::vector<std::atomic<uint8_t>> taken(kElements);
  std::atomic<uint32_t> outOfRange{0}, lateTakes{0};
  StartGate gate;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      gate.Wait();
      uintptr_t element;
      while (array.TryTake(&element)) {
        if (element >= kElements) outOfRange.fetch_add(1);
        else taken[element].fetch_add(1, std::memory_order_relaxed);
      }
      // Once a worker was told "nothing", nothing is ever handed out again.
      for (int i = 0; i < 100; ++i) {
        if (array.TryTake(&element)) lateTakes.fetch_add(1);
      }
    });
  }
  gate.Open();
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(outOfRange.load(), 0u);
  EXPECT_EQ(lateTakes.load(), 0u);
  uint32_t wrong = 0;
  for (auto& t : taken) wrong += t.load() != 1;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(array.count.load(), 0);
}

// ---- Ring queue ----

class TessalQueueRingTest : public TessalPoolTest {};

TEST_F(TessalQueueRingTest, AllocateReleaseAndClear) {
  Tessal::RingQueue<> ring;
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(ring.writeIndex, 0u);
  EXPECT_EQ(ring.readIndex, 0u);
  EXPECT_EQ(ring.capacity, 0u);
  EXPECT_FALSE(ring.TryEnqueue(1)) << "no storage";

  Tolm::Allocator* main = Tolm::GetMainHeap();
  const uint32_t live = main->GetLiveCount();
  ring.Allocate(4);
  ASSERT_NE(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 4u);
  EXPECT_EQ(Tolm::FindBlockOwner(ring.data), main);
  ASSERT_TRUE(ring.TryEnqueue(1));
  ASSERT_TRUE(ring.TryEnqueue(2));

  uint32_t* const storage = ring.data;
  ring.Allocate(-1);
  EXPECT_EQ(ring.data, storage) << "a negative size changes nothing";
  EXPECT_EQ(ring.count, 2);

  ring.Clear();
  EXPECT_EQ(ring.data, storage);
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(ring.readIndex, 0u);
  EXPECT_EQ(ring.writeIndex, 0u);

  ring.TryEnqueue(3);
  ring.Allocate(8, m_heap.get());  // the old storage goes, the queue starts over on the new one
  EXPECT_EQ(ring.capacity, 8u);
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(Tolm::FindBlockOwner(ring.data), m_heap.get());
  EXPECT_EQ(main->GetLiveCount(), live);

  ring.Allocate(0);
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 0u);
  EXPECT_EQ(Live(), 0u);

  RefusingAllocator exhausted;
  ring.Allocate(4, &exhausted);
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 0u) << "no storage, no capacity";
  EXPECT_FALSE(ring.TryEnqueue(1));

  ring.Allocate(2);
  ring.TryEnqueue(9);
  ring.Release();
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.capacity, 0u);
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(main->GetLiveCount(), live);
}

TEST_F(TessalQueueRingTest, IndicesWrapAndBulkReadsCopyBothRuns) {
  Tessal::RingQueue<> ring;
  ring.Allocate(4);
  for (uint32_t v : {1u, 2u, 3u}) ASSERT_TRUE(ring.TryEnqueue(v));
  uint32_t out = 0;
  ASSERT_TRUE(ring.TryDequeue(&out));
  ASSERT_TRUE(ring.TryDequeue(&out));
  EXPECT_EQ(out, 2u);
  for (uint32_t v : {4u, 5u, 6u}) ASSERT_TRUE(ring.TryEnqueue(v));
  EXPECT_EQ(ring.writeIndex, 2u) << "the write index wrapped";
  EXPECT_FALSE(ring.TryEnqueue(7)) << "full";
  EXPECT_EQ(ring.count, 4);

  // Storage now holds 5 6 3 4 with the read index at 2.
  struct ReadCase {
    int32_t n;
    int32_t moved, first, rest;
  };
  const ReadCase spans[] = {{-3, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 2, 1}, {100, 4, 2, 2}};
  for (const ReadCase& c : spans) {
    int32_t first = -1, rest = -1;
    EXPECT_EQ(ring.Spans(c.n, &first, &rest), c.moved) << c.n;
    EXPECT_EQ(first, c.first) << c.n;
    EXPECT_EQ(rest, c.rest) << c.n;
  }
  EXPECT_EQ(ring.count, 4) << "spans move nothing";

  Tolm::ClearLastError();
  EXPECT_EQ(ring.Read(2, nullptr), 0);
  EXPECT_EQ(Tolm::GetLastError(), Tolm::BadParameter);
  EXPECT_EQ(ring.Read(-1, &out), 0);
  EXPECT_EQ(ring.count, 4);

  uint32_t destination[8] = {};
  EXPECT_EQ(ring.Read(100, destination), 4);
  EXPECT_EQ(std::vector<uint32_t>(destination, destination + 4), (std::vector<uint32_t>{3, 4, 5, 6}));
  EXPECT_EQ(ring.count, 0);
  EXPECT_EQ(ring.readIndex, 2u);
  EXPECT_FALSE(ring.TryDequeue(&out));

  // Single takes wrap the read index from the last slot to the first.
  for (uint32_t v : {7u, 8u, 9u}) ASSERT_TRUE(ring.TryEnqueue(v));
  ASSERT_TRUE(ring.TryDequeue(&out));
  ASSERT_TRUE(ring.TryDequeue(&out));
  EXPECT_EQ(out, 8u);
  EXPECT_EQ(ring.readIndex, 0u);
  ASSERT_TRUE(ring.TryDequeue(&out));
  EXPECT_EQ(out, 9u);
  EXPECT_EQ(ring.readIndex, 1u);
}

}  // namespace
