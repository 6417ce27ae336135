#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/tessal/Globals.h"
#include "runtime/tessal/LockFreeQueue.h"
#include "runtime/tolm/Allocator.h"
#include "runtime/tolm/DLHeap283.h"
#include "runtime/tolm/Memory.h"
#include "runtime/tolm/Settings.h"
#include "runtime/tolm/System.h"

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
class TessalPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tolm::StartUp();
    m_heap = std::make_unique<Tolm::DLHeap283>();
    ASSERT_TRUE(m_heap->IsRegistered());
    m_savedHeap = Tessal::g_Heap;
    Tessal::g_Heap = m_heap.get();
  }
  void TearDown() override {
    Tessal::g_Heap = m_savedHeap;
    EXPECT_EQ(m_heap->GetLiveCount(), 0u) << "a node of the scheduler heap was never freed";
    m_heap.reset();
    Tolm::Shutdown();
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
  // The queue is intact: the value that got in comes out, then nothing.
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

}  // namespace
