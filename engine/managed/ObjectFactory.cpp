#include "engine/managed/ObjectFactory.h"

#include <cstring>

#include "engine/managed/CloneScope.h"


namespace ObjectFactory {

namespace Detail {
void EndMemoryTag() {
  if (Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface()) chain->PopTag();
}
}  // namespace Detail

uint32_t GetOrCreateObjectID(void* object) {
  ObjectManager* manager = ObjectManager::GetInstance();
  return manager ? manager->GetObjectID(object, true) : 0;
}

void DeleteValueArray(void* block) {
  if (!block) return;
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDeleteArray, block, Tolm::FindBlockOwner(block));
}

CloneScopeGuard::CloneScopeGuard(uint32_t mode) { CloneScope::Begin(mode); }
CloneScopeGuard::~CloneScopeGuard() { CloneScope::End(); }

HandleRecord* MakeObjectHandle(HandleObject* object) {
  HandleManager& handles = HandleManager::Instance();
  if (!object) return handles.AcquireStrong(0, nullptr);
  ObjectManager* manager = ObjectManager::GetInstance();
  // Through the handle hooks: a new id goes to the whole object's address, not its handle part.
  const uint32_t id = manager ? manager->GetHandleHooks()->GetObjectID(object, true) : 0;
  return handles.AcquireStrong(id, object);
}

}  // namespace ObjectFactory

namespace ObjectAlloc {

Tolm::Allocator* SelectAllocatorFor(size_t size, int32_t alignment) {
  return FreeMemory::SelectAllocator(size, alignment, FreeMemory::DefaultPool);
}
Tolm::Allocator* SelectAllocator16() { return SelectAllocatorFor(16, 4); }
Tolm::Allocator* SelectAllocator20() { return SelectAllocatorFor(20, 4); }
Tolm::Allocator* SelectAllocator24() { return SelectAllocatorFor(24, 4); }

void* NewObject(size_t size, Tolm::Allocator* allocator) {
  Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface();
  if (!chain) return nullptr;
  return chain->Alloc(Tolm::kAllocNew, size, allocator ? allocator : Tolm::GetMainHeap());
}
void* New16(Tolm::Allocator* allocator) { return NewObject(16, allocator); }
void* New20(Tolm::Allocator* allocator) { return NewObject(20, allocator); }
void* New24(Tolm::Allocator* allocator) { return NewObject(24, allocator); }

void* NewArray8(uint32_t n, Tolm::Allocator* allocator) {
  size_t total = 0;
  if (!Tolm::MemoryDetail::ArrayBlockSize(n, 8, 4, &total)) return nullptr;
  Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface();
  if (!chain) return nullptr;
  auto* block = static_cast<uint8_t*>(chain->Alloc(Tolm::kAllocNewArray, total, allocator ? allocator : Tolm::GetMainHeap()));
  if (!block) return nullptr;  // no count written through a null block
  std::memcpy(block, &n, sizeof(n));
  return block + 4;
}

uint32_t ArrayCount(const void* first) {
  uint32_t n = 0;
  if (first) std::memcpy(&n, static_cast<const uint8_t*>(first) - 4, sizeof(n));
  return n;
}

void DeleteArray(void* first) {
  if (!first) return;
  void* block = static_cast<uint8_t*>(first) - 4;
  Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDeleteArray, block, Tolm::FindBlockOwner(block));
}

void Delete(Object* object, Tolm::Allocator* allocator, uint16_t line, const char* file) {
  if (!object) return;
  void* block = dynamic_cast<void*>(object);
  if (!allocator) allocator = Tolm::FindBlockOwner(block);
  object->~Object();
  Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface();
  if (chain) chain->Free(Tolm::kFreeDelete, block, allocator, line, file);
}

void* AllocRaw(size_t n, size_t elementSize, Tolm::Allocator* heap) {
  size_t total = 0;
  if (!Tolm::MemoryDetail::ArrayBlockSize(n, elementSize, 0, &total)) return nullptr;
  return Tolm::MemoryDetail::AllocTyped(Tolm::kAllocRaw, total, 4, heap);
}

}  // namespace ObjectAlloc
