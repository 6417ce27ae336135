#include "runtime/tolm/memory/heaps/PageHeap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/heaps/HeapBase.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/PageSource.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

constexpr uint32_t kTableFlags = kPageReserve | kPageCommit;
constexpr uint32_t kLargeList = PageHeap::kExactLists;

size_t RoundToPages(size_t bytes) { return (bytes + PageHeap::kPageSize - 1) & ~(PageHeap::kPageSize - 1); }

bool IsEmptyList(const PageSpan* head) { return head->next == head; }

}  // namespace

PageHeap::PageHeap(HeapBase* base, FixedSizeAllocator* spanPool, PageSource* pageSource,
                   PageMap* pageMap)
    : m_base(base),
      m_spanPool(spanPool),
      m_pageSource(pageSource),
      m_pageMap(pageMap),
      m_bookkeeping(pageSource, pageMap) {}

PageHeap::~PageHeap() {
  // The map's nodes and the list heads go back with the bookkeeping allocator's pages.
}

void* PageHeap::TakeTablePages(size_t bytes) {
  if (!m_pageMap || !m_bookkeeping.IsRegistered()) return nullptr;
  return m_pageMap->AllocPages(nullptr, RoundToPages(bytes), kTableFlags, &m_bookkeeping, m_pageSource);
}

bool PageHeap::Init() {
  if (m_lists) return true;
  void* heads = TakeTablePages(sizeof(PageSpan) * (kExactLists + 1));
  if (!heads) {
    SetLastError(OutOfMemory);
    return false;
  }
  m_lists = static_cast<PageSpan*>(heads);
  for (uint32_t i = 0; i <= kExactLists; ++i) {
    PageSpan* head = ::new (&m_lists[i]) PageSpan();
    head->next = head->prev = head;
  }
  if (m_spanPool && !m_spare) m_spare = static_cast<PageSpan*>(m_spanPool->Alloc(sizeof(PageSpan)));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Map

bool PageHeap::EnsureLeaf(uintptr_t page) {
  if (page >= kPageLimit) return false;
  std::atomic<Middle*>& rootEntry = m_root[page >> (kLeafBits + kMiddleBits)];
  Middle* middle = rootEntry.load(std::memory_order_relaxed);
  if (!middle) {
    void* p = TakeTablePages(sizeof(Middle));
    if (!p) return false;
    std::memset(p, 0, sizeof(Middle));
    middle = static_cast<Middle*>(p);
    rootEntry.store(middle, std::memory_order_release);
  }
  std::atomic<Leaf*>& middleEntry = middle->leaves[(page >> kLeafBits) & ((1u << kMiddleBits) - 1)];
  if (!middleEntry.load(std::memory_order_relaxed)) {
    void* p = TakeTablePages(sizeof(Leaf));
    if (!p) return false;
    std::memset(p, 0, sizeof(Leaf));
    middleEntry.store(static_cast<Leaf*>(p), std::memory_order_release);
  }
  return true;
}

void PageHeap::SetEntry(uintptr_t page, PageSpan* span) {
  if (page >= kPageLimit) return;
  Middle* middle = m_root[page >> (kLeafBits + kMiddleBits)].load(std::memory_order_relaxed);
  if (!middle) return;
  Leaf* leaf = middle->leaves[(page >> kLeafBits) & ((1u << kMiddleBits) - 1)].load(std::memory_order_relaxed);
  if (leaf) leaf->spans[page & (kLeafEntries - 1)].store(span, std::memory_order_relaxed);
}

void PageHeap::EnterEnds(PageSpan* span) {
  SetEntry(span->start, span);
  if (span->length > 1) SetEntry(span->start + span->length - 1, span);
}

void PageHeap::SetSizeClass(PageSpan* span, uint32_t sizeClass) {
  span->SetFlags((sizeClass & PageSpan::kClassMask) << PageSpan::kClassShift);
  for (uintptr_t page = span->start; page < span->EndPage(); ++page) SetEntry(page, span);
}

// ---------------------------------------------------------------------------------------------
// Records and lists

// The spare record serves first: a run handed out and given back over and over then needs no
// trip to the pool.
PageSpan* PageHeap::NewRecord() {
  void* cell = m_spare;
  m_spare = nullptr;
  if (!cell && m_spanPool) cell = m_spanPool->Alloc(sizeof(PageSpan));
  if (!cell) return nullptr;
  return ::new (cell) PageSpan();
}

void PageHeap::FreeRecord(PageSpan* span) {
  // Map entries inside merged spans may still name this record: it must not look like a free
  // span that ends anywhere.
  span->SetFlags(0);
  span->start = 0;
  span->length = 0;
  span->next = span->prev = nullptr;
  if (!m_spare) {
    m_spare = span;
    return;
  }
  m_spanPool->Free(span);
}

void PageHeap::Link(PageSpan* span) {
  if (span->length < kExactLists) {
    m_nonEmpty[span->length >> 6] |= uint64_t(1) << (span->length & 63);
    PageSpan* head = List(span->length);
    span->prev = head;
    span->next = head->next;
    head->next->prev = span;
    head->next = span;
    return;
  }
  // The large list is kept in address order, so best fit takes the lowest of equal spans.
  PageSpan* head = List(kLargeList);
  PageSpan* after = head;
  while (after->next != head && after->next->start < span->start) after = after->next;
  span->prev = after;
  span->next = after->next;
  after->next->prev = span;
  after->next = span;
}

void PageHeap::Unlink(PageSpan* span) {
  span->prev->next = span->next;
  span->next->prev = span->prev;
  // The list a span is on follows from its length, which is unchanged while it is linked.
  if (span->length < kExactLists && span->next == span->prev)
    m_nonEmpty[span->length >> 6] &= ~(uint64_t(1) << (span->length & 63));
  span->next = span->prev = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Allocation

PageSpan* PageHeap::Search(size_t n) {
  // The first non-empty exact list from n on, found through the bit map.
  for (size_t word = n >> 6; word < kExactLists / 64; ++word) {
    uint64_t bits = m_nonEmpty[word];
    if (word == (n >> 6)) bits &= ~uint64_t(0) << (n & 63);
    if (bits) return List(word * 64 + static_cast<size_t>(__builtin_ctzll(bits)))->next;
  }
  PageSpan* head = List(kLargeList);
  PageSpan* best = nullptr;
  for (PageSpan* s = head->next; s != head; s = s->next)
    if (s->length >= n && (!best || s->length < best->length)) best = s;
  return best;
}

PageSpan* PageHeap::New(size_t n) {
  if (!m_lists || n == 0 || n > kMaxSpanPages) return nullptr;
  PageSpan* span = Search(n);
  if (!span) {
    if (!Grow(n)) return nullptr;
    span = Search(n);
    if (!span) return nullptr;
  }
  return Carve(span, n);
}

PageSpan* PageHeap::Carve(PageSpan* span, size_t n) {
  PageSpan* rest = nullptr;
  if (span->length > n) {
    // Taken before anything changes, so a refused record leaves the heap as it was.
    rest = NewRecord();
    if (!rest) return nullptr;
  }
  Unlink(span);
  span->SetFlags(0);
  if (rest) {
    rest->start = span->start + n;
    rest->length = static_cast<uint32_t>(span->length - n);
    rest->SetFlags(PageSpan::kFreeBit);
    span->length = static_cast<uint32_t>(n);
    EnterEnds(rest);
    Link(rest);
  }
  m_freePages -= n;
  EnterEnds(span);
  return span;
}

PageSpan* PageHeap::Split(PageSpan* span, size_t n) {
  PageSpan* tail = NewRecord();
  if (!tail) return nullptr;
  tail->start = span->start + n;
  tail->length = static_cast<uint32_t>(span->length - n);
  span->length = static_cast<uint32_t>(n);
  EnterEnds(span);
  EnterEnds(tail);
  return tail;
}

PageSpan* PageHeap::NewAligned(size_t n, size_t alignPages) {
  if (alignPages <= 1) return New(n);
  if (n == 0 || n > kMaxSpanPages || alignPages - 1 > kMaxSpanPages - n) return nullptr;
  PageSpan* span = New(n + alignPages - 1);
  if (!span) return nullptr;
  const size_t skip = (alignPages - (span->start & (alignPages - 1))) & (alignPages - 1);
  if (skip) {
    PageSpan* aligned = Split(span, skip);
    if (!aligned) {
      Delete(span);
      return nullptr;
    }
    Delete(span);
    span = aligned;
  }
  if (span->length > n) {
    // Without a record for the tail the span simply stays longer.
    if (PageSpan* tail = Split(span, n)) Delete(tail);
  }
  return span;
}

// ---------------------------------------------------------------------------------------------
// Release

void PageHeap::Delete(PageSpan* span) {
  const uint32_t length = span->length;
  span->objects = nullptr;
  if (span->start > 0) {
    PageSpan* before = Entry(span->start - 1);
    if (before && before != span && before->IsFree() && before->EndPage() == span->start &&
        size_t(before->length) + span->length <= kMaxSpanPages) {
      Unlink(before);
      span->start = before->start;
      span->length += before->length;
      FreeRecord(before);
    }
  }
  PageSpan* after = Entry(span->EndPage());
  if (after && after != span && after->IsFree() && after->start == span->EndPage() &&
      size_t(after->length) + span->length <= kMaxSpanPages) {
    Unlink(after);
    span->length += after->length;
    FreeRecord(after);
  }
  span->SetFlags(PageSpan::kFreeBit);
  EnterEnds(span);
  Link(span);
  m_freePages += length;
}

// ---------------------------------------------------------------------------------------------
// Growth

bool PageHeap::Grow(size_t n) {
  if (!m_base || n > kMaxSpanPages) return false;
  size_t ask = std::max<size_t>(n, kMinGrowthPages);
  void* p = m_base->AllocSystemAligned(ask << kPageShift, kPageSize);
  if (!p && ask > n) {
    ask = n;
    p = m_base->AllocSystemAligned(ask << kPageShift, kPageSize);
  }
  if (!p) return false;
  const size_t bytes = ask << kPageShift;
  m_systemBytes += bytes;

  const uintptr_t first = reinterpret_cast<uintptr_t>(p) >> kPageShift;
  const uintptr_t end = first + ask;
  if (end > kPageLimit) return false;
  // Leaves for the new pages and for the pages on either side, which the merge looks at.
  if (first > 0 && !EnsureLeaf(first - 1)) return false;
  for (uintptr_t page = first; page < end; page += kLeafEntries - (page & (kLeafEntries - 1)))
    if (!EnsureLeaf(page)) return false;
  if (!EnsureLeaf(end - 1)) return false;
  if (end < kPageLimit && !EnsureLeaf(end)) return false;

  PageSpan* span = NewRecord();
  if (!span) return false;
  span->start = first;
  span->length = static_cast<uint32_t>(ask);
  EnterEnds(span);
  Delete(span);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Consistency

bool PageHeap::Check(size_t* freePages, char* message, size_t messageSize) const {
  auto fail = [&](const char* what, const PageSpan* s) {
    if (message && messageSize)
      std::snprintf(message, messageSize, "%s (span at page %#llx, %u pages)", what,
                    static_cast<unsigned long long>(s ? s->start : 0), s ? s->length : 0u);
    return false;
  };
  size_t total = 0;
  if (!m_lists) {
    if (freePages) *freePages = 0;
    return true;
  }
  for (uint32_t i = 0; i <= kExactLists; ++i) {
    const PageSpan* head = List(i);
    if (i < kExactLists && IsEmptyList(head) == ((m_nonEmpty[i >> 6] >> (i & 63)) & 1))
      return fail("list bit map differs from the exact list", head->next);
    uintptr_t lastStart = 0;
    for (const PageSpan* s = head->next; s != head; s = s->next) {
      if (s->next->prev != s) return fail("free list link does not point back", s);
      if (!s->IsFree()) return fail("span on a free list is not marked free", s);
      if (i < kExactLists ? s->length != i : s->length < kExactLists) return fail("span on the wrong free list", s);
      if (i == kExactLists && s->start < lastStart) return fail("large list out of address order", s);
      lastStart = s->start;
      if (Entry(s->start) != s || Entry(s->start + s->length - 1) != s) return fail("free span not entered at its ends", s);
      const PageSpan* after = Entry(s->EndPage());
      if (after && after->IsFree() && after->start == s->EndPage() && after != s)
        return fail("two free spans side by side", s);
      total += s->length;
    }
  }
  if (freePages) *freePages = total;
  if (total != m_freePages) return fail("free page count differs from the lists", nullptr);
  return true;
}

}  // namespace Tolm
