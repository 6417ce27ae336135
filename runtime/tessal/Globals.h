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

// Work in flight, read by shutdown before it stops the workers: graphs launched and not yet
// completed, and jobs submitted and not yet finished.
extern std::atomic<int32_t> g_ActiveGraphs;
extern std::atomic<int32_t> g_PendingJobs;

// Spin lock serialising the creation of job queues: 0 free, 1 held.
extern std::atomic<uint32_t> g_QueueCreationLock;

}  // namespace Tessal
