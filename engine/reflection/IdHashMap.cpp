#include "engine/reflection/IdHashMap.h"

namespace ContainerHeap {

namespace {
thread_local Tolm::Allocator* t_heap = nullptr;
}

Tolm::Allocator* Get() { return t_heap; }
void Set(Tolm::Allocator* heap) { t_heap = heap; }

}  // namespace ContainerHeap
