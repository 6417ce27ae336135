#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/memory/SystemPageSource.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

constexpr uintptr_t kPageMask = kSystemPageSize - 1;
// Highest user address plus one of the x86-64 47-bit user space.
constexpr uintptr_t kUserSpaceEnd = uintptr_t(1) << 47;
constexpr size_t kInlineWords = 2;  // reservations of up to 128 pages keep their bits inline

std::atomic<SystemPageSource*> g_systemPageSource{nullptr};

void* MapNone(void* address, size_t size, int extraFlags) {
  return mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | extraFlags, -1, 0);
}

void* MapStorage(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) & ~(unit - 1); }

// Page-aligned [first, last) covering [address, address + size); false when it wraps or leaves
// the user address space.
bool PageSpan(uintptr_t address, size_t size, uintptr_t* first, uintptr_t* last) {
  if (size == 0 || address >= kUserSpaceEnd || size > kUserSpaceEnd - address) return false;
  *first = address & ~kPageMask;
  *last = RoundUp(address + size, kSystemPageSize);
  return true;
}

}  // namespace

struct SystemPageSource::Reservation {
  uintptr_t base;
  size_t size;        // page-rounded bytes the caller can use
  size_t mappedSize;  // bytes of address space held (rounded to the granularity)
  uint64_t* externalBits;  // commit bit per page when the reservation has more than 128 pages
  size_t externalBytes;
  uint64_t inlineBits[kInlineWords];

  size_t Pages() const { return size / kSystemPageSize; }
  uint64_t* Bits() { return externalBits ? externalBits : inlineBits; }
  bool IsCommitted(size_t page) { return (Bits()[page >> 6] >> (page & 63)) & 1; }
};

SystemPageSource* GetSystemPageSource() { return g_systemPageSource.load(std::memory_order_acquire); }

void PublishSystemPageSource(SystemPageSource* source) {
  g_systemPageSource.store(source, std::memory_order_release);
}

SystemPageSource::SystemPageSource() : m_lock(kDefaultSpinCount) {}

SystemPageSource::~SystemPageSource() {
  for (size_t i = 0; i < m_count; ++i)
    if (m_table[i].externalBits) munmap(m_table[i].externalBits, m_table[i].externalBytes);
  if (m_table) munmap(m_table, m_capacity * sizeof(Reservation));
  m_lock.Destroy();
}

size_t SystemPageSource::GetReservationCount() {
  ScopedLock lock(&m_lock);
  return m_count;
}

SystemPageSource::Reservation* SystemPageSource::Find(uintptr_t address) {
  size_t lo = 0, hi = m_count;
  while (lo < hi) {  // first reservation whose base is above the address
    const size_t mid = (lo + hi) / 2;
    if (m_table[mid].base <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  Reservation* r = &m_table[lo - 1];
  return address - r->base < r->size ? r : nullptr;
}

bool SystemPageSource::Insert(const Reservation& reservation) {
  if (m_count == m_capacity) {
    const size_t capacity = m_capacity ? m_capacity * 2 : kSystemPageSize / sizeof(Reservation);
    auto* table = static_cast<Reservation*>(MapStorage(capacity * sizeof(Reservation)));
    if (!table) return false;
    if (m_count) std::memcpy(table, m_table, m_count * sizeof(Reservation));
    if (m_table) munmap(m_table, m_capacity * sizeof(Reservation));
    m_table = table;
    m_capacity = capacity;
  }
  size_t at = m_count;
  while (at > 0 && m_table[at - 1].base > reservation.base) --at;
  std::memmove(&m_table[at + 1], &m_table[at], (m_count - at) * sizeof(Reservation));
  m_table[at] = reservation;
  ++m_count;
  return true;
}

void SystemPageSource::Remove(Reservation* reservation) {
  if (reservation->externalBits) munmap(reservation->externalBits, reservation->externalBytes);
  const size_t at = static_cast<size_t>(reservation - m_table);
  std::memmove(&m_table[at], &m_table[at + 1], (m_count - at - 1) * sizeof(Reservation));
  --m_count;
}

void SystemPageSource::SetCommitted(Reservation* r, size_t firstPage, size_t pageCount, bool committed) {
  uint64_t* bits = r->Bits();
  for (size_t p = firstPage; p < firstPage + pageCount;) {
    const size_t bit = p & 63;
    const size_t n = pageCount - (p - firstPage) < 64 - bit ? pageCount - (p - firstPage) : 64 - bit;
    const uint64_t mask = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << bit;
    if (committed)
      bits[p >> 6] |= mask;
    else
      bits[p >> 6] &= ~mask;
    p += n;
  }
}

void* SystemPageSource::AllocPages(void* address, size_t size, uint32_t flags) {
  if (!IsValidFlags(flags) || size == 0) {
    SetLastError(BadParameter);
    return nullptr;
  }
  if (!address) flags |= kPageReserve;
  if (!(flags & (kPageReserve | kPageCommit))) {
    SetLastError(BadParameter);
    return nullptr;
  }
  const size_t granularity = GetGranularity();

  if (!(flags & kPageReserve)) {
    // Commit inside an existing reservation.
    uintptr_t first, last;
    if (!PageSpan(reinterpret_cast<uintptr_t>(address), size, &first, &last)) {
      SetLastError(BadParameter);
      return nullptr;
    }
    ScopedLock lock(&m_lock);
    Reservation* r = Find(first);
    if (!r || last - r->base > r->size) {
      SetLastError(BadParameter);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE) != 0) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
    SetCommitted(r, (first - r->base) / kSystemPageSize, (last - first) / kSystemPageSize, true);
    return reinterpret_cast<void*>(first);
  }

  // Reserve (and maybe commit) a new reservation aligned to the granularity.
  uintptr_t base = 0;
  size_t span = 0;
  if (address) {
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
    uintptr_t first, last;
    if (!PageSpan(wanted, size, &first, &last)) {
      SetLastError(BadParameter);
      return nullptr;
    }
    base = wanted & ~(uintptr_t(granularity) - 1);
    span = last - base;
  } else {
    if (size > kUserSpaceEnd) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
    span = RoundUp(size, kSystemPageSize);
  }
  const size_t mapped = RoundUp(span, granularity);

  Reservation r{};
  r.size = span;
  r.mappedSize = mapped;
  const size_t words = (span / kSystemPageSize + 63) / 64;
  if (words > kInlineWords) {
    r.externalBytes = RoundUp(words * sizeof(uint64_t), kSystemPageSize);
    r.externalBits = static_cast<uint64_t*>(MapStorage(r.externalBytes));
    if (!r.externalBits) {
      SetLastError(OutOfMemory);
      return nullptr;
    }
  }

  void* p;
  if (address) {
    p = MapNone(reinterpret_cast<void*>(base), mapped, MAP_FIXED_NOREPLACE);
    if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) != base) {
      // A kernel that ignores the no-replace flag treats the address as a hint.
      munmap(p, mapped);
      p = MAP_FAILED;
      errno = EEXIST;
    }
  } else {
    // Over-reserve by one granule and trim so that the start is aligned. Linux already places
    // new mappings from the top of the address space down, which serves kPageTopDown.
    const size_t padded = mapped + granularity;
    p = padded < mapped ? MAP_FAILED : MapNone(nullptr, padded, 0);
    if (p != MAP_FAILED) {
      const uintptr_t start = reinterpret_cast<uintptr_t>(p);
      const uintptr_t aligned = RoundUp(start, granularity);
      if (aligned > start) munmap(p, aligned - start);
      const uintptr_t tail = aligned + mapped;
      if (start + padded > tail) munmap(reinterpret_cast<void*>(tail), start + padded - tail);
      p = reinterpret_cast<void*>(aligned);
    }
  }
  if (p == MAP_FAILED) {
    if (r.externalBits) munmap(r.externalBits, r.externalBytes);
    SetLastError(errno == EEXIST ? Conflict : OutOfMemory);
    return nullptr;
  }
  r.base = reinterpret_cast<uintptr_t>(p);
  if (flags & kPageCommit) {
    if (mprotect(p, span, PROT_READ | PROT_WRITE) != 0) {
      munmap(p, mapped);
      if (r.externalBits) munmap(r.externalBits, r.externalBytes);
      SetLastError(OutOfMemory);
      return nullptr;
    }
    SetCommitted(&r, 0, r.Pages(), true);
  }

  ScopedLock lock(&m_lock);
  if (!Insert(r)) {
    munmap(p, mapped);
    if (r.externalBits) munmap(r.externalBits, r.externalBytes);
    SetLastError(OutOfMemory);
    return nullptr;
  }
  return p;
}

bool SystemPageSource::FreePages(void* address, size_t size, uint32_t flags) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  ScopedLock lock(&m_lock);
  Reservation* r = Find(a);
  if (!r) {
    SetLastError(BadParameter);
    return false;
  }
  if (flags == kPageReserve) {
    uintptr_t first, last;
    if (size == 0 && a == r->base) {
      first = r->base;
      last = r->base + r->size;
    } else if (!PageSpan(a, size, &first, &last) || last - r->base > r->size) {
      SetLastError(BadParameter);
      return false;
    }
    void* p = reinterpret_cast<void*>(first);
    // Dropping the pages first makes them read back as zero when they are committed again.
    if (madvise(p, last - first, MADV_DONTNEED) != 0 || mprotect(p, last - first, PROT_NONE) != 0) {
      SetLastError(LowLevelError);
      return false;
    }
    SetCommitted(r, (first - r->base) / kSystemPageSize, (last - first) / kSystemPageSize, false);
    return true;
  }
  if (a != r->base) {  // only a whole reservation can be released
    SetLastError(BadParameter);
    return false;
  }
  // The address range may be mapped again by anyone: it must not stay poisoned.
  Poison::Unpoison(reinterpret_cast<void*>(r->base), r->mappedSize);
  if (munmap(reinterpret_cast<void*>(r->base), r->mappedSize) != 0) {
    SetLastError(LowLevelError);
    return false;
  }
  Remove(r);
  return true;
}

bool SystemPageSource::QueryPages(const void* address, RegionInfo* out) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  if (!out || a >= kUserSpaceEnd) {
    SetLastError(BadParameter);
    return false;
  }
  const uintptr_t page = a & ~kPageMask;
  ScopedLock lock(&m_lock);
  Reservation* r = Find(page);
  if (!r) {
    // Free up to the next reservation (or the end of the user space).
    uintptr_t end = kUserSpaceEnd;
    for (size_t i = 0; i < m_count; ++i)
      if (m_table[i].base > page) {
        end = m_table[i].base;
        break;
      }
    out->base = reinterpret_cast<void*>(page);
    out->allocationBase = nullptr;
    out->size = end - page;
    out->state = kRegionFree;
    return true;
  }
  const size_t pages = r->Pages();
  const size_t first = (page - r->base) / kSystemPageSize;
  const bool committed = r->IsCommitted(first);
  const uint64_t* bits = r->Bits();
  size_t p = first + 1;
  while (p < pages) {
    // Skip whole words in the same state.
    if ((p & 63) == 0 && p + 64 <= pages && bits[p >> 6] == (committed ? ~uint64_t(0) : 0)) {
      p += 64;
      continue;
    }
    if (r->IsCommitted(p) != committed) break;
    ++p;
  }
  out->base = reinterpret_cast<void*>(page);
  out->allocationBase = reinterpret_cast<void*>(r->base);
  out->size = (p - first) * kSystemPageSize;
  out->state = committed ? kRegionCommitted : kRegionReserved;
  return true;
}

}  // namespace Tolm
