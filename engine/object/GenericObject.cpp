#include "engine/object/GenericObject.h"

#include <cstring>
#include <new>

#include "engine/managed/FreeMemory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/object/CreateGlue.h"
#include "engine/object/PropertyAccess.h"
#include "runtime/tolm/Memory.h"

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

// The descriptor's offsets are those of this build's layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static PropertyRecord kGenericObjectProperties[] = {
    {0x2000001, 0x4811858Eu, 0, TypeCode::Kind(ValueKind::U32),
     LayoutWord::Make(offsetof(GenericObject, m_value)), nullptr, nullptr, 0},
    MakeProperty(0x2000001, "ObjectID", 0, TypeCode::Kind(ValueKind::ObjectID), offsetof(GenericObject, m_objectId)),
    MakeProperty(0x2000001, "FatherID", 0, TypeCode::Kind(ValueKind::ObjectID), offsetof(GenericObject, m_fatherId)),
    MakeProperty(0x2000001, "Type", StringId("GenericObject::PropertyType"), TypeCode::BitField(ValueKind::Enum, 3, 0),
                 offsetof(GenericObject, m_typeBits), 0),
    MakeProperty(0x2000001, "PtrStatus", 0, TypeCode::BitField(ValueKind::U8, 3, 0),
                 offsetof(GenericObject, m_typeBits), 3),
};

GLS_REGISTER_CLASS(GenericObject, ManagedObjectClass, .properties = PropertyTable(kGenericObjectProperties),
                   .create = &GenericObject::Create)

// The dynamic-property member finds its owner by this distance back from itself.
static constexpr uint32_t kDynamicOwnerOffset = offsetof(GenericObject, m_dynamic);

GenericObject::GenericObject() : GenericObject(0, 0) {}

GenericObject::GenericObject(uint8_t previousTypeBits, uint32_t previousDynamicHeader)
    : m_typeBits(static_cast<uint8_t>((previousTypeBits & 0xC0u) | (PtrStatusDefault << 3))),
      m_dynamic{{0, 0, 0}, (previousDynamicHeader & 0x40000000u) | kDynamicOwnerOffset} {}

GenericObject::~GenericObject() {
  ObjectAlloc::DeleteArray(m_countedArray);
  m_countedArray = nullptr;
  DynamicProperties member;
  static_assert(sizeof(member) == sizeof(m_dynamic));
  std::memcpy(static_cast<void*>(&member), &m_dynamic, sizeof(member));
  member.Clear();
  m_dynamic.words[0] = m_dynamic.words[1] = m_dynamic.words[2] = 0;
  m_dynamic.header = (m_dynamic.header & 0x40000000u) | kDynamicOwnerOffset;
}

void GenericObject::SetCountedArray(void* first) {
  if (first == m_countedArray) return;
  ObjectAlloc::DeleteArray(m_countedArray);
  m_countedArray = first;
}

GenericObject* GenericObject::Construct(uint32_t objectId, void* memory) {
  return ObjectFactory::ConstructWith<GenericObject>(ObjectManager::GetInstance(), memory, objectId, [](void* at) {
    // Bits 6-7 of the type byte and bit 30 of the container header survive construction: read
    // them from the memory before the object is built there.
    uint8_t typeBits = 0;
    uint32_t dynamicHeader = 0;
    std::memcpy(&typeBits, static_cast<uint8_t*>(at) + offsetof(GenericObject, m_typeBits), 1);
    std::memcpy(&dynamicHeader,
                static_cast<uint8_t*>(at) + offsetof(GenericObject, m_dynamic) + offsetof(DynamicPropertyStore, header),
                4);
    return ::new (at) GenericObject(typeBits, dynamicHeader);
  });
}

GenericObject* GenericObject::ConstructAndCloseTag(uint32_t objectId, void* memory) {
  GenericObject* object = Construct(objectId, memory);
  if (Tolm::MemoryInterface* chain = Tolm::GetMemoryInterface()) chain->PopTag();
  return object;
}

void* GenericObject::Create(uint32_t objectId, void* memory) {
  if (memory) return Construct(objectId, memory);
  void* block = ClassDetail::AllocateObject(sizeof(GenericObject), alignof(GenericObject));
  return ConstructAndCloseTag(objectId, block);
}

InstanceFunction GenericObject::DestroyFunction() { return s_descriptor.destroy; }
#pragma GCC diagnostic pop
