#include "engine/memory/FreeMemory.h"

#include <algorithm>
#include <cstring>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace FreeMemory {

Tolm::Allocator* DefaultPool = nullptr;
Tolm::Allocator* Pool2 = nullptr;
Tolm::Allocator* Pool3 = nullptr;
Tolm::Allocator* ExclusivePool = nullptr;
Tolm::Allocator* PageAllocator = nullptr;
bool PageAllocatorBypass = false;

namespace {

SmallPool g_smallPools[kSmallPoolCount];

constexpr size_t kPageSize = 4096;

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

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

}  // namespace FreeMemory
