#include "runtime/tessal/GrowableArray.h"

#include "runtime/tolm/memory/Memory.h"

namespace Tessal {
namespace GrowableDetail {

bool Grow(Tolm::Allocator* allocator, void** block, uint32_t* capacity, uint32_t count, uint32_t needed,
          size_t elementSize) {
  const uint64_t half = *capacity + uint64_t{*capacity} / 2;
  uint64_t target = needed > half ? needed : half;
  if (target > UINT32_MAX) target = UINT32_MAX;
  void* grown = Tolm::MemAlloc(static_cast<size_t>(target) * elementSize, allocator);
  if (grown == nullptr) {
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  if (count > 0) std::memcpy(grown, *block, count * elementSize);
  Free(allocator, *block);
  *block = grown;
  *capacity = static_cast<uint32_t>(target);
  return true;
}

void Free(Tolm::Allocator* allocator, void* block) {
  if (block != nullptr) Tolm::FreeAndClear(block, allocator);
}

}  // namespace GrowableDetail
}  // namespace Tessal
