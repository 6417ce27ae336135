#pragma once
// Which allocator owns each 4 KB page of the address space, the table of registered allocators,
// and the only way allocators obtain and give back system pages.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/PageSource.h"
#include "runtime/tolm/Sync.h"

namespace Tolm {

class Allocator;

class PageMap {
 public:
  enum Channel : uint32_t { kChannelRegistration = 0, kChannelOutOfPages = 1 };
  // Called instead of the page source when an allocator's pages are released in bulk.
  using ReleaseHook = void (*)(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  using ListenerFunction = uint32_t (*)(uint32_t channel, uintptr_t argument, uint32_t context);

  explicit PageMap(PageSource* leafSource);
  ~PageMap();
  PageMap(const PageMap&) = delete;
  PageMap& operator=(const PageMap&) = delete;

  Allocator* FindOwner(const void* address) const;
  uint8_t FindOwnerId(const void* address) const;
  bool IsOwned(const void* address) const;
  Allocator* GetAllocator(uint32_t id) const;

  bool RegisterAllocator(Allocator* allocator);
  void UnregisterAllocator(Allocator* allocator);
  void SetDefaultAllocator(Allocator* allocator);

  void* AllocPages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  void ReleasePages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  void ReleaseAllPages(Allocator* allocator, PageSource* source);
  void ReleaseRun(Allocator* allocator, void* address, size_t size);
  int ReleaseRange(Allocator* allocator, void* address, size_t size);
  bool QueryRegion(const void* address, RegionInfo* out, PageSource* source);
  void FindRun(const void* address, void** runStart, void** runEnd) const;
  uint64_t GetTotalBytes();
  void SetReleaseHook(ReleaseHook hook);

  bool AddListener(uint32_t channel, ListenerFunction function, uint32_t context);
  uint32_t Notify(uint32_t channel, uintptr_t argument);
};

// The page map of the running runtime (null while it is down).
PageMap* GetPageMap();

}  // namespace Tolm
