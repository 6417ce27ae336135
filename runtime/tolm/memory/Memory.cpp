#include "runtime/tolm/memory/Memory.h"

#include <algorithm>
#include <cstring>

#include "runtime/tolm/memory/Allocator.h"
#include "runtime/tolm/memory/PageMap.h"
#include "runtime/tolm/memory/Poison.h"
#include "runtime/tolm/system/Settings.h"

namespace Tolm {

namespace {

const char* const kAllocKindNames[kAllocKindCount] = {
    "???", "Alloc", "New", "New[]", "Free", "Delete", "Delete[]", "???",
};

// Written only by the system object while no other runtime thread exists.
MemoryInterfaceChain* g_chain = nullptr;
Allocator* g_mainHeap = nullptr;

// The default implementation serves only allocators the page map can trace blocks back to.
bool Serves(Allocator* allocator) {
  if (!allocator) {
    SetLastError(BadParameter);
    return false;
  }
  if (!allocator->IsRegistered()) {
    SetLastError(NotInitialized);
    return false;
  }
  return true;
}

bool AlignedSizeFits(size_t size, size_t alignment) {
  size_t total;
  if (__builtin_add_overflow(size, alignment, &total)) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

// The request with the guard gap in sanitizer builds, when the allocator can serve it; one that
// cannot (a fixed-size cell, a request near the allocator's limit) gets the plain request and only
// its slack is poisoned. The allocator is asked once either way, so failures count as they would.
size_t GuardedRequest(const Allocator* allocator, size_t size) {
  const size_t guarded = Poison::Guarded(size);
  const size_t limit = allocator->GetMaxAllocSize();
  return guarded != 0 && (limit == 0 || guarded <= limit) ? guarded : size;
}

void* TakeBlock(Allocator* allocator, size_t size, size_t alignment) {
  auto take = [&](size_t bytes) { return alignment ? allocator->AllocAligned(bytes, alignment) : allocator->Alloc(bytes); };
  if constexpr (!Poison::kOn) {
    return take(size);
  } else {
    void* block = take(GuardedRequest(allocator, size));
    if (block) Poison::HandOut(block, size, allocator->GetSize(block, nullptr, nullptr));
    return block;
  }
}

void* ResizeBlock(Allocator* allocator, void* block, size_t size, size_t alignment) {
  auto resize = [&](size_t bytes) {
    return alignment ? allocator->ReallocAligned(block, bytes, alignment) : allocator->Realloc(block, bytes);
  };
  if constexpr (!Poison::kOn) {
    return resize(size);
  } else {
    if (size == 0) return resize(0);  // a release: the allocator takes the block back
    // The allocator may copy every usable byte of the block, the guard included.
    const size_t usable = allocator->GetSize(block, nullptr, nullptr);
    const size_t old = Poison::HandedOut(block, usable);
    Poison::Unpoison(block, usable);
    void* result = resize(GuardedRequest(allocator, size));
    if (result)
      Poison::HandOut(result, size, allocator->GetSize(result, nullptr, nullptr));
    else
      Poison::HandOut(block, old, usable);  // left as it was
    return result;
  }
}

}  // namespace

const char* GetAllocKindName(uint32_t kind) {
  return kind < kAllocKindCount ? kAllocKindNames[kind] : kAllocKindNames[0];
}

// ---- base link: forwards everything to the link it decorates ----

MemoryInterface::~MemoryInterface() {
  if (m_owner) m_owner->Detach(this);
}

void* MemoryInterface::Alloc(uint32_t kind, size_t size, Allocator* allocator, uintptr_t p0, uintptr_t p1,
                             uintptr_t p2, uint16_t line, const char* file) {
  return m_next ? m_next->Alloc(kind, size, allocator, p0, p1, p2, line, file) : nullptr;
}

void* MemoryInterface::AllocAligned(uint32_t kind, size_t size, size_t alignment, Allocator* allocator,
                                    uintptr_t p0, uintptr_t p1, uintptr_t p2, uint16_t line, const char* file) {
  return m_next ? m_next->AllocAligned(kind, size, alignment, allocator, p0, p1, p2, line, file) : nullptr;
}

void* MemoryInterface::Realloc(void* block, size_t size, Allocator* allocator, uint16_t line, const char* file) {
  return m_next ? m_next->Realloc(block, size, allocator, line, file) : nullptr;
}

void* MemoryInterface::ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator,
                                      uint16_t line, const char* file) {
  return m_next ? m_next->ReallocAligned(block, size, alignment, allocator, line, file) : nullptr;
}

void MemoryInterface::Free(uint32_t kind, void* block, Allocator* allocator, uint16_t line, const char* file) {
  if (m_next) m_next->Free(kind, block, allocator, line, file);
}

uintptr_t MemoryInterface::AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b) {
  return m_next ? m_next->AllocatorCommand(allocator, a, b) : 0;
}

uintptr_t MemoryInterface::AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a, uintptr_t b) {
  return m_next ? m_next->AllocatorRelease(value, allocator, a, b) : 0;
}

size_t MemoryInterface::GetSize(const void* block, Allocator* allocator, size_t* headerBytes,
                                size_t* trailerBytes) {
  if (m_next) return m_next->GetSize(block, allocator, headerBytes, trailerBytes);
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  return 0;
}

size_t MemoryInterface::GetExtraSize(size_t alignment) { return m_next ? m_next->GetExtraSize(alignment) : 0; }

size_t MemoryInterface::GetHeaderSize(size_t alignment) { return m_next ? m_next->GetHeaderSize(alignment) : 0; }

void MemoryInterface::PushTag(const char* name) {
  if (m_next) m_next->PushTag(name);
}

void MemoryInterface::PopTag() {
  if (m_next) m_next->PopTag();
}

void MemoryInterface::Marker(const char* name) {
  if (m_next) m_next->Marker(name);
}

void MemoryInterface::AllocatorDestroyed(Allocator* allocator) {
  if (m_next) m_next->AllocatorDestroyed(allocator);
}

size_t MemoryInterface::GetUnusedTail(const void* block) { return m_next ? m_next->GetUnusedTail(block) : 0; }

uint32_t MemoryInterface::GetSerial(const void* block) { return m_next ? m_next->GetSerial(block) : 0; }

// ---- default implementation ----
// A failed request hands out no block, so only a block actually handed out is counted live.

void* DefaultMemoryInterface::Alloc(uint32_t, size_t size, Allocator* allocator, uintptr_t, uintptr_t, uintptr_t,
                                    uint16_t, const char*) {
  if (!Serves(allocator)) return nullptr;
  void* block = TakeBlock(allocator, size, 0);
  if (block) allocator->AddLive(1);
  return block;
}

void* DefaultMemoryInterface::AllocAligned(uint32_t, size_t size, size_t alignment, Allocator* allocator, uintptr_t,
                                           uintptr_t, uintptr_t, uint16_t, const char*) {
  if (!Serves(allocator) || !AlignedSizeFits(size, alignment)) return nullptr;
  void* block = TakeBlock(allocator, size, alignment);
  if (block) allocator->AddLive(1);
  return block;
}

void* DefaultMemoryInterface::Realloc(void* block, size_t size, Allocator* allocator, uint16_t, const char*) {
  if (!Serves(allocator)) return nullptr;
  if (!block) return allocator->Realloc(block, size);
  return ResizeBlock(allocator, block, size, 0);
}

void* DefaultMemoryInterface::ReallocAligned(void* block, size_t size, size_t alignment, Allocator* allocator,
                                             uint16_t, const char*) {
  if (!Serves(allocator) || !AlignedSizeFits(size, alignment)) return nullptr;
  if (!block) return allocator->ReallocAligned(block, size, alignment);
  return ResizeBlock(allocator, block, size, alignment);
}

void DefaultMemoryInterface::Free(uint32_t, void* block, Allocator* allocator, uint16_t, const char*) {
  if (!block || !allocator) {
    if (block) SetLastError(BadParameter);
    return;
  }
  allocator->AddLive(-1);
  if (Poison::kOn && allocator->PoisonsFreeBlocks())
    Poison::Retire(block, allocator->GetSize(block, nullptr, nullptr));
  allocator->Free(block);
}

uintptr_t DefaultMemoryInterface::AllocatorCommand(Allocator* allocator, uintptr_t a, uintptr_t b) {
  return allocator ? allocator->Command(a, b) : 0;
}

uintptr_t DefaultMemoryInterface::AllocatorRelease(uintptr_t value, Allocator* allocator, uintptr_t a,
                                                   uintptr_t b) {
  return allocator ? allocator->ReleaseCommand(value, a, b) : 0;
}

size_t DefaultMemoryInterface::GetSize(const void* block, Allocator* allocator, size_t* headerBytes,
                                       size_t* trailerBytes) {
  // Sanitizer builds: the bytes asked for, the guard gap left out.
  if (allocator && block) return Poison::HandedOut(block, allocator->GetSize(block, headerBytes, trailerBytes));
  if (headerBytes) *headerBytes = 0;
  if (trailerBytes) *trailerBytes = 0;
  return 0;
}

size_t DefaultMemoryInterface::GetExtraSize(size_t) { return 0; }
size_t DefaultMemoryInterface::GetHeaderSize(size_t) { return 0; }
void DefaultMemoryInterface::PushTag(const char*) {}
void DefaultMemoryInterface::PopTag() {}
void DefaultMemoryInterface::Marker(const char*) {}

void DefaultMemoryInterface::AllocatorDestroyed(Allocator* allocator) {
  if (allocator) allocator->m_closed = 1;
}

size_t DefaultMemoryInterface::GetUnusedTail(const void*) { return 0; }
uint32_t DefaultMemoryInterface::GetSerial(const void*) { return 0; }

// ---- the chain ----

void InterfaceLink::Attach(MemoryInterface* link, MemoryInterfaceChain* chain) {
  if (!link) return;
  if (!link->m_owner) link->m_owner = chain;
  if (!chain) return;
  link->m_prev = nullptr;
  link->m_next = chain->m_head;
  chain->m_head->m_prev = link;
  chain->m_head = link;
}

MemoryInterfaceChain::MemoryInterfaceChain() : m_head(&m_default) { m_default.m_owner = this; }

MemoryInterfaceChain::~MemoryInterfaceChain() {
  MemoryInterface* link = m_head;
  while (link && link != &m_default) {
    MemoryInterface* next = link->m_next;
    link->m_prev = nullptr;
    link->m_next = nullptr;
    link->m_owner = nullptr;
    link = next;
  }
  m_head = &m_default;
  m_default.m_prev = nullptr;
  m_default.m_owner = nullptr;  // the embedded default needs no unlinking of its own
}

bool MemoryInterfaceChain::Contains(const MemoryInterface* link) const {
  for (const MemoryInterface* it = m_head; it; it = it->m_next)
    if (it == link) return true;
  return false;
}

bool MemoryInterfaceChain::Attach(MemoryInterface* link) {
  if (!link || link == &m_default || link->m_next || link->m_prev || Contains(link)) return false;
  if (link->m_owner && link->m_owner != this) return false;
  InterfaceLink::Attach(link, this);
  return true;
}

bool MemoryInterfaceChain::Detach(MemoryInterface* link) {
  if (!link || link == &m_default || !Contains(link)) return false;
  if (link->m_prev)
    link->m_prev->m_next = link->m_next;
  else
    m_head = link->m_next;
  link->m_next->m_prev = link->m_prev;  // never null: the default implementation is always last
  link->m_prev = nullptr;
  link->m_next = nullptr;
  link->m_owner = nullptr;
  return true;
}

// ---- published services ----

MemoryInterface* GetMemoryInterface() { return g_chain ? g_chain->GetHead() : nullptr; }
MemoryInterfaceChain* GetMemoryInterfaceChain() { return g_chain; }
Allocator* GetMainHeap() { return g_mainHeap; }
void PublishMemoryInterfaceChain(MemoryInterfaceChain* chain) { g_chain = chain; }
void PublishMainHeap(Allocator* heap) { g_mainHeap = heap; }

Allocator* FindBlockOwner(const void* block) {
  PageMap* map = GetPageMap();
  return (map && block) ? map->FindOwner(block) : nullptr;
}

// ---- helpers over the chain's head ----

namespace MemoryDetail {

void* AllocTyped(uint32_t kind, size_t size, size_t alignment, Allocator* allocator) {
  MemoryInterface* head = GetMemoryInterface();
  if (!allocator) allocator = GetMainHeap();
  if (!head || !allocator) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  if (alignment <= kPlainAlignment) return head->Alloc(kind, size, allocator);
  return head->AllocAligned(kind, size, alignment, allocator);
}

void FreeTyped(uint32_t kind, void* block, Allocator* owner) {
  if (!block) return;
  MemoryInterface* head = GetMemoryInterface();
  if (!head) {
    SetLastError(NotInitialized);
    return;
  }
  if (!owner) owner = FindBlockOwner(block);
  if (!owner) {
    SetLastError(NotFound);  // not a block of any allocator: nothing can take it back
    return;
  }
  head->Free(kind, block, owner);
}

bool ArrayBlockSize(size_t count, size_t elementSize, size_t header, size_t* total) {
  size_t bytes;
  if (count > UINT32_MAX || __builtin_mul_overflow(count, elementSize, &bytes) ||
      __builtin_add_overflow(bytes, header, total)) {
    SetLastError(Overflow);
    return false;
  }
  return true;
}

}  // namespace MemoryDetail

void* MemAlloc(size_t size, Allocator* allocator) {
  return MemoryDetail::AllocTyped(kAllocRaw, size, 0, allocator);
}

void* MemAllocAligned(size_t size, size_t alignment, Allocator* allocator) {
  MemoryInterface* head = GetMemoryInterface();
  if (!allocator) allocator = GetMainHeap();
  if (!head || !allocator) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  return head->AllocAligned(kAllocRaw, size, alignment, allocator);
}

// A block always goes back to its own allocator: moving it to another one is a copy and a release.
// Growth from null and shrinking to 0 go through the counted calls, whatever the allocator counts.
void* MemRealloc(void* block, size_t size, Allocator* allocator) {
  if (!block) return MemAlloc(size, allocator);
  if (size == 0) {
    MemFree(block);
    return nullptr;
  }
  MemoryInterface* head = GetMemoryInterface();
  if (!head) {
    SetLastError(NotInitialized);
    return nullptr;
  }
  Allocator* owner = FindBlockOwner(block);
  if (!owner) {
    SetLastError(NotFound);
    return nullptr;
  }
  if (!allocator || allocator == owner) return head->Realloc(block, size, owner);
  void* moved = head->Alloc(kAllocRaw, size, allocator);
  if (!moved) return nullptr;  // the old block stays valid
  size_t oldSize = head->GetSize(block, owner, nullptr, nullptr);
  std::memcpy(moved, block, std::min(oldSize, size));
  head->Free(kFreeRaw, block, owner);
  return moved;
}

void MemFree(void* block) { MemoryDetail::FreeTyped(kFreeRaw, block, nullptr); }

}  // namespace Tolm
