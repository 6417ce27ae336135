#include "system/containers/NodeBlockPool.h"

#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/AllocatorSelector.h"
#include "system/containers/IntrusiveLink.h"

bool NodeBlock::Init(uint32_t nodeSize, Tolm::Allocator* pool) {
  if (base != nullptr) Release();
  if (count == 0 || nodeSize < sizeof(void*)) {
    Tolm::SetLastError(Tolm::BadParameter);
    return false;
  }
  const size_t size = size_t(count) * nodeSize;
  void* storage = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, size, 0,
                                                 SelectContainerAllocator(size, -1, pool));
  if (storage == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  std::memset(storage, 0, size);
  char* node = static_cast<char*>(storage);
  for (uint32_t i = 0; i + 1 < count; ++i, node += nodeSize) FreeList::SetNext(node, node + nodeSize);
  base = storage;
  free = storage;
  return true;
}

void NodeBlock::Release() {
  if (base != nullptr) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, base, nullptr);
  base = nullptr;
  free = nullptr;
}

void* NodeBlock::TakeFree() { return FreeList::TakeFirst(&free); }

void NodeBlock::PutFree(void* node) { FreeList::Push(node, &free); }

bool NodeBlock::Owns(const void* address, uint32_t nodeSize) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return base != nullptr && a >= b && a - b < uint64_t(count) * nodeSize;
}

NodePoolBase::~NodePoolBase() { ReleaseAll(); }

void* NodePoolBase::Alloc() {
  for (NodeBlock* block : m_blocks)
    if (block->free != nullptr) return block->TakeFree();

  const uint32_t perBlock = m_config & kNodesPerBlockMask;
  if (perBlock == 0) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  NodeBlock* block = Tolm::New<NodeBlock>(nullptr);
  if (block == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  block->count = perBlock;
  bool linked = block->Init(m_nodeSize);
  if (linked && (m_config & kNewBlocksFirst) != 0) {
    const uint32_t n = m_blocks.Count();
    linked = m_blocks.ReserveGap(n + 1, 0);
    if (linked) {
      m_blocks.SetCount(n + 1);
      m_blocks[0] = block;
    }
  } else if (linked) {
    linked = m_blocks.PushBack(block) != nullptr;
  }
  if (!linked) {
    block->Release();
    Tolm::Delete(block);
    return nullptr;
  }
  return block->TakeFree();
}

bool NodePoolBase::Free(void* node) {
  for (NodeBlock* block : m_blocks) {
    if (block->Owns(node, m_nodeSize)) {
      block->PutFree(node);
      return true;
    }
  }
  return false;
}

void NodePoolBase::ReleaseAll() {
  for (NodeBlock*& block : m_blocks) {
    block->Release();
    Tolm::Delete(block);
    block = nullptr;
  }
  m_blocks.Release();
}
