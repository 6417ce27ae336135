#pragma once
// The runtime's main heap: a boundary-tag allocator with segregated free bins in the 2.8 design of
// Doug Lea's allocator, running on system pages obtained through the page map.
//
// Chunk layout (64-bit): a chunk starts 8 bytes before a 16-byte aligned payload, so chunk addresses
// are 8 mod 16. It begins with two 32-bit words, the previous-size word and the size word (bits 2-31
// the size, bit 0 = the previous chunk is in use, bit 1 = this chunk is in use); the payload may run
// 4 bytes into the next chunk's previous-size word. Sizes are multiples of 16 and stay below 4 GiB.
// A free chunk keeps full pointers in its payload area (forward and backward links; tree chunks add
// two children, the parent and the bin index), so the smallest chunk is 32 bytes. Chunks taken
// directly from system pages keep their offset inside the pages in the previous-size word with bit 0
// set; their usable size ends where their trailing fence begins (chunk size - 8).
//
// Segment records live in an embedded fixed-size allocator, never inside the segments; every segment
// ends with a 24-byte fence. Every public operation takes the main lock; page-map calls are made with
// it held (heap lock, then the record allocator's lock, then the page map's lock).
#include <cstddef>
#include <cstdint>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/threads/Sync.h"
#include "runtime/tolm/memory/SystemPageSource.h"

namespace Tolm {

class PageMap;
PageMap* GetPageMap();

class DLHeap283 : public Allocator {
 public:
  // Requests of this many bytes or more fail (null, last error OutOfMemory).
  static constexpr size_t kMaxRequest = 0xFFFFFFC0u;
  // Largest chunk: chunk sizes live in 32-bit words and segments must stay below 4 GiB with their
  // fences, so requests whose chunk would exceed this fail as well.
  static constexpr uint32_t kMaxChunkSize = 0xFFFE0000u;
  static constexpr uint32_t kMinChunkSize = 32;
  static constexpr uint32_t kInitializedMarker = 0x58585858u;

  explicit DLHeap283(PageSource* pageSource = GetSystemPageSource(), PageMap* pageMap = GetPageMap());
  ~DLHeap283() override;

  void* Alloc(size_t size) override;
  void* AllocAligned(size_t size, size_t alignment) override;
  // Null block: Alloc. Size 0: Free and null. Otherwise resized in place when possible (shrinking,
  // or growing into top); else a new block gets min(old usable, new size) bytes and the old is freed.
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  // Blocks below the heap's lowest address, misaligned or not in use are ignored (last error
  // BadParameter).
  void Free(void* block) override;
  size_t GetMaxAllocSize() const override;
  // Bytes the caller may use: chunk size - 4, or chunk size - 8 for chunks with their own pages.
  // Both out values are 0.
  size_t GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const override;
  size_t GetAlignment() const override { return 16; }
  const char* GetName() const override { return "Tolm DL Malloc"; }
  const char* GetVersion() const override { return "2.83"; }
  uint32_t GetBlockOverhead() const override { return 4; }
  uint32_t GetOwnPagesBlockOverhead() const override { return 8; }
  // Gives back the granules of top above its fence and every unused segment.
  void Trim() override;
  uintptr_t Command(uintptr_t a, uintptr_t b) override;
  // Releases the unused segments (the value is ignored); returns the bytes given back.
  uintptr_t ReleaseCommand(uintptr_t value, uintptr_t a, uintptr_t b) override;
  // true: the trim threshold and the segment-release threshold become the granularity;
  // false: a freed chunk never releases its segment.
  virtual void SetSegmentRelease(bool enable);

  // Trim with a pad: true when any memory was given back.
  bool TrimWithPad(size_t pad);

  // Walks every segment's chunks and every bin and verifies the heap's invariants. Returns true when
  // they hold; otherwise false with a description of the first problem found in the message buffer.
  bool CheckHeap(char* message = nullptr, size_t messageSize = 0) const;

  // Statistics (under the main lock).
  size_t GetFootprint() const;
  size_t GetMaxFootprint() const;
  uint32_t GetSegmentCount() const;
  size_t GetTopSize() const;
  size_t GetTrimThreshold() const;
  size_t GetSegmentReleaseThreshold() const;
  size_t GetGranularity() const { return m_params.granularity; }
  size_t GetDirectThreshold() const { return m_params.directThreshold; }
  // True when the block's chunk has pages of its own.
  bool IsDirectBlock(const void* block) const;
  // Bytes of system pages held for this heap: its own pages plus its segment records' pages.
  uint64_t GetPageBytes() const;

  struct Chunk;
  struct TreeChunk;
  struct Segment;

 private:
  struct Params {
    uint32_t magic = 0;  // 0 until set up, then kInitializedMarker
    size_t pageSize = 0;
    size_t granularity = 0;
    size_t directThreshold = 0;  // chunks of this size or more get their own pages
    size_t trimThreshold = 0;
    size_t segmentReleaseThreshold = 0;  // a freed chunk of this size may free its whole segment
    uint32_t defaultFlags = 0;
  };

  static constexpr uint32_t kSmallBinCount = 32;
  static constexpr uint32_t kTreeBinCount = 32;

  struct State {
    uint32_t smallMap = 0;
    uint32_t treeMap = 0;
    uint32_t dvSize = 0;
    Chunk* dv = nullptr;  // designated victim: remainder of the last split for a small request
    uint32_t topSize = 0;
    Chunk* top = nullptr;
    char* leastAddress = nullptr;  // lowest address ever obtained
    size_t trimCheck = 0;
    Chunk* smallBins[kSmallBinCount] = {};  // heads of doubly linked lists, chunk size >> 3
    TreeChunk* treeBins[kTreeBinCount] = {};  // roots of bitwise tries
    size_t footprint = 0;
    size_t maxFootprint = 0;
    uint32_t flags = 0;
    Segment* segments = nullptr;  // the first record holds top
    CriticalSection lock{kDefaultSpinCount};
  };

  void SetUpParams();
  bool IsUsable() const { return IsRegistered() && m_pageMap && m_params.magic == kInitializedMarker; }

  void* InternalMalloc(size_t bytes);
  void InternalFree(void* mem);
  void* InternalMemalign(size_t alignment, size_t bytes);
  bool ResizeInPlace(Chunk* p, uint32_t nb);
  bool AcceptsBlock(const void* block) const;
  bool OwnsPage(const void* address) const;
  static size_t UsableSize(const Chunk* p);

  void* SysAlloc(uint32_t nb);
  void* DirectAlloc(uint32_t nb);
  void FreeDirect(Chunk* p);
  void* PrependAlloc(char* newBase, char* oldBase, uint32_t nb);
  bool AddSegment(char* base, size_t size);
  void InitTop(Chunk* p, uint32_t size);
  bool SysTrim(size_t pad);
  size_t ReleaseUnusedSegments();
  bool TryReleaseSegmentOf(Chunk* p);
  bool ReleaseSegmentPages(Segment* sp);
  bool RangeReleasable(char* address, size_t size) const;
  Segment* SegmentHolding(const void* address) const;
  char* GetPages(size_t size, uint32_t flags);

  void InsertChunk(Chunk* p, uint32_t size);
  void UnlinkChunk(Chunk* p, uint32_t size);
  void InsertSmallChunk(Chunk* p, uint32_t size);
  void UnlinkSmallChunk(Chunk* p, uint32_t size);
  void InsertLargeChunk(TreeChunk* x, uint32_t size);
  void UnlinkLargeChunk(TreeChunk* x);
  void ReplaceDv(Chunk* p, uint32_t size);
  void* TreeMallocSmall(uint32_t nb);
  void* TreeMallocLarge(uint32_t nb);
  bool OkAddress(const void* p) const { return static_cast<const char*>(p) >= m_state.leastAddress; }

  bool CheckHeapLocked(char* message, size_t messageSize) const;
  bool IsInBin(const Chunk* p, uint32_t size) const;

  Params m_params;
  State m_state;
  CriticalSection* m_mainLock;
  CriticalSection m_mainLockData{kDefaultSpinCount};
  CriticalSection* m_paramLock;
  CriticalSection m_paramLockData{kDefaultSpinCount};
  FixedSizeAllocator m_segmentRecords;
  PageMap* m_pageMap;
};

}  // namespace Tolm
