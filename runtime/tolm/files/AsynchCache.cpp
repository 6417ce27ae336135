#include "runtime/tolm/files/AsynchCache.h"

#include <new>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

static_assert(sizeof(AsynchBuffer) <= sizeof(PoolNode), "a chain node lives in a pool node");
static_assert(alignof(AsynchBuffer) <= alignof(PoolNode), "a chain node lives in a pool node");

AsynchCache::~AsynchCache() { Release(true); }

bool AsynchCache::Init(Allocator* heap, uint32_t blockSize, uint32_t alignment, uint32_t capacity, int32_t initial,
                       uint32_t chainNodes) {
  m_heap = heap;
  m_blockSize = blockSize;
  // A block small enough to fit a page never straddles two: a direct read of it then pins one page.
  uint32_t natural = 64;
  while (natural < blockSize && natural < 4096) natural *= 2;
  m_alignment = alignment > natural ? alignment : natural;
  m_enabled = initial >= 0;
  m_capacity = m_enabled ? capacity : 0;
  m_growth = initial > 0 ? static_cast<uint32_t>(initial) : 1;
  m_nodeGrowth = chainNodes != 0 ? chainNodes : 32;
  if (!m_nodes) m_nodes = New<NodePool>(heap, heap);
  if (!m_nodes) return false;
  bool ok = true;
  if (chainNodes != 0) ok = m_nodes->Grow(chainNodes);
  if (m_enabled && initial > 0) {
    const uint32_t first = static_cast<uint32_t>(initial) < m_capacity ? static_cast<uint32_t>(initial) : m_capacity;
    if (first != 0) ok = Grow(first) && ok;
  }
  return ok;
}

uint32_t AsynchCache::GetIdleCount() const { return m_idle; }

bool AsynchCache::Grow(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (m_blockCount >= m_capacity) return i != 0;
    auto* block = New<AsynchCacheBlock>(m_heap);
    if (!block) return i != 0;
    block->data = static_cast<uint8_t*>(MemAllocAligned(m_blockSize, m_alignment, m_heap));
    if (!block->data) {
      Delete(block);
      return i != 0;
    }
    block->nextAll = m_all;
    m_all = block;
    ++m_blockCount;
    PushIdleFront(block);
  }
  return true;
}

void AsynchCache::PushIdleFront(AsynchCacheBlock* block) {
  block->prev = nullptr;
  block->next = m_idleHead;
  if (m_idleHead)
    m_idleHead->prev = block;
  else
    m_idleTail = block;
  m_idleHead = block;
  block->idle = 1;
  ++m_idle;
}

void AsynchCache::PushIdleBack(AsynchCacheBlock* block) {
  block->next = nullptr;
  block->prev = m_idleTail;
  if (m_idleTail)
    m_idleTail->next = block;
  else
    m_idleHead = block;
  m_idleTail = block;
  block->idle = 1;
  ++m_idle;
}

void AsynchCache::RemoveIdle(AsynchCacheBlock* block) {
  if (!block->idle) return;
  if (block->prev)
    block->prev->next = block->next;
  else
    m_idleHead = block->next;
  if (block->next)
    block->next->prev = block->prev;
  else
    m_idleTail = block->prev;
  block->next = block->prev = nullptr;
  block->idle = 0;
  --m_idle;
}

void AsynchCache::Unmap(AsynchCacheBlock* block) {
  if (block->inMap) {
    m_map.Erase(block);
    block->inMap = 0;
  }
  block->key = AsynchBlockKey{};
  block->size = 0;
}

void AsynchCache::NoteInUse() {
  const uint32_t inUse = m_blockCount - m_idle;
  if (inUse > m_peakInUse) m_peakInUse = inUse;
}

AsynchCacheBlock* AsynchCache::Find(const AsynchNative* native, uint64_t offset) {
  if (m_map.IsEmpty()) return nullptr;
  const AsynchBlockKey key{native, offset};
  RbLinks* at = m_map.LowerBound(key);
  if (at == m_map.End()) return nullptr;
  AsynchCacheBlock* block = Map::Get(at);
  return block->key == key ? block : nullptr;
}

AsynchCacheBlock* AsynchCache::Choose() {
  if (!m_enabled) return nullptr;
  if ((!m_idleHead || m_idleHead->unused) && m_blockCount < m_capacity) {
    const uint32_t room = m_capacity - m_blockCount;
    Grow(m_growth < room ? m_growth : room);
    if (m_growth < 0x40000000u) m_growth *= 2;
  }
  AsynchCacheBlock* block = m_idleHead;
  if (!block) return nullptr;
  RemoveIdle(block);
  Unmap(block);
  block->unused = 0;
  NoteInUse();
  return block;
}

bool AsynchCache::HasSpareBlock() const {
  return m_enabled && ((m_idleHead && !m_idleHead->unused) || m_blockCount < m_capacity);
}

void AsynchCache::BeginLoad(AsynchCacheBlock* block, const AsynchNative* native, uint64_t offset) {
  block->key = AsynchBlockKey{native, offset};
  block->size = 0;
  block->loading = 1;
}

void AsynchCache::EndLoad(AsynchCacheBlock* block, uint32_t size) {
  block->loading = 0;
  block->size = size;
  // A block of the same key cannot be in the map: only blocks that are not cached are read.
  m_map.Insert(block);
  block->inMap = 1;
  block->stamp = ++m_clock;
  block->unused = 1;
  if (block->refs == 0) PushIdleBack(block);
}

void AsynchCache::AbandonLoad(AsynchCacheBlock* block) {
  block->loading = 0;
  Unmap(block);
  if (block->refs == 0) PushIdleFront(block);
}

void AsynchCache::Touch(AsynchCacheBlock* block) {
  block->stamp = ++m_clock;
  block->unused = 0;
  if (block->idle) {
    RemoveIdle(block);
    PushIdleBack(block);
  }
}

void AsynchCache::Demote(AsynchCacheBlock* block) {
  block->unused = 0;
  if (block->idle) {
    RemoveIdle(block);
    PushIdleFront(block);
  }
}

AsynchBuffer* AsynchCache::TakeNode(AsynchCacheBlock* block, uint32_t start, uint32_t size) {
  if (!m_nodes) return nullptr;
  PoolNode* node = m_nodes->Take();
  if (!node) {
    if (!m_nodes->Grow(m_nodeGrowth)) return nullptr;
    if (m_nodeGrowth < 0x40000000u) m_nodeGrowth *= 2;
    node = m_nodes->Take();
    if (!node) return nullptr;
  }
  auto* piece = ::new (static_cast<void*>(node)) AsynchBuffer;
  piece->block = block;
  piece->start = start;
  piece->size = size;
  block->unused = 0;
  if (block->refs++ == 0) {
    RemoveIdle(block);
    NoteInUse();
  }
  return piece;
}

void AsynchCache::Unref(AsynchCacheBlock* block) {
  if (block->refs == 0 || --block->refs != 0 || block->loading) return;
  if (block->inMap)
    PushIdleBack(block);
  else
    PushIdleFront(block);
}

void AsynchCache::ReleaseChain(AsynchBuffer* chain) {
  while (chain) {
    AsynchBuffer* next = chain->next;
    Unref(chain->block);
    chain->~AsynchBuffer();
    m_nodes->Give(::new (static_cast<void*>(chain)) PoolNode);
    chain = next;
  }
}

void AsynchCache::DropFile(const AsynchNative* native) {
  for (AsynchCacheBlock* block = m_all; block; block = block->nextAll) {
    if (block->key.native != native || block->loading) continue;
    Unmap(block);
    if (block->idle) {
      // Empty blocks are taken first.
      RemoveIdle(block);
      PushIdleFront(block);
    }
  }
}

void AsynchCache::Release(bool all) {
  AsynchCacheBlock** link = &m_all;
  while (AsynchCacheBlock* block = *link) {
    if (!all && (block->refs != 0 || block->loading)) {
      link = &block->nextAll;
      continue;
    }
    *link = block->nextAll;
    RemoveIdle(block);
    if (block->inMap) m_map.Erase(block);
    MemFree(block->data);
    Delete(block);
    --m_blockCount;
  }
  if (all) {
    m_map.Clear();
    Delete(m_nodes);
    m_nodes = nullptr;
  }
}

}  // namespace Tolm
