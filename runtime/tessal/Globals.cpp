#include "runtime/tessal/Globals.h"

#include <bit>

namespace Tessal {

Tolm::Allocator* g_Heap = nullptr;

NodePool* g_QueueNodePool = nullptr;
NodePool* g_GraphNodePool = nullptr;
NodePool* g_WaitNodePool = nullptr;

uint32_t g_CpuUnitsMask = 0;
uint32_t g_SpuUnitsMask = 0;
uint32_t g_AllUnitsMask = 0;
uint32_t g_MainUnitMask = 0;

std::atomic<int32_t> g_ActiveGraphs{0};
PendingJobCount g_PendingJobs;
std::atomic<uint32_t> g_QueueCreationLock{0};

namespace {

// Slot 0 is shared (locked adds); slots 1-63 belong to one thread each while it lives.
std::atomic<uint64_t> g_slotsTaken{1};

// The calling thread's slot, taken on its first count and given back when it ends; its counts stay
// in the slot, and the next owner goes on from them.
struct SlotOwner {
  uint32_t index = 0;
  bool asked = false;
  ~SlotOwner() {
    // Counts made after this (by later thread-exit code) go to the shared slot.
    if (index != 0) g_slotsTaken.fetch_and(~(uint64_t{1} << index), std::memory_order_release);
    index = 0;
  }
  uint32_t Get() {
    if (asked) return index;
    asked = true;
    uint64_t taken = g_slotsTaken.load(std::memory_order_relaxed);
    while (~taken != 0) {
      const uint32_t free = static_cast<uint32_t>(std::countr_one(taken));
      if (g_slotsTaken.compare_exchange_weak(taken, taken | (uint64_t{1} << free), std::memory_order_acquire)) {
        index = free;
        break;
      }
    }
    return index;
  }
};

thread_local SlotOwner t_slot;

}  // namespace

uint32_t CurrentThreadSlot() { return t_slot.Get(); }

void PendingJobCount::Count(bool submission) {
  const uint32_t index = t_slot.Get();
  std::atomic<uint32_t>& counter = submission ? m_slots[index].submitted : m_slots[index].finished;
  if (index == 0) {
    counter.fetch_add(1, std::memory_order_acq_rel);
  } else {
    // Only this thread writes the slot: no locked instruction needed. The release orders the
    // count after everything the thread did before (the job's run, for a finish).
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
}

int32_t PendingJobCount::load(std::memory_order) const {
  uint32_t finished = 0, submitted = 0;
  for (const Slot& slot : m_slots) finished += slot.finished.load(std::memory_order_acquire);
  for (const Slot& slot : m_slots) submitted += slot.submitted.load(std::memory_order_acquire);
  return static_cast<int32_t>(submitted - finished);
}

void PendingJobCount::store(int32_t value, std::memory_order) {
  for (Slot& slot : m_slots) {
    slot.submitted.store(0, std::memory_order_relaxed);
    slot.finished.store(0, std::memory_order_relaxed);
  }
  m_slots[0].submitted.store(static_cast<uint32_t>(value), std::memory_order_release);
}

}  // namespace Tessal
