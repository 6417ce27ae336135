#pragma once
// The TC heap's page heap: free runs of whole 4 KB pages (spans) kept in 256 exact-length lists
// and one list of long spans, a map from page number to span, and growth through the owning
// heap's system allocation.
//
// Page-id map: a leaf holds 32768 span pointers (page number bits 0-14). On a 64-bit build the
// page numbers of the 47-bit user address space have 35 bits, so the leaves hang below a middle
// level of 1024 entries (bits 15-24) under a root of 1024 entries (bits 25-34) kept in the object.
// Leaves and middle nodes are taken from the page source through the page map, attributed to the
// page heap's own page allocator, and live until the heap goes: the map is read without the lock.
// A span is entered at its first and last page (class spans at every page); entries inside a
// span may be stale, so a look-up accepts a record only when its pages hold the address.
//
// Everything but Lookup runs under the heap lock.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/PageAllocator.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class FixedSizeAllocator;
class HeapBase;
class PageMap;
class PageSource;

// A run of pages: free in the page heap, cut into objects of one size class, or handed out whole.
struct PageSpan {
  static constexpr uint32_t kFreeBit = 1;
  static constexpr uint32_t kClassShift = 1;
  static constexpr uint32_t kClassMask = 0xFF;
  static constexpr uint32_t kCountShift = 9;
  static constexpr uint32_t kCountMask = 0x1FFFFF;  // bits 9-29

  uintptr_t start = 0;  // first page number
  PageSpan* next = nullptr;
  PageSpan* prev = nullptr;
  void* objects = nullptr;  // free objects of a class span, linked through their first word
  uint32_t length = 0;      // pages
  // Bit 0 free, bits 1-8 size class (0 = page run), bits 9-29 objects handed out. Atomic because a
  // release reads the class without a lock while the class lock's holder updates the count.
  std::atomic<uint32_t> flags{0};

  uint32_t Flags() const { return flags.load(std::memory_order_relaxed); }
  void SetFlags(uint32_t value) { flags.store(value, std::memory_order_relaxed); }
  bool IsFree() const { return (Flags() & kFreeBit) != 0; }
  uint32_t SizeClass() const { return (Flags() >> kClassShift) & kClassMask; }
  uint32_t HandedOut() const { return (Flags() >> kCountShift) & kCountMask; }
  void SetHandedOut(uint32_t count) {
    SetFlags((Flags() & ~(kCountMask << kCountShift)) | ((count & kCountMask) << kCountShift));
  }
  char* StartAddress() const { return reinterpret_cast<char*>(start << 12); }
  uintptr_t EndPage() const { return start + length; }  // one past the last page
};

class PageHeap {
 public:
  static constexpr size_t kPageShift = 12;
  static constexpr size_t kPageSize = size_t(1) << kPageShift;
  static constexpr uint32_t kExactLists = 256;
  static constexpr uint32_t kMinGrowthPages = 256;
  static constexpr uint32_t kLeafBits = 15;
  static constexpr uint32_t kLeafEntries = 1u << kLeafBits;  // 32768 span pointers
  static constexpr uint32_t kMiddleBits = 10;
  static constexpr uint32_t kRootBits = 10;
  static constexpr uintptr_t kPageLimit = uintptr_t(1) << (kLeafBits + kMiddleBits + kRootBits);
  // A span's length is a 32-bit page count.
  static constexpr size_t kMaxSpanPages = 0xFFFFFFFFu;

  PageHeap(HeapBase* base, FixedSizeAllocator* spanPool, PageSource* pageSource, PageMap* pageMap);
  ~PageHeap();
  PageHeap(const PageHeap&) = delete;
  PageHeap& operator=(const PageHeap&) = delete;

  // Takes the list heads from the page map; false (last error OutOfMemory) when it cannot.
  bool Init();
  bool IsReady() const { return m_lists != nullptr; }

  CriticalSection* GetLock() { return &m_lock; }
  void DestroyLock() { m_lock.Destroy(); }
  PageAllocator& GetBookkeeping() { return m_bookkeeping; }

  // A run of n pages (n > 0), growing once when nothing fits; null when none can be had. The
  // span is entered at both ends, not free, class 0.
  PageSpan* New(size_t n);
  // A run of n pages starting at a multiple of alignPages pages (a power of two); the pages in
  // front of and behind it go back to the free lists.
  PageSpan* NewAligned(size_t n, size_t alignPages);
  // Gives a span back: merged with free neighbours, entered at both ends, linked into its list.
  void Delete(PageSpan* span);
  // Marks a span as cut into objects of the class and enters it at every page.
  void SetSizeClass(PageSpan* span, uint32_t sizeClass);

  // The span holding the address, or null; no lock.
  PageSpan* Lookup(const void* address) const {
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) >> kPageShift;
    PageSpan* span = Entry(page);
    if (span && page - span->start < span->length) return span;
    return nullptr;
  }

  size_t GetFreePages() const { return m_freePages; }
  uint64_t GetSystemBytes() const { return m_systemBytes; }
  // Pages on the free lists counted by walking them; false when a list or a map entry is wrong.
  bool Check(size_t* freePages, char* message, size_t messageSize) const;

 private:
  struct Leaf {
    std::atomic<PageSpan*> spans[kLeafEntries];
  };
  struct Middle {
    std::atomic<Leaf*> leaves[1u << kMiddleBits];
  };

  PageSpan* Entry(uintptr_t page) const {
    if (page >= kPageLimit) return nullptr;
    Middle* middle = m_root[page >> (kLeafBits + kMiddleBits)].load(std::memory_order_acquire);
    if (!middle) return nullptr;
    Leaf* leaf = middle->leaves[(page >> kLeafBits) & ((1u << kMiddleBits) - 1)].load(std::memory_order_acquire);
    if (!leaf) return nullptr;
    return leaf->spans[page & (kLeafEntries - 1)].load(std::memory_order_relaxed);
  }
  void SetEntry(uintptr_t page, PageSpan* span);
  bool EnsureLeaf(uintptr_t page);
  void* TakeTablePages(size_t bytes);
  void EnterEnds(PageSpan* span);

  PageSpan* Search(size_t n);
  // Unlinks a free span and leaves exactly n pages in it; the rest stays free.
  PageSpan* Carve(PageSpan* span, size_t n);
  // Cuts the span after n pages; the tail becomes a span of its own (not free, class 0).
  PageSpan* Split(PageSpan* span, size_t n);
  bool Grow(size_t n);
  void Link(PageSpan* span);
  void Unlink(PageSpan* span);
  PageSpan* NewRecord();
  void FreeRecord(PageSpan* span);
  PageSpan* List(size_t index) const { return &m_lists[index]; }

  // Read on every release without the lock: kept off the cache lines the lock's holders write.
  alignas(64) std::atomic<Middle*> m_root[1u << kRootBits] = {};
  HeapBase* m_base;
  FixedSizeAllocator* m_spanPool;
  PageSource* m_pageSource;
  PageMap* m_pageMap;
  PageAllocator m_bookkeeping;  // owner of the map's nodes and the list heads

  alignas(64) CriticalSection m_lock{kDefaultSpinCount};
  PageSpan* m_lists = nullptr;  // kExactLists exact lists, then the large list (sentinels)
  uint64_t m_nonEmpty[kExactLists / 64] = {};  // bit k: exact list k holds a span
  size_t m_freePages = 0;
  uint64_t m_systemBytes = 0;
  PageSpan* m_spare = nullptr;  // a record kept for when the pool refuses
};

}  // namespace Tolm
