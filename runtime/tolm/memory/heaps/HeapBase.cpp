#include "runtime/tolm/memory/heaps/HeapBase.h"

#include <algorithm>
#include <atomic>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

// The break of the simple mode is one value for the whole process: the end of the segment any heap
// in that mode was handed last.
std::atomic<char*> g_lastSimpleBreak{nullptr};

// A region the page source reports free may still hold a mapping it does not know of (a library,
// a thread stack): the reservation there fails. After this many such misses, or this many regions
// walked, the range is reserved wherever the system places it.
constexpr int kMaxReserveMisses = 4;
constexpr int kMaxRegionSteps = 256;

inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Rounds up to a power-of-two unit; false when the result would wrap.
inline bool RoundUpChecked(size_t value, size_t unit, size_t* out) {
  if (value > SIZE_MAX - (unit - 1)) return false;
  *out = (value + unit - 1) & ~(unit - 1);
  return true;
}

inline char* AlignUp(char* p, size_t unit) {
  return reinterpret_cast<char*>((Address(p) + unit - 1) & ~uintptr_t(unit - 1));
}

inline bool IsPowerOfTwo(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

HeapBase::HeapBase(Allocator* owner, PageSource* pageSource, PageMap* pageMap)
    : m_owner(owner),
      m_pageSource(pageSource),
      m_pageMap(pageMap),
      m_contiguous(pageSource && pageSource->IsValidFlags(kPageTopDown) ? 1 : 0),
      m_records(kRecordSize, kRecordAlignment, pageSource, pageMap) {
  m_pageSize = pageSource ? pageSource->GetPageSize() : kSystemPageSize;
  m_granularity = pageSource ? pageSource->GetGranularity() : 65536;
  // Everything below rounds with masks.
  if (!IsPowerOfTwo(m_pageSize)) m_pageSize = kSystemPageSize;
  if (!IsPowerOfTwo(m_granularity) || m_granularity < m_pageSize) m_granularity = std::max<size_t>(m_pageSize, 65536);
}

HeapBase::~HeapBase() {
  ReturnRecords();
  m_recordLock.Destroy();
}

char* HeapBase::MoreCore(ptrdiff_t n) {
  if (!m_pageMap || !m_pageSource) return Failure();
  if (n == 0) return m_contiguous ? m_current.brk : g_lastSimpleBreak.load(std::memory_order_acquire);
  if (!m_contiguous) return n > 0 ? GrowSimple(static_cast<size_t>(n)) : Failure();
  return n > 0 ? GrowContiguous(static_cast<size_t>(n)) : ShrinkContiguous(static_cast<size_t>(-(n + 1)) + 1);
}

char* HeapBase::GetBreak() const {
  if (m_contiguous) return m_current.brk;
  return m_simpleSegments ? m_simpleSegments->brk : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Simple mode

char* HeapBase::GrowSimple(size_t n) {
  size_t size;
  if (!RoundUpChecked(n, m_pageSize, &size)) return Failure();
  size = std::max(size, kSimpleSegmentMinimum);
  SimpleSegment* record;
  {
    ScopedLock lock(&m_recordLock);
    record = static_cast<SimpleSegment*>(m_records.Alloc(kRecordSize));
  }
  if (!record) return Failure();
  char* base = static_cast<char*>(m_pageMap->AllocPages(nullptr, size, kSegmentFlags, m_owner, m_pageSource));
  if (!base) {
    ScopedLock lock(&m_recordLock);
    m_records.Free(record);
    return Failure();
  }
  *record = SimpleSegment{base, base + size, base + size, size, m_simpleSegments};
  m_simpleSegments = record;
  g_lastSimpleBreak.store(base + size, std::memory_order_release);
  return base;
}

// ---------------------------------------------------------------------------------------------
// Contiguous mode

char* HeapBase::GrowContiguous(size_t n) {
  if (m_current.reservedSize == 0 || n > static_cast<size_t>(m_current.reservedEnd - m_current.brk)) {
    if (!ReserveMore(n)) return Failure();
  }
  char* old = m_current.brk;
  char* target = old + n;
  char* commitEnd = AlignUp(target, m_pageSize);
  if (commitEnd > m_current.committedEnd) {
    if (!Commit(m_current.committedEnd, commitEnd)) return Failure();
    m_current.committedEnd = commitEnd;
  }
  m_current.brk = target;
  return old;
}

char* HeapBase::ShrinkContiguous(size_t n) {
  // Refuse a shrink below everything this heap was handed.
  size_t held = 0;
  for (const GrowthSegment* s = &m_current; s && s->reservedSize && held < n; s = s->next)
    held += static_cast<size_t>(s->brk - (s->reservedEnd - s->reservedSize));
  if (held < n) return Failure();

  char* old = m_current.brk;
  while (n > 0) {
    char* base = m_current.reservedEnd - m_current.reservedSize;
    const size_t have = static_cast<size_t>(m_current.brk - base);
    if (n < have) {
      m_current.brk -= n;
      char* keep = AlignUp(m_current.brk, m_pageSize);
      if (keep < m_current.committedEnd) {
        Decommit(keep, m_current.committedEnd);
        m_current.committedEnd = keep;
      }
      break;
    }
    n -= have;
    DropCurrentSegment();
  }
  return old;
}

bool HeapBase::ReserveMore(size_t n) {
  size_t needNew;
  if (!RoundUpChecked(n, m_granularity, &needNew) || needNew > PageMap::kAddressLimit) return false;

  if (m_current.reservedSize == 0) {
    char* p = static_cast<char*>(m_pageMap->AllocPages(nullptr, needNew, kPageReserve, m_owner, m_pageSource));
    if (!p) return false;
    m_current = GrowthSegment{p, p, p + needNew, needNew, m_current.next};
    return true;
  }

  char* const end = m_current.reservedEnd;
  size_t needGrow;
  if (!RoundUpChecked(static_cast<size_t>(m_current.brk + n - end), m_granularity, &needGrow)) return false;

  char* found = nullptr;
  size_t foundSize = 0;
  char* addr = end;
  int misses = 0;
  for (int step = 0; step < kMaxRegionSteps && misses < kMaxReserveMisses; ++step) {
    if (Address(addr) >= PageMap::kAddressLimit) break;
    RegionInfo region;
    if (!m_pageMap->QueryRegion(addr, &region, m_pageSource) || region.size == 0) break;
    char* regionEnd = static_cast<char*>(region.base) + region.size;
    if (region.state == kRegionFree) {
      char* start = AlignUp(addr, m_granularity);
      const size_t need = start == end ? needGrow : needNew;
      if (start < regionEnd && static_cast<size_t>(regionEnd - start) >= need) {
        char* p = static_cast<char*>(m_pageMap->AllocPages(start, need, kPageReserve, m_owner, m_pageSource));
        if (p == start) {
          found = p;
          foundSize = need;
          break;
        }
        if (p) {
          if (need >= needNew) {  // placed elsewhere by the source: still a usable range
            found = p;
            foundSize = need;
            break;
          }
          m_pageMap->ReleasePages(p, need, kPageCommit, m_owner, m_pageSource);
        }
        ++misses;
        addr = start + m_granularity;
        continue;
      }
    }
    if (regionEnd <= addr) break;
    addr = regionEnd;
  }
  if (!found) {
    found = static_cast<char*>(m_pageMap->AllocPages(nullptr, needNew, kPageReserve, m_owner, m_pageSource));
    foundSize = needNew;
    if (!found) return false;
  }

  if (found == end) {  // the segment simply grows
    m_current.reservedEnd += foundSize;
    m_current.reservedSize += foundSize;
    return true;
  }
  GrowthSegment* previous = m_current.next;
  if (m_current.brk == m_current.reservedEnd - m_current.reservedSize) {
    // The current segment holds nothing: give it up instead of keeping it.
    ReleaseRuns(m_current.reservedEnd - m_current.reservedSize, m_current.reservedEnd);
  } else {
    GrowthSegment* record = TakeRecord();
    if (!record) {
      ReleaseRuns(found, found + foundSize);
      return false;
    }
    *record = m_current;
    previous = record;
  }
  m_current = GrowthSegment{found, found, found + foundSize, foundSize, previous};
  return true;
}

bool HeapBase::Commit(char* from, char* to) {
  while (from < to) {
    RegionInfo region;
    if (!m_pageMap->QueryRegion(from, &region, m_pageSource) || region.size == 0) {
      // A source that cannot describe its pages: commit the whole range in one call.
      return m_pageMap->AllocPages(from, static_cast<size_t>(to - from), kPageCommit, m_owner, m_pageSource) != nullptr;
    }
    const size_t length = std::min(static_cast<size_t>(to - from), region.size);
    if (region.state == kRegionReserved) {
      if (!m_pageMap->AllocPages(from, length, kPageCommit, m_owner, m_pageSource)) return false;
    } else if (region.state != kRegionCommitted) {
      return false;
    }
    from += length;
  }
  return true;
}

void HeapBase::Decommit(char* from, char* to) {
  while (from < to) {
    RegionInfo region;
    if (!m_pageMap->QueryRegion(from, &region, m_pageSource) || region.size == 0) {
      m_pageMap->ReleasePages(from, static_cast<size_t>(to - from), kPageReserve, m_owner, m_pageSource);
      return;
    }
    const size_t length = std::min(static_cast<size_t>(to - from), region.size);
    if (region.state == kRegionCommitted)
      m_pageMap->ReleasePages(from, length, kPageReserve, m_owner, m_pageSource);
    from += length;
  }
}

void HeapBase::ReleaseRuns(char* from, char* to) {
  // A segment that grew in place is made of several reservations, one page-map run each.
  while (from < to) {
    void* start;
    void* end;
    m_pageMap->FindRun(from, &start, &end);
    if (!end || static_cast<char*>(end) <= from) break;
    m_pageMap->ReleasePages(from, static_cast<size_t>(static_cast<char*>(end) - from), kPageCommit, m_owner,
                            m_pageSource);
    from = static_cast<char*>(end);
  }
}

void HeapBase::DropCurrentSegment() {
  ReleaseRuns(m_current.reservedEnd - m_current.reservedSize, m_current.reservedEnd);
  GrowthSegment* previous = m_current.next;
  if (previous) {
    m_current = *previous;
    PutRecord(previous);
  } else {
    m_current = GrowthSegment{};
  }
}

HeapBase::GrowthSegment* HeapBase::TakeRecord() {
  ScopedLock lock(&m_recordLock);
  if (GrowthSegment* record = m_freeRecords) {
    m_freeRecords = record->next;
    return record;
  }
  return static_cast<GrowthSegment*>(m_records.Alloc(kRecordSize));
}

void HeapBase::PutRecord(GrowthSegment* record) {
  ScopedLock lock(&m_recordLock);
  record->next = m_freeRecords;
  m_freeRecords = record;
}

void HeapBase::ReturnRecords() {
  ScopedLock lock(&m_recordLock);
  while (SimpleSegment* s = m_simpleSegments) {
    m_simpleSegments = s->next;
    m_records.Free(s);
  }
  while (GrowthSegment* g = m_current.next) {
    m_current.next = g->next;
    m_records.Free(g);
  }
  while (GrowthSegment* g = m_freeRecords) {
    m_freeRecords = g->next;
    m_records.Free(g);
  }
  m_current = GrowthSegment{};
}

// ---------------------------------------------------------------------------------------------
// Direct pages and the aligned system allocation

void* HeapBase::AllocDirect(size_t size) {
  if (!m_pageMap || size == 0) return nullptr;
  return m_pageMap->AllocPages(nullptr, size, kDirectFlags, m_owner, m_pageSource);
}

void HeapBase::FreeDirect(void* base, size_t size) {
  if (m_pageMap && base) m_pageMap->ReleasePages(base, size, kPageCommit, m_owner, m_pageSource);
}

void* HeapBase::AllocSystemAligned(size_t size, size_t alignment) {
  if (alignment < 8) alignment = 8;
  if (!IsPowerOfTwo(alignment)) {
    size_t a = 8;
    while (a < alignment && a <= (SIZE_MAX >> 2)) a <<= 1;
    alignment = a;
  }
  if (size == 0) size = 1;
  // Every way below adds up to one alignment (and a page) to the size.
  if (alignment > (SIZE_MAX >> 2) || size > PTRDIFF_MAX - 2 * alignment - m_pageSize) {
    SetLastError(OutOfMemory);
    return nullptr;
  }
  for (int round = 0; round < 2; ++round) {
    if (!m_breakFailed) {
      if (char* p = TryBreakAligned(size, alignment)) return p;
      m_breakFailed = 1;
    }
    if (!m_directFailed) {
      if (char* p = TryDirectAligned(size, alignment)) return p;
      m_directFailed = 1;
    }
    m_breakFailed = 0;
    m_directFailed = 0;
  }
  SetLastError(OutOfMemory);
  return nullptr;
}

char* HeapBase::TryBreakAligned(size_t size, size_t alignment) {
  size = (size + alignment - 1) & ~(alignment - 1);
  char* p = MoreCore(static_cast<ptrdiff_t>(size));
  if (IsFailure(p) || !p) return nullptr;
  if ((Address(p) & (alignment - 1)) == 0) return p;
  // Try to take the few bytes up to the next aligned address right behind the space.
  const size_t extra = alignment - (Address(p) & (alignment - 1));
  char* more = MoreCore(static_cast<ptrdiff_t>(extra));
  if (more == p + size) return p + extra;
  // The break moved elsewhere: ask for enough to align inside the new space.
  p = MoreCore(static_cast<ptrdiff_t>(size + alignment - 1));
  if (IsFailure(p) || !p) return nullptr;
  return AlignUp(p, alignment);
}

char* HeapBase::TryDirectAligned(size_t size, size_t alignment) {
  size = (size + m_pageSize - 1) & ~(m_pageSize - 1);
  // Pages come page aligned; a larger alignment needs room to move the start forward. A part of a
  // reservation cannot be given back on its own, so the slack stays with the run.
  const size_t extra = alignment > m_pageSize ? alignment - m_pageSize : 0;
  char* p = static_cast<char*>(AllocDirect(size + extra));
  if (!p) return nullptr;
  return AlignUp(p, alignment);
}

// ---------------------------------------------------------------------------------------------
// Walks

void HeapBase::ForEachSegment(void (*fn)(void* context, char* base, char* brk), void* context) const {
  if (m_contiguous) {
    for (const GrowthSegment* s = &m_current; s && s->reservedSize; s = s->next)
      fn(context, s->reservedEnd - s->reservedSize, s->brk);
  } else {
    for (const SimpleSegment* s = m_simpleSegments; s; s = s->next) fn(context, s->base, s->brk);
  }
}

uint32_t HeapBase::GetSegmentCount() const {
  uint32_t count = 0;
  ForEachSegment([](void* c, char*, char*) { ++*static_cast<uint32_t*>(c); }, &count);
  return count;
}

}  // namespace Tolm
