#include "engine/memory/FreeMemory.h"

#include <algorithm>
#include <cstring>

#include "platform/os/MessageBox.h"
#include "runtime/tolm/memory/heaps/DLHeap272.h"
#include "runtime/tolm/memory/heaps/DLHeap283.h"
#include "runtime/tolm/memory/FixedSizeAllocator.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/memory/PageAllocator.h"
#include "runtime/tolm/memory/SystemPageSource.h"
#include "runtime/tolm/system/Settings.h"
#include "system/arrays/EngineArray.h"

namespace FreeMemory {

Tolm::Allocator* DefaultPool = nullptr;
Tolm::Allocator* Pool2 = nullptr;
Tolm::Allocator* Pool3 = nullptr;
Tolm::Allocator* ExclusivePool = nullptr;
Tolm::Allocator* ObjectHeap = nullptr;
Tolm::Allocator* LoadingHeap = nullptr;
Tolm::Allocator* PageAllocator = nullptr;
bool PageAllocatorBypass = false;

namespace {

SmallPool g_smallPools[kSmallPoolCount];
// The pools Initialize made (RegisterSmallPool may put others in the table; those are not ours).
Tolm::Allocator* g_ownPools[kSmallPoolCount] = {};
EngineArray<Tolm::Allocator*> g_userPools;
bool g_initialized = false;
bool g_ownDefaultHeap = false;
uint32_t g_blockOverhead = 0;
bool g_loadingPhase = false;
bool g_exclusivePhase = false;

constexpr size_t kPageSize = 4096;
// Empty pages each small pool keeps for reuse (256 KiB of 4 KiB pages).
constexpr uint32_t kSmallPoolKeptPages = 64;

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

Tolm::PageSource* Arena() { return Tolm::GetSystemPageSource(); }

uint32_t AlignmentOfSize(uint32_t size) {
  if (size % 16 == 0) return 16;
  if (size % 8 == 0) return 8;
  return 4;
}

template <typename T, typename... Args>
Tolm::Allocator* MakeAllocator(Tolm::Allocator* from, Args&&... args) {
  return Tolm::New<T>(from, std::forward<Args>(args)...);
}

void DestroyAllocator(Tolm::Allocator*& allocator) {
  Tolm::Delete(allocator);
  allocator = nullptr;
}

}  // namespace

bool Initialize(uint32_t memoryMode) {
  Tolm::Allocator* main = Tolm::GetMainHeap();
  if (g_initialized || !main) return false;
  if (Tolm::MemoryInterface* head = Tolm::GetMemoryInterface())
    g_blockOverhead = static_cast<uint32_t>(head->GetHeaderSize(4));
  if (memoryMode == kMainHeapMode) {
    DefaultPool = main;
  } else if (memoryMode == kNewHeapMode) {
    DefaultPool = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  } else {
    DefaultPool = MakeAllocator<Tolm::DLHeap272>(main, Arena());
  }
  g_ownDefaultHeap = DefaultPool && DefaultPool != main;
  CreateDefaultPools();
  Pool2 = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  Pool3 = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  ObjectHeap = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  ExclusivePool = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  LoadingHeap = MakeAllocator<Tolm::DLHeap283>(main, Arena());
  PageAllocator = MakeAllocator<Tolm::PageAllocator>(main, Arena());
  PageAllocatorBypass = Tolm::g_Settings.memoryDebugMode == Tolm::kSwitchOn;
  g_initialized = true;
  return true;
}

void CreateDefaultPools() {
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  if (head) head->PushTag("::System::FreeMemory::DefaultPool");
  for (uint32_t i = 0; i < kSmallPoolCount; ++i) {
    const uint32_t size = 4 * (i + 1);
    const uint32_t alignment = AlignmentOfSize(size);
    if (g_ownPools[i]) continue;
    auto* pool = Tolm::New<Tolm::FreePageFixedSizeAllocator>(DefaultPool, size + g_blockOverhead, alignment, Arena());
    if (!pool) continue;
    // A pool that gave each page back the moment it emptied would map and unmap a page every few
    // hundred cells when a working set hovers at a page boundary.
    pool->SetKeepPages(kSmallPoolKeptPages);
    g_ownPools[i] = pool;
    RegisterSmallPool(pool, size, alignment);
  }
  if (head) head->PopTag();
}

void Shutdown() {
  if (!g_initialized) return;
  for (Tolm::Allocator*& pool : g_userPools) DestroyAllocator(pool);
  g_userPools.Reset();
  for (Tolm::Allocator*& pool : g_ownPools) {
    if (!pool) continue;
    UnregisterSmallPool(pool);
    DestroyAllocator(pool);
  }
  for (Tolm::Allocator** heap : {&Pool2, &Pool3, &ObjectHeap, &ExclusivePool, &LoadingHeap, &PageAllocator})
    DestroyAllocator(*heap);
  if (g_ownDefaultHeap) DestroyAllocator(DefaultPool);
  DefaultPool = nullptr;
  g_ownDefaultHeap = false;
  PageAllocatorBypass = false;
  g_loadingPhase = g_exclusivePhase = false;
  g_initialized = false;
}

bool IsInitialized() { return g_initialized; }
uint32_t GetBlockOverhead() { return g_blockOverhead; }

Tolm::Allocator* UserPoolAllocator(uint32_t elementSize, int32_t alignment) {
  const int32_t align = DeriveAlignment(elementSize, alignment);
  if (elementSize == 0 || !IsPowerOfTwo(static_cast<uint32_t>(align)) || !DefaultPool) return nullptr;
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  if (head) head->PushTag("::System::FreeMemory::UserPoolAllocator");
  Tolm::Allocator* pool = MakeAllocator<Tolm::FreePageFixedSizeAllocator>(
      DefaultPool, elementSize + g_blockOverhead, static_cast<uint32_t>(align), Arena());
  // A pool the array cannot hold is given back rather than lost to Shutdown.
  if (pool && !g_userPools.PushBack(pool)) DestroyAllocator(pool);
  if (head) head->PopTag();
  return pool;
}

void BeginLoadingPhase() { g_loadingPhase = true; }
void EndLoadingPhase() {
  if (LoadingHeap) LoadingHeap->Trim();
  g_loadingPhase = false;
}
void BeginExclusivePhase() { g_exclusivePhase = true; }
void EndExclusivePhase() {
  if (ExclusivePool) ExclusivePool->Trim();
  g_exclusivePhase = false;
}
bool IsLoadingPhase() { return g_loadingPhase; }
bool IsExclusivePhase() { return g_exclusivePhase; }

bool RegisterSmallPool(Tolm::Allocator* allocator, uint32_t cellSize, uint32_t alignment) {
  if (!allocator || cellSize < 4 || cellSize > kSmallPoolMaxSize || cellSize % 4 != 0 || !IsPowerOfTwo(alignment))
    return false;
  g_smallPools[cellSize / 4 - 1] = SmallPool{allocator, cellSize, alignment};
  return true;
}

void UnregisterSmallPool(Tolm::Allocator* allocator) {
  for (SmallPool& pool : g_smallPools)
    if (pool.allocator == allocator) pool = SmallPool{};
}

void ClearSmallPools() {
  for (SmallPool& pool : g_smallPools) pool = SmallPool{};
}

const SmallPool& GetSmallPool(uint32_t index) {
  static const SmallPool kNone{};
  return index < kSmallPoolCount ? g_smallPools[index] : kNone;
}

int32_t DeriveAlignment(size_t size, int32_t alignment) {
  if (alignment >= 0) return alignment;
  if (size % 8 != 0) return 4;
  if (size % 16 != 0) return 8;
  return 16;
}

Tolm::Allocator* FindPool(size_t size, int32_t alignment) {
  if (size > kSmallPoolMaxSize) return nullptr;
  const uint32_t align = static_cast<uint32_t>(DeriveAlignment(size, alignment));
  const uint32_t a = align > 4 ? align : 4;
  if (!IsPowerOfTwo(a) || a > kSmallPoolMaxSize) return nullptr;
  size_t n = size > a ? size : a;
  n = (n + a - 1) & ~size_t(a - 1);
  if (n > kSmallPoolMaxSize) return nullptr;
  const SmallPool& pool = g_smallPools[n / 4 - 1];
  return pool.alignment >= a ? pool.allocator : nullptr;
}

Tolm::Allocator* SelectAllocator(size_t size, int32_t alignment, Tolm::Allocator* pool) {
  const bool noSmallPools = pool && (pool == Pool2 || pool == ExclusivePool);
  if (!noSmallPools) {
    if (Tolm::Allocator* small = FindPool(size, alignment)) return small;
  }
  // Pages are 4 KB aligned; a stricter request stays with the pool.
  if (PageAllocatorBypass || !PageAllocator || (alignment > 0 && size_t(alignment) > kPageSize)) return pool;
  const size_t slack = (size_t(0) - size) & (kPageSize - 1);
  const size_t limit = (pool && pool == Pool3) ? size / 64 : size / 16;
  return slack < limit ? PageAllocator : pool;
}

void* Realloc(Tolm::Allocator* allocator, void* block, size_t size, const char* file, uint16_t line) {
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  if (!head) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return nullptr;
  }
  if (!allocator) allocator = Tolm::GetMainHeap();
  if (!block) return head->Alloc(Tolm::kAllocRaw, size, allocator, 0, 0, 0, line, file);
  Tolm::Allocator* owner = Tolm::FindBlockOwner(block);
  if (!owner) {
    Tolm::SetLastError(Tolm::NotFound);
    return nullptr;
  }
  if (owner == allocator) return head->Realloc(block, size, owner, line, file);
  void* moved = head->Alloc(Tolm::kAllocRaw, size, allocator, 0, 0, 0, line, file);
  if (!moved) return nullptr;
  const size_t oldSize = head->GetSize(block, owner, nullptr, nullptr);
  std::memcpy(moved, block, std::min(oldSize, size));
  head->Free(Tolm::kFreeRaw, block, owner, line, file);
  return moved;
}

void* ReallocAligned(Tolm::Allocator* allocator, void* block, size_t size, size_t alignment, const char* file,
                     uint16_t line) {
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  if (!head) {
    Tolm::SetLastError(Tolm::NotInitialized);
    return nullptr;
  }
  if (!allocator) allocator = Tolm::GetMainHeap();
  if (!block) return head->AllocAligned(Tolm::kAllocRaw, size, alignment, allocator, 0, 0, 0, line, file);
  Tolm::Allocator* owner = Tolm::FindBlockOwner(block);
  if (!owner) {
    Tolm::SetLastError(Tolm::NotFound);
    return nullptr;
  }
  if (owner == allocator) return head->ReallocAligned(block, size, alignment, owner, line, file);
  void* moved = head->AllocAligned(Tolm::kAllocRaw, size, alignment, allocator, 0, 0, 0, line, file);
  if (!moved) return nullptr;
  const size_t oldSize = head->GetSize(block, owner, nullptr, nullptr);
  std::memcpy(moved, block, std::min(oldSize, size));
  head->Free(Tolm::kFreeRaw, block, owner, line, file);
  return moved;
}

void* ReallocDefault(void* block, size_t size, const char* file, uint16_t line) {
  return Realloc(SelectAllocator(size, -1, DefaultPool), block, size, file, line);
}

void* ReallocDefaultAligned(void* block, size_t size, size_t alignment, const char* file, uint16_t line) {
  return ReallocAligned(SelectAllocator(size, static_cast<int32_t>(alignment), DefaultPool), block, size, alignment,
                        file, line);
}

Tolm::Allocator* GetBlockInfo(const void* block, size_t* headerSize, size_t* debugSize, size_t* usableSize) {
  size_t header = 0, debug = 0, usable = 0;
  Tolm::Allocator* owner = block ? Tolm::FindBlockOwner(block) : nullptr;
  Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
  if (owner && head) {
    const size_t total = head->GetSize(block, owner, &header, &debug);
    usable = total >= header + debug ? total - header - debug : 0;
  }
  if (headerSize) *headerSize = header;
  if (debugSize) *debugSize = debug;
  if (usableSize) *usableSize = usable;
  return owner;
}

const void* FindWord(const void* start, size_t length, size_t step, uint32_t value) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(start);
  if (!start || step == 0 || base % step != 0 || length < sizeof(uint32_t)) return nullptr;
  const char* bytes = static_cast<const char*>(start);
  for (size_t offset = 0; offset <= length - sizeof(uint32_t); offset += step) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof(word));
    if (word == value) return bytes + offset;
    if (step > length) break;  // offset + step could wrap
  }
  return nullptr;
}

const void* FindWordInRange(const void* start, size_t length, uint32_t low, uint32_t high) {
  if (!start || length < sizeof(uint32_t)) return nullptr;
  const char* bytes = static_cast<const char*>(start);
  for (size_t offset = 0; offset <= length - sizeof(uint32_t); ++offset) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, sizeof(word));
    if (word >= low && word <= high) return bytes + offset;
  }
  return nullptr;
}

const void* FindPattern(const void* start, size_t length, const void* pattern, size_t patternLength, size_t step) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(start);
  if (!start || !pattern || patternLength == 0 || step == 0 || base % step != 0 || length < patternLength)
    return nullptr;
  const char* bytes = static_cast<const char*>(start);
  for (size_t offset = 0; offset <= length - patternLength; offset += step) {
    if (std::memcmp(bytes + offset, pattern, patternLength) == 0) return bytes + offset;
    if (step > length) break;
  }
  return nullptr;
}

}  // namespace FreeMemory

namespace System {

namespace {
bool g_messageBoxesSuppressed = false;

uint32_t Show(const char* text, const char* caption, Platform::MessageBoxButtons buttons) {
  if (g_messageBoxesSuppressed) return kAnswerNo;
  return static_cast<uint32_t>(Platform::ShowMessageBox({text, caption, buttons, true, true}));
}
}  // namespace

void SuppressMessageBoxes() { g_messageBoxesSuppressed = true; }
bool AreMessageBoxesSuppressed() { return g_messageBoxesSuppressed; }

uint32_t ShowMessageBox(const char* text, const char* caption, uint32_t kind) {
  using Platform::MessageBoxButtons;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  switch (kind) {
    case kMessageOkCancel: buttons = MessageBoxButtons::OkCancel; break;
    case kMessageYesNo: buttons = MessageBoxButtons::YesNo; break;
    case kMessageYesNoCancel: buttons = MessageBoxButtons::YesNoCancel; break;
    case kMessageRetryCancel: buttons = MessageBoxButtons::RetryCancel; break;
    default: break;
  }
  return Show(text, caption, buttons);
}

void ShowExceptionMessage(const char* text) { Show(text, "Exception Caught", Platform::MessageBoxButtons::Ok); }

uint32_t AskYesNo(const char* text, const char* caption) { return Show(text, caption, Platform::MessageBoxButtons::YesNo); }

}  // namespace System
