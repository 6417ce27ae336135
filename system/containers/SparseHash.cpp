#include "system/containers/SparseHash.h"

#include <atomic>

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/AllocatorSelector.h"

namespace SparseStorageHooks {

void* SparseBlockAlloc(size_t bytes, size_t alignment, Tolm::Allocator* allocator) {
  void* block = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, bytes, alignment, allocator);
  if (!block) throw std::bad_alloc();
  return block;
}

void* SparseGroupAlloc(size_t bytes) {
  // Natural alignment of the entries (4 or 8 bytes) is within the plain path of every allocator.
  return SparseBlockAlloc(bytes, alignof(uint32_t), SelectContainerAllocator(bytes, -1, nullptr));
}

namespace {
// Written at memory set-up, before any table grows; read by every thread that grows one.
std::atomic<Reallocator> g_reallocator{nullptr};
}  // namespace

Reallocator SetReallocator(Reallocator reallocator) {
  return g_reallocator.exchange(reallocator, std::memory_order_acq_rel);
}

Reallocator GetReallocator() { return g_reallocator.load(std::memory_order_acquire); }

void* SparseGroupRealloc(void* block, size_t bytes) {
  Tolm::Allocator* allocator = SelectContainerAllocator(bytes, -1, nullptr);
  const Reallocator reallocator = g_reallocator.load(std::memory_order_acquire);
  void* resized = reallocator ? reallocator(allocator, block, bytes, kReallocTag, kReallocLine)
                              : Tolm::MemRealloc(block, bytes, allocator);
  if (resized) return resized;
  // The library has already moved the entries down when it shrinks: a larger block still holds
  // them, so only a growth is refused.
  if (block) {
    Tolm::MemoryInterface* head = Tolm::GetMemoryInterface();
    if (head && head->GetSize(block, Tolm::FindBlockOwner(block), nullptr, nullptr) >= bytes) return block;
  }
  throw std::bad_alloc();
}

void SparseGroupFree(void* block) {
  if (!block) return;
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, block, nullptr);
}

}  // namespace SparseStorageHooks

namespace SparseDetail {
void ReportDeletedKeyInsert() { Tolm::SetLastError(Tolm::BadParameter); }
}  // namespace SparseDetail
