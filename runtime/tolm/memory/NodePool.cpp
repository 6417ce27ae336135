#include "runtime/tolm/memory/NodePool.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

NodePool::NodePool(Allocator* allocator) : m_allocator(allocator ? allocator : GetMainHeap()) {
  m_blocks.prev = m_blocks.next = &m_blocks;
  m_blocks.nodes = nullptr;
}

NodePool::NodePool(uint32_t blockCount, Allocator* allocator) : NodePool(allocator) {
  if (blockCount != 0) Grow(blockCount);
}

NodePool::~NodePool() {
  Block* block = m_blocks.next;
  while (block != &m_blocks) {
    Block* next = block->next;
    DeleteArray(block->nodes);
    MemFree(block);
    block = next;
  }
  m_blocks.prev = m_blocks.next = &m_blocks;
  m_free = nullptr;
  m_lock.Destroy();
}

bool NodePool::Grow(uint32_t n) {
  if (n == 0) {
    SetLastError(BadParameter);
    return false;
  }
  {
    ScopedLock lock(&m_lock);
    if (n > 0xFFFFFFFFu - m_nodeCount) {
      SetLastError(Overflow);
      return false;
    }
  }
  PoolNode* nodes = NewArray<PoolNode>(m_allocator, n);
  if (!nodes) return false;
  auto* block = static_cast<Block*>(MemAlloc(sizeof(Block), m_allocator));
  if (!block) {
    DeleteArray(nodes);
    return false;
  }
  // Chain the nodes outside the lock; only the splice needs it.
  for (uint32_t i = 0; i + 1 < n; ++i) nodes[i].next = &nodes[i + 1];
  block->nodes = nodes;
  ScopedLock lock(&m_lock);
  if (n > 0xFFFFFFFFu - m_nodeCount) {  // another thread grew meanwhile
    DeleteArray(nodes);
    MemFree(block);
    SetLastError(Overflow);
    return false;
  }
  nodes[n - 1].next = m_free;
  m_free = nodes;
  block->prev = &m_blocks;
  block->next = m_blocks.next;
  m_blocks.next->prev = block;
  m_blocks.next = block;
  m_nodeCount += n;
  m_freeCount += n;
  ++m_blockCount;
  return true;
}

PoolNode* NodePool::Take() {
  ScopedLock lock(&m_lock);
  PoolNode* node = m_free;
  if (!node) return nullptr;
  m_free = node->next;
  node->next = nullptr;
  --m_freeCount;
  if (++m_takenCount > m_peakTaken) m_peakTaken = m_takenCount;
  return node;
}

void NodePool::Give(PoolNode* node) {
  if (!node) return;
  ScopedLock lock(&m_lock);
  node->next = m_free;
  m_free = node;
  ++m_freeCount;
  if (m_takenCount) --m_takenCount;
}

}  // namespace Tolm
