#include "system/containers/SparseHash.h"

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

void SparseGroupFree(void* block) {
  if (!block) return;
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, block, nullptr);
}

}  // namespace SparseStorageHooks

namespace SparseDetail {
void ReportDeletedKeyInsert() { Tolm::SetLastError(Tolm::BadParameter); }
}  // namespace SparseDetail
