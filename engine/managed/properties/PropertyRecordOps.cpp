#include "engine/managed/properties/PropertyRecordOps.h"

#include <cstring>

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "system/handles/Handle.h"

namespace PropertyRecordOps {

namespace {
constexpr uint32_t K(::ValueKind kind) { return static_cast<uint32_t>(kind); }

uint32_t ElementSize(const PropertyRecord& record) {
  ArrayFieldAccessor::ElementInfo info;
  if (!ArrayFieldAccessor::DescribeElement(TypeCode::GetElementKind(record.typeCode), record.typeId, &info)) return 0;
  return info.size;
}
}  // namespace

void FinalizeLocator(PropertyRecord& record) {
  uint32_t word = record.layout;
  if (TypeCode::IsBitField(record.typeCode)) {
    word = (word & ~LayoutWord::kWidthMask) |
           ((TypeCode::GetWidth(record.typeCode) << LayoutWord::kWidthShift) & LayoutWord::kWidthMask);
    word |= LayoutWord::kBitFieldMark;
  }
  word = (record.flags & kIndirect) ? (word | LayoutWord::kFlag400Copy) : (word & ~LayoutWord::kFlag400Copy);
  word = (word & ~LayoutWord::kKindMask) | (TypeCode::ValueKindOf(record.typeCode) & LayoutWord::kKindMask);
  record.layout = word;
}

void Init(PropertyRecord& record, uint32_t flags, uint32_t typeId, uint32_t typeCode) {
  record = PropertyRecord{flags, 0, typeId, typeCode, 0, nullptr, nullptr, 0};
  FinalizeLocator(record);
}

uint32_t ValueKind(const PropertyRecord& record) { return TypeCode::ValueKindOf(record.typeCode); }

bool IsObjectKind(uint32_t kind) {
  switch (static_cast<::ValueKind>(kind)) {
    case ::ValueKind::Handle:
    case ::ValueKind::Object:
    case ::ValueKind::ObjectPtr:
    case ::ValueKind::BaseObjectPtr:
    case ::ValueKind::BaseObject:
    case ::ValueKind::Reference:
    case ::ValueKind::SloppyHandle: return true;
    default: return false;
  }
}

void* GetValueAddress(const PropertyRecord& record, const void* owner) {
  if (!owner || (record.flags & kNoStorage) != 0) return nullptr;
  auto* at = const_cast<uint8_t*>(static_cast<const uint8_t*>(owner)) + LayoutWord::GetOffset(record.layout);
  if ((record.layout & LayoutWord::kFlag400Copy) == 0) return at;
  // Indirect: the offset leads to the owner's dynamic-property block, whose value buffer holds
  // the value at the 11-bit offset of bits 5-15.
  const auto* block = reinterpret_cast<const DynamicProperties*>(at);
  if (!block->valueBuffer) return nullptr;
  return block->valueBuffer + LayoutWord::GetBitsField(record.layout);
}

void* GetHandleObject(const void* slot) {
  HandleObject* object = static_cast<const HandleRef*>(slot)->Get();
  // Every object a handle record designates is a managed object; its address is its Object base.
  return object ? static_cast<Object*>(static_cast<ManagedObject*>(object)) : nullptr;
}

namespace {
void* ObjectAt(uint32_t kind, void* at) {
  switch (static_cast<::ValueKind>(kind)) {
    case ::ValueKind::ObjectPtr:
    case ::ValueKind::BaseObjectPtr: return *static_cast<void**>(at);
    case ::ValueKind::Handle:
    case ::ValueKind::Reference:
    case ::ValueKind::SloppyHandle: return GetHandleObject(at);
    default: return at;
  }
}
}  // namespace

void* GetReferencedObject(const PropertyRecord& record, const void* owner) {
  void* at = GetValueAddress(record, owner);
  if (!at) return nullptr;
  const uint32_t kind = Kind(record);
  // A dynamic-property block holds its objects through owned pointers, never in place.
  if ((record.layout & LayoutWord::kFlag400Copy) != 0 &&
      (kind == K(::ValueKind::Object) || kind == K(::ValueKind::BaseObject)))
    return *static_cast<void**>(at);
  return ObjectAt(kind, at);
}

void* GetContainerData(const PropertyRecord& record, const void* owner) {
  void* at = GetValueAddress(record, owner);
  if (!at) return nullptr;
  const uint32_t kind = Kind(record);
  if (kind == K(::ValueKind::BigArray) || kind == K(::ValueKind::SmallArray)) return *static_cast<void**>(at);
  return at;
}

uint32_t GetElementCount(const PropertyRecord& record, const void* owner) {
  const uint32_t kind = Kind(record);
  if (kind == K(::ValueKind::StaticArray)) return TypeCode::GetCount(record.typeCode);
  const uint8_t* at = static_cast<const uint8_t*>(GetValueAddress(record, owner));
  if (!at || !TypeCode::IsArrayKind(kind)) return 0;
  uint32_t word = 0;
  std::memcpy(&word, at + sizeof(void*), sizeof(word));
  return kind == K(::ValueKind::BigArray) ? word : (word & 0x3FFFu);
}

void* GetElementAddress(const PropertyRecord& record, const void* owner, uint32_t index) {
  auto* data = static_cast<uint8_t*>(GetContainerData(record, owner));
  return data ? data + static_cast<size_t>(index) * ElementSize(record) : nullptr;
}

void* GetElementObject(const PropertyRecord& record, const void* owner, uint32_t index) {
  void* at = GetElementAddress(record, owner, index);
  return at ? ObjectAt(TypeCode::GetElementKind(record.typeCode), at) : nullptr;
}

bool ResizeContainer(const PropertyRecord& record, void* owner, uint32_t count) {
  if (!TypeCode::IsGrowableArray(record.typeCode)) return false;
  void* at = GetValueAddress(record, owner);
  ArrayFieldAccessor array;
  if (!at || !array.Setup(at, &record)) return false;
  array.SetOwnsPointees((record.flags & kOwningPointer) != 0);
  return array.Resize(count);
}

bool OwnsValue(const PropertyRecord& record) {
  switch (static_cast<::ValueKind>(ValueKind(record))) {
    case ::ValueKind::Object:
    case ::ValueKind::BaseObject: return true;
    case ::ValueKind::ObjectPtr:
    case ::ValueKind::BaseObjectPtr: return (record.flags & kOwningPointer) != 0;
    case ::ValueKind::Reference: return (record.flags & kOwningReference) != 0;
    default: return false;
  }
}

bool IsOwnedValue(const PropertyRecord& record) {
  const uint32_t kind = ValueKind(record);
  return (record.flags & (kOwningPointer | kOwningReference)) != 0 || kind == K(::ValueKind::Object) ||
         kind == K(::ValueKind::BaseObject);
}

bool IsObjectValue(const PropertyRecord& record, bool ofElements, bool strict) {
  const uint32_t kind = ofElements ? TypeCode::GetElementKind(record.typeCode) : Kind(record);
  if (!IsObjectKind(kind)) return false;
  if (!strict) return true;
  return (kind == K(::ValueKind::ObjectPtr) || kind == K(::ValueKind::BaseObjectPtr)) &&
         (record.flags & (kOwningPointer | kOwningReference)) != 0;
}

const ClassDescriptor* FindClassInfo(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->FindClass(classId) : nullptr;
}

uint32_t GetValueClassId(const PropertyRecord& record, const void* object) {
  switch (static_cast<::ValueKind>(ValueKind(record))) {
    case ::ValueKind::BaseObjectPtr:
    case ::ValueKind::BaseObject: return record.typeId;
    case ::ValueKind::Object:
    case ::ValueKind::ObjectPtr:
    case ::ValueKind::Handle:
    case ::ValueKind::SloppyHandle:
    case ::ValueKind::Reference: return object ? static_cast<const Object*>(object)->GetClassID() : 0;
    default: return 0;
  }
}

const ClassDescriptor* GetValueClassInfo(const PropertyRecord& record, const void* object) {
  switch (static_cast<::ValueKind>(ValueKind(record))) {
    case ::ValueKind::BaseObjectPtr:
    case ::ValueKind::BaseObject: return FindClassInfo(record.typeId);
    case ::ValueKind::Object:
    case ::ValueKind::ObjectPtr:
    case ::ValueKind::Handle:
    case ::ValueKind::SloppyHandle:
    case ::ValueKind::Reference: return object ? static_cast<const Object*>(object)->GetClassInfo() : nullptr;
    default: return nullptr;
  }
}

bool Differs(const PropertyRecord& a, const PropertyRecord& b) {
  return a.flags != b.flags || a.id != b.id || a.layout != b.layout || a.typeId != b.typeId ||
         a.typeCode != b.typeCode || a.getter != b.getter || a.setter != b.setter;
}

}  // namespace PropertyRecordOps
