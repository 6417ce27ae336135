#include "system/containers/RingBuffer.h"

#include "runtime/tolm/memory/Memory.h"
#include "system/AllocatorSelector.h"

namespace RingStorage {

void* Allocate(int32_t count, size_t size) {
  const size_t bytes = size_t(count) * size;
  void* block = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, bytes, 0, SelectContainerAllocator(bytes, -1, nullptr));
  if (block == nullptr) Tolm::SetLastError(Tolm::OutOfMemory);
  return block;
}

void Free(void* block) { Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, block, nullptr); }

}  // namespace RingStorage
