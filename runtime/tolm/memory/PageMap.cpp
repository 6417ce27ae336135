#include "runtime/tolm/memory/PageMap.h"

#include <new>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

struct PageMap::Leaf {
  std::atomic<uint8_t> bytes[kLeafPages];
};

struct PageMap::Middle {
  std::atomic<Leaf*> leaves[kMiddleEntries];
};

static_assert(sizeof(PageMap::Leaf) == 4096, "a leaf is one system page");
static_assert(sizeof(std::atomic<uint8_t>) == 1 && sizeof(std::atomic<void*>) == sizeof(void*));

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kMiddleShift = 11;  // leaves per middle node = 1 << 11
constexpr uint32_t kTopLimit = PageMap::kRootEntries * PageMap::kMiddleEntries;  // top index of the 47-bit end

std::atomic<PageMap*> g_pageMap{nullptr};

inline size_t RoundUpToPage(size_t size) { return (size + kPage - 1) & ~(kPage - 1); }

}  // namespace

PageMap* GetPageMap() { return g_pageMap.load(std::memory_order_acquire); }

void PublishPageMap(PageMap* map) { g_pageMap.store(map, std::memory_order_release); }

PageMap::PageMap(PageSource* leafSource) : m_lock(&m_lockData), m_lockData(kDefaultSpinCount), m_leafSource(leafSource) {
  for (auto& entry : m_root) entry.store(nullptr, std::memory_order_relaxed);
  Reset();
}

void PageMap::Reset() {
  m_leafCount = 0;
  m_middleCount = 0;
  m_releaseHook = nullptr;
  for (auto& slot : m_allocators) slot.store(nullptr, std::memory_order_relaxed);
  for (auto& entry : m_root) entry.store(nullptr, std::memory_order_relaxed);
  m_defaultId.store(kNoOwner, std::memory_order_relaxed);
  m_channelCount = 0;
  for (auto& channel : m_channels) {
    channel.count.store(0, std::memory_order_relaxed);
    ++m_channelCount;
  }
}

PageMap::~PageMap() {
  {
    ScopedLock lock(m_lock);
    for (auto& entry : m_root) {
      Middle* middle = entry.load(std::memory_order_relaxed);
      if (!middle) continue;
      for (auto& slot : middle->leaves) {
        Leaf* leaf = slot.load(std::memory_order_relaxed);
        if (leaf && m_leafSource) m_leafSource->FreePages(leaf, sizeof(Leaf), kPageCommit);
      }
      if (m_leafSource) m_leafSource->FreePages(middle, sizeof(Middle), kPageCommit);
      entry.store(nullptr, std::memory_order_relaxed);
    }
    m_leafCount = 0;
    m_middleCount = 0;
  }
  m_lock->Destroy();
  for (auto& channel : m_channels) channel.count.store(0, std::memory_order_relaxed);
  m_channelCount = 0;
}

// ---- look-up (no lock) ----

PageMap::Leaf* PageMap::LeafOf(const PageCursor& cursor) const {
  if (cursor.top >= kTopLimit) return nullptr;
  const Middle* middle = m_root[cursor.top >> kMiddleShift].load(std::memory_order_acquire);
  if (!middle) return nullptr;
  return middle->leaves[cursor.top & (kMiddleEntries - 1)].load(std::memory_order_acquire);
}

uint8_t PageMap::ReadByte(const PageCursor& cursor) const {
  const Leaf* leaf = LeafOf(cursor);
  return leaf ? leaf->bytes[cursor.page].load(std::memory_order_relaxed) : kNoOwner;
}

Allocator* PageMap::FindOwner(const void* address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uint32_t id = m_defaultId.load(std::memory_order_relaxed);
  if (a < kAddressLimit) {
    const Middle* middle = m_root[a >> 35].load(std::memory_order_acquire);
    if (middle) {
      const Leaf* leaf = middle->leaves[(a >> 24) & (kMiddleEntries - 1)].load(std::memory_order_acquire);
      if (leaf) {
        const uint8_t byte = leaf->bytes[(a >> 12) & (kLeafPages - 1)].load(std::memory_order_relaxed);
        if (byte != kNoOwner) id = byte & 127u;
      }
    }
  }
  return id == kNoOwner ? nullptr : m_allocators[id].load(std::memory_order_acquire);
}

uint8_t PageMap::FindOwnerId(const void* address) const {
  const uint8_t byte = ReadByte(PageCursor::FromAddress(address));
  if (reinterpret_cast<uintptr_t>(address) < kAddressLimit && byte != kNoOwner) return byte & 127u;
  return m_defaultId.load(std::memory_order_relaxed);
}

bool PageMap::IsOwned(const void* address) const {
  if (reinterpret_cast<uintptr_t>(address) < kAddressLimit && ReadByte(PageCursor::FromAddress(address)) != kNoOwner)
    return true;
  return m_defaultId.load(std::memory_order_relaxed) != kNoOwner;
}

Allocator* PageMap::GetAllocator(uint32_t id) const {
  return id < kMaxAllocators ? m_allocators[id].load(std::memory_order_acquire) : nullptr;
}

// ---- registration ----

bool PageMap::RegisterAllocator(Allocator* allocator) {
  if (!allocator) {
    SetLastError(BadParameter);
    return false;
  }
  if (allocator->m_id != kUnregisteredAllocatorId) return true;
  bool registered = false;
  {
    ScopedLock lock(m_lock);
    for (uint32_t id = 0; id < kMaxAllocators; ++id) {
      if (m_allocators[id].load(std::memory_order_relaxed)) continue;
      allocator->m_id = static_cast<uint8_t>(id);
      m_allocators[id].store(allocator, std::memory_order_release);
      registered = true;
      break;
    }
  }
  if (!registered) {
    SetLastError(OutOfRange);
    return false;
  }
  Notify(kChannelRegistration, reinterpret_cast<uintptr_t>(allocator));
  return true;
}

void PageMap::UnregisterAllocator(Allocator* allocator) {
  if (!allocator) return;
  {
    ScopedLock lock(m_lock);
    const uint8_t id = allocator->m_id;
    if (id < kMaxAllocators && m_allocators[id].load(std::memory_order_relaxed) == allocator) {
      m_allocators[id].store(nullptr, std::memory_order_release);
      if (m_defaultId.load(std::memory_order_relaxed) == id) m_defaultId.store(kNoOwner, std::memory_order_relaxed);
    }
  }
  Notify(kChannelRegistration, reinterpret_cast<uintptr_t>(allocator));
  allocator->m_id = kUnregisteredAllocatorId;
}

void PageMap::SetDefaultAllocator(Allocator* allocator) {
  if (!allocator) {
    m_defaultId.store(kNoOwner, std::memory_order_relaxed);
    return;
  }
  if (RegisterAllocator(allocator)) m_defaultId.store(allocator->m_id, std::memory_order_relaxed);
}

// ---- leaves ----

PageMap::Leaf* PageMap::MakeLeaf(const PageCursor& cursor) {
  if (cursor.top >= kTopLimit) return nullptr;
  if (!m_leafSource) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  std::atomic<Middle*>& rootEntry = m_root[cursor.top >> kMiddleShift];
  Middle* middle = rootEntry.load(std::memory_order_relaxed);
  if (!middle) {
    void* p = m_leafSource->AllocPages(nullptr, sizeof(Middle), kPageReserve | kPageCommit);
    if (!p) return nullptr;
    Poison::Unpoison(p, sizeof(Middle));  // the pages may have held a heap's free blocks
    middle = new (p) Middle;
    for (auto& slot : middle->leaves) slot.store(nullptr, std::memory_order_relaxed);
    ++m_middleCount;
    rootEntry.store(middle, std::memory_order_release);
  }
  std::atomic<Leaf*>& slot = middle->leaves[cursor.top & (kMiddleEntries - 1)];
  Leaf* leaf = slot.load(std::memory_order_relaxed);
  if (!leaf) {
    void* p = m_leafSource->AllocPages(nullptr, sizeof(Leaf), kPageReserve | kPageCommit);
    if (!p) return nullptr;
    Poison::Unpoison(p, sizeof(Leaf));
    leaf = new (p) Leaf;
    for (auto& byte : leaf->bytes) byte.store(kNoOwner, std::memory_order_relaxed);
    ++m_leafCount;
    slot.store(leaf, std::memory_order_release);
  }
  return leaf;
}

void PageMap::WriteByte(const PageCursor& cursor, uint8_t value) {
  if (Leaf* leaf = LeafOf(cursor)) leaf->bytes[cursor.page].store(value, std::memory_order_relaxed);
}

size_t PageMap::ClearRun(void* address, size_t size, uint8_t* firstByte) {
  PageCursor cursor = PageCursor::FromAddress(address);
  *firstByte = ReadByte(cursor);
  size_t pages = 0;
  if (size) {
    const size_t count = RoundUpToPage(size) / kPage;
    for (; pages < count; ++pages, cursor.Next()) WriteByte(cursor, kNoOwner);
    return pages;
  }
  for (;;) {
    const uint8_t byte = ReadByte(cursor);
    if (byte == kNoOwner) break;
    WriteByte(cursor, kNoOwner);
    ++pages;
    if (byte & kRunEndBit) break;
    cursor.Next();
  }
  return pages;
}

// ---- pages ----

void* PageMap::AllocPages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source) {
  if (!allocator) {
    SetLastError(BadParameter);
    return nullptr;
  }
  if (!source) source = allocator->GetPageSource();
  if (!source || size == 0) {
    SetLastError(BadParameter);
    return nullptr;
  }
  // An allocator without a slot cannot be recorded: its pages would be routed to another owner.
  if (allocator->m_id >= kMaxAllocators) {
    SetLastError(OutOfRange);
    return nullptr;
  }
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
  if (size > kAddressLimit || wanted >= kAddressLimit || (address && size > kAddressLimit - wanted)) {
    SetLastError(Overflow);
    return nullptr;
  }
  if (!address) flags |= kPageReserve;

  void* result;
  {
    ScopedLock lock(m_lock);
    result = source->AllocPages(address, size, flags);
    if (result && (flags & kPageReserve)) {
      // The source may round a given address down; the run reaches the end the caller asked for.
      const uintptr_t start = reinterpret_cast<uintptr_t>(result);
      const uintptr_t end = address ? RoundUpToPage(wanted + size) : start + RoundUpToPage(size);
      bool recorded = start < kAddressLimit && end > start && end <= kAddressLimit;
      if (!recorded) SetLastError(OutOfRange);
      const PageCursor first = PageCursor::FromAddress(result);
      const PageCursor last = PageCursor::FromAddress(reinterpret_cast<void*>(end - kPage));
      for (PageCursor c = first; recorded && c.top <= last.top; ++c.top)
        if (!MakeLeaf(c)) recorded = false;
      if (!recorded) {
        source->FreePages(result, end - start, kPageCommit);
        result = nullptr;
      } else {
        const size_t pages = (end - start) / kPage;
        PageCursor c = first;
        for (size_t i = 1; i < pages; ++i, c.Next()) WriteByte(c, allocator->m_id);
        WriteByte(c, static_cast<uint8_t>(allocator->m_id | kRunEndBit));
        allocator->m_usedBytes += end - start;
      }
    }
  }
  if (!result) Notify(kChannelOutOfPages, reinterpret_cast<uintptr_t>(allocator));
  // Pages handed out anew may still be poisoned from a block an allocator held there before.
  if (result && (flags & kPageCommit)) Poison::Unpoison(result, size);
  return result;
}

void PageMap::ReleasePages(void* address, size_t size, uint32_t flags, Allocator* allocator, PageSource* source) {
  if (!allocator || !address) {
    SetLastError(BadParameter);
    return;
  }
  if (!source) source = allocator->GetPageSource();
  if (!source) {
    SetLastError(BadParameter);
    return;
  }
  ScopedLock lock(m_lock);
  if (flags & kPageReserve) {  // decommit: the pages stay recorded
    source->FreePages(address, size, flags);
    return;
  }
  // Only a run of this allocator is released; anything else would free another owner's pages.
  const uint8_t byte = ReadByte(PageCursor::FromAddress(address));
  if (reinterpret_cast<uintptr_t>(address) >= kAddressLimit || byte == kNoOwner ||
      (byte & 127u) != allocator->m_id) {
    SetLastError(BadParameter);
    return;
  }
  uint8_t first;
  const size_t pages = ClearRun(address, size, &first);
  size = size ? RoundUpToPage(size) : pages * kPage;
  source->FreePages(address, size, flags);
  allocator->m_usedBytes -= size;
}

void PageMap::ReleaseRun(Allocator* allocator, void* address, size_t size) {
  if (!allocator) {
    SetLastError(BadParameter);
    return;
  }
  ReleasePages(address, size, kPageCommit, allocator, allocator->GetPageSource());
}

int PageMap::ReleaseRange(Allocator* allocator, void* address, size_t size) {
  if (!allocator || !allocator->GetPageSource()) {
    SetLastError(BadParameter);
    return -1;
  }
  PageSource* source = allocator->GetPageSource();
  ScopedLock lock(m_lock);
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  while (size > 0) {
    RegionInfo region;
    if (a >= kAddressLimit || !source->QueryPages(reinterpret_cast<void*>(a), &region)) return -1;
    const uint8_t byte = ReadByte(PageCursor::FromAddress(reinterpret_cast<void*>(a)));
    if (reinterpret_cast<uintptr_t>(region.base) != a || reinterpret_cast<uintptr_t>(region.allocationBase) != a ||
        region.state != kRegionCommitted || region.size == 0 || region.size > size || byte == kNoOwner ||
        (byte & 127u) != allocator->m_id)
      return -1;
    uint8_t first;
    ClearRun(reinterpret_cast<void*>(a), region.size, &first);
    source->FreePages(reinterpret_cast<void*>(a), region.size, kPageCommit);
    allocator->m_usedBytes -= region.size;
    a += region.size;
    size -= region.size;
  }
  return 0;
}

void PageMap::ReleaseAllPages(Allocator* allocator, PageSource* source) {
  if (!allocator) return;
  if (!source) source = allocator->GetPageSource();
  ScopedLock lock(m_lock);
  const uint8_t id = allocator->m_id;
  if (id < kMaxAllocators) {
    for (uint32_t r = 0; r < kRootEntries; ++r) {
      const Middle* middle = m_root[r].load(std::memory_order_relaxed);
      if (!middle) continue;
      for (uint32_t m = 0; m < kMiddleEntries; ++m) {
        const Leaf* leaf = middle->leaves[m].load(std::memory_order_relaxed);
        if (!leaf) continue;
        for (uint32_t p = 0; p < kLeafPages; ++p) {
          const uint8_t byte = leaf->bytes[p].load(std::memory_order_relaxed);
          if (byte == kNoOwner || (byte & 127u) != id) continue;
          PageCursor cursor{(r << kMiddleShift) | m, p};
          void* start = cursor.ToAddress();
          // Clearing first keeps the map from routing these pages to a later owner of this id.
          uint8_t first;
          const size_t bytes = ClearRun(start, 0, &first) * kPage;
          if (m_releaseHook)
            m_releaseHook(start, bytes, kPageCommit, allocator, source);
          else if (source)
            source->FreePages(start, bytes, kPageCommit);
          allocator->m_usedBytes -= bytes;
        }
      }
    }
  }
  allocator->m_usedBytes = 0;
}

bool PageMap::QueryRegion(const void* address, RegionInfo* out, PageSource* source) {
  if (!out || !source) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(m_lock);
  *out = RegionInfo{};
  if (!source->QueryPages(address, out)) return false;
  if (address && (!out->allocationBase || out->size == ~size_t(0))) {
    void* runStart;
    void* runEnd;
    FindRun(address, &runStart, &runEnd);
    if (!out->allocationBase) out->allocationBase = runStart;
    if (out->size == ~size_t(0))
      out->size = runEnd ? static_cast<size_t>(static_cast<char*>(runEnd) - static_cast<const char*>(out->base)) : 0;
  }
  return true;
}

void PageMap::FindRun(const void* address, void** runStart, void** runEnd) const {
  void* start = nullptr;
  void* end = nullptr;
  const PageCursor at = PageCursor::FromAddress(address);
  const uint8_t byte = ReadByte(at);
  if (reinterpret_cast<uintptr_t>(address) < kAddressLimit && byte != kNoOwner) {
    const uint8_t id = byte & 127u;
    // Backwards while the page before has the same id and does not end an earlier run.
    PageCursor c = at;
    while (c.top || c.page) {
      PageCursor prev = c;
      prev.Prev();
      const uint8_t b = ReadByte(prev);
      if (b == kNoOwner || (b & 127u) != id || (b & kRunEndBit)) break;
      c = prev;
    }
    start = c.ToAddress();
    // Forwards up to and past the page with bit 7.
    c = at;
    for (uint8_t b = byte;;) {
      c.Next();
      if (b & kRunEndBit) break;
      b = ReadByte(c);
      if (b == kNoOwner || (b & 127u) != id) break;  // a damaged run ends where its id does
    }
    end = c.ToAddress();
  }
  if (runStart) *runStart = start;
  if (runEnd) *runEnd = end;
}

uint64_t PageMap::GetTotalBytes() {
  ScopedLock lock(m_lock);
  uint64_t total = uint64_t(m_leafCount) * sizeof(Leaf) + uint64_t(m_middleCount) * sizeof(Middle);
  for (uint32_t id = 0; id < kMaxAllocators; ++id)
    if (const Allocator* a = m_allocators[id].load(std::memory_order_relaxed)) total += a->m_usedBytes;
  return total;
}

void PageMap::SetReleaseHook(ReleaseHook hook) {
  ScopedLock lock(m_lock);
  m_releaseHook = hook;
}

// ---- listeners ----

bool PageMap::AddListener(uint32_t channel, ListenerFunction function, uint32_t context) {
  if (channel >= m_channelCount || !function) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(m_lock);
  ListenerChannel& ch = m_channels[channel];
  const uint32_t count = ch.count.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i)
    if (ch.entries[i].function == function) {
      ch.entries[i].context = context;
      return true;
    }
  if (count == kMaxListeners) {
    SetLastError(OutOfRange);
    return false;
  }
  ch.entries[count] = Listener{function, context};
  ch.count.store(count + 1, std::memory_order_release);
  return true;
}

bool PageMap::RemoveListener(uint32_t channel, ListenerFunction function) {
  if (channel >= m_channelCount) {
    SetLastError(BadParameter);
    return false;
  }
  ScopedLock lock(m_lock);
  ListenerChannel& ch = m_channels[channel];
  const uint32_t count = ch.count.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    if (ch.entries[i].function != function) continue;
    for (uint32_t j = i + 1; j < count; ++j) ch.entries[j - 1] = ch.entries[j];
    ch.count.store(count - 1, std::memory_order_release);
    return true;
  }
  SetLastError(NotFound);
  return false;
}

uint32_t PageMap::Notify(uint32_t channel, uintptr_t argument) {
  if (channel >= m_channelCount) return 0;
  const ListenerChannel& ch = m_channels[channel];
  const uint32_t count = ch.count.load(std::memory_order_acquire);
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) result |= ch.entries[i].function(channel, argument, ch.entries[i].context);
  return result;
}

}  // namespace Tolm
