#pragma once
// Global words shared by the job scheduler's parts. The pointers and masks are written on the main
// thread while no worker runs (start-up and shutdown) and only read in between; the counters below
// change atomically from any thread.
#include <atomic>
#include <cstdint>

namespace Tolm {
class Allocator;
}

namespace Tessal {

class NodePool;

// The scheduler's own heap: every "New" allocation of the scheduler names it. Null while the
// scheduler is stopped; code that allocates then falls back to the main heap.
extern Tolm::Allocator* g_Heap;

// The three node pools, published by their constructors and cleared by their destructors.
extern NodePool* g_QueueNodePool;  // job queues and the direct-job queue
extern NodePool* g_GraphNodePool;  // graph launches and completions
extern NodePool* g_WaitNodePool;   // waiting queues of task nodes

// Affinity masks over execution units (bit i = unit index i); 0 until the scheduler has computed
// them at the end of its start-up.
extern uint32_t g_CpuUnitsMask;  // every CPU unit
extern uint32_t g_SpuUnitsMask;  // every SPU unit (none on this platform)
extern uint32_t g_AllUnitsMask;  // CPU and SPU units: the default wherever a mask is missing
extern uint32_t g_MainUnitMask;  // the unit of core 0, thread 0

// Jobs submitted and not yet finished. Every submission and every finish would otherwise be a
// locked add on one cache line shared by the submitters and all workers; instead each thread
// counts its submissions and its finishes in a slot of its own (plain stores to a line only it
// writes), and a read sums the slots. The two sums only grow, and a read takes every finish count
// before any submission count, so a read is never below the true count at the moment it ended:
// it never shows 0 while a job is pending (what shutdown relies on), and it is exact whenever
// nothing is being submitted or finished. Threads past the slots share one slot with locked adds.
class PendingJobCount {
 public:
  static constexpr uint32_t kSlots = 64;  // = kThreadSlots

  void Add() { Count(true); }
  void Remove() { Count(false); }
  int32_t load(std::memory_order = std::memory_order_seq_cst) const;
  // Only while no job is submitted or finished (shutdown, after waiting for 0).
  void store(int32_t value, std::memory_order = std::memory_order_seq_cst);

 private:
  struct alignas(64) Slot {
    std::atomic<uint32_t> submitted{0};
    std::atomic<uint32_t> finished{0};
  };
  void Count(bool submission);

  Slot m_slots[kSlots];
};

// The calling thread's slot, 1-63, held while the thread lives and given to another thread after
// it ends; 0 when all are taken (the thread then shares slot 0 with the others without one).
constexpr uint32_t kThreadSlots = 64;
uint32_t CurrentThreadSlot();

// Work in flight, read by shutdown before it stops the workers: graphs launched and not yet
// completed, and jobs submitted and not yet finished.
extern std::atomic<int32_t> g_ActiveGraphs;
extern PendingJobCount g_PendingJobs;

// Spin lock serialising the creation of job queues: 0 free, 1 held.
extern std::atomic<uint32_t> g_QueueCreationLock;

}  // namespace Tessal
