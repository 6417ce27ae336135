#pragma once
// Providers of system pages: the operating system's virtual memory, or one pre-reserved region.
#include <cstddef>
#include <cstdint>

namespace Tolm {

enum PageFlags : uint32_t {
  kPageReserve = 1,
  kPageCommit = 2,
  kPageTopDown = 4,
};

enum RegionState : uint32_t {
  kRegionFree = 0,
  kRegionReserved = 1,
  kRegionCommitted = 3,
};

struct RegionInfo {
  void* base = nullptr;            // start of the region holding the address
  void* allocationBase = nullptr;  // start of the reservation the region belongs to
  size_t size = 0;                 // bytes of the region (same state throughout)
  uint32_t state = kRegionFree;
};

constexpr size_t kSystemPageSize = 4096;

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual void* AllocPages(void* address, size_t size, uint32_t flags) = 0;
  virtual bool FreePages(void* address, size_t size, uint32_t flags) = 0;
  virtual bool QueryPages(const void* /*address*/, RegionInfo* /*out*/) { return false; }
  virtual bool IsValidFlags(uint32_t flags) const { return flags < 4; }
  virtual size_t GetGranularity() const;
  virtual size_t GetPageSize() const { return kSystemPageSize; }
};

}  // namespace Tolm
