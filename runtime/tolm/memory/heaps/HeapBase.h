#pragma once
// System memory for the heaps that grow a break: the DL heap "2.72" and the TC heap.
//
// The break grows in one of two modes, fixed at construction:
// - contiguous (the page source accepts flags 4): a current segment keeps a reservation that is
//   committed page by page as the break moves up; when it is used up, a new range is reserved at
//   the first free, granularity-aligned region above it that is large enough. A range that starts
//   right at the end of the reservation extends the segment (the break stays contiguous); any other
//   becomes the new current segment, the old one is kept in a record. Shrinking decommits whole
//   pages and releases segments that fall empty.
// - simple (any other page source): every growth of n bytes reserves and commits max(n, 65536)
//   bytes as a segment of its own; the break is that segment's end. Shrinking is refused.
// Besides the break there are direct pages (page map flags 7) for chunks that get pages of their
// own, and an aligned system allocation for the TC heap.
//
// Segment records live in an embedded fixed-size allocator, never inside the segments. Pages are
// recorded in the page map under the owning allocator. The owner serialises every call with its own
// lock; page-map calls are made with it held (owner lock, then page-map lock).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class Allocator;
class PageMap;
class PageSource;

class HeapBase {
 public:
  // Segment of the simple mode.
  struct SimpleSegment {
    char* base;
    char* brk;
    char* end;
    size_t size;
    SimpleSegment* next;
  };
  // Segment of the contiguous mode. Its base is reservedEnd - reservedSize; next is the segment
  // that was current before it.
  struct GrowthSegment {
    char* brk;
    char* committedEnd;
    char* reservedEnd;
    size_t reservedSize;
    GrowthSegment* next;
  };
  // Records of both kinds share the record allocator's cells. They hold pointers, so a cell is 40
  // bytes with 8-byte alignment on a 64-bit build (five 4-byte words on the 32-bit original).
  static constexpr uint32_t kRecordSize = static_cast<uint32_t>(sizeof(SimpleSegment));
  static constexpr uint32_t kRecordAlignment = static_cast<uint32_t>(alignof(SimpleSegment));
  static_assert(sizeof(GrowthSegment) == sizeof(SimpleSegment) && alignof(GrowthSegment) == alignof(SimpleSegment));
  static_assert(sizeof(SimpleSegment) == 5 * sizeof(void*), "a segment record is five words");

  // A failed break call returns all ones.
  static constexpr uintptr_t kFailureValue = ~uintptr_t(0);
  static char* Failure() { return reinterpret_cast<char*>(kFailureValue); }
  static bool IsFailure(const char* p) { return reinterpret_cast<uintptr_t>(p) == kFailureValue; }
  static constexpr size_t kSimpleSegmentMinimum = 65536;
  // Page-map flags of the simple mode's segments and of direct pages.
  static constexpr uint32_t kSegmentFlags = 3;
  static constexpr uint32_t kDirectFlags = 7;

  // The owner is the allocator the pages are recorded under; it must outlive this object. The
  // record allocator registers itself here.
  HeapBase(Allocator* owner, PageSource* pageSource, PageMap* pageMap);
  ~HeapBase();
  HeapBase(const HeapBase&) = delete;
  HeapBase& operator=(const HeapBase&) = delete;

  bool IsContiguous() const { return m_contiguous != 0; }
  size_t GetPageSize() const { return m_pageSize; }
  size_t GetGranularity() const { return m_granularity; }
  PageMap* GetPageMap() const { return m_pageMap; }
  FixedSizeAllocator& GetRecordAllocator() { return m_records; }

  // The break, in the manner of sbrk: n > 0 grows it and returns the start of the new space; n < 0
  // shrinks it and returns the old break; n == 0 returns the current break (in the simple mode the
  // last break handed out by any heap of the process). Failure() when refused.
  char* MoreCore(ptrdiff_t n);
  // This heap's own break: the end of the space it was handed last (null before the first growth).
  char* GetBreak() const;

  // Pages of their own for one chunk (page map flags 7); null when refused.
  void* AllocDirect(size_t size);
  void FreeDirect(void* base, size_t size);

  // Pages for the TC heap: the break and the direct pages are tried in turn, twice, with an
  // alignment of at least 8. A way whose failure byte is set is skipped; both bytes are cleared
  // after a failed round. Null (last error OutOfMemory) when both fail or the size overflows.
  void* AllocSystemAligned(size_t size, size_t alignment);
  bool BreakFailed() const { return m_breakFailed != 0; }
  bool DirectFailed() const { return m_directFailed != 0; }

  // Calls fn(context, base, brk) for each segment of break space, the current one first.
  void ForEachSegment(void (*fn)(void* context, char* base, char* brk), void* context) const;
  uint32_t GetSegmentCount() const;

  // Gives every segment record back to the record allocator (the pages stay with the owner, whose
  // destructor releases them all through the page map).
  void ReturnRecords();

 private:
  char* GrowSimple(size_t n);
  char* GrowContiguous(size_t n);
  char* ShrinkContiguous(size_t n);
  // Reserves room for n more bytes of break: extends the current segment or starts a new one.
  bool ReserveMore(size_t n);
  bool Commit(char* from, char* to);
  void Decommit(char* from, char* to);
  void ReleaseRuns(char* from, char* to);
  // Drops the current (empty) segment's pages; the previous segment becomes current again.
  void DropCurrentSegment();
  GrowthSegment* TakeRecord();
  void PutRecord(GrowthSegment* record);
  char* TryBreakAligned(size_t size, size_t alignment);
  char* TryDirectAligned(size_t size, size_t alignment);

  Allocator* m_owner;
  PageSource* m_pageSource;
  PageMap* m_pageMap;

  SimpleSegment* m_simpleSegments = nullptr;
  uint8_t m_contiguous = 0;
  FixedSizeAllocator m_records;
  size_t m_pageSize = 0;
  size_t m_granularity = 0;
  GrowthSegment m_current{};  // reservedSize 0: no segment yet
  GrowthSegment* m_freeRecords = nullptr;
  CriticalSection m_recordLock{kDefaultSpinCount};
  uint8_t m_breakFailed = 0;
  uint8_t m_directFailed = 0;
};

}  // namespace Tolm
