#include "runtime/tessal/LockFreeQueue.h"

#include <new>

#include "runtime/tessal/Globals.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

#if !defined(__x86_64__) || !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the tagged pairs need an inline 16-byte compare-exchange: build x86-64 with -mcx16"
#endif

namespace Tessal {
namespace {

typedef unsigned __int128 PairBits __attribute__((may_alias));

PairBits Pack(QueueNode* node, uint32_t tag) {
  return static_cast<PairBits>(reinterpret_cast<uintptr_t>(node)) | (static_cast<PairBits>(tag) << 64);
}

// One lock cmpxchg16b: a full barrier, like every read-modify-write here.
bool CasPair(TaggedNode* pair, QueueNode* node, uint32_t tag, QueueNode* newNode, uint32_t newTag) {
  return __sync_bool_compare_and_swap(reinterpret_cast<PairBits*>(pair), Pack(node, tag), Pack(newNode, newTag));
}

// The tag is read before the pointer: a compare-exchange that still finds that tag proves the pair
// did not change since, so the pointer (and whatever was read through it) belongs to that state.
uint32_t LoadTag(const TaggedNode& pair) { return __atomic_load_n(&pair.tag, __ATOMIC_ACQUIRE); }
QueueNode* LoadNode(const TaggedNode& pair) { return __atomic_load_n(&pair.node, __ATOMIC_ACQUIRE); }

// A node's next pointer and its tag form the same 16-byte unit as a TaggedNode.
bool CasNext(QueueNode* node, QueueNode* next, uint32_t tag, QueueNode* newNext) {
  return __sync_bool_compare_and_swap(reinterpret_cast<PairBits*>(node), Pack(next, tag), Pack(newNext, tag + 1));
}

// Makes a node the caller owns a last node of the queue whose end marker is given. The new tag
// fails every link attempt prepared against an earlier life of the node; the word after the tag
// is compared with it, so it is cleared for nodes whose memory nobody zeroed.
void MakeLast(QueueNode* node, QueueNode* end) {
  __atomic_store_n(&node->reserved, 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&node->nextTag, node->GetNextTag() + 1, __ATOMIC_RELAXED);
  node->SetNext(end);
}

}  // namespace

// ---- LockFreeStack ----

void LockFreeStack::Push(QueueNode* node) {
  for (;;) {
    const uint32_t tag = LoadTag(m_top);
    QueueNode* top = LoadNode(m_top);
    node->SetNext(top);
    if (CasPair(&m_top, top, tag, node, tag + 1)) return;
  }
}

QueueNode* LockFreeStack::Pop() {
  for (;;) {
    const uint32_t tag = LoadTag(m_top);
    QueueNode* top = LoadNode(m_top);
    if (!top) return nullptr;
    // top may already belong to another thread; then its first word is stale and the exchange fails.
    QueueNode* next = top->GetNext();
    if (CasPair(&m_top, top, tag, next, tag + 1)) return top;
  }
}

void LockFreeStack::PushChain(QueueNode* first, QueueNode* last) {
  for (;;) {
    const uint32_t tag = LoadTag(m_top);
    QueueNode* top = LoadNode(m_top);
    last->SetNext(top);
    if (CasPair(&m_top, top, tag, first, tag + 1)) return;
  }
}

QueueNode* LockFreeStack::PopRun(uint32_t max, uint32_t* count) {
  for (;;) {
    const uint32_t tag = LoadTag(m_top);
    QueueNode* top = LoadNode(m_top);
    if (!top || max == 0) {
      *count = 0;
      return nullptr;
    }
    // The walk may read nodes other threads take meanwhile; then the tag has moved and the exchange
    // fails, as for a single pop.
    uint32_t n = 1;
    QueueNode* rest = top->GetNext();
    while (rest && n < max) {
      rest = rest->GetNext();
      ++n;
    }
    if (CasPair(&m_top, top, tag, rest, tag + 1)) {
      *count = n;
      return top;
    }
  }
}

// ---- NodePool ----

NodePool::NodePool(uint32_t capacity, NodePool** globalPointer) : m_globalPointer(globalPointer) {
  if (capacity != 0) {
    m_allocator = Tolm::GetMainHeap();
    auto* block = static_cast<QueueNode*>(Tolm::MemoryDetail::AllocTyped(
        Tolm::kAllocRaw, size_t{capacity} * sizeof(QueueNode), alignof(QueueNode), m_allocator));
    if (block) {
      m_blockBegin = block;
      m_blockEnd = block + capacity;
      // Last node first, so the block's first node ends on top. Nodes start zeroed: the word
      // after a next tag is compared as part of its 16-byte unit.
      for (uint32_t i = capacity; i > 0; --i) m_stack.Push(::new (static_cast<void*>(&block[i - 1])) QueueNode{});
    }
  }
  if (m_globalPointer) *m_globalPointer = this;
}

NodePool::~NodePool() {
  if (m_globalPointer && *m_globalPointer == this) *m_globalPointer = nullptr;
  while (QueueNode* node = m_stack.Pop()) {
    if (!IsBlockNode(node)) Tolm::Delete(node);
  }
  if (m_caches) {
    for (uint32_t i = 0; i < kThreadSlots; ++i) {
      QueueNode* node = m_caches[i].head;
      for (uint32_t n = m_caches[i].count; n > 0; --n) {
        QueueNode* next = node->GetNext();
        if (!IsBlockNode(node)) Tolm::Delete(node);
        node = next;
      }
      m_caches[i].~ThreadCache();
    }
    Tolm::FreeAndClear(m_caches, Tolm::GetMainHeap());
  }
  if (m_blockBegin) {
    Tolm::FreeAndClear(m_blockBegin, m_allocator);
    m_blockEnd = nullptr;
  }
}

namespace {

// A thread cache moves nodes to and from the shared stack this many at a time, and keeps at most
// twice as many.
constexpr uint32_t kCacheRun = 32;

}  // namespace

bool NodePool::EnableThreadCaches() {
  if (m_caches) return true;
  auto* caches = static_cast<ThreadCache*>(Tolm::MemoryDetail::AllocTyped(
      Tolm::kAllocRaw, sizeof(ThreadCache) * kThreadSlots, alignof(ThreadCache), Tolm::GetMainHeap()));
  if (!caches) return false;
  for (uint32_t i = 0; i < kThreadSlots; ++i) ::new (static_cast<void*>(&caches[i])) ThreadCache();
  m_caches = caches;
  return true;
}

uint32_t NodePool::GetCachedNodeCount() const {
  uint32_t count = 0;
  if (m_caches)
    for (uint32_t i = 0; i < kThreadSlots; ++i) count += m_caches[i].count;
  return count;
}

void NodePool::ReturnToCache(QueueNode* node) {
  const uint32_t slot = CurrentThreadSlot();
  if (slot == 0) {
    m_stack.Push(node);
    return;
  }
  ThreadCache& cache = m_caches[slot];
  node->SetNext(cache.head);
  cache.head = node;
  if (++cache.count <= 2 * kCacheRun) return;
  // Full: a run goes back to the shared stack, for the threads that take more than they give.
  QueueNode* last = cache.head;
  for (uint32_t i = 1; i < kCacheRun; ++i) last = last->GetNext();
  QueueNode* first = cache.head;
  cache.head = last->GetNext();
  cache.count -= kCacheRun;
  m_stack.PushChain(first, last);
}

QueueNode* NodePool::TakeFromCaches() {
  const uint32_t slot = CurrentThreadSlot();
  if (slot == 0) return m_stack.Pop();
  ThreadCache& cache = m_caches[slot];
  if (cache.count == 0) {
    cache.head = m_stack.PopRun(kCacheRun, &cache.count);
    if (cache.count == 0) return nullptr;
  }
  QueueNode* node = cache.head;
  cache.head = --cache.count ? node->GetNext() : nullptr;
  return node;
}

QueueNode* NodePool::AllocateNode() {
  if (QueueNode* node = m_caches ? TakeFromCaches() : m_stack.Pop()) return node;
  QueueNode* node = Tolm::New<QueueNode>(g_Heap);
  if (!node) {
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return nullptr;
  }
  m_heapNodes.fetch_add(1, std::memory_order_relaxed);
  return node;
}

// ---- LockFreeQueue ----

LockFreeQueue::LockFreeQueue(NodePool* pool) : m_pool(pool) {
  QueueNode* dummy = pool ? pool->AllocateNode() : nullptr;
  if (!dummy) {
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return;
  }
  MakeLast(dummy, EndMarker());
  dummy->SetValue(nullptr);
  m_head.node = dummy;
  m_tail.node = dummy;
}

LockFreeQueue::~LockFreeQueue() { Drain(); }

bool LockFreeQueue::Push(void* value) {
  if (!IsValid()) {
    Tolm::SetLastError(Tolm::OutOfMBufs);
    return false;
  }
  QueueNode* node = m_pool->AllocateNode();
  if (!node) return false;
  node->SetValue(value);
  return Enqueue(node);
}

bool LockFreeQueue::Enqueue(QueueNode* node) {
  if (!node || !IsValid()) return false;
  QueueNode* const end = EndMarker();
  MakeLast(node, end);
  uint32_t tag;
  QueueNode* tail;
  for (;;) {
    tag = LoadTag(m_tail);
    tail = LoadNode(m_tail);
    const uint32_t nextTag = tail->GetNextTag();
    QueueNode* next = tail->GetNext();
    // Only a (next, tag) read while tail was still the tail describes the queue's last node; a
    // node that has since left the queue may already be someone's new last node with next == end.
    if (LoadTag(m_tail) != tag) continue;
    if (next != end) {  // the tail lags behind a completed link
      SwingTail(tail, tag);
      continue;
    }
    if (CasNext(tail, end, nextTag, node)) break;
  }
  // May fail: another thread has already moved the tail past this node.
  CasPair(&m_tail, tail, tag, node, tag + 1);
  return true;
}

QueueNode* LockFreeQueue::Dequeue() {
  QueueNode* const end = EndMarker();
  for (;;) {
    const uint32_t headTag = LoadTag(m_head);
    QueueNode* head = LoadNode(m_head);
    if (!head) return nullptr;  // no dummy: construction failed or the queue was drained
    QueueNode* next = head->GetNext();
    QueueNode* tail = LoadNode(m_tail);
    const uint32_t tailTag = LoadTag(m_tail);
    if (LoadTag(m_head) != headTag) continue;  // stale snapshot
    if (next == end) return nullptr;
    if (head == tail) {  // the tail lags behind a completed link
      SwingTail(tail, tailTag);
      continue;
    }
    // Read before the exchange: once head moves, next is the dummy and may be dequeued at once.
    void* value = next->GetValue();
    if (CasPair(&m_head, head, headTag, next, headTag + 1)) {
      head->SetValue(value);
      return head;
    }
  }
}

void LockFreeQueue::SwingTail(QueueNode* tail, uint32_t tag) {
  if (!tail) return;
  QueueNode* next = tail->GetNext();
  if (next != EndMarker()) CasPair(&m_tail, tail, tag, next, tag + 1);
}

bool LockFreeQueue::TryTake(void** value) {
  if (!value) return false;
  QueueNode* node = Dequeue();
  if (!node) return false;
  *value = node->GetValue();
  m_pool->ReturnNode(node);
  return true;
}

uint32_t LockFreeQueue::Drain() {
  if (!IsValid()) return 0;
  uint32_t returned = 0;
  while (QueueNode* node = Dequeue()) {
    m_pool->ReturnNode(node);
    ++returned;
  }
  QueueNode* dummy = LoadNode(m_head);
  m_head = TaggedNode{};
  m_tail = TaggedNode{};
  m_pool->ReturnNode(dummy);
  return returned + 1;
}

}  // namespace Tessal
