#pragma once
// A general-purpose heap in the 2.7 design of Doug Lea's allocator: boundary tags, fast bins that
// are merged only on consolidation, exact small bins, an unsorted list, sorted large bins and a
// top chunk that grows through the heap base's break. Chunks of the direct-allocation threshold or
// more get pages of their own.
//
// Chunk layout (64-bit): a chunk begins with two 32-bit words, the previous-size word (the size of
// the previous chunk while that one is free) and the size word (bits 2-31 the size, bit 0 = the
// previous chunk is in use, bit 1 = the chunk has pages of its own). The payload starts 16 bytes
// into the chunk, is 16-byte aligned and ends where the next chunk begins. A free chunk keeps its
// forward link at +8 and its backward link at +16, so the smallest chunk is 32 bytes. Sizes are
// multiples of 16 and fit the 32-bit size word: a contiguous run of chunks never exceeds
// kMaxRunBytes, so no merge can overflow it.
//
// Every public operation takes the heap's lock; page-map calls are made with it held (heap lock,
// then page-map lock). Detected corruption (a block that is not ours or not in use, a bin link that
// does not point back) stops the program with a message on stderr.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/heaps/HeapBase.h"
#include "runtime/tolm/threads/Sync.h"

namespace Tolm {

class PageMap;
PageMap* GetPageMap();

class DLHeap272 : public Allocator {
 public:
  // Requests of this many bytes or more fail (null, last error OutOfMemory).
  static constexpr size_t kMaxRequest = 0xFFFFFFE0u;
  static constexpr uint32_t kMinChunkSize = 32;
  static constexpr uint32_t kChunkOverhead = 16;
  // Longest run of contiguous break space one top chunk may span.
  static constexpr size_t kMaxRunBytes = 0xF0000000u;
  static constexpr uint32_t kFastBinCount = 11;
  static constexpr uint32_t kBinCount = 96;
  static constexpr uint32_t kMaxFastRequest = 80;
  static constexpr uint32_t kDefaultMaxFastRequest = 64;
  static constexpr uint32_t kDefaultTrimThreshold = 256 * 1024;
  static constexpr uint32_t kDefaultTopPad = 0;
  static constexpr uint32_t kDefaultDirectThreshold = 256 * 1024;
  static constexpr int32_t kDefaultMaxDirectCount = 65536;
  // A free that leaves a chunk at least this large consolidates the fast bins and may trim.
  static constexpr uint32_t kConsolidationThreshold = 0x20000;

  // Parameter numbers of SetParameter.
  enum Parameter : int32_t {
    kParamTrimThreshold = -1,
    kParamTopPad = -2,
    kParamDirectThreshold = -3,
    kParamMaxDirectCount = -4,
    kParamMaxFast = 1,
  };

  struct Summary {
    uint64_t freeChunks;    // regular free chunks, top counted as one
    uint64_t fastChunks;    // chunks waiting in the fast bins
    uint64_t directChunks;  // chunks with pages of their own
    uint64_t directBytes;
    uint64_t heldBytes;     // bytes of break space held
    uint64_t maxHeldBytes;  // most bytes ever held (break and direct)
    uint64_t inUseBytes;    // break space handed out
    uint64_t freeBytes;     // break space free (fast chunks and top included)
    uint64_t topBytes;
  };

  // Chunk size of a request.
  static constexpr size_t RequestToChunk(size_t request) {
    const size_t size = ((request + 15) & ~size_t(15)) + kChunkOverhead;
    return size < kMinChunkSize ? kMinChunkSize : size;
  }

  explicit DLHeap272(PageSource* pageSource, PageMap* pageMap = GetPageMap());
  ~DLHeap272() override;

  void* Alloc(size_t size) override;
  // Alignments up to 16 are plain allocations; others are raised to a power of two, at least 32.
  void* AllocAligned(size_t size, size_t alignment) override;
  // Null block: Alloc. Size 0: Free and null. Otherwise resized in place when the chunk can be
  // extended (or shrunk); else a new block gets min(old usable, new size) bytes and the old is freed.
  // On failure the old block is left as it was.
  void* Realloc(void* block, size_t size) override;
  void* ReallocAligned(void* block, size_t size, size_t alignment) override;
  void Free(void* block) override;
  size_t GetMaxAllocSize() const override;
  // Bytes the caller may use (chunk size - 16); both out values 0.
  size_t GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const override;
  size_t GetAlignment() const override { return 16; }
  const char* GetName() const override { return "Tolm DL Malloc"; }
  const char* GetVersion() const override { return "2.72"; }
  uint32_t GetBlockOverhead() const override { return 0; }
  uint32_t GetOwnPagesBlockOverhead() const override { return 0; }
  void Trim() override {}

  // True when accepted: -1 trim threshold, -2 top pad, -3 direct-allocation threshold, -4 maximum
  // number of direct chunks (a negative count allows none), 1 maximum fast request 0..80 (rounded
  // as requests are; 0 means no fast chunks). The fast bins are consolidated first.
  bool SetParameter(int32_t number, int32_t value);
  Summary GetSummary();
  // Address-space use of the process, the heap's system bytes and, when they can be read, the
  // process times; one value per line.
  void PrintStats(FILE* out = stderr);

  // Walks every segment's chunks, the bins and the fast bins and verifies the heap's invariants.
  // True when they hold; otherwise false with the first problem in the message buffer.
  bool CheckHeap(char* message = nullptr, size_t messageSize = 0);

  HeapBase& GetHeapBase() { return m_base; }
  // Largest chunk size served from the fast bins (8 when there are none; 0 before first use).
  uint32_t GetMaxFastChunk() const;
  uint32_t GetTrimThreshold() const { return m_state.trimThreshold; }
  uint32_t GetTopPad() const { return m_state.topPad; }
  uint32_t GetDirectThreshold() const { return m_state.directThreshold; }
  int32_t GetMaxDirectCount() const { return m_state.maxDirectCount; }

  // Chunk header; the links are valid only while the chunk is free.
  struct Chunk {
    uint32_t prevSize;
    uint32_t head;
    Chunk* fd;
    Chunk* bk;
  };

 private:
  struct State {
    uint32_t maxFast;  // largest fast chunk; bit 0 = chunks were freed, bit 1 = fast chunks exist
    Chunk* fastBins[kFastBinCount];
    Chunk* top;
    Chunk* lastRemainder;
    Chunk bins[kBinCount];  // list heads; bin 1 is the unsorted list
    uint32_t binMap[kBinCount / 32];
    uint32_t trimThreshold;
    uint32_t topPad;
    uint32_t directThreshold;
    int32_t directCount;
    int32_t maxDirectCount;
    size_t directBytes;
    size_t breakBytes;
    size_t maxDirectBytes;
    size_t maxBreakBytes;
    size_t maxTotalBytes;
    size_t pageSize;
    char* runStart;  // where the run of break space holding top begins
  };

  // False (last error OutOfRange) while the heap has no page-map slot.
  bool EnsureUsable();
  void InitState();
  void* MallocRequest(size_t bytes);
  Summary SummaryLocked();
  Chunk* Bin(uint32_t index);
  Chunk* InitialTop();
  void MarkBin(uint32_t index);
  void UnlinkChunk(Chunk* p);
  void* MallocChunk(size_t nb);
  void* SysAlloc(size_t nb);
  bool SysTrim(size_t pad);
  void FreeChunk(Chunk* p, void* mem);
  void Consolidate();
  bool ResizeInPlace(Chunk* p, size_t nb);
  void SplitTail(Chunk* p, size_t size, size_t nb);
  void* AllocAlignedLocked(size_t size, size_t alignment);
  void* ReallocLocked(void* block, size_t size);
  Chunk* CheckedInUseChunk(void* mem, const char* operation);
  [[noreturn]] void Corrupted(const char* what, const void* where) const;
  void FenceOldTop(Chunk* oldTop, size_t oldSize);

  HeapBase m_base;
  PageMap* m_pageMap;
  State m_state{};
  CriticalSection m_lock{kDefaultSpinCount};
};

}  // namespace Tolm
