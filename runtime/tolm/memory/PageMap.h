#pragma once
// Which allocator owns each 4 KB page of the address space, the table of registered allocators,
// and the only way allocators obtain and give back system pages.
//
// A leaf holds one byte per 4 KB page of a 16 MB slice: 255 = no owner, else bits 0-6 the
// allocator id and bit 7 set on the last page of a run handed out together. The 47-bit user
// address space is covered by a root of 4096 entries (address bits 35-46) inside the object and
// middle nodes of 2048 leaf pointers (bits 24-34) made on demand. Leaves and middle nodes come
// from the leaf page source and live until the map is destroyed, so FindOwner reads them
// without the lock.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Allocator;

class PageMap {
 public:
  enum Channel : uint32_t { kChannelRegistration = 0, kChannelOutOfPages = 1 };
  // Called instead of the page source when an allocator's pages are released in bulk.
  using ReleaseHook = void (*)(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  using ListenerFunction = uint32_t (*)(uint32_t channel, uintptr_t argument, uint32_t context);

  static constexpr uint32_t kChannelCount = 2;
  static constexpr uint32_t kMaxListeners = 16;
  static constexpr uint8_t kNoOwner = 255;
  static constexpr uint8_t kRunEndBit = 0x80;
  static constexpr uint32_t kLeafPages = 4096;     // pages per leaf (address bits 12-23)
  static constexpr uint32_t kMiddleEntries = 2048;  // leaves per middle node (bits 24-34)
  static constexpr uint32_t kRootEntries = 4096;    // middle nodes in the root (bits 35-46)
  static constexpr uintptr_t kAddressLimit = uintptr_t(1) << 47;  // pages at or above are never owned

  // Walks the map page by page: top = address bits 24-46, page = bits 12-23. An address beyond
  // the map gets the top index just past its end, where every page reads as unowned.
  struct PageCursor {
    uint32_t top = 0;
    uint32_t page = 0;

    static PageCursor FromAddress(const void* address) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(address);
      if (a >= kAddressLimit) return PageCursor{kRootEntries * kMiddleEntries, 0};
      return PageCursor{static_cast<uint32_t>(a >> 24), static_cast<uint32_t>((a >> 12) & 0xFFF)};
    }
    void Next() {
      if (++page == kLeafPages) {
        page = 0;
        ++top;
      }
    }
    void Prev() {
      if (page-- == 0) {
        page = kLeafPages - 1;
        --top;
      }
    }
    void* ToAddress() const {
      return reinterpret_cast<void*>((uintptr_t(top) * kLeafPages + page) * 4096);
    }
  };

  explicit PageMap(PageSource* leafSource);
  ~PageMap();
  PageMap(const PageMap&) = delete;
  PageMap& operator=(const PageMap&) = delete;

  Allocator* FindOwner(const void* address) const;
  uint8_t FindOwnerId(const void* address) const;
  bool IsOwned(const void* address) const;
  Allocator* GetAllocator(uint32_t id) const;
  uint8_t GetDefaultId() const { return m_defaultId.load(std::memory_order_relaxed); }

  bool RegisterAllocator(Allocator* allocator);
  void UnregisterAllocator(Allocator* allocator);
  void SetDefaultAllocator(Allocator* allocator);

  void* AllocPages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  void ReleasePages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source);
  void ReleaseAllPages(Allocator* allocator, PageSource* source);
  void ReleaseRun(Allocator* allocator, void* address, size_t size);
  int ReleaseRange(Allocator* allocator, void* address, size_t size);
  bool QueryRegion(const void* address, RegionInfo* out, PageSource* source);
  // The run holding the address: [*runStart, *runEnd); both null when the page has no owner.
  void FindRun(const void* address, void** runStart, void** runEnd) const;
  uint64_t GetTotalBytes();
  void SetReleaseHook(ReleaseHook hook);

  // A listener already on the channel only gets the new context; a full channel refuses.
  bool AddListener(uint32_t channel, ListenerFunction function, uint32_t context);
  bool RemoveListener(uint32_t channel, ListenerFunction function);
  // Calls every listener of the channel in order; their results ORed (0 for none).
  uint32_t Notify(uint32_t channel, uintptr_t argument);

  // The owner byte of the cursor's page (255 when its leaf is missing).
  uint8_t ReadByte(const PageCursor& cursor) const;

  struct Leaf;
  struct Middle;

 private:
  struct Listener {
    ListenerFunction function;
    uint32_t context;
  };
  struct ListenerChannel {
    Listener entries[kMaxListeners];
    std::atomic<uint32_t> count{0};
  };

  Leaf* LeafOf(const PageCursor& cursor) const;
  Leaf* MakeLeaf(const PageCursor& cursor);  // lock held; null when the leaf source fails
  void WriteByte(const PageCursor& cursor, uint8_t value);  // lock held; the leaf exists
  // Clears the run at address: size / 4096 pages when a size is given, else up to the byte with
  // bit 7. Returns the number of pages and the first page's byte.
  size_t ClearRun(void* address, size_t size, uint8_t* firstByte);
  void Reset();

  ListenerChannel m_channels[kChannelCount];
  uint32_t m_channelCount = 0;
  CriticalSection* m_lock;
  CriticalSection m_lockData;
  ReleaseHook m_releaseHook = nullptr;
  PageSource* m_leafSource;
  std::atomic<Middle*> m_root[kRootEntries];
  // One spare slot so that an id byte of 127 can never read past the table.
  std::atomic<Allocator*> m_allocators[128];
  uint32_t m_leafCount = 0;
  uint32_t m_middleCount = 0;
  std::atomic<uint8_t> m_defaultId{kNoOwner};
};

// The page map of the running runtime (null while it is down); published by the system object.
PageMap* GetPageMap();
void PublishPageMap(PageMap* map);

}  // namespace Tolm
