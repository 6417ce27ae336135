#include "engine/serialization/values/GenericObject.h"

#include <cstring>
#include <new>

#include "engine/memory/FreeMemory.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/streams/BufferedReader.h"
#include "runtime/tolm/memory/Memory.h"
#include "engine/managed/ClassRegistration.h"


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

GLS_REGISTER_CLASS(GenericObject, ManagedObject, .properties = PropertyTable(kGenericObjectProperties),
                   .create = &GenericObject::Create)

// The dynamic-property member finds its owner by this distance back from itself.
static constexpr uint32_t kDynamicOwnerOffset = offsetof(GenericObject, m_dynamic);

GenericObject::GenericObject() : GenericObject(0, 0) {}

GenericObject::GenericObject(uint8_t previousTypeBits, uint32_t previousDynamicHeader)
    : m_typeBits(static_cast<uint8_t>((previousTypeBits & 0xC0u) | (PtrStatusDefault << 3))),
      m_dynamic{{0, 0, 0}, (previousDynamicHeader & 0x40000000u) | kDynamicOwnerOffset} {}

GenericObject::~GenericObject() {
  Tolm::MemFree(m_propertyIndex);
  m_propertyIndex = nullptr;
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

void GenericObject::Destroy(GenericObject* object) {
  if (!object) return;
  if (ObjectManager* objects = ObjectManager::GetInstance()) objects->UnregisterObject(object);
  ObjectAlloc::Delete(object, nullptr);
}

Object* GenericObject::Clone(Object* target) const {
  GenericObject* copy = nullptr;
  if (target) {
    copy = dynamic_cast<GenericObject*>(target);
    if (!copy) return nullptr;
  } else {
    copy = static_cast<GenericObject*>(Create(0, nullptr));
    if (!copy) return nullptr;
  }
  ManagedObject::Clone(copy);
  copy->m_value = m_value;
  copy->m_objectId = m_objectId;
  copy->m_fatherId = m_fatherId;
  copy->m_typeBits = static_cast<uint8_t>((copy->m_typeBits & 0xC0u) | (m_typeBits & 0x3Fu));
  return copy;
}

bool GenericObject::SerializeProperties(BufferedReader& reader) {
  uint32_t type = 0, status = 0;
  if (!reader.ReadU32(m_value) || !reader.ReadU32(m_objectId) || !reader.ReadU32(m_fatherId) ||
      !reader.ReadU32(type))
    return false;
  m_typeBits = static_cast<uint8_t>((m_typeBits & ~0x7u) | (type & 0x7u));
  if (!reader.ReadU32(status)) return false;
  SetPtrStatus(static_cast<uint8_t>(status & kPtrStatusBits));
  DynamicProperties member;
  std::memcpy(static_cast<void*>(&member), &m_dynamic, sizeof(member));
  const bool ok = member.Read(reader);
  std::memcpy(static_cast<void*>(&m_dynamic), &member, sizeof(member));
  return ok;
}

void GenericObject::Finalize() {
  if (IsFinalized()) return;
  DynamicProperties member;
  std::memcpy(static_cast<void*>(&member), &m_dynamic, sizeof(member));
  member.FinalizeValues();
  ManagedObject::Finalize();
}

uint16_t GenericObject::FindPropertyIndex(uint32_t propertyId) const {
  if (!m_propertyIndex) return 0;
  for (const PropertyIndex* entry = m_propertyIndex; entry->propertyId != 0; ++entry)
    if (entry->propertyId == propertyId) return entry->index;
  return 0;
}

bool GenericObject::SetPropertyIndexTable(const PropertyIndex* entries, uint32_t count) {
  if (count > 0 && !entries) return false;
  auto* table = static_cast<PropertyIndex*>(Tolm::MemAlloc((static_cast<size_t>(count) + 1) * sizeof(PropertyIndex)));
  if (!table) return false;
  for (uint32_t i = 0; i < count; ++i) table[i] = entries[i];
  table[count] = PropertyIndex{0, 0};
  Tolm::MemFree(m_propertyIndex);
  m_propertyIndex = table;
  return true;
}

bool GenericObject::HoldsGenericElements(uint32_t typeCode) {
  if ((typeCode & TypeCode::kSerializerMark) == 0 || !TypeCode::IsArrayKind(TypeCode::GetKind(typeCode))) return false;
  switch (static_cast<ValueKind>(TypeCode::GetElementKind(typeCode))) {
    case ValueKind::Object:
    case ValueKind::BaseObject:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr:
      return true;
    default:
      return false;
  }
}
#pragma GCC diagnostic pop
