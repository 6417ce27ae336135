#pragma once
// The job scheduler's hand-over containers: a lock-free stack of free nodes (the node pool) and an
// unbounded multi-producer, multi-consumer FIFO queue of pointer-sized values built on it.
//
// Both ends of a queue, the top of a stack and the next pointer of a node in a queue are (node
// pointer, 32-bit tag) pairs replaced together by one 16-byte compare-exchange (cmpxchg16b); every
// successful replacement increments the tag, so a node that was taken and given back is never
// mistaken for its earlier self.
// The last node of a queue points at the queue object itself, and a dequeued value leaves in the
// queue's former dummy node. Node memory goes back to the heap only when its pool is destroyed,
// so a thread holding a stale node pointer may always read that node's words.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Tolm {
class Allocator;
}

namespace Tessal {

struct QueueNode;

// A node pointer and its change counter: one 16-byte unit (the last word is always 0).
struct alignas(16) TaggedNode {
  QueueNode* node;
  uint32_t tag;
  uint32_t reserved;
};
static_assert(sizeof(TaggedNode) == 16 && offsetof(TaggedNode, node) == 0 && offsetof(TaggedNode, tag) == 8);

// In a queue: the next node (the queue's own address ends the list) and the value. On a free stack
// the first word links the free nodes. The next pointer carries a tag of its own, bumped whenever
// the node becomes a last node again, so that an enqueuer holding a stale tail cannot link behind
// a node that has left the queue and is on its way back in. Stale readers may look at any node at
// any time, so every access goes through the atomic accessors below.
struct alignas(16) QueueNode {
  QueueNode* next;
  uint32_t nextTag;
  uint32_t reserved;
  void* value;

  QueueNode* GetNext() const { return __atomic_load_n(&next, __ATOMIC_ACQUIRE); }
  void SetNext(QueueNode* node) { __atomic_store_n(&next, node, __ATOMIC_RELAXED); }
  uint32_t GetNextTag() const { return __atomic_load_n(&nextTag, __ATOMIC_ACQUIRE); }
  void* GetValue() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
  void SetValue(void* v) { __atomic_store_n(&value, v, __ATOMIC_RELAXED); }
};
static_assert(offsetof(QueueNode, next) == offsetof(TaggedNode, node) &&
              offsetof(QueueNode, nextTag) == offsetof(TaggedNode, tag) && sizeof(QueueNode) == 32);

// Lock-free stack of nodes linked through their first word.
class LockFreeStack {
 public:
  LockFreeStack() = default;
  LockFreeStack(const LockFreeStack&) = delete;
  LockFreeStack& operator=(const LockFreeStack&) = delete;

  void Push(QueueNode* node);
  QueueNode* Pop();  // null when empty
  // A chain the caller owns, linked through the nodes' first words from first to last, pushed whole.
  void PushChain(QueueNode* first, QueueNode* last);
  // Up to max nodes from the top in one exchange, linked from the returned node (last one's link
  // unspecified); *count gets their number. Null when empty.
  QueueNode* PopRun(uint32_t max, uint32_t* count);

  // Snapshots, meaningful only while no other thread changes the stack.
  QueueNode* GetTop() const { return __atomic_load_n(&m_top.node, __ATOMIC_ACQUIRE); }
  uint32_t GetTag() const { return __atomic_load_n(&m_top.tag, __ATOMIC_ACQUIRE); }

 private:
  TaggedNode m_top{};
};

// Free-node stack with an optional fixed block of nodes.
//
// A pool built with a capacity carves its nodes from one block (kind "Alloc" on the main heap).
// When that block is used up, node allocation does not fail: it takes single nodes from the
// scheduler's heap like a pool without a block, so a value handed to a queue is never dropped.
// Those extra nodes stay in the pool when they come back (freeing them while workers run would
// let a thread holding a stale pointer read freed memory) and are freed when the pool is
// destroyed; they are told apart from block nodes by address.
class alignas(16) NodePool {
 public:
  // capacity 0: no fixed block; every empty-stack allocation takes a fresh node. The pool
  // publishes itself in *globalPointer (when given) and clears it again when destroyed. When the
  // block cannot be allocated (last error from the heap) the pool works without one.
  explicit NodePool(uint32_t capacity, NodePool** globalPointer = nullptr);
  // Nodes still inside queues are not the pool's to free: drain every queue of the pool first.
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  QueueNode* TakeNode() { return m_stack.Pop(); }  // null when the stack is empty
  // Back to the shared stack, or with thread caches to the calling thread's cache.
  void ReturnNode(QueueNode* node) {
    if (!node) return;
    if (m_caches)
      ReturnToCache(node);
    else
      m_stack.Push(node);
  }
  // A free node: from the calling thread's cache (with thread caches), else the shared stack, else
  // a fresh node (kind "New") from Tessal::g_Heap, or from the main heap while g_Heap is null. Null
  // (last error OutOfMBufs) only when that heap is exhausted as well.
  QueueNode* AllocateNode();

  // From now on each thread keeps up to 64 free nodes of its own, with no locked instruction, and
  // moves them to and from the shared stack 32 at a time: the shared stack is no longer touched
  // twice for every value one thread queues and another takes. Cached nodes are freed with the
  // pool; other threads cannot take them, so a pool small enough for the caches to hold a fair
  // share of it should not have them. Only while no other thread uses the pool; false (no caches)
  // without memory for them.
  bool EnableThreadCaches();
  bool HasThreadCaches() const { return m_caches != nullptr; }
  // Nodes in the threads' caches; meaningful only while no other thread uses the pool.
  uint32_t GetCachedNodeCount() const;

  bool HasFixedBlock() const { return m_blockBegin != nullptr; }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(m_blockEnd - m_blockBegin); }
  bool IsBlockNode(const QueueNode* node) const { return node >= m_blockBegin && node < m_blockEnd; }
  // Nodes taken from the heap one by one (for a pool with a block: beyond its capacity).
  uint32_t GetHeapNodeCount() const { return m_heapNodes.load(std::memory_order_relaxed); }
  const LockFreeStack& GetStack() const { return m_stack; }

 private:
  LockFreeStack m_stack;
  Tolm::Allocator* m_allocator = nullptr;  // the block's heap
  QueueNode* m_blockBegin = nullptr;
  QueueNode* m_blockEnd = nullptr;
  NodePool** m_globalPointer = nullptr;
  std::atomic<uint32_t> m_heapNodes{0};

  // Used by the thread that holds the slot only.
  struct alignas(64) ThreadCache {
    QueueNode* head = nullptr;
    uint32_t count = 0;
  };
  void ReturnToCache(QueueNode* node);
  QueueNode* TakeFromCaches();
  ThreadCache* m_caches = nullptr;  // one per thread slot
};

// Unbounded lock-free MPMC FIFO of pointer-sized values over one node pool. The queue's address is
// its end marker, so a queue is never copied or moved.
class alignas(16) LockFreeQueue {
 public:
  // Takes the dummy node from the pool. When no node can be had (last error OutOfMBufs) the queue
  // refuses every push and always reads as empty.
  explicit LockFreeQueue(NodePool* pool);
  ~LockFreeQueue();  // drains, unless Drain already ran
  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;

  // Takes a node, stores the value and appends it. False (last error OutOfMBufs) only when neither
  // the pool nor the heap has a node; the value is then not queued and stays the caller's.
  bool Push(void* value);
  // Appends a node the caller took from this queue's pool and filled with SetValue. False for a
  // null node or a queue without its dummy.
  bool Enqueue(QueueNode* node);
  // The former dummy node, now carrying the first value, or null when the queue is empty. The
  // caller owns the node: it reads the value and gives the node back to GetPool().
  QueueNode* Dequeue();
  QueueNode* TryDequeue() { return Dequeue(); }
  // Dequeue, copy the value out and give the node back to the pool.
  bool TryTake(void** value);
  template <typename T>
  bool TryTake(T** value) {
    void* raw = nullptr;
    if (!TryTake(&raw)) return false;
    *value = static_cast<T*>(raw);
    return true;
  }
  // Gives every node back to the pool, the dummy last; the values are dropped. Only while no other
  // thread uses the queue. Returns the number of nodes given back (values + 1; 0 the second time).
  uint32_t Drain();
  // Moves a lagging tail one node forward when the observed (tail, tag) is still current.
  void SwingTail(QueueNode* tail, uint32_t tag);

  NodePool* GetPool() const { return m_pool; }
  bool IsValid() const { return __atomic_load_n(&m_head.node, __ATOMIC_ACQUIRE) != nullptr; }
  // The end marker every last node points at.
  const QueueNode* GetEndMarker() const { return reinterpret_cast<const QueueNode*>(this); }
  // Snapshots, meaningful only while no other thread changes the queue.
  QueueNode* GetHead() const { return __atomic_load_n(&m_head.node, __ATOMIC_ACQUIRE); }
  QueueNode* GetTail() const { return __atomic_load_n(&m_tail.node, __ATOMIC_ACQUIRE); }
  uint32_t GetHeadTag() const { return __atomic_load_n(&m_head.tag, __ATOMIC_ACQUIRE); }
  uint32_t GetTailTag() const { return __atomic_load_n(&m_tail.tag, __ATOMIC_ACQUIRE); }

 private:
  QueueNode* EndMarker() { return reinterpret_cast<QueueNode*>(this); }

  TaggedNode m_head{};
  TaggedNode m_tail{};
  NodePool* m_pool;
};

}  // namespace Tessal
