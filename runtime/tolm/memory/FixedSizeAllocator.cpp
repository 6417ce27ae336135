#include "runtime/tolm/memory/FixedSizeAllocator.h"

#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

constexpr uint32_t kRunFlags = kPageCommit | kPageTopDown;  // 6
constexpr uint32_t kReleaseFlags = kPageCommit;             // 2: the whole reservation

bool IsPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Common part

FixedSizeAllocatorBase::FixedSizeAllocatorBase(uint32_t cellSize, uint32_t alignment, PageSource* pageSource,
                                               PageMap* pageMap)
    : Allocator(pageSource), m_cellSize(0), m_lock(&m_lockData), m_alignment(alignment), m_pageMap(pageMap) {
  const size_t pageSize = pageSource ? pageSource->GetPageSize() : 0;
  // The alignment must be one every cell can have: cells sit at multiples of the cell size from a
  // page start, so nothing above the page size can be promised.
  if (!pageMap || !pageSource || cellSize == 0 || !IsPowerOfTwo(alignment) || !IsPowerOfTwo(pageSize) ||
      alignment > pageSize) {
    SetLastError(BadParameter);
    return;
  }
  const uint64_t linked = cellSize < sizeof(void*) ? sizeof(void*) : cellSize;
  const uint64_t rounded = (linked + alignment - 1) & ~(static_cast<uint64_t>(alignment) - 1);
  if (rounded > UINT32_MAX) {
    SetLastError(BadParameter);
    return;
  }
  m_cellSize = static_cast<uint32_t>(rounded);
  m_runSize = (m_cellSize <= pageSize ? 1 : m_cellSize / pageSize + 1) * pageSize;
  m_usable = true;
}

FixedSizeAllocatorBase::~FixedSizeAllocatorBase() { Shutdown(); }

void FixedSizeAllocatorBase::Register() {
  if (!m_usable) return;
  // Without a page-map slot the pages could not be traced back to this allocator, so it hands
  // out nothing (last error set by the registration).
  m_poisonFree = Poison::kOn;  // this file is built without the sanitizer's checks
  if (!RegisterWithPageMap(m_pageMap)) m_usable = false;
}

void FixedSizeAllocatorBase::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  if (MemoryInterface* memory = GetMemoryInterface()) memory->AllocatorDestroyed(this);
  if (m_pageMap && IsRegistered()) {
    {
      ScopedLock lock(m_lock);
      m_pageMap->ReleaseAllPages(this, m_pageSource);
    }
    m_pageMap->UnregisterAllocator(this);
  }
  m_usable = false;
  m_lock->Destroy();
}

bool FixedSizeAllocatorBase::Accepts(size_t size) const {
  if (!m_usable || size > m_cellSize) {
    SetLastError(BadParameter);
    return false;
  }
  return true;
}

void* FixedSizeAllocatorBase::ReadLink(const void* cell) {
  void* next;
  std::memcpy(&next, cell, sizeof(next));  // cells may be only 4-byte aligned
  return next;
}

void FixedSizeAllocatorBase::WriteLink(void* cell, void* next) { std::memcpy(cell, &next, sizeof(next)); }

void* FixedSizeAllocatorBase::AllocAligned(size_t size, size_t alignment) {
  if (alignment > m_alignment) {
    SetLastError(BadParameter);
    return nullptr;
  }
  return Alloc(size);
}

void* FixedSizeAllocatorBase::Realloc(void* block, size_t size) {
  if (!block) {
    void* cell = Alloc(size);
    if (cell) AddLive(1);
    return cell;
  }
  if (size == 0) {
    Free(block);
    AddLive(-1);
    return nullptr;
  }
  // A cell cannot grow: a larger request fails and the caller keeps the cell it has.
  if (size > m_cellSize) {
    SetLastError(BadParameter);
    return nullptr;
  }
  return block;
}

void* FixedSizeAllocatorBase::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (block && size != 0 && IsPowerOfTwo(alignment) &&
      (reinterpret_cast<uintptr_t>(block) & (alignment - 1)) != 0) {
    // The cell cannot move, so an alignment it does not already have cannot be met.
    SetLastError(BadParameter);
    return nullptr;
  }
  if (!block && alignment > m_alignment) {
    SetLastError(BadParameter);
    return nullptr;
  }
  return Realloc(block, size);
}

size_t FixedSizeAllocatorBase::GetMaxAllocSize() const { return m_usable ? m_cellSize : 0; }

size_t FixedSizeAllocatorBase::GetSize(const void*, size_t* headerBytes, size_t* trailerBytes) const {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  return m_cellSize;
}

void FixedSizeAllocatorBase::FreeChain(void* first, size_t linkOffset) {
  void* cell = first;
  while (cell) {
    void* next;
    std::memcpy(&next, static_cast<char*>(cell) + linkOffset, sizeof(next));
    Free(cell);  // overwrites the cell's first word, so the successor is read before
    cell = next;
  }
}

// ---------------------------------------------------------------------------------------------
// Plain version

FixedSizeAllocator::FixedSizeAllocator(uint32_t cellSize, uint32_t alignment, PageSource* pageSource,
                                       PageMap* pageMap)
    : FixedSizeAllocatorBase(cellSize, alignment, pageSource, pageMap) {
  Register();
}

FixedSizeAllocator::~FixedSizeAllocator() {
  Shutdown();
  m_cursor = nullptr;
  m_remaining = 0;
  m_freeList = nullptr;
}

void* FixedSizeAllocator::Alloc(size_t size) {
  if (!Accepts(size)) return nullptr;
  ScopedLock lock(m_lock);
  if (void* cell = m_freeList) {
    m_freeList = ReadLink(cell);
    return cell;
  }
  if (m_remaining < m_cellSize) {
    void* run = m_pageMap->AllocPages(nullptr, m_runSize, kRunFlags, this, m_pageSource);
    if (!run) {
      // One more try with a single page, but only when a page holds a cell: a smaller run
      // could never serve one.
      const size_t pageSize = m_pageSource->GetPageSize();
      if (pageSize >= m_cellSize) {
        m_runSize = pageSize;
        run = m_pageMap->AllocPages(nullptr, m_runSize, kRunFlags, this, m_pageSource);
      }
    }
    if (run) {
      // The tail of the previous run, smaller than a cell, is abandoned.
      m_cursor = static_cast<char*>(run);
      m_remaining = m_runSize;
    }
  }
  if (m_remaining < m_cellSize) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  char* cell = m_cursor;
  m_cursor += m_cellSize;
  m_remaining -= m_cellSize;
  return cell;
}

void FixedSizeAllocator::Free(void* block) {
  if (!block) return;
  ScopedLock lock(m_lock);
  WriteLink(block, m_freeList);
  m_freeList = block;
}

// ---------------------------------------------------------------------------------------------
// Free-page version

size_t FreePageFixedSizeAllocator::HeaderBytesFor(uint32_t alignment) {
  // The header needs more than 16 bytes with 64-bit links; it keeps the pointer alignment too.
  size_t bytes = sizeof(PageHeader) > 16 ? sizeof(PageHeader) : 16;
  bytes = (bytes + alignof(PageHeader) - 1) & ~(alignof(PageHeader) - 1);
  return (bytes + alignment - 1) & ~(static_cast<size_t>(alignment) - 1);
}

FreePageFixedSizeAllocator::FreePageFixedSizeAllocator(uint32_t cellSize, uint32_t alignment,
                                                       PageSource* pageSource, PageMap* pageMap)
    : FixedSizeAllocatorBase(cellSize, alignment, pageSource, pageMap) {
  if (m_usable) {
    m_pageSize = m_pageSource->GetPageSize();
    const size_t header = HeaderBytesFor(alignment);
    m_usableBytes = header < m_pageSize ? m_pageSize - header : 0;
    m_pageMask = ~(static_cast<uintptr_t>(m_pageSize) - 1);
    // Pages are fetched one at a time: a cell that does not fit beside the header cannot be served.
    if (m_cellSize > m_usableBytes) {
      m_usable = false;
      SetLastError(BadParameter);
    } else {
      m_cellsPerPage = static_cast<uint32_t>(m_usableBytes / m_cellSize);
    }
  }
  Register();
}

FreePageFixedSizeAllocator::~FreePageFixedSizeAllocator() {
  Shutdown();
  // The headers lived in the released pages: the lists are not walked again.
  m_pageCount = 0;
  m_freshCursor = nullptr;
}

void FreePageFixedSizeAllocator::SetKeepPages(uint32_t pages) {
  ScopedLock lock(m_lock);
  m_keepPages = pages;
}

uint32_t FreePageFixedSizeAllocator::GetPageCount() const {
  ScopedLock lock(m_lock);
  return m_pageCount;
}

void* FreePageFixedSizeAllocator::Alloc(size_t size) {
  if (!Accepts(size)) return nullptr;
  ScopedLock lock(m_lock);
  if (m_available.IsEmpty()) {
    char* page = static_cast<char*>(m_pageMap->AllocPages(nullptr, m_pageSize, kRunFlags, this, m_pageSource));
    if (!page) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
    ++m_pageCount;
    auto* header = reinterpret_cast<PageHeader*>(page + m_usableBytes);
    header->freeCells = m_cellsPerPage;
    header->freeList = nullptr;
    m_available.PushFront(header);
    m_freshCursor = page;
  }
  PageHeader* header = m_available.Head();
  void* cell = header->freeList;
  if (cell) {
    header->freeList = ReadLink(cell);
  } else {
    // Only the most recently fetched page has cells never carved, and it stays first in the
    // available list until it is full or released.
    cell = m_freshCursor;
    m_freshCursor += m_cellSize;
  }
  if (--header->freeCells == 0) {
    m_available.Remove(header);
    m_full.PushFront(header);
  }
  return cell;
}

void FreePageFixedSizeAllocator::Free(void* block) {
  if (!block) return;
  ScopedLock lock(m_lock);
  char* page = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(block) & m_pageMask);
  auto* header = reinterpret_cast<PageHeader*>(page + m_usableBytes);
  WriteLink(block, header->freeList);
  header->freeList = block;
  if (header->freeCells == 0) {
    m_full.Remove(header);
    m_available.PushBack(header);
  }
  if (++header->freeCells == m_cellsPerPage && m_pageCount > m_keepPages) {
    --m_pageCount;
    m_available.Remove(header);
    m_pageMap->ReleasePages(page, 0, kReleaseFlags, this, m_pageSource);
  }
}

}  // namespace Tolm
