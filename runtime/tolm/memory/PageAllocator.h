#pragma once
// Allocator that hands out whole runs of system pages straight from the page map.
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/Allocator.h"

namespace Tolm {

class PageMap;

class PageAllocator final : public Allocator {
 public:
  // A null page map means the published one.
  explicit PageAllocator(PageSource* pageSource, PageMap* pageMap = nullptr);
  ~PageAllocator() override;  // every run still held goes back, then the slot is given up

  // Whole pages (size rounded up to 4 KB), one run per block; null for size 0 or when out of pages.
  void* Alloc(size_t size) override;
  // The same placed top-down. Pages are 4 KB aligned; a larger alignment the pages happen not to
  // meet fails (null, last error Unsupported) rather than hand out a misaligned block.
  void* AllocAligned(size_t size, size_t alignment) override;
  // Null block: a new run; size 0: the run is released and null returned; else the same block when
  // it still spans the same pages, otherwise a new run with the contents moved.
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  size_t GetMaxAllocSize() const override;
  // The bytes of the block's run (no header, no trailer); 0 for an address that starts no run of ours.
  size_t GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const override;
  size_t GetAlignment() const override { return 4096; }
  const char* GetName() const override { return "Tolm Page Allocator"; }

  PageMap* GetOwnerPageMap() const { return m_pageMap; }

 private:
  void* AllocRun(size_t size, size_t alignment, uint32_t flags);
  void* Move(void* block, size_t size, size_t alignment, uint32_t flags);
  size_t RunSize(const void* block) const;  // 0 unless block starts a run of ours

  PageMap* m_pageMap;
};

}  // namespace Tolm
