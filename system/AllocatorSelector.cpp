#include "system/AllocatorSelector.h"

#include <atomic>

namespace {
// Written at memory set-up and shutdown, read by every thread that grows a container.
std::atomic<AllocatorSelector> g_selector{nullptr};
}  // namespace

AllocatorSelector SetAllocatorSelector(AllocatorSelector selector) {
  return g_selector.exchange(selector, std::memory_order_acq_rel);
}

AllocatorSelector GetAllocatorSelector() { return g_selector.load(std::memory_order_acquire); }

Tolm::Allocator* SelectContainerAllocator(size_t size, int32_t alignment, Tolm::Allocator* heap) {
  const AllocatorSelector selector = g_selector.load(std::memory_order_acquire);
  return selector != nullptr ? selector(size, alignment, heap) : heap;
}
