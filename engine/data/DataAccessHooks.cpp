#include "engine/data/DataAccessHooks.h"

#include <cmath>

#include "engine/memory/FreeMemory.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Time.h"
#include "system/PerThreadBlock.h"

namespace DataAccessDetail {

Tolm::Allocator* SelectAllocator(size_t size, size_t alignment) {
  return FreeMemory::SelectAllocator(size, static_cast<int32_t>(alignment), FreeMemory::DefaultPool);
}

void* Allocate(uint32_t kind, size_t size, Tolm::Allocator* allocator) {
  Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface();
  if (!chain) return nullptr;
  return chain->Alloc(kind, size, allocator ? allocator : Tolm::GetMainHeap());
}

void Free(uint32_t kind, void* block, Tolm::Allocator* owner) {
  Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface();
  if (chain && block) chain->Free(kind, block, owner);
}

Tolm::Allocator* FindOwner(const void* block) { return Tolm::FindBlockOwner(block); }

void CloseTag() {
  if (Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface()) chain->PopTag();
}

}  // namespace DataAccessDetail

void* GetThreadBlock() { return PerThreadBlock::Current().cloneStack; }
void SetThreadBlock(void* block) { PerThreadBlock::Current().cloneStack = block; }

void MicrosecondStamp::Start() {
  time = 0;
  time = static_cast<uint32_t>(Tolm::Time::GetMicroseconds());
}

Float3 Min3(const Float3& a, const Float3& b) {
  return {b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z};
}

Float3 Max3(const Float3& a, const Float3& b) {
  return {b.x > a.x ? b.x : a.x, b.y > a.y ? b.y : a.y, b.z > a.z ? b.z : a.z};
}

bool SquaresOverlap(float ax, float ay, float bx, float by, float r) {
  return std::fabs(ax - bx) <= 2 * r && std::fabs(ay - by) <= 2 * r;
}
