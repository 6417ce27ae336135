#pragma once
// Allocators that hand out cells of one fixed size from runs of system pages.
//
// FixedSizeAllocator never gives pages back before it is destroyed; FreePageFixedSizeAllocator
// keeps a small header at the end of every page and returns a page as soon as all of its cells
// are free. Both serialise every operation on their own lock and take the page map's lock inside
// it (allocator lock first).
//
// A free cell stores the link of its free list in its first pointer-sized word, so a cell is
// never smaller than a pointer: smaller requested sizes are raised to it before the rounding to
// the alignment.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/base/IntrusiveList.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class PageMap;
class PageSource;
PageMap* GetPageMap();

// State shared by both fixed-size allocators.
class FixedSizeAllocatorBase : public Allocator {
 public:
  ~FixedSizeAllocatorBase() override;

  // Taken from a cell only when its size fits in the cell: a request above the cell size gets null.
  void* AllocAligned(size_t size, size_t alignment) override;
  // Null block: one new cell (counted as live here, since the memory interface does not count
  // reallocations). Size 0: the cell is freed (live count - 1) and null returned. Otherwise the
  // same cell when the size fits in it, else null with the cell left as it was.
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  size_t GetMaxAllocSize() const override;
  size_t GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const override;
  size_t GetAlignment() const override { return m_alignment; }

  // Gives back a chain of cells, one Free per cell; each cell's successor is read from the pointer
  // stored linkOffset bytes into it, and a null successor ends the chain.
  void FreeChain(void* first, size_t linkOffset);

  uint32_t GetCellSize() const { return m_cellSize; }
  size_t GetRunSize() const { return m_runSize; }
  PageMap* GetOwnerPageMap() const { return m_pageMap; }
  // False when construction was refused (bad parameters, or no page-map slot): every request then
  // gets null.
  bool IsUsable() const { return m_usable; }

 protected:
  FixedSizeAllocatorBase(uint32_t cellSize, uint32_t alignment, PageSource* pageSource, PageMap* pageMap);

  // Registers in the page map; called last by the constructors once the state is complete.
  void Register();
  // Tells the memory interface, releases every page and unregisters; called first by the
  // destructors, while the object is still of its own type.
  void Shutdown();
  // Refuses requests that one cell cannot serve; sets the last error.
  bool Accepts(size_t size) const;

  static void* ReadLink(const void* cell);
  static void WriteLink(void* cell, void* next);

  uint32_t m_cellSize;
  size_t m_runSize = 0;
  CriticalSection* m_lock;
  CriticalSection m_lockData{kDefaultSpinCount};
  uint32_t m_alignment;
  PageMap* m_pageMap;
  bool m_usable = false;
  bool m_shutDown = false;
};

class FixedSizeAllocator final : public FixedSizeAllocatorBase {
 public:
  FixedSizeAllocator(uint32_t cellSize, uint32_t alignment, PageSource* pageSource,
                     PageMap* pageMap = GetPageMap());
  ~FixedSizeAllocator() override;

  void* Alloc(size_t size) override;
  void Free(void* block) override;
  const char* GetName() const override { return "Tolm Fixed32-Size Allocator"; }
  const char* GetVersion() const override { return "1.00"; }

 private:
  char* m_cursor = nullptr;  // next never-used cell of the current run
  size_t m_remaining = 0;    // bytes left in the current run
  void* m_freeList = nullptr;
};

class FreePageFixedSizeAllocator final : public FixedSizeAllocatorBase {
 public:
  // Kept at the end of every page.
  struct PageHeader {
    PageHeader* next;
    PageHeader* prev;
    uint32_t freeCells;  // cells of the page not handed out, carved or not
    void* freeList;      // released cells of this page
  };

  FreePageFixedSizeAllocator(uint32_t cellSize, uint32_t alignment, PageSource* pageSource,
                             PageMap* pageMap = GetPageMap());
  ~FreePageFixedSizeAllocator() override;

  void* Alloc(size_t size) override;
  void Free(void* block) override;
  const char* GetName() const override { return "Tolm Fixed32-Size Allocator (Free-Page version)"; }

  // Number of pages kept even when all their cells are free (0 after construction).
  virtual void SetKeepPages(uint32_t pages);

  uint32_t GetCellsPerPage() const { return m_cellsPerPage; }
  size_t GetUsableBytes() const { return m_usableBytes; }
  size_t GetHeaderBytes() const { return m_pageSize - m_usableBytes; }
  uint32_t GetPageCount() const;

  // Header bytes at the end of each page: the header rounded up to 16 and then to the alignment.
  static size_t HeaderBytesFor(uint32_t alignment);

 private:
  using PageList = IntrusiveList<PageHeader, &PageHeader::next, &PageHeader::prev>;

  uint32_t m_cellsPerPage = 0;
  uintptr_t m_pageMask = 0;
  size_t m_usableBytes = 0;
  size_t m_pageSize = 0;
  uint32_t m_keepPages = 0;
  uint32_t m_pageCount = 0;
  PageList m_available;  // pages with at least one free cell
  PageList m_full;       // pages with none
  char* m_freshCursor = nullptr;  // next never-used cell of the most recently fetched page
};

}  // namespace Tolm
