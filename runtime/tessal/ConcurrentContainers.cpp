#include "runtime/tessal/ConcurrentContainers.h"

#include "runtime/tolm/memory/Memory.h"

namespace Tessal::ContainerStorage {

void* Allocate(size_t bytes, size_t alignment, Tolm::Allocator* allocator) {
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, bytes, alignment, allocator);
}

void Release(void* block) {
  if (block) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, block, nullptr);
}

}  // namespace Tessal::ContainerStorage
