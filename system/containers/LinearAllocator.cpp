#include "system/containers/LinearAllocator.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/AllocatorSelector.h"

struct LinearAllocator::State {
  char* cursor;
  State* growthBlock;
  char* blockStart;
  char* firstAllocation;
  char* blockEnd;
};

LinearAllocator::~LinearAllocator() { Reset(true); }

bool LinearAllocator::SetUp(uint32_t initialMinimum, uint32_t growthMinimum, uint32_t initialBlockSize,
                            Tolm::Allocator* initialPool) {
  m_initialMinimum = initialMinimum;
  m_growthMinimum = growthMinimum;
  if (m_blockStart != nullptr || initialBlockSize == 0) return true;
  char* block = static_cast<char*>(Tolm::MemoryDetail::AllocTyped(
      Tolm::kAllocRaw, initialBlockSize, 0, SelectContainerAllocator(initialBlockSize, -1, initialPool)));
  if (block == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  m_blockStart = block;
  m_cursor = block;
  m_blockEnd = block + initialBlockSize;
  m_firstAllocation = nullptr;
  return true;
}

void* LinearAllocator::AllocateSlow(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  if (Grow(alignment, size) == nullptr) return nullptr;
  const uintptr_t mask = alignment - 1;
  char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(m_cursor) + mask) & ~mask);
  m_cursor = p + size;
  m_firstAllocation = p;
  return p;
}

void* LinearAllocator::Grow(size_t alignment, size_t size) {
  const size_t needed = size + alignment;
  const size_t minimum = m_growthBlock == nullptr ? m_initialMinimum : m_growthMinimum;
  const size_t blockSize = needed > minimum ? needed : minimum;
  const size_t total = blockSize + sizeof(State);
  if (needed < size || total < blockSize) {
    Tolm::SetLastError(Tolm::Overflow);
    return nullptr;
  }
  State* header = static_cast<State*>(Tolm::MemoryDetail::AllocTyped(
      Tolm::kAllocRaw, total, 0, SelectContainerAllocator(total, -1, m_growthPool)));
  if (header == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  *header = State{m_cursor, m_growthBlock, m_blockStart, m_firstAllocation, m_blockEnd};
  m_growthBlock = header;
  m_blockStart = reinterpret_cast<char*>(header + 1);
  m_cursor = m_blockStart;
  m_blockEnd = m_blockStart + blockSize;
  m_firstAllocation = nullptr;
  return m_blockStart;
}

void LinearAllocator::Reset(bool freeAll) {
  while (m_growthBlock != nullptr) {
    State* header = m_growthBlock;
    m_cursor = header->cursor;
    m_growthBlock = header->growthBlock;
    m_blockStart = header->blockStart;
    m_firstAllocation = header->firstAllocation;
    m_blockEnd = header->blockEnd;
    Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, header, nullptr);
  }
  if (!freeAll) {
    m_firstAllocation = nullptr;
    m_cursor = m_blockStart;
    return;
  }
  if (m_blockStart != nullptr) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, m_blockStart, nullptr);
  m_blockStart = nullptr;
  m_cursor = nullptr;
  m_blockEnd = nullptr;
  m_firstAllocation = nullptr;
}

uint32_t LinearAllocator::GrowthBlockCount() const {
  uint32_t n = 0;
  for (const State* h = m_growthBlock; h != nullptr; h = h->growthBlock) ++n;
  return n;
}
