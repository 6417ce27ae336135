#include "system/arrays/EngineArray.h"

#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "system/AllocatorSelector.h"

namespace EngineArrayDetail {

uint32_t NextCapacity(uint32_t capacity) {
  if (capacity < 24) return capacity + 4;
  // The factor is the single-precision 1.333; the product is exact in double and cut toward zero.
  return static_cast<uint32_t>(static_cast<double>(capacity) * static_cast<double>(1.333f));
}

uint32_t BigNextCapacity(uint32_t capacity) {
  if (capacity < 16) return capacity + 4;
  uint64_t next = uint64_t(capacity) + capacity / 2;
  return next > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
}

void* AllocElements(size_t count, size_t elementSize, size_t alignment, Tolm::Allocator* heap) {
  if (elementSize != 0 && count > SIZE_MAX / elementSize) {
    Tolm::SetLastError(Tolm::Overflow);
    return nullptr;
  }
  size_t bytes = count * elementSize;
  // Alignment -1: the selector derives it from the size, which for whole elements is never less
  // than the element's own alignment.
  Tolm::Allocator* allocator = SelectContainerAllocator(bytes, -1, heap);
  void* block = Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, bytes, alignment, allocator);
  if (!block) Tolm::SetLastError(Tolm::OutOfMemory);
  return block;
}

void FreeElements(void* data) {
  if (data) Tolm::MemoryDetail::FreeTyped(Tolm::kFreeRaw, data, nullptr);
}

bool RefuseCapacity() {
  Tolm::SetLastError(Tolm::OutOfRange);
  return false;
}

bool RefuseIndex() {
  Tolm::SetLastError(Tolm::OutOfRange);
  return false;
}

}  // namespace EngineArrayDetail
