#include "runtime/tolm/memory/heaps/DLHeap272.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"
#include "runtime/tolm/system/Time.h"

namespace Tolm {

namespace {

using Chunk = DLHeap272::Chunk;

constexpr uint32_t kPrevInUse = 1;
constexpr uint32_t kDirect = 2;
constexpr uint32_t kFlagMask = kPrevInUse | kDirect;
// Low bits of the maximum fast size.
constexpr uint32_t kAnyChunksBit = 1;
constexpr uint32_t kFastChunksBit = 2;
constexpr uint32_t kNoFastChunks = 8;  // below every chunk size
constexpr size_t kMinChunk = DLHeap272::kMinChunkSize;
constexpr size_t kOverhead = DLHeap272::kChunkOverhead;
constexpr size_t kMaxChunkWord = 0xFFFFFFF0u;  // largest size the size word holds
constexpr uint32_t kUnsortedBin = 1;
constexpr uint32_t kBinMapWords = DLHeap272::kBinCount / 32;
// The fence that closes a run of chunks: two 16-byte in-use chunks.
constexpr uint32_t kFenceSize = 16;

inline size_t SizeOf(const Chunk* p) { return p->head & ~kFlagMask; }
inline Chunk* At(const void* p, size_t offset) {
  return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(p)) + offset);
}
inline Chunk* Before(const void* p, size_t offset) {
  return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(p)) - offset);
}
inline void* ToMem(Chunk* p) { return reinterpret_cast<char*>(p) + kOverhead; }
inline Chunk* FromMem(const void* mem) { return Before(mem, kOverhead); }
inline bool PrevInUse(const Chunk* p) { return (p->head & kPrevInUse) != 0; }
inline bool IsDirect(const Chunk* p) { return (p->head & kDirect) != 0; }
inline bool InUseAt(const Chunk* p, size_t size) { return (At(p, size)->head & kPrevInUse) != 0; }
inline void SetInUseAt(Chunk* p, size_t size) { At(p, size)->head |= kPrevInUse; }
inline void SetHead(Chunk* p, size_t headWord) { p->head = static_cast<uint32_t>(headWord); }
inline void SetHeadSize(Chunk* p, size_t size) { p->head = (p->head & kFlagMask) | static_cast<uint32_t>(size); }
inline void SetFoot(Chunk* p, size_t size) { At(p, size)->prevSize = static_cast<uint32_t>(size); }

inline bool InSmallRange(size_t size) { return size < 256; }
inline uint32_t SmallIndex(size_t size) { return static_cast<uint32_t>(size >> 3); }
inline uint32_t LargeIndex(size_t size) {
  const size_t x = size >> 8;
  if (x >= 0x10000) return DLHeap272::kBinCount - 1;
  const uint32_t m = 31u - static_cast<uint32_t>(__builtin_clz(static_cast<unsigned>(x)));
  return 32u + (m << 2) + static_cast<uint32_t>((size >> (m + 6)) & 3);
}
inline uint32_t BinIndex(size_t size) { return InSmallRange(size) ? SmallIndex(size) : LargeIndex(size); }
inline uint32_t FastIndex(size_t size) { return static_cast<uint32_t>(size >> 3) - 2; }

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Alignments above 16 become a power of two of at least 32; false when none fits 32 bits.
bool NormalizeAlignment(size_t* alignment) {
  size_t a = *alignment;
  if (a > 0x80000000u) return false;
  if (a < 32) a = 32;
  if (a & (a - 1)) {
    size_t p = 32;
    while (p < a) p <<= 1;
    a = p;
  }
  *alignment = a;
  return true;
}

// Address-space use of the process: mappings without access count as reserved, the others as
// committed, the rest of the user address space as free.
void AddressSpaceUsage(uint64_t* freeBytes, uint64_t* reservedBytes, uint64_t* committedBytes) {
  *freeBytes = *reservedBytes = *committedBytes = 0;
  const SystemInfo* info = GetSystemInfo();
  const uint64_t space = info ? info->addressSpaceSize : 0;
  const uint64_t highest = info && info->highestAddress ? info->highestAddress : ~uint64_t(0);
  if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[512];
    while (std::fgets(line, sizeof(line), maps)) {
      unsigned long long start = 0, end = 0;
      char perms[8] = {};
      if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) != 3 || end <= start || start > highest) continue;
      const bool noAccess = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
      (noAccess ? *reservedBytes : *committedBytes) += end - start;
      // Skip the rest of an over-long line.
      while (!std::strchr(line, '\n') && std::fgets(line, sizeof(line), maps)) {
      }
    }
    std::fclose(maps);
  }
  const uint64_t mapped = *reservedBytes + *committedBytes;
  *freeBytes = space > mapped ? space - mapped : 0;
}

__attribute__((format(printf, 3, 4))) void Describe(char* message, size_t messageSize, const char* format, ...) {
  if (!message || messageSize == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, messageSize, format, args);
  va_end(args);
}

}  // namespace

DLHeap272::DLHeap272(PageSource* pageSource, PageMap* pageMap)
    : Allocator(pageSource), m_base(this, pageSource, pageMap), m_pageMap(pageMap) {
  if (!pageSource || !pageMap) {
    SetLastError(BadParameter);
    return;
  }
  m_poisonFree = Poison::kOn;  // this file is built without the sanitizer's checks
  RegisterWithPageMap(pageMap);
}

DLHeap272::~DLHeap272() {
  if (MemoryInterface* memory = GetMemoryInterface()) memory->AllocatorDestroyed(this);
  {
    ScopedLock lock(&m_lock);
    m_base.ReturnRecords();
    if (m_pageMap && IsRegistered()) m_pageMap->ReleaseAllPages(this, m_pageSource);
  }
  if (m_pageMap && IsRegistered()) m_pageMap->UnregisterAllocator(this);
  m_lock.Destroy();
}

// ---------------------------------------------------------------------------------------------
// State

bool DLHeap272::EnsureUsable() {
  if (!IsRegistered() || !m_pageMap) {
    SetLastError(OutOfRange);
    return false;
  }
  if (m_state.maxFast == 0) InitState();
  return true;
}

void DLHeap272::InitState() {
  for (uint32_t i = 0; i < kBinCount; ++i) m_state.bins[i].fd = m_state.bins[i].bk = &m_state.bins[i];
  m_state.maxFast = static_cast<uint32_t>(RequestToChunk(kDefaultMaxFastRequest));
  m_state.top = InitialTop();
  m_state.trimThreshold = kDefaultTrimThreshold;
  m_state.topPad = kDefaultTopPad;
  m_state.directThreshold = kDefaultDirectThreshold;
  m_state.maxDirectCount = kDefaultMaxDirectCount;
  m_state.pageSize = m_base.GetPageSize();
}

DLHeap272::Chunk* DLHeap272::Bin(uint32_t index) { return &m_state.bins[index]; }

// Before the first growth top is the unsorted list's head, whose size is 0.
DLHeap272::Chunk* DLHeap272::InitialTop() { return &m_state.bins[kUnsortedBin]; }

void DLHeap272::MarkBin(uint32_t index) { m_state.binMap[index >> 5] |= 1u << (index & 31); }

uint32_t DLHeap272::GetMaxFastChunk() const { return m_state.maxFast & ~(kAnyChunksBit | kFastChunksBit); }

void DLHeap272::Corrupted(const char* what, const void* where) const {
  std::fprintf(stderr, "Tolm DL Malloc 2.72: heap corruption detected: %s (address %p)\n", what, where);
  std::fflush(stderr);
  std::abort();
}

void DLHeap272::UnlinkChunk(Chunk* p) {
  Chunk* fd = p->fd;
  Chunk* bk = p->bk;
  if (fd->bk != p || bk->fd != p) Corrupted("free list link does not point back", ToMem(p));
  fd->bk = bk;
  bk->fd = fd;
}

DLHeap272::Chunk* DLHeap272::CheckedInUseChunk(void* mem, const char* operation) {
  if (Address(mem) & 15) Corrupted(operation, mem);
  Chunk* p = FromMem(mem);
  if (m_pageMap->FindOwner(p) != this) Corrupted("block does not belong to this heap", mem);
  const size_t size = SizeOf(p);
  if (IsDirect(p)) {
    const size_t offset = p->prevSize;
    char* base = reinterpret_cast<char*>(p) - offset;
    void* runStart;
    void* runEnd;
    m_pageMap->FindRun(base, &runStart, &runEnd);
    if ((offset & 15) || size < kMinChunk || runStart != base || runEnd != static_cast<void*>(At(p, size)))
      Corrupted("bad header of a block with pages of its own", mem);
    return p;
  }
  if (size < kMinChunk || (size & 15)) Corrupted("bad chunk size", mem);
  Chunk* next = At(p, size);
  if (m_pageMap->FindOwner(next) != this) Corrupted("chunk runs past the heap's pages", mem);
  if (!(next->head & kPrevInUse)) Corrupted("block is not in use (freed twice?)", mem);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Allocation

void* DLHeap272::MallocRequest(size_t bytes) {
  if (bytes >= kMaxRequest) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  void* mem = MallocChunk(RequestToChunk(bytes));
  if (!mem) SetLastError(OutOfMemory);
  return mem;
}

void* DLHeap272::MallocChunk(size_t nb) {
  State& av = m_state;
  Chunk* victim;
  size_t size;
  Chunk* remainder;
  size_t remainderSize;
  uint32_t idx;

  if (!(av.maxFast & kAnyChunksBit)) goto use_top;  // nothing was ever freed: every bin is empty

  if (nb <= GetMaxFastChunk()) {
    Chunk** fb = &av.fastBins[FastIndex(nb)];
    if ((victim = *fb) != nullptr) {
      *fb = victim->fd;
      return ToMem(victim);
    }
  }

  if (InSmallRange(nb)) {
    idx = SmallIndex(nb);
    Chunk* bin = Bin(idx);
    if ((victim = bin->bk) != bin) {
      Chunk* bck = victim->bk;
      if (bck->fd != victim) Corrupted("small bin link does not point back", ToMem(victim));
      SetInUseAt(victim, nb);
      bin->bk = bck;
      bck->fd = bin;
      return ToMem(victim);
    }
  } else {
    idx = LargeIndex(nb);
    if (av.maxFast & kFastChunksBit) Consolidate();
  }

  // Sort the unsorted chunks into their bins, taking an exact fit (or the last remainder for a
  // small request) on the way.
  {
    Chunk* unsorted = Bin(kUnsortedBin);
    while ((victim = unsorted->bk) != unsorted) {
      Chunk* bck = victim->bk;
      size = SizeOf(victim);
      if (size < kMinChunk || size > av.breakBytes) Corrupted("chunk size out of range in the unsorted list", ToMem(victim));
      if (bck->fd != victim) Corrupted("unsorted list link does not point back", ToMem(victim));

      if (InSmallRange(nb) && bck == unsorted && victim == av.lastRemainder && size > nb + kMinChunk) {
        remainderSize = size - nb;
        remainder = At(victim, nb);
        unsorted->bk = unsorted->fd = remainder;
        av.lastRemainder = remainder;
        remainder->bk = remainder->fd = unsorted;
        SetHead(victim, nb | kPrevInUse);
        SetHead(remainder, remainderSize | kPrevInUse);
        SetFoot(remainder, remainderSize);
        return ToMem(victim);
      }

      unsorted->bk = bck;
      bck->fd = unsorted;

      if (size == nb) {
        SetInUseAt(victim, size);
        return ToMem(victim);
      }

      uint32_t victimIndex;
      Chunk* fwd;
      if (InSmallRange(size)) {
        victimIndex = SmallIndex(size);
        bck = Bin(victimIndex);
        fwd = bck->fd;
      } else {
        // Large bins are kept sorted, largest first.
        victimIndex = LargeIndex(size);
        bck = Bin(victimIndex);
        fwd = bck->fd;
        if (fwd != bck) {
          if (size < SizeOf(bck->bk)) {
            fwd = bck;
            bck = bck->bk;
          } else {
            while (size < SizeOf(fwd)) fwd = fwd->fd;
            bck = fwd->bk;
          }
        }
      }
      MarkBin(victimIndex);
      victim->bk = bck;
      victim->fd = fwd;
      fwd->bk = victim;
      bck->fd = victim;
    }
  }

  // A large request: the smallest chunk of its own bin that fits.
  if (!InSmallRange(nb)) {
    Chunk* bin = Bin(idx);
    for (victim = bin->bk; victim != bin; victim = victim->bk) {
      size = SizeOf(victim);
      if (size >= nb) {
        remainderSize = size - nb;
        UnlinkChunk(victim);
        if (remainderSize < kMinChunk) {
          SetInUseAt(victim, size);
        } else {
          remainder = At(victim, nb);
          Chunk* unsorted = Bin(kUnsortedBin);
          unsorted->bk = unsorted->fd = remainder;
          remainder->bk = remainder->fd = unsorted;
          SetHead(victim, nb | kPrevInUse);
          SetHead(remainder, remainderSize | kPrevInUse);
          SetFoot(remainder, remainderSize);
        }
        return ToMem(victim);
      }
    }
  }

  // The best fit from the next non-empty bin up, found through the bin map.
  if (++idx < kBinCount) {
    Chunk* bin = Bin(idx);
    uint32_t block = idx >> 5;
    uint32_t map = av.binMap[block];
    uint32_t bit = 1u << (idx & 31);
    for (;;) {
      if (bit > map || bit == 0) {
        do {
          if (++block >= kBinMapWords) goto use_top;
        } while ((map = av.binMap[block]) == 0);
        bin = Bin(block << 5);
        bit = 1;
      }
      while ((bit & map) == 0) {
        ++bin;
        bit <<= 1;
      }
      victim = bin->bk;
      if (victim == bin) {  // the bit was stale
        av.binMap[block] = map &= ~bit;
        ++bin;
        bit <<= 1;
        continue;
      }
      size = SizeOf(victim);
      remainderSize = size - nb;
      UnlinkChunk(victim);
      if (remainderSize < kMinChunk) {
        SetInUseAt(victim, size);
      } else {
        remainder = At(victim, nb);
        Chunk* unsorted = Bin(kUnsortedBin);
        unsorted->bk = unsorted->fd = remainder;
        remainder->bk = remainder->fd = unsorted;
        if (InSmallRange(nb)) av.lastRemainder = remainder;
        SetHead(victim, nb | kPrevInUse);
        SetHead(remainder, remainderSize | kPrevInUse);
        SetFoot(remainder, remainderSize);
      }
      return ToMem(victim);
    }
  }

use_top:
  victim = av.top;
  size = SizeOf(victim);
  if (size >= nb + kMinChunk) {
    remainderSize = size - nb;
    remainder = At(victim, nb);
    av.top = remainder;
    SetHead(victim, nb | kPrevInUse);
    SetHead(remainder, remainderSize | kPrevInUse);
    return ToMem(victim);
  }
  return SysAlloc(nb);
}

void* DLHeap272::SysAlloc(size_t nb) {
  State& av = m_state;
  // Memory may be waiting in the fast bins: merge them and try again before asking the system.
  if (av.maxFast & kFastChunksBit) {
    Consolidate();
    return MallocChunk(nb);
  }

  const size_t pageMask = av.pageSize - 1;

  if (nb >= av.directThreshold && av.directCount < av.maxDirectCount) {
    const size_t size = (nb + pageMask) & ~pageMask;
    if (size <= kMaxChunkWord) {
      if (char* pages = static_cast<char*>(m_base.AllocDirect(size))) {
        Chunk* p = reinterpret_cast<Chunk*>(pages);  // pages are aligned: the payload is too
        p->prevSize = 0;
        SetHead(p, size | kDirect);
        ++av.directCount;
        av.directBytes += size;
        av.maxDirectBytes = std::max(av.maxDirectBytes, av.directBytes);
        av.maxTotalBytes = std::max(av.maxTotalBytes, av.directBytes + av.breakBytes);
        return ToMem(p);
      }
    }
  }

  Chunk* const oldTop = av.top;
  const size_t oldSize = SizeOf(oldTop);
  char* const oldEnd = reinterpret_cast<char*>(oldTop) + oldSize;
  const bool first = oldTop == InitialTop();
  const bool contiguous = m_base.IsContiguous();

  // Room for the request, a minimal top behind it and the pad; no run of chunks may outgrow the
  // 32-bit size word, so the pad gives way first and then the request fails.
  const size_t limit = kMaxRunBytes - 2 * av.pageSize;
  size_t total = nb + kMinChunk + av.topPad;
  if (total > limit) {
    total = nb + kMinChunk;
    if (total > limit) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
  }
  size_t size = total;
  // A contiguous break extends top, so only what top lacks is needed.
  if (contiguous && !first && oldSize < size) size -= oldSize;
  size = (size + pageMask) & ~pageMask;

  char* brk = m_base.MoreCore(static_cast<ptrdiff_t>(size));
  if (HeapBase::IsFailure(brk) || !brk) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  auto extendsTop = [&](char* at, size_t bytes) {
    return contiguous && !first && at == oldEnd && static_cast<size_t>(oldEnd + bytes - av.runStart) <= kMaxRunBytes;
  };
  bool extend = extendsTop(brk, size);
  if (contiguous && !first && !extend) {
    // The new space does not follow top, so top's share must come from the break as well.
    const size_t correction = (oldSize + pageMask) & ~pageMask;
    char* more = m_base.MoreCore(static_cast<ptrdiff_t>(correction));
    if (more == brk + size) {
      size += correction;
    } else {
      if (!HeapBase::IsFailure(more)) m_base.MoreCore(-static_cast<ptrdiff_t>(correction));
      // It landed in a range of its own: give both pieces back and take the whole request at once.
      m_base.MoreCore(-static_cast<ptrdiff_t>(size));
      size = (total + pageMask) & ~pageMask;
      brk = m_base.MoreCore(static_cast<ptrdiff_t>(size));
      if (HeapBase::IsFailure(brk) || !brk) {
        SetLastError(OutOfMemory);
        return nullptr;
      }
      extend = extendsTop(brk, size);
    }
  }
  av.breakBytes += size;

  if (extend) {
    SetHead(oldTop, (oldSize + size) | kPrevInUse);
  } else {
    char* end = brk + size;
    if (!contiguous) {
      // A segment of the simple mode may be larger than asked for.
      char* segmentEnd = m_base.GetBreak();
      if (segmentEnd > end) {
        av.breakBytes += static_cast<size_t>(segmentEnd - end);
        end = segmentEnd;
      }
    }
    av.top = reinterpret_cast<Chunk*>(brk);  // the break is page aligned: so is the payload
    SetHead(av.top, static_cast<size_t>(end - brk) | kPrevInUse);
    av.runStart = brk;
    if (!first) FenceOldTop(oldTop, oldSize);
  }

  av.maxBreakBytes = std::max(av.maxBreakBytes, av.breakBytes);
  av.maxTotalBytes = std::max(av.maxTotalBytes, av.breakBytes + av.directBytes);

  Chunk* p = av.top;
  const size_t topSize = SizeOf(p);
  if (topSize >= nb + kMinChunk) {
    av.top = At(p, nb);
    SetHead(p, nb | kPrevInUse);
    SetHead(av.top, (topSize - nb) | kPrevInUse);
    return ToMem(p);
  }
  SetLastError(OutOfMemory);
  return nullptr;
}

// Closes the run that ends with the old top by two in-use fence chunks and frees what is left of it.
void DLHeap272::FenceOldTop(Chunk* oldTop, size_t oldSize) {
  if (oldSize < 2 * kFenceSize) return;  // top always keeps a minimal chunk; nothing to close
  const size_t keep = (oldSize - 2 * kFenceSize) & ~size_t(15);
  SetHeadSize(oldTop, keep);
  SetHead(At(oldTop, keep), kFenceSize | kPrevInUse);
  SetHead(At(oldTop, keep + kFenceSize), kFenceSize | kPrevInUse);
  if (keep >= kMinChunk) {
    const uint32_t threshold = m_state.trimThreshold;
    m_state.trimThreshold = ~0u;
    FreeChunk(oldTop, ToMem(oldTop));
    m_state.trimThreshold = threshold;
  }
}

bool DLHeap272::SysTrim(size_t pad) {
  State& av = m_state;
  const size_t topSize = SizeOf(av.top);
  const size_t pageSize = av.pageSize;
  if (av.top == InitialTop() || topSize <= pad + 16) return false;
  const size_t extra = ((topSize - pad + pageSize - 17) / pageSize - 1) * pageSize;
  if (extra == 0) return false;
  char* current = m_base.GetBreak();
  if (current != reinterpret_cast<char*>(av.top) + topSize) return false;
  if (HeapBase::IsFailure(m_base.MoreCore(-static_cast<ptrdiff_t>(extra)))) return false;
  char* now = m_base.GetBreak();
  const size_t released = static_cast<size_t>(current - now);
  if (released == 0) return false;
  av.breakBytes -= released;
  SetHead(av.top, (topSize - released) | kPrevInUse);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Release

void DLHeap272::FreeChunk(Chunk* p, void* mem) {
  State& av = m_state;
  size_t size = SizeOf(p);

  if (size <= GetMaxFastChunk()) {
    Chunk** fb = &av.fastBins[FastIndex(size)];
    if (*fb == p) Corrupted("block freed twice", mem);
    av.maxFast |= kFastChunksBit | kAnyChunksBit;
    p->fd = *fb;
    *fb = p;
    return;
  }

  if (IsDirect(p)) {
    const size_t offset = p->prevSize;
    --av.directCount;
    av.directBytes -= size + offset;
    m_base.FreeDirect(reinterpret_cast<char*>(p) - offset, size + offset);
    return;
  }

  av.maxFast |= kAnyChunksBit;
  Chunk* next = At(p, size);
  const size_t nextSize = SizeOf(next);

  if (!PrevInUse(p)) {
    const size_t prevSize = p->prevSize;
    size += prevSize;
    p = Before(p, prevSize);
    UnlinkChunk(p);
  }

  if (next != av.top) {
    const bool nextInUse = InUseAt(next, nextSize);
    SetHead(next, nextSize);
    if (!nextInUse) {
      UnlinkChunk(next);
      size += nextSize;
    }
    Chunk* bck = Bin(kUnsortedBin);
    Chunk* fwd = bck->fd;
    p->bk = bck;
    p->fd = fwd;
    bck->fd = p;
    fwd->bk = p;
    SetHead(p, size | kPrevInUse);
    SetFoot(p, size);
  } else {
    size += nextSize;
    SetHead(p, size | kPrevInUse);
    av.top = p;
  }

  if (size >= kConsolidationThreshold) {
    if (av.maxFast & kFastChunksBit) Consolidate();
    if (SizeOf(av.top) >= av.trimThreshold) SysTrim(av.topPad);
  }
}

void DLHeap272::Consolidate() {
  State& av = m_state;
  av.maxFast &= ~kFastChunksBit;
  Chunk* unsorted = Bin(kUnsortedBin);
  for (uint32_t i = 0; i < kFastBinCount; ++i) {
    Chunk* p = av.fastBins[i];
    av.fastBins[i] = nullptr;
    while (p) {
      Chunk* nextp = p->fd;
      size_t size = SizeOf(p);
      Chunk* next = At(p, size);
      const size_t nextSize = SizeOf(next);
      if (!(next->head & kPrevInUse)) Corrupted("fast chunk is not in use", ToMem(p));

      if (!PrevInUse(p)) {
        const size_t prevSize = p->prevSize;
        size += prevSize;
        p = Before(p, prevSize);
        UnlinkChunk(p);
      }
      if (next != av.top) {
        const bool nextInUse = InUseAt(next, nextSize);
        SetHead(next, nextSize);
        if (!nextInUse) {
          size += nextSize;
          UnlinkChunk(next);
        }
        Chunk* firstUnsorted = unsorted->fd;
        unsorted->fd = p;
        firstUnsorted->bk = p;
        SetHead(p, size | kPrevInUse);
        p->bk = unsorted;
        p->fd = firstUnsorted;
        SetFoot(p, size);
      } else {
        size += nextSize;
        SetHead(p, size | kPrevInUse);
        av.top = p;
      }
      p = nextp;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Resizing and aligned blocks

// Gives back the part of a chunk of `size` bytes beyond nb when it can form a chunk of its own.
void DLHeap272::SplitTail(Chunk* p, size_t size, size_t nb) {
  const size_t remainderSize = size - nb;
  if (remainderSize < kMinChunk) {
    SetHeadSize(p, size);
    SetInUseAt(p, size);
    return;
  }
  Chunk* remainder = At(p, nb);
  SetHeadSize(p, nb);
  SetHead(remainder, remainderSize | kPrevInUse);
  SetInUseAt(remainder, remainderSize);
  FreeChunk(remainder, ToMem(remainder));
}

bool DLHeap272::ResizeInPlace(Chunk* p, size_t nb) {
  const size_t oldSize = SizeOf(p);
  if (IsDirect(p)) return oldSize >= nb;
  if (oldSize >= nb) {
    SplitTail(p, oldSize, nb);
    return true;
  }
  Chunk* next = At(p, oldSize);
  const size_t newSize = oldSize + SizeOf(next);
  if (next == m_state.top) {
    if (newSize < nb + kMinChunk) return false;
    SetHeadSize(p, nb);
    m_state.top = At(p, nb);
    SetHead(m_state.top, (newSize - nb) | kPrevInUse);
    return true;
  }
  if (!InUseAt(next, SizeOf(next)) && newSize >= nb) {
    UnlinkChunk(next);
    SplitTail(p, newSize, nb);
    return true;
  }
  return false;
}

void* DLHeap272::ReallocLocked(void* block, size_t bytes) {
  if (bytes >= kMaxRequest) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  Chunk* p = CheckedInUseChunk(block, "misaligned block given to realloc");
  const size_t nb = RequestToChunk(bytes);
  if (ResizeInPlace(p, nb)) return block;

  const size_t oldSize = SizeOf(p);
  void* mem = MallocChunk(nb);
  if (!mem) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  Chunk* np = FromMem(mem);
  if (!IsDirect(p) && np == At(p, oldSize)) {
    // The new chunk is the old one's neighbour: join them instead of copying.
    SplitTail(p, oldSize + SizeOf(np), nb);
    return block;
  }
  const size_t moved = std::min(oldSize - kOverhead, bytes);
  Poison::Unpoison(mem, moved);  // the fresh block may still be poisoned from its last release
  std::memcpy(mem, block, moved);
  FreeChunk(p, block);
  return mem;
}

void* DLHeap272::AllocAlignedLocked(size_t bytes, size_t alignment) {
  if (alignment <= 16) return MallocRequest(bytes);
  if (bytes >= kMaxRequest || !NormalizeAlignment(&alignment)) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  const size_t nb = RequestToChunk(bytes);
  // Enough to find an aligned payload with room for a free chunk in front of it.
  char* mem = static_cast<char*>(MallocRequest(nb + alignment + kOverhead));
  if (!mem) return nullptr;
  Chunk* p = FromMem(mem);

  if (Address(mem) & (alignment - 1)) {
    char* alignedMem = reinterpret_cast<char*>((Address(mem) + alignment - 1) & ~uintptr_t(alignment - 1));
    Chunk* np = FromMem(alignedMem);
    if (static_cast<size_t>(reinterpret_cast<char*>(np) - reinterpret_cast<char*>(p)) < kMinChunk)
      np = At(np, alignment);
    const size_t lead = static_cast<size_t>(reinterpret_cast<char*>(np) - reinterpret_cast<char*>(p));
    const size_t newSize = SizeOf(p) - lead;
    if (IsDirect(p)) {
      np->prevSize = static_cast<uint32_t>(p->prevSize + lead);
      SetHead(np, newSize | kDirect);
      return ToMem(np);
    }
    SetHead(np, newSize | kPrevInUse);
    SetInUseAt(np, newSize);
    SetHeadSize(p, lead);
    FreeChunk(p, ToMem(p));
    p = np;
  }

  if (!IsDirect(p)) {
    const size_t size = SizeOf(p);
    if (size - nb >= kMinChunk) {
      Chunk* remainder = At(p, nb);
      SetHead(remainder, (size - nb) | kPrevInUse);
      SetHeadSize(p, nb);
      FreeChunk(remainder, ToMem(remainder));
    }
  }
  return ToMem(p);
}

// ---------------------------------------------------------------------------------------------
// Allocator slots

void* DLHeap272::Alloc(size_t size) {
  ScopedLock lock(&m_lock);
  if (!EnsureUsable()) return nullptr;
  return MallocRequest(size);
}

void* DLHeap272::AllocAligned(size_t size, size_t alignment) {
  ScopedLock lock(&m_lock);
  if (!EnsureUsable()) return nullptr;
  return AllocAlignedLocked(size, alignment);
}

void* DLHeap272::Realloc(void* block, size_t size) {
  if (!block) return Alloc(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  ScopedLock lock(&m_lock);
  if (!EnsureUsable()) return nullptr;
  return ReallocLocked(block, size);
}

void* DLHeap272::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (!block) return AllocAligned(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (alignment <= 16) return Realloc(block, size);
  ScopedLock lock(&m_lock);
  if (!EnsureUsable()) return nullptr;
  if (size >= kMaxRequest || !NormalizeAlignment(&alignment)) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  Chunk* p = CheckedInUseChunk(block, "misaligned block given to realloc");
  if ((Address(block) & (alignment - 1)) == 0 && ResizeInPlace(p, RequestToChunk(size))) return block;
  void* mem = AllocAlignedLocked(size, alignment);
  if (!mem) return nullptr;
  const size_t oldUsable = SizeOf(p) - kOverhead;
  const size_t moved = std::min(oldUsable, size);
  Poison::Unpoison(mem, moved);
  std::memcpy(mem, block, moved);
  FreeChunk(p, block);
  return mem;
}

void DLHeap272::Free(void* block) {
  if (!block) return;
  ScopedLock lock(&m_lock);
  if (!m_pageMap || m_state.maxFast == 0) Corrupted("block does not belong to this heap", block);
  FreeChunk(CheckedInUseChunk(block, "misaligned block given to free"), block);
}

size_t DLHeap272::GetMaxAllocSize() const {
  const SystemInfo* info = GetSystemInfo();
  return info ? static_cast<size_t>(info->addressSpaceSize) : 0;
}

size_t DLHeap272::GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  if (!block) return 0;
  auto* self = const_cast<DLHeap272*>(this);
  ScopedLock lock(&self->m_lock);
  if (!m_pageMap || m_state.maxFast == 0) return 0;
  return SizeOf(self->CheckedInUseChunk(const_cast<void*>(block), "misaligned block given to GetSize")) - kOverhead;
}

// ---------------------------------------------------------------------------------------------
// Statistics

bool DLHeap272::SetParameter(int32_t number, int32_t value) {
  ScopedLock lock(&m_lock);
  if (m_state.maxFast == 0) InitState();
  Consolidate();
  switch (number) {
    case kParamMaxFast:
      if (value < 0 || value > static_cast<int32_t>(kMaxFastRequest)) return false;
      m_state.maxFast = (value == 0 ? kNoFastChunks : static_cast<uint32_t>(RequestToChunk(static_cast<size_t>(value)))) |
                        (m_state.maxFast & (kAnyChunksBit | kFastChunksBit));
      return true;
    case kParamTrimThreshold:
      m_state.trimThreshold = static_cast<uint32_t>(value);
      return true;
    case kParamTopPad:
      m_state.topPad = static_cast<uint32_t>(value);
      return true;
    case kParamDirectThreshold:
      m_state.directThreshold = static_cast<uint32_t>(value);
      return true;
    case kParamMaxDirectCount:
      m_state.maxDirectCount = value;
      return true;
    default:
      return false;
  }
}

DLHeap272::Summary DLHeap272::SummaryLocked() {
  if (m_state.maxFast == 0) InitState();
  Summary s{};
  size_t available = SizeOf(m_state.top);
  s.freeChunks = 1;  // top
  for (uint32_t i = 0; i < kFastBinCount; ++i)
    for (Chunk* p = m_state.fastBins[i]; p; p = p->fd) {
      ++s.fastChunks;
      available += SizeOf(p);
    }
  for (uint32_t i = 1; i < kBinCount; ++i) {
    Chunk* bin = Bin(i);
    for (Chunk* p = bin->bk; p != bin; p = p->bk) {
      ++s.freeChunks;
      available += SizeOf(p);
    }
  }
  s.directChunks = static_cast<uint64_t>(std::max(m_state.directCount, 0));
  s.directBytes = m_state.directBytes;
  s.heldBytes = m_state.breakBytes;
  s.maxHeldBytes = m_state.maxTotalBytes;
  s.freeBytes = available;
  s.inUseBytes = m_state.breakBytes > available ? m_state.breakBytes - available : 0;
  s.topBytes = SizeOf(m_state.top);
  return s;
}

DLHeap272::Summary DLHeap272::GetSummary() {
  ScopedLock lock(&m_lock);
  return SummaryLocked();
}

void DLHeap272::PrintStats(FILE* out) {
  if (!out) return;
  ScopedLock lock(&m_lock);
  uint64_t freeBytes, reservedBytes, committedBytes;
  AddressSpaceUsage(&freeBytes, &reservedBytes, &committedBytes);
  std::fprintf(out, "free bytes       = %10lu\n", static_cast<unsigned long>(freeBytes));
  std::fprintf(out, "reserved bytes   = %10lu\n", static_cast<unsigned long>(reservedBytes));
  std::fprintf(out, "committed bytes  = %10lu\n", static_cast<unsigned long>(committedBytes));
  const Summary s = SummaryLocked();
  std::fprintf(out, "max system bytes = %10lu\n", static_cast<unsigned long>(s.maxHeldBytes));
  std::fprintf(out, "system bytes     = %10lu\n", static_cast<unsigned long>(s.heldBytes + s.directBytes));
  std::fprintf(out, "in use bytes     = %10lu\n", static_cast<unsigned long>(s.inUseBytes + s.directBytes));
  uint32_t kernelMs = 0, userMs = 0;
  if (Time::GetProcessTimes(&kernelMs, &userMs)) {
    std::fprintf(out, "kernel ms        = %10lu\n", static_cast<unsigned long>(kernelMs));
    std::fprintf(out, "user ms          = %10lu\n", static_cast<unsigned long>(userMs));
  }
}

// ---------------------------------------------------------------------------------------------
// Consistency walk

bool DLHeap272::CheckHeap(char* message, size_t messageSize) {
  ScopedLock lock(&m_lock);
  Describe(message, messageSize, "ok");
  if (m_state.maxFast == 0) return true;  // never used
  State& av = m_state;
  const bool initialTop = av.top == InitialTop();
  const uint64_t maxChunks = av.breakBytes / 16 + 1;

  // Walk every chunk of every segment.
  struct Walk {
    DLHeap272* heap;
    char* message;
    size_t messageSize;
    uint64_t bytes;
    uint64_t freeChunks;
    uint64_t maxChunks;
    uint32_t segment;
    bool topFound;
    bool ok;
  } walk{this, message, messageSize, 0, 0, maxChunks, 0, initialTop, true};
  m_base.ForEachSegment(
      [](void* context, char* base, char* end) {
        Walk& w = *static_cast<Walk*>(context);
        const uint32_t segment = w.segment++;
        w.bytes += static_cast<uint64_t>(end - base);
        if (!w.ok) return;
        Chunk* const top = w.heap->m_state.top;
        Chunk* p = reinterpret_cast<Chunk*>(base);
        for (uint64_t n = 0; reinterpret_cast<char*>(p) < end; ++n) {
          const size_t size = SizeOf(p);
          if (n > w.maxChunks) {
            Describe(w.message, w.messageSize, "chunk walk does not end in segment %u", segment);
            w.ok = false;
            return;
          }
          if (p == top) {
            if (reinterpret_cast<char*>(p) + size != end || !PrevInUse(p) || size < kMinChunk) {
              Describe(w.message, w.messageSize, "top %p (size %zu) does not close its segment at %p", ToMem(p), size,
                       static_cast<void*>(end));
              w.ok = false;
            }
            w.topFound = true;
            return;
          }
          if (size < kFenceSize || (size & 15) || IsDirect(p) ||
              size > static_cast<size_t>(end - reinterpret_cast<char*>(p))) {
            Describe(w.message, w.messageSize, "chunk %p has a bad size word 0x%x", ToMem(p), p->head);
            w.ok = false;
            return;
          }
          Chunk* next = At(p, size);
          if (reinterpret_cast<char*>(next) < end && !(next->head & kPrevInUse)) {
            if (size < kMinChunk || !PrevInUse(p) || next->prevSize != size) {
              Describe(w.message, w.messageSize, "free chunk %p (size %zu) has a bad neighbour or footer", ToMem(p),
                       size);
              w.ok = false;
              return;
            }
            ++w.freeChunks;
          }
          p = next;
        }
      },
      &walk);
  if (!walk.ok) return false;
  if (walk.bytes != av.breakBytes) {
    Describe(message, messageSize, "segments hold %llu bytes of break space, the heap counts %llu",
             static_cast<unsigned long long>(walk.bytes), static_cast<unsigned long long>(av.breakBytes));
    return false;
  }
  if (!walk.topFound) {
    Describe(message, messageSize, "top %p lies in no segment", ToMem(av.top));
    return false;
  }
  const uint64_t freeInWalk = walk.freeChunks;

  // Every bin: links that point back, chunks that are free and of the bin's sizes, large bins sorted.
  uint64_t freeInBins = 0;
  for (uint32_t i = 1; i < kBinCount; ++i) {
    Chunk* bin = Bin(i);
    size_t previous = ~size_t(0);
    uint64_t n = 0;
    for (Chunk* q = bin->fd; q != bin; q = q->fd) {
      if (++n > maxChunks) {
        Describe(message, messageSize, "bin %u does not end", i);
        return false;
      }
      const size_t size = SizeOf(q);
      if (q->fd->bk != q || q->bk->fd != q) {
        Describe(message, messageSize, "bin %u: links of %p do not point back", i, ToMem(q));
        return false;
      }
      if (size < kMinChunk || (size & 15) || InUseAt(q, size) || !PrevInUse(q)) {
        Describe(message, messageSize, "bin %u: chunk %p (size %zu) is not a proper free chunk", i, ToMem(q), size);
        return false;
      }
      if (i != kUnsortedBin) {
        if (BinIndex(size) != i) {
          Describe(message, messageSize, "bin %u holds chunk %p of size %zu", i, ToMem(q), size);
          return false;
        }
        if (!(av.binMap[i >> 5] & (1u << (i & 31)))) {
          Describe(message, messageSize, "bin %u is not empty but not marked", i);
          return false;
        }
        if (!InSmallRange(size) && size > previous) {
          Describe(message, messageSize, "large bin %u is not sorted", i);
          return false;
        }
      }
      previous = size;
      ++freeInBins;
    }
  }
  if (freeInBins != freeInWalk) {
    Describe(message, messageSize, "%llu free chunks in the segments, %llu in the bins",
             static_cast<unsigned long long>(freeInWalk), static_cast<unsigned long long>(freeInBins));
    return false;
  }

  // Fast bins: chunks of the bin's size, still marked in use.
  for (uint32_t i = 0; i < kFastBinCount; ++i) {
    uint64_t n = 0;
    for (Chunk* q = av.fastBins[i]; q; q = q->fd) {
      const size_t size = SizeOf(q);
      if (++n > maxChunks || size < kMinChunk || size > GetMaxFastChunk() || FastIndex(size) != i ||
          !InUseAt(q, size) || !(av.maxFast & kFastChunksBit)) {
        Describe(message, messageSize, "fast bin %u: bad chunk %p (size %zu)", i, ToMem(q), size);
        return false;
      }
    }
  }
  return true;
}

}  // namespace Tolm
