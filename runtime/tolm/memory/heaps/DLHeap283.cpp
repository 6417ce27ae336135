#include "runtime/tolm/memory/heaps/DLHeap283.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/system/SystemInfo.h"

namespace Tolm {

// Both chunk views share their first four fields; chunk addresses are 8 mod 16, so every field is
// naturally aligned.
struct DLHeap283::Chunk {
  uint32_t prevFoot;  // size of the previous chunk while it is free
  uint32_t head;      // size | in-use bits
  Chunk* fd;          // free chunks only
  Chunk* bk;
};

struct DLHeap283::TreeChunk {
  uint32_t prevFoot;
  uint32_t head;
  TreeChunk* fd;  // ring of chunks of the same size
  TreeChunk* bk;
  TreeChunk* child[2];
  TreeChunk* parent;  // null for a bin's root and for chunks only on a same-size ring
  uint32_t index;     // tree bin
};

struct DLHeap283::Segment {
  char* base;
  size_t size;
  Segment* next;
  uint32_t flags;
};
static_assert(sizeof(DLHeap283::Segment) <= 32, "segment records must fit the 32-byte cells");

namespace {

using Chunk = DLHeap283::Chunk;
using TreeChunk = DLHeap283::TreeChunk;
using Segment = DLHeap283::Segment;

constexpr uint32_t kPinuse = 1;  // previous chunk in use
constexpr uint32_t kCinuse = 2;  // this chunk in use
constexpr uint32_t kInuseBits = kPinuse | kCinuse;
constexpr uint32_t kFenceHead = 7;  // in use, previous in use, size 4
constexpr uint32_t kDirectBit = 1;  // in the previous-size word of a chunk with its own pages

constexpr uint32_t kChunkOverhead = 4;
constexpr uint32_t kPayloadOffset = 8;
constexpr uint32_t kMinChunk = DLHeap283::kMinChunkSize;
constexpr size_t kMinRequest = 13;          // smaller requests get the minimum chunk
constexpr size_t kMaxSmallRequest = 236;    // largest request with a small chunk (240)
constexpr uint32_t kSmallBinShift = 3;
constexpr uint32_t kTreeBinShift = 8;
constexpr size_t kFenceSize = 24;           // chunk header with size word 7, then words of 7
constexpr size_t kSegmentOverhead = kPayloadOffset + kFenceSize;  // alignment gap + fence
// Room a new segment needs beyond the request: the alignment gap, the fence, and at least 16 bytes
// of top left behind the carved chunk (the carve needs a non-empty top).
constexpr size_t kSegmentPad = kSegmentOverhead + 16;
constexpr size_t kDirectPad = 40;           // alignment gap, trailing fence and slack
constexpr size_t kDirectFoot = 16;          // bytes behind a direct chunk: its fence
constexpr size_t kMaxSegmentSize = 0xFFFF0000u;

constexpr uint32_t kFlagDirect = 1;
constexpr uint32_t kFlagLocking = 2;
constexpr uint32_t kFlagNonContiguous = 4;

constexpr uint32_t kSegmentReleasable = 1;
constexpr uint32_t kSegmentExternal = 8;

constexpr uint32_t kNormalPageFlags = kPageReserve | kPageCommit;                // 3
constexpr uint32_t kDirectPageFlags = kPageReserve | kPageCommit | kPageTopDown;  // 7

inline char* Bytes(const void* p) { return static_cast<char*>(const_cast<void*>(p)); }
inline Chunk* ChunkAt(const void* p) { return reinterpret_cast<Chunk*>(Bytes(p)); }
inline TreeChunk* AsTree(Chunk* p) { return reinterpret_cast<TreeChunk*>(p); }
inline Chunk* AsChunk(TreeChunk* p) { return reinterpret_cast<Chunk*>(p); }
inline Chunk* ChunkOf(const void* mem) { return ChunkAt(Bytes(mem) - kPayloadOffset); }
inline void* MemOf(const void* p) { return Bytes(p) + kPayloadOffset; }
inline Chunk* Plus(const void* p, size_t n) { return ChunkAt(Bytes(p) + n); }
inline Chunk* Minus(const void* p, size_t n) { return ChunkAt(Bytes(p) - n); }
inline uint32_t SizeOf(const Chunk* p) { return p->head & ~kInuseBits; }
inline uint32_t SizeOf(const TreeChunk* p) { return p->head & ~kInuseBits; }
inline bool Cinuse(const Chunk* p) { return (p->head & kCinuse) != 0; }
inline bool Pinuse(const Chunk* p) { return (p->head & kPinuse) != 0; }
inline Chunk* NextChunk(const Chunk* p) { return Plus(p, SizeOf(p)); }
// The previous-size word of a chunk whose predecessor is in use belongs to that predecessor's
// payload: read it only after the in-use bit said so, never merged into one wider load with head.
inline bool IsDirect(const Chunk* p) {
  return !(p->head & kPinuse) && (__atomic_load_n(&p->prevFoot, __ATOMIC_RELAXED) & kDirectBit);
}
inline bool IsFence(const Chunk* p) { return SizeOf(p) == 4; }
// First chunk of a segment: the first address at or above base whose payload is 16-byte aligned.
inline Chunk* AlignAsChunk(char* base) {
  const uintptr_t mem = reinterpret_cast<uintptr_t>(base) + kPayloadOffset;
  const uintptr_t offset = (16 - (mem & 15)) & 15;
  return ChunkAt(base + offset);
}
inline void PutWord(char* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }

inline bool IsSmall(uint32_t size) { return (size >> kSmallBinShift) < 32; }
inline uint32_t SmallIndex(uint32_t size) { return size >> kSmallBinShift; }
inline uint32_t SmallIndexToSize(uint32_t index) { return index << kSmallBinShift; }
inline uint32_t LeftBits(uint32_t x) { return (x << 1) | (~(x << 1) + 1); }
inline uint32_t LeastBit(uint32_t x) { return x & (~x + 1); }
inline uint32_t BitToIndex(uint32_t bit) { return static_cast<uint32_t>(__builtin_ctz(bit)); }

inline uint32_t TreeIndex(uint32_t size) {
  const uint32_t x = size >> kTreeBinShift;
  if (x == 0) return 0;
  if (x > 0xFFFF) return 31;
  const uint32_t k = 31u - static_cast<uint32_t>(__builtin_clz(x));
  return (k << 1) + ((size >> (k + (kTreeBinShift - 1))) & 1);
}
inline uint32_t LeftShiftForTreeIndex(uint32_t i) {
  return i == 31 ? 0 : 31 - ((i >> 1) + kTreeBinShift - 2);
}
inline uint32_t MinSizeForTreeIndex(uint32_t i) {
  return (1u << ((i >> 1) + kTreeBinShift)) | ((i & 1) << ((i >> 1) + kTreeBinShift - 1));
}
inline TreeChunk* LeftmostChild(const TreeChunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

// Chunk size of a request below kMaxRequest: 4 bytes of overhead, 16-byte granularity.
inline size_t PadRequest(size_t bytes) { return (bytes + kChunkOverhead + 15) & ~size_t(15); }
inline size_t RequestToSize(size_t bytes) { return bytes < kMinRequest ? kMinChunk : PadRequest(bytes); }
inline size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) & ~(unit - 1); }

// In-use marks.
inline void SetInuse(Chunk* p, uint32_t s) {
  p->head = (p->head & kPinuse) | s | kCinuse;
  Plus(p, s)->head |= kPinuse;
}
inline void SetInuseAndPinuse(Chunk* p, uint32_t s) {
  p->head = s | kPinuse | kCinuse;
  Plus(p, s)->head |= kPinuse;
}
inline void SetSizeAndPinuseOfInuseChunk(Chunk* p, uint32_t s) { p->head = s | kPinuse | kCinuse; }
inline void SetSizeAndPinuseOfFreeChunk(Chunk* p, uint32_t s) {
  p->head = s | kPinuse;
  Plus(p, s)->prevFoot = s;
}
inline void SetFreeWithPinuse(Chunk* p, uint32_t s, Chunk* next) {
  next->head &= ~kPinuse;
  SetSizeAndPinuseOfFreeChunk(p, s);
}

// A fence: a chunk header with size word 7, then words of 7 up to its end.
void WriteFence(char* at, size_t bytes) {
  PutWord(at + 4, kFenceHead);
  for (size_t off = 8; off + 4 <= bytes; off += 4) PutWord(at + off, kFenceHead);
}

[[noreturn]] void HeapCorrupted(const char* what, const void* where) {
  std::fprintf(stderr, "Tolm DL Malloc: heap corruption detected: %s (chunk %p)\n", what, where);
  std::fflush(stderr);
  std::abort();
}

bool Report(char* message, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool Report(char* message, size_t size, const char* format, ...) {
  if (message && size) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

DLHeap283::DLHeap283(PageSource* pageSource, PageMap* pageMap)
    : Allocator(pageSource),
      m_mainLock(&m_mainLockData),
      m_paramLock(&m_paramLockData),
      m_segmentRecords(32, 4, pageSource, pageMap),
      m_pageMap(pageMap) {
  if (!pageSource || !pageMap) {
    SetLastError(BadParameter);
    return;
  }
  // Unregistered (page map full), the heap hands out nothing: its pages could not be traced to it.
  m_poisonFree = Poison::kOn;  // this file is built without the sanitizer's checks
  if (!RegisterWithPageMap(pageMap)) return;
  SetUpParams();
}

void DLHeap283::SetUpParams() {
  ScopedLock lock(m_paramLock);
  if (m_params.magic == kInitializedMarker) return;
  m_params.pageSize = m_pageSource->GetPageSize();
  m_params.granularity = 65536;
  m_params.directThreshold = 262144;
  m_params.trimThreshold = 2097152;
  m_params.segmentReleaseThreshold = 65536;
  m_params.defaultFlags = kFlagDirect | kFlagLocking | kFlagNonContiguous;
  m_state.flags = m_params.defaultFlags;
  m_state.trimCheck = m_params.trimThreshold;
  m_params.magic = kInitializedMarker;
}

DLHeap283::~DLHeap283() {
  if (MemoryInterface* memory = GetMemoryInterface()) memory->AllocatorDestroyed(this);
  {
    ScopedLock lock(m_mainLock);
    for (Segment* sp = m_state.segments; sp;) {
      Segment* next = sp->next;
      m_segmentRecords.Free(sp);
      sp = next;
    }
    m_state.segments = nullptr;
    m_state.top = nullptr;
    m_state.dv = nullptr;
    if (m_pageMap && IsRegistered()) m_pageMap->ReleaseAllPages(this, m_pageSource);
  }
  if (m_pageMap && IsRegistered()) m_pageMap->UnregisterAllocator(this);
  m_params.magic = 0;
  m_state.lock.Destroy();
  m_paramLock->Destroy();
  m_mainLock->Destroy();
  // The segment-record allocator is destroyed with the members.
}

// ---------------------------------------------------------------------------------------------
// Public slots

void* DLHeap283::Alloc(size_t size) {
  if (!IsUsable()) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  ScopedLock lock(m_mainLock);
  return InternalMalloc(size);
}

void* DLHeap283::AllocAligned(size_t size, size_t alignment) {
  if (!IsUsable()) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  ScopedLock lock(m_mainLock);
  return InternalMemalign(alignment, size);
}

void DLHeap283::Free(void* block) {
  if (!block) return;
  if (!IsUsable()) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(m_mainLock);
  InternalFree(block);
}

// A block handed to Free, Realloc or GetSize must look like one of ours in use; anything else is
// refused without touching the heap.
bool DLHeap283::AcceptsBlock(const void* block) const {
  if ((reinterpret_cast<uintptr_t>(block) & 15) != 0) return false;
  const Chunk* p = ChunkOf(block);
  return OkAddress(p) && OwnsPage(p) && Cinuse(p);
}

// The page map's own byte for the page, not the default allocator's stand-in for unowned pages.
bool DLHeap283::OwnsPage(const void* address) const {
  const uint8_t byte = m_pageMap->ReadByte(PageMap::PageCursor::FromAddress(address));
  return byte != PageMap::kNoOwner && (byte & 127u) == GetId();
}

size_t DLHeap283::UsableSize(const Chunk* p) {
  return SizeOf(p) - (IsDirect(p) ? kPayloadOffset : kChunkOverhead);
}

void* DLHeap283::Realloc(void* block, size_t size) { return ReallocAligned(block, size, 0); }

void* DLHeap283::ReallocAligned(void* block, size_t size, size_t alignment) {
  const bool plain = alignment <= 16;  // every block has 16
  if (!block) return plain ? Alloc(size) : AllocAligned(size, alignment);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (!IsUsable()) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  if (size >= kMaxRequest || PadRequest(size) > kMaxChunkSize) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  size_t oldUsable;
  {
    ScopedLock lock(m_mainLock);
    if (!AcceptsBlock(block)) {
      SetLastError(BadParameter);
      return nullptr;
    }
    Chunk* p = ChunkOf(block);
    // In place the payload does not move, so a block that has the alignment keeps it.
    const bool aligned =
        plain || ((alignment & (alignment - 1)) == 0 && (reinterpret_cast<uintptr_t>(block) & (alignment - 1)) == 0);
    if (aligned && ResizeInPlace(p, static_cast<uint32_t>(RequestToSize(size)))) return block;
    oldUsable = UsableSize(p);
  }
  void* fresh = plain ? Alloc(size) : AllocAligned(size, alignment);
  if (fresh) {
    const size_t moved = oldUsable < size ? oldUsable : size;
    Poison::Unpoison(fresh, moved);  // the fresh block may still be poisoned from its last release
    std::memcpy(fresh, block, moved);
    Free(block);
  }
  return fresh;
}

size_t DLHeap283::GetMaxAllocSize() const {
  const size_t largest = kMaxChunkSize - kChunkOverhead;
  const SystemInfo* info = GetSystemInfo();
  if (!info || info->addressSpaceSize == 0) return largest;
  return info->addressSpaceSize < largest ? static_cast<size_t>(info->addressSpaceSize) : largest;
}

size_t DLHeap283::GetSize(const void* block, size_t* headerBytes, size_t* trailerBytes) const {
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  if (!block || !IsUsable()) return 0;
  ScopedLock lock(m_mainLock);
  if (!AcceptsBlock(block)) return 0;
  return UsableSize(ChunkOf(block));
}

bool DLHeap283::IsDirectBlock(const void* block) const {
  if (!block || !IsUsable()) return false;
  ScopedLock lock(m_mainLock);
  return AcceptsBlock(block) && IsDirect(ChunkOf(block));
}

void DLHeap283::Trim() {
  if (!IsUsable()) return;
  ScopedLock lock(m_mainLock);
  SysTrim(0);
}

bool DLHeap283::TrimWithPad(size_t pad) {
  if (!IsUsable()) return false;
  ScopedLock lock(m_mainLock);
  return SysTrim(pad);
}

uintptr_t DLHeap283::Command(uintptr_t, uintptr_t) { return 0; }

uintptr_t DLHeap283::ReleaseCommand(uintptr_t, uintptr_t, uintptr_t) {
  if (!IsUsable()) return 0;
  ScopedLock lock(m_mainLock);
  return ReleaseUnusedSegments();
}

void DLHeap283::SetSegmentRelease(bool enable) {
  if (!IsUsable()) return;
  ScopedLock lock(m_mainLock);
  if (enable) {
    m_params.trimThreshold = m_params.granularity;
    m_params.segmentReleaseThreshold = m_params.granularity;
  } else {
    m_params.segmentReleaseThreshold = ~size_t(0);
  }
}

size_t DLHeap283::GetFootprint() const {
  ScopedLock lock(m_mainLock);
  return m_state.footprint;
}

size_t DLHeap283::GetMaxFootprint() const {
  ScopedLock lock(m_mainLock);
  return m_state.maxFootprint;
}

uint32_t DLHeap283::GetSegmentCount() const {
  ScopedLock lock(m_mainLock);
  uint32_t n = 0;
  for (const Segment* sp = m_state.segments; sp; sp = sp->next) ++n;
  return n;
}

size_t DLHeap283::GetTopSize() const {
  ScopedLock lock(m_mainLock);
  return m_state.topSize;
}

size_t DLHeap283::GetTrimThreshold() const {
  ScopedLock lock(m_mainLock);
  return m_params.trimThreshold;
}

size_t DLHeap283::GetSegmentReleaseThreshold() const {
  ScopedLock lock(m_mainLock);
  return m_params.segmentReleaseThreshold;
}

uint64_t DLHeap283::GetPageBytes() const { return GetUsedBytes() + m_segmentRecords.GetUsedBytes(); }

// ---------------------------------------------------------------------------------------------
// Bins

void DLHeap283::InsertSmallChunk(Chunk* p, uint32_t size) {
  const uint32_t i = SmallIndex(size);
  Chunk* f = m_state.smallBins[i];
  if (f) {
    if (!OkAddress(f)) HeapCorrupted("small bin head outside the heap", f);
    f->bk = p;
  } else {
    m_state.smallMap |= 1u << i;
  }
  p->fd = f;
  p->bk = nullptr;
  m_state.smallBins[i] = p;
}

void DLHeap283::UnlinkSmallChunk(Chunk* p, uint32_t size) {
  const uint32_t i = SmallIndex(size);
  Chunk* f = p->fd;
  Chunk* b = p->bk;
  if (f && (!OkAddress(f) || f->bk != p)) HeapCorrupted("small bin link does not point back", p);
  if (b) {
    if (!OkAddress(b) || b->fd != p) HeapCorrupted("small bin link does not point back", p);
    b->fd = f;
  } else {
    if (m_state.smallBins[i] != p) HeapCorrupted("small bin link does not point back", p);
    m_state.smallBins[i] = f;
    if (!f) m_state.smallMap &= ~(1u << i);
  }
  if (f) f->bk = b;
}

void DLHeap283::InsertLargeChunk(TreeChunk* x, uint32_t size) {
  const uint32_t i = TreeIndex(size);
  TreeChunk** h = &m_state.treeBins[i];
  x->index = i;
  x->child[0] = x->child[1] = nullptr;
  if (!(m_state.treeMap & (1u << i))) {
    m_state.treeMap |= 1u << i;
    *h = x;
    x->parent = nullptr;
    x->fd = x->bk = x;
    return;
  }
  TreeChunk* t = *h;
  uint32_t k = size << LeftShiftForTreeIndex(i);
  for (;;) {
    if (!OkAddress(t)) HeapCorrupted("tree chunk outside the heap", t);
    if (SizeOf(t) != size) {
      TreeChunk** c = &t->child[(k >> 31) & 1];
      k <<= 1;
      if (*c) {
        t = *c;
      } else {
        *c = x;
        x->parent = t;
        x->fd = x->bk = x;
        return;
      }
    } else {
      TreeChunk* f = t->fd;
      if (!OkAddress(f)) HeapCorrupted("tree ring link outside the heap", t);
      t->fd = f->bk = x;
      x->fd = f;
      x->bk = t;
      x->parent = nullptr;
      return;
    }
  }
}

void DLHeap283::UnlinkLargeChunk(TreeChunk* x) {
  if (x->index >= kTreeBinCount) HeapCorrupted("tree chunk with a bad bin index", x);
  TreeChunk* xp = x->parent;
  TreeChunk** h = &m_state.treeBins[x->index];
  const bool inTree = xp != nullptr || *h == x;
  TreeChunk* r;
  if (x->bk != x) {
    TreeChunk* f = x->fd;
    r = x->bk;
    if (!OkAddress(f) || !OkAddress(r) || f->bk != x || r->fd != x)
      HeapCorrupted("tree ring link does not point back", x);
    f->bk = r;
    r->fd = f;
  } else {
    TreeChunk** rp;
    if ((r = *(rp = &x->child[1])) != nullptr || (r = *(rp = &x->child[0])) != nullptr) {
      TreeChunk** cp;
      while (*(cp = &r->child[1]) != nullptr || *(cp = &r->child[0]) != nullptr) r = *(rp = cp);
      if (!OkAddress(r)) HeapCorrupted("tree chunk outside the heap", r);
      *rp = nullptr;
    }
  }
  if (!inTree) return;
  if (*h == x) {
    if ((*h = r) == nullptr) m_state.treeMap &= ~(1u << x->index);
  } else {
    if (!OkAddress(xp)) HeapCorrupted("tree parent outside the heap", x);
    if (xp->child[0] == x)
      xp->child[0] = r;
    else if (xp->child[1] == x)
      xp->child[1] = r;
    else
      HeapCorrupted("tree link does not point back", x);
  }
  if (r) {
    if (!OkAddress(r)) HeapCorrupted("tree chunk outside the heap", r);
    r->parent = xp;
    if (TreeChunk* c0 = x->child[0]) {
      if (!OkAddress(c0)) HeapCorrupted("tree child outside the heap", x);
      r->child[0] = c0;
      c0->parent = r;
    }
    if (TreeChunk* c1 = x->child[1]) {
      if (!OkAddress(c1)) HeapCorrupted("tree child outside the heap", x);
      r->child[1] = c1;
      c1->parent = r;
    }
  }
}

void DLHeap283::InsertChunk(Chunk* p, uint32_t size) {
  if (IsSmall(size))
    InsertSmallChunk(p, size);
  else
    InsertLargeChunk(AsTree(p), size);
}

void DLHeap283::UnlinkChunk(Chunk* p, uint32_t size) {
  if (IsSmall(size))
    UnlinkSmallChunk(p, size);
  else
    UnlinkLargeChunk(AsTree(p));
}

// The old designated victim goes back into its bin.
void DLHeap283::ReplaceDv(Chunk* p, uint32_t size) {
  if (m_state.dvSize != 0) InsertChunk(m_state.dv, m_state.dvSize);
  m_state.dvSize = size;
  m_state.dv = p;
}

// Smallest chunk of the smallest non-empty tree bin, for a small request.
void* DLHeap283::TreeMallocSmall(uint32_t nb) {
  const uint32_t i = BitToIndex(LeastBit(m_state.treeMap));
  TreeChunk* t = m_state.treeBins[i];
  TreeChunk* v = t;
  uint32_t rsize = SizeOf(t) - nb;
  while ((t = LeftmostChild(t)) != nullptr) {
    const uint32_t trem = SizeOf(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  if (!OkAddress(v)) HeapCorrupted("tree chunk outside the heap", v);
  Chunk* vc = AsChunk(v);
  Chunk* r = Plus(vc, nb);
  UnlinkLargeChunk(v);
  if (rsize < kMinChunk) {
    SetInuseAndPinuse(vc, rsize + nb);
  } else {
    SetSizeAndPinuseOfInuseChunk(vc, nb);
    SetSizeAndPinuseOfFreeChunk(r, rsize);
    ReplaceDv(r, rsize);
  }
  return MemOf(vc);
}

// Best fit from the tree bins for a large request; null when the designated victim fits better.
void* DLHeap283::TreeMallocLarge(uint32_t nb) {
  TreeChunk* v = nullptr;
  uint32_t rsize = ~nb + 1;  // unsigned negation: any fit is better
  TreeChunk* t;
  const uint32_t idx = TreeIndex(nb);
  if ((t = m_state.treeBins[idx]) != nullptr) {
    // Walk down by the size's bits looking for an exact fit, remembering the deepest right
    // subtree not taken: it holds the next larger sizes.
    uint32_t sizebits = nb << LeftShiftForTreeIndex(idx);
    TreeChunk* rst = nullptr;
    for (;;) {
      const uint32_t trem = SizeOf(t) - nb;
      if (trem < rsize) {
        v = t;
        if ((rsize = trem) == 0) break;
      }
      TreeChunk* rt = t->child[1];
      t = t->child[(sizebits >> 31) & 1];
      if (rt != nullptr && rt != t) rst = rt;
      if (t == nullptr) {
        t = rst;
        break;
      }
      sizebits <<= 1;
    }
  }
  if (t == nullptr && v == nullptr) {
    const uint32_t leftbits = LeftBits(1u << idx) & m_state.treeMap;
    if (leftbits != 0) t = m_state.treeBins[BitToIndex(LeastBit(leftbits))];
  }
  while (t != nullptr) {
    const uint32_t trem = SizeOf(t) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
    t = LeftmostChild(t);
  }
  if (v == nullptr || rsize >= static_cast<uint32_t>(m_state.dvSize - nb)) return nullptr;
  if (!OkAddress(v)) HeapCorrupted("tree chunk outside the heap", v);
  Chunk* vc = AsChunk(v);
  Chunk* r = Plus(vc, nb);
  UnlinkLargeChunk(v);
  if (rsize < kMinChunk) {
    SetInuseAndPinuse(vc, rsize + nb);
  } else {
    SetSizeAndPinuseOfInuseChunk(vc, nb);
    SetSizeAndPinuseOfFreeChunk(r, rsize);
    InsertChunk(r, rsize);
  }
  return MemOf(vc);
}

// ---------------------------------------------------------------------------------------------
// Allocation

void* DLHeap283::InternalMalloc(size_t bytes) {
  if (bytes >= kMaxRequest) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  uint32_t nb;
  if (bytes <= kMaxSmallRequest) {
    nb = static_cast<uint32_t>(RequestToSize(bytes));
    uint32_t idx = SmallIndex(nb);
    const uint32_t smallbits = m_state.smallMap >> idx;
    // Sizes step by 16, so only every other bin is used: an exact fit, or one 16 bytes larger whose
    // remainder could not be a chunk anyway.
    if ((smallbits & 0x5u) != 0) {
      idx += (smallbits & 1) ? 0 : 2;
      Chunk* p = m_state.smallBins[idx];
      UnlinkSmallChunk(p, SmallIndexToSize(idx));
      SetInuseAndPinuse(p, SmallIndexToSize(idx));
      return MemOf(p);
    }
    if (nb > m_state.dvSize) {
      if (smallbits != 0) {  // the next non-empty small bin
        const uint32_t leftbits = (smallbits << idx) & LeftBits(1u << idx);
        const uint32_t i = BitToIndex(LeastBit(leftbits));
        Chunk* p = m_state.smallBins[i];
        UnlinkSmallChunk(p, SmallIndexToSize(i));
        const uint32_t rsize = SmallIndexToSize(i) - nb;
        if (rsize < kMinChunk) {
          SetInuseAndPinuse(p, SmallIndexToSize(i));
        } else {
          SetSizeAndPinuseOfInuseChunk(p, nb);
          Chunk* r = Plus(p, nb);
          SetSizeAndPinuseOfFreeChunk(r, rsize);
          ReplaceDv(r, rsize);
        }
        return MemOf(p);
      }
      if (m_state.treeMap != 0) {
        if (void* mem = TreeMallocSmall(nb)) return mem;
      }
    }
  } else {
    const size_t padded = PadRequest(bytes);
    if (padded > kMaxChunkSize) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
    nb = static_cast<uint32_t>(padded);
    if (m_state.treeMap != 0) {
      if (void* mem = TreeMallocLarge(nb)) return mem;
    }
  }

  if (nb <= m_state.dvSize) {
    const uint32_t rsize = m_state.dvSize - nb;
    Chunk* p = m_state.dv;
    if (rsize >= kMinChunk) {  // split the designated victim
      Chunk* r = m_state.dv = Plus(p, nb);
      m_state.dvSize = rsize;
      SetSizeAndPinuseOfFreeChunk(r, rsize);
      SetSizeAndPinuseOfInuseChunk(p, nb);
    } else {  // use it up
      const uint32_t dvs = m_state.dvSize;
      m_state.dvSize = 0;
      m_state.dv = nullptr;
      SetInuseAndPinuse(p, dvs);
    }
    return MemOf(p);
  }
  if (nb < m_state.topSize) {  // split top
    const uint32_t rsize = m_state.topSize -= nb;
    Chunk* p = m_state.top;
    Chunk* r = m_state.top = Plus(p, nb);
    r->head = rsize | kPinuse;
    SetSizeAndPinuseOfInuseChunk(p, nb);
    return MemOf(p);
  }
  return SysAlloc(nb);
}

char* DLHeap283::GetPages(size_t size, uint32_t flags) {
  return static_cast<char*>(m_pageMap->AllocPages(nullptr, size, flags, this, m_pageSource));
}

// Whether [address, address + size) is made of whole committed reservations of this heap, so that
// the page map's range release gives back all of it or nothing.
bool DLHeap283::RangeReleasable(char* address, size_t size) const {
  while (size > 0) {
    RegionInfo region;
    if (!m_pageMap->QueryRegion(address, &region, m_pageSource)) return false;
    if (region.base != address || region.allocationBase != address || region.state != kRegionCommitted ||
        region.size == 0 || region.size > size || !OwnsPage(address))
      return false;
    address += region.size;
    size -= region.size;
  }
  return true;
}

void* DLHeap283::DirectAlloc(uint32_t nb) {
  const size_t size = RoundUp(nb + kDirectPad, m_params.granularity);
  if (size > kMaxSegmentSize) return nullptr;
  char* mm = GetPages(size, kDirectPageFlags);
  if (!mm) {
    ReleaseUnusedSegments();
    mm = GetPages(size, kDirectPageFlags);
    if (!mm) return nullptr;
  }
  Chunk* p = AlignAsChunk(mm);
  const uint32_t offset = static_cast<uint32_t>(Bytes(p) - mm);
  const uint32_t psize = static_cast<uint32_t>(size - offset - kDirectFoot);
  p->prevFoot = offset | kDirectBit;
  p->head = psize | kCinuse;
  PutWord(Bytes(p) + psize + 4, kFenceHead);
  PutWord(Bytes(p) + psize + 8, 0);
  if (!m_state.leastAddress || mm < m_state.leastAddress) m_state.leastAddress = mm;
  if ((m_state.footprint += size) > m_state.maxFootprint) m_state.maxFootprint = m_state.footprint;
  return MemOf(p);
}

void DLHeap283::FreeDirect(Chunk* p) {
  const uint32_t offset = p->prevFoot & ~kDirectBit;
  const size_t size = size_t(SizeOf(p)) + offset + kDirectFoot;
  if (m_pageMap->ReleaseRange(this, Bytes(p) - offset, size) == 0) m_state.footprint -= size;
}

void DLHeap283::InitTop(Chunk* p, uint32_t size) {
  m_state.top = p;
  m_state.topSize = size;
  p->head = size | kPinuse;
  WriteFence(Bytes(p) + size, kFenceSize);
  m_state.trimCheck = m_params.trimThreshold;
}

DLHeap283::Segment* DLHeap283::SegmentHolding(const void* address) const {
  const char* a = static_cast<const char*>(address);
  for (Segment* sp = m_state.segments; sp; sp = sp->next)
    if (a >= sp->base && a < sp->base + sp->size) return sp;
  return nullptr;
}

// New pages that neither follow top's segment nor precede a segment: they become the first segment
// and hold the new top; the old top is split at its fence and freed.
bool DLHeap283::AddSegment(char* base, size_t size) {
  void* cell = m_segmentRecords.Alloc(sizeof(Segment));
  if (!cell) return false;
  Chunk* oldTop = m_state.top;
  const uint32_t oldTopSize = m_state.topSize;
  m_state.segments = new (cell) Segment{base, size, m_state.segments, kSegmentReleasable};
  InitTop(AlignAsChunk(base), static_cast<uint32_t>(size - kSegmentOverhead));
  Chunk* fence = Plus(oldTop, oldTopSize);
  if (oldTopSize >= kMinChunk) {
    SetFreeWithPinuse(oldTop, oldTopSize, fence);
    InsertChunk(oldTop, oldTopSize);
  } else if (oldTopSize > 0) {
    // Too small to be a chunk: it becomes part of the fence.
    WriteFence(Bytes(oldTop), oldTopSize + 4);
  }
  return true;
}

// New pages right below a segment: the request is carved from their start and the rest is merged
// with the segment's old first chunk.
void* DLHeap283::PrependAlloc(char* newBase, char* oldBase, uint32_t nb) {
  Chunk* p = AlignAsChunk(newBase);
  Chunk* oldFirst = AlignAsChunk(oldBase);
  const uint32_t psize = static_cast<uint32_t>(Bytes(oldFirst) - Bytes(p));
  Chunk* q = Plus(p, nb);
  uint32_t qsize = psize - nb;
  SetSizeAndPinuseOfInuseChunk(p, nb);
  if (oldFirst == m_state.top) {
    const uint32_t tsize = m_state.topSize += qsize;
    m_state.top = q;
    q->head = tsize | kPinuse;
  } else if (oldFirst == m_state.dv) {
    const uint32_t dsize = m_state.dvSize += qsize;
    m_state.dv = q;
    SetSizeAndPinuseOfFreeChunk(q, dsize);
  } else {
    if (!Cinuse(oldFirst)) {
      const uint32_t nsize = SizeOf(oldFirst);
      UnlinkChunk(oldFirst, nsize);
      oldFirst = Plus(oldFirst, nsize);
      qsize += nsize;
    }
    SetFreeWithPinuse(q, qsize, oldFirst);
    InsertChunk(q, qsize);
  }
  return MemOf(p);
}

void* DLHeap283::SysAlloc(uint32_t nb) {
  if ((m_state.flags & kFlagDirect) && nb >= m_params.directThreshold) {
    if (void* mem = DirectAlloc(nb)) return mem;
  }
  const size_t size = RoundUp(size_t(nb) + kSegmentPad, m_params.granularity);
  if (size > kMaxSegmentSize) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  char* base = GetPages(size, kNormalPageFlags);
  if (!base) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  if ((m_state.footprint += size) > m_state.maxFootprint) m_state.maxFootprint = m_state.footprint;
  if (!m_state.leastAddress || base < m_state.leastAddress) m_state.leastAddress = base;

  if (!m_state.top) {
    // First call: the pages form the first segment.
    void* cell = m_segmentRecords.Alloc(sizeof(Segment));
    if (!cell) {
      if (m_pageMap->ReleaseRange(this, base, size) == 0) m_state.footprint -= size;
      SetLastError(OutOfMemory);
      return nullptr;
    }
    m_state.segments = new (cell) Segment{base, size, nullptr, kSegmentReleasable};
    m_state.smallMap = m_state.treeMap = 0;
    for (Chunk*& bin : m_state.smallBins) bin = nullptr;
    for (TreeChunk*& bin : m_state.treeBins) bin = nullptr;
    m_state.dv = nullptr;
    m_state.dvSize = 0;
    InitTop(AlignAsChunk(base), static_cast<uint32_t>(size - kSegmentOverhead));
  } else {
    Segment* sp = m_state.segments;
    while (sp && base != sp->base + sp->size) sp = sp->next;
    if (sp && !(sp->flags & kSegmentExternal) && (sp->flags & kSegmentReleasable) &&
        Bytes(m_state.top) >= sp->base && Bytes(m_state.top) < sp->base + sp->size &&
        sp->size + size <= kMaxSegmentSize) {
      // The pages follow the segment holding top: both grow.
      sp->size += size;
      InitTop(m_state.top, static_cast<uint32_t>(m_state.topSize + size));
    } else {
      sp = m_state.segments;
      while (sp && sp->base != base + size) sp = sp->next;
      if (sp && !(sp->flags & kSegmentExternal) && (sp->flags & kSegmentReleasable) &&
          sp->size + size <= kMaxSegmentSize) {
        char* oldBase = sp->base;
        sp->base = base;
        sp->size += size;
        return PrependAlloc(base, oldBase, nb);
      }
      if (!AddSegment(base, size)) {
        if (m_pageMap->ReleaseRange(this, base, size) == 0) m_state.footprint -= size;
        SetLastError(OutOfMemory);
        return nullptr;
      }
    }
  }

  if (nb < m_state.topSize) {
    const uint32_t rsize = m_state.topSize -= nb;
    Chunk* p = m_state.top;
    Chunk* r = m_state.top = Plus(p, nb);
    r->head = rsize | kPinuse;
    SetSizeAndPinuseOfInuseChunk(p, nb);
    return MemOf(p);
  }
  SetLastError(OutOfMemory);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Release

void DLHeap283::InternalFree(void* mem) {
  if (!AcceptsBlock(mem)) {
    SetLastError(BadParameter);
    return;
  }
  Chunk* p = ChunkOf(mem);
  uint32_t psize = SizeOf(p);
  Chunk* next = Plus(p, psize);
  if (!Pinuse(p)) {
    const uint32_t prevsize = p->prevFoot;
    if (prevsize & kDirectBit) {
      FreeDirect(p);
      return;
    }
    Chunk* prev = Minus(p, prevsize);
    if (!OkAddress(prev) || Cinuse(prev) || SizeOf(prev) != prevsize)
      HeapCorrupted("previous chunk outside the heap or not free", p);
    psize += prevsize;
    p = prev;
    if (p != m_state.dv) {
      UnlinkChunk(p, prevsize);
    } else if ((next->head & kInuseBits) == kInuseBits) {
      m_state.dvSize = psize;
      SetFreeWithPinuse(p, psize, next);
      return;
    }
  }
  if (!(Bytes(p) < Bytes(next) && Pinuse(next))) HeapCorrupted("next chunk without the expected in-use bits", p);

  if (!Cinuse(next)) {  // merge forward
    if (next == m_state.top) {
      const uint32_t tsize = m_state.topSize += psize;
      m_state.top = p;
      p->head = tsize | kPinuse;
      if (p == m_state.dv) {
        m_state.dv = nullptr;
        m_state.dvSize = 0;
      }
      if (tsize > m_state.trimCheck) SysTrim(0);
      return;
    }
    if (next == m_state.dv) {
      const uint32_t dsize = m_state.dvSize += psize;
      m_state.dv = p;
      SetSizeAndPinuseOfFreeChunk(p, dsize);
      return;
    }
    const uint32_t nsize = SizeOf(next);
    psize += nsize;
    UnlinkChunk(next, nsize);
    SetSizeAndPinuseOfFreeChunk(p, psize);
    if (p == m_state.dv) {
      m_state.dvSize = psize;
      return;
    }
  } else {
    SetFreeWithPinuse(p, psize, next);
  }

  if (psize >= m_params.segmentReleaseThreshold && TryReleaseSegmentOf(p)) return;
  InsertChunk(p, psize);
}

bool DLHeap283::ReleaseSegmentPages(Segment* sp) {
  if (!RangeReleasable(sp->base, sp->size)) return false;
  if (m_pageMap->ReleaseRange(this, sp->base, sp->size) != 0) return false;
  m_state.footprint -= sp->size;
  return true;
}

// A large free chunk (not yet binned): when it covers a whole releasable segment other than the
// first, that segment's pages go back. A segment left in place moves right behind the first.
bool DLHeap283::TryReleaseSegmentOf(Chunk* p) {
  Segment* pred = nullptr;
  Segment* sp = m_state.segments;
  while (sp && !(Bytes(p) >= sp->base && Bytes(p) < sp->base + sp->size)) {
    pred = sp;
    sp = sp->next;
  }
  if (!sp) HeapCorrupted("chunk outside every segment", p);
  if (!pred) return false;  // the first segment is never released here
  if ((sp->flags & kSegmentReleasable) && !(sp->flags & kSegmentExternal) && p == AlignAsChunk(sp->base) &&
      IsFence(NextChunk(p)) && ReleaseSegmentPages(sp)) {
    pred->next = sp->next;
    m_segmentRecords.Free(sp);
    return true;
  }
  if (pred != m_state.segments) {
    pred->next = sp->next;
    sp->next = m_state.segments->next;
    m_state.segments->next = sp;
  }
  return false;
}

// Every releasable segment after the first whose first chunk is free and reaches its fence.
size_t DLHeap283::ReleaseUnusedSegments() {
  size_t released = 0;
  Segment* pred = m_state.segments;
  Segment* sp = pred ? pred->next : nullptr;
  while (sp) {
    Segment* next = sp->next;
    if ((sp->flags & kSegmentReleasable) && !(sp->flags & kSegmentExternal)) {
      Chunk* p = AlignAsChunk(sp->base);
      const uint32_t psize = SizeOf(p);
      if (!Cinuse(p) && p != m_state.top && IsFence(NextChunk(p))) {
        if (p == m_state.dv) {
          m_state.dv = nullptr;
          m_state.dvSize = 0;
        } else {
          UnlinkChunk(p, psize);
        }
        const size_t size = sp->size;
        if (ReleaseSegmentPages(sp)) {
          released += size;
          pred->next = next;
          m_segmentRecords.Free(sp);
          sp = next;
          continue;
        }
        InsertChunk(p, psize);
      }
    }
    pred = sp;
    sp = next;
  }
  return released;
}

bool DLHeap283::SysTrim(size_t pad) {
  size_t released = 0;
  if (pad < kMaxRequest && m_state.top) {
    pad += kFenceSize;
    if (m_state.topSize > pad) {
      // Whole granules above the pad, keeping at least part of one.
      const size_t unit = m_params.granularity;
      const size_t extra = ((m_state.topSize - pad + (unit - 1)) / unit - 1) * unit;
      Segment* sp = SegmentHolding(m_state.top);
      if (sp && extra > 0 && (sp->flags & kSegmentReleasable) && !(sp->flags & kSegmentExternal) &&
          sp->size >= extra) {
        char* tail = sp->base + (sp->size - extra);
        if (RangeReleasable(tail, extra) && m_pageMap->ReleaseRange(this, tail, extra) == 0) released = extra;
      }
      if (released != 0) {
        sp->size -= released;
        m_state.footprint -= released;
        InitTop(m_state.top, static_cast<uint32_t>(m_state.topSize - released));
      }
    }
    released += ReleaseUnusedSegments();
  }
  return released != 0;
}

// ---------------------------------------------------------------------------------------------
// Resizing and aligned allocation

bool DLHeap283::ResizeInPlace(Chunk* p, uint32_t nb) {
  const uint32_t oldsize = SizeOf(p);
  if (IsDirect(p)) {
    // Own pages cannot be split or grown; they are kept when they still fit without wasting more
    // than two granules, and never for a small request.
    return !IsSmall(nb) && oldsize >= nb + kChunkOverhead && oldsize - nb <= (m_params.granularity << 1);
  }
  Chunk* next = Plus(p, oldsize);
  if (!(Bytes(p) < Bytes(next) && Pinuse(next))) HeapCorrupted("next chunk without the expected in-use bits", p);
  if (oldsize >= nb) {
    const uint32_t rsize = oldsize - nb;
    if (rsize >= kMinChunk) {
      Chunk* remainder = Plus(p, nb);
      SetInuse(p, nb);
      SetInuse(remainder, rsize);
      InternalFree(MemOf(remainder));
    }
    return true;
  }
  if (next == m_state.top && oldsize + m_state.topSize > nb) {
    const uint32_t newsize = oldsize + m_state.topSize;
    const uint32_t newTopSize = newsize - nb;
    Chunk* newTop = Plus(p, nb);
    SetInuse(p, nb);
    newTop->head = newTopSize | kPinuse;
    m_state.top = newTop;
    m_state.topSize = newTopSize;
    return true;
  }
  return false;
}

void* DLHeap283::InternalMemalign(size_t alignment, size_t bytes) {
  if (alignment <= 16) return InternalMalloc(bytes);
  if (alignment < kMinChunk) alignment = kMinChunk;
  if ((alignment & (alignment - 1)) != 0) {
    size_t a = 32;
    while (a < alignment && a < kMaxRequest) a <<= 1;
    alignment = a;
  }
  if (alignment >= kMaxRequest || bytes >= kMaxRequest - alignment) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  const size_t nbWide = RequestToSize(bytes);
  if (nbWide + alignment + 12 >= kMaxRequest) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  const uint32_t nb = static_cast<uint32_t>(nbWide);
  char* mem = static_cast<char*>(InternalMalloc(nb + alignment + 12));
  if (!mem) return nullptr;
  Chunk* p = ChunkOf(mem);
  void* leader = nullptr;
  void* trailer = nullptr;
  if ((reinterpret_cast<uintptr_t>(mem) % alignment) != 0) {
    // The first aligned payload that leaves room for a whole chunk in front.
    char* br = Bytes(ChunkOf(reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mem) + alignment - 1) &
                                                      ~(alignment - 1))));
    char* pos = static_cast<size_t>(br - Bytes(p)) >= kMinChunk ? br : br + alignment;
    Chunk* newp = ChunkAt(pos);
    const uint32_t leadsize = static_cast<uint32_t>(pos - Bytes(p));
    const uint32_t newsize = SizeOf(p) - leadsize;
    if (IsDirect(p)) {
      newp->prevFoot = p->prevFoot + leadsize;
      newp->head = newsize | kCinuse;
    } else {
      SetInuse(newp, newsize);
      SetInuse(p, leadsize);
      leader = MemOf(p);
    }
    p = newp;
  }
  if (!IsDirect(p)) {
    const uint32_t size = SizeOf(p);
    if (size - nb >= kMinChunk) {  // give back the spare room at the end
      Chunk* remainder = Plus(p, nb);
      SetInuse(p, nb);
      SetInuse(remainder, size - nb);
      trailer = MemOf(remainder);
    }
  }
  if (leader) InternalFree(leader);
  if (trailer) InternalFree(trailer);
  return MemOf(p);
}

// ---------------------------------------------------------------------------------------------
// Debug check

bool DLHeap283::CheckHeap(char* message, size_t messageSize) const {
  if (message && messageSize) message[0] = '\0';
  if (!IsUsable()) return Report(message, messageSize, "heap not usable");
  ScopedLock lock(m_mainLock);
  return CheckHeapLocked(message, messageSize);
}

bool DLHeap283::IsInBin(const Chunk* p, uint32_t size) const {
  if (IsSmall(size)) {
    for (const Chunk* c = m_state.smallBins[SmallIndex(size)]; c; c = c->fd)
      if (c == p) return true;
    return false;
  }
  const uint32_t idx = TreeIndex(size);
  const TreeChunk* t = m_state.treeBins[idx];
  uint32_t sizebits = size << LeftShiftForTreeIndex(idx);
  while (t && SizeOf(t) != size) {
    t = t->child[(sizebits >> 31) & 1];
    sizebits <<= 1;
  }
  if (!t) return false;
  const TreeChunk* c = t;
  do {
    if (AsChunk(const_cast<TreeChunk*>(c)) == p) return true;
    c = c->fd;
  } while (c != t);
  return false;
}

namespace {

struct TreeCheck {
  const char* problem = nullptr;
  const void* where = nullptr;
  size_t count = 0;
};

// Verifies one node's subtree: links, bin index and size range, the trie order of the size bits
// (the first `depth` key bits equal `prefix`) and the same-size ring.
void CheckTree(const TreeChunk* t, const TreeChunk* parent, uint32_t index, uint32_t depth, uint32_t prefix,
               TreeCheck* out) {
  if (out->problem || !t) return;
  const uint32_t size = SizeOf(t);
  const uint32_t lo = MinSizeForTreeIndex(index);
  const uint32_t hi = index + 1 < 32 ? MinSizeForTreeIndex(index + 1) : 0;
  if (t->parent != parent || t->index != index || size < lo || (hi && size >= hi) || (size & 15) ||
      Cinuse(AsChunk(const_cast<TreeChunk*>(t))) || depth > 32) {
    out->problem = "tree node with a bad link, index, size or in-use bit";
    out->where = t;
    return;
  }
  const uint32_t key = size << LeftShiftForTreeIndex(index);
  if (depth > 0 && (key >> (32 - depth)) != prefix) {
    out->problem = "tree node out of trie order";
    out->where = t;
    return;
  }
  const TreeChunk* c = t;
  do {
    if (SizeOf(c) != size || c->fd->bk != c || c->bk->fd != c || (c != t && c->parent != nullptr) ||
        c->index != index) {
      out->problem = "tree ring broken";
      out->where = c;
      return;
    }
    ++out->count;
    c = c->fd;
  } while (c != t && out->count < (size_t(1) << 40));
  for (uint32_t b = 0; b < 2; ++b)
    CheckTree(t->child[b], t, index, depth + 1, (depth + 1 < 33) ? ((prefix << 1) | b) : 0, out);
}

}  // namespace

bool DLHeap283::CheckHeapLocked(char* message, size_t messageSize) const {
  const State& s = m_state;
  if (!s.top) {
    if (s.segments || s.smallMap || s.treeMap || s.dv)
      return Report(message, messageSize, "uninitialised heap with segments or bins");
    return true;
  }
  if (!s.segments) return Report(message, messageSize, "top without segments");

  // Bins: every binned chunk is free, sized for its bin, inside a segment, and linked both ways.
  size_t binned = 0;
  for (uint32_t i = 0; i < kSmallBinCount; ++i) {
    const Chunk* head = s.smallBins[i];
    if (((s.smallMap >> i) & 1) != (head != nullptr))
      return Report(message, messageSize, "small bin %u and its map bit disagree", i);
    const Chunk* prev = nullptr;
    for (const Chunk* c = head; c; c = c->fd) {
      if (SizeOf(c) != SmallIndexToSize(i) || Cinuse(c) || c->bk != prev || !SegmentHolding(c) ||
          Plus(c, SizeOf(c))->prevFoot != SizeOf(c) || Pinuse(Plus(c, SizeOf(c))))
        return Report(message, messageSize, "bad chunk %p in small bin %u", static_cast<const void*>(c), i);
      if (c == s.dv || c == s.top) return Report(message, messageSize, "designated victim or top in a bin");
      prev = c;
      if (++binned > (size_t(1) << 40)) return Report(message, messageSize, "small bin %u loops", i);
    }
  }
  for (uint32_t i = 0; i < kTreeBinCount; ++i) {
    const TreeChunk* root = s.treeBins[i];
    if (((s.treeMap >> i) & 1) != (root != nullptr))
      return Report(message, messageSize, "tree bin %u and its map bit disagree", i);
    TreeCheck check;
    CheckTree(root, nullptr, i, 0, 0, &check);
    if (check.problem) return Report(message, messageSize, "%s at %p (bin %u)", check.problem, check.where, i);
    binned += check.count;
  }

  // Segments: walk every chunk up to the fence.
  size_t walkedFree = 0;
  bool topSeen = false, dvSeen = false;
  uint32_t segmentCount = 0;
  for (const Segment* sp = s.segments; sp; sp = sp->next) {
    if (++segmentCount > 100000) return Report(message, messageSize, "segment list loops");
    if (!sp->base || sp->size < kMinChunk + kSegmentOverhead || sp->size > kMaxSegmentSize)
      return Report(message, messageSize, "segment record %p is bad", static_cast<const void*>(sp));
    const char* end = sp->base + sp->size;
    const Chunk* c = AlignAsChunk(sp->base);
    if (!Pinuse(c)) return Report(message, messageSize, "first chunk of a segment without its previous-in-use bit");
    bool prevFree = false;
    while (!IsFence(c)) {
      const uint32_t size = SizeOf(c);
      if (Bytes(c) + size + kFenceSize > end || size < 16 || (size & 15))
        return Report(message, messageSize, "chunk %p with bad size %u", static_cast<const void*>(c), size);
      if (Pinuse(c) == prevFree)
        return Report(message, messageSize, "chunk %p previous-in-use bit wrong", static_cast<const void*>(c));
      if (c == s.top) {
        if (size != s.topSize || Cinuse(c)) return Report(message, messageSize, "top size or bits wrong");
        if (prevFree) return Report(message, messageSize, "free chunk next to top");
        topSeen = true;
        if (!IsFence(Plus(c, size)) || Bytes(c) + size + kFenceSize != end)
          return Report(message, messageSize, "top does not end at its segment's fence");
      } else if (!Cinuse(c)) {
        if (size < kMinChunk) return Report(message, messageSize, "free chunk below the minimum size");
        if (prevFree) return Report(message, messageSize, "adjacent free chunks at %p", static_cast<const void*>(c));
        if (Plus(c, size)->prevFoot != size) return Report(message, messageSize, "free chunk %p foot wrong", static_cast<const void*>(c));
        if (c == s.dv) {
          if (size != s.dvSize) return Report(message, messageSize, "designated victim size wrong");
          dvSeen = true;
        } else {
          ++walkedFree;
          if (!IsInBin(c, size))
            return Report(message, messageSize, "free chunk %p of %u bytes in no bin", static_cast<const void*>(c), size);
        }
      }
      prevFree = !Cinuse(c) && c != s.top;
      c = Plus(c, size);
    }
    // The fence sits at the end, or 16 bytes earlier when an old top too small to be a chunk joined it.
    const size_t tail = static_cast<size_t>(end - Bytes(c));
    if (tail != kFenceSize && tail != kFenceSize + 16)
      return Report(message, messageSize, "segment %p fence misplaced", static_cast<const void*>(sp->base));
    if (prevFree != !Pinuse(c)) return Report(message, messageSize, "fence previous-in-use bit wrong");
  }
  if (!topSeen) return Report(message, messageSize, "top not found in any segment");
  if (s.dv && !dvSeen) return Report(message, messageSize, "designated victim not found in any segment");
  if (!s.dv && s.dvSize) return Report(message, messageSize, "designated victim size without a chunk");
  if (walkedFree != binned)
    return Report(message, messageSize, "%zu free chunks in segments but %zu in bins", walkedFree, binned);
  size_t segmentBytes = 0;
  for (const Segment* sp = s.segments; sp; sp = sp->next) segmentBytes += sp->size;
  if (s.footprint < segmentBytes || s.maxFootprint < s.footprint)
    return Report(message, messageSize, "footprint below the segments' bytes");
  return true;
}

}  // namespace Tolm
