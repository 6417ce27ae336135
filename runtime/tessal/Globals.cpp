#include "runtime/tessal/Globals.h"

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
std::atomic<int32_t> g_PendingJobs{0};
std::atomic<uint32_t> g_QueueCreationLock{0};

}  // namespace Tessal
