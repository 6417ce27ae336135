#include "engine/data/records/PropertyReference.h"

#include <cstring>
#include <new>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/MemoryStream.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"

namespace {

bool Named8(Serializer& s, const char* name, uint8_t& value) { return s.SerializeNamedU8(name, value) && !s.StreamFailed(); }
bool Named32(Serializer& s, const char* name, uint32_t& value) {
  return s.SerializeNamedU32(name, value) && !s.StreamFailed();
}

// Bytes a reading memory stream still holds; unknown (the maximum) for other streams.
uint64_t PropertyReferenceBytesLeft(const Serializer& s) {
  auto* binary = dynamic_cast<BinaryStream*>(s.stream);
  auto* memory = binary ? dynamic_cast<MemoryStream*>(binary->GetByteStream()) : nullptr;
  if (!memory) return UINT64_MAX;
  return memory->GetSize() - memory->GetOffset();
}

Object* FindLiveObject(uint32_t id) {
  if (id == 0) return nullptr;
  ObjectManager* objects = ObjectManager::GetInstance();
  return objects ? static_cast<Object*>(objects->FindObject(id)) : nullptr;
}

// A property held behind accessors has no place in the object.
bool KeptElsewhere(const PropertyRecord& p) {
  return (p.flags & PropertyRecordOps::kNoStorage) != 0 || p.getter != nullptr || p.setter != nullptr;
}

bool PropertyReferenceIsHandleKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(ValueKind::Handle) || kind == static_cast<uint32_t>(ValueKind::SloppyHandle);
}

// The stream operation of one kind on raw storage; false for kinds without a fixed transfer.
bool TransferKind(SerializationStream& st, uint32_t kind, void* value) {
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Bool: {
      auto* byte = static_cast<uint8_t*>(value);
      bool b = *byte != 0;
      const bool ok = st.zovBool(b);
      if (st.IsReadingStream()) *byte = b ? 1 : 0;
      return ok;
    }
    case ValueKind::Char: return st.zovChar(*static_cast<char*>(value));
    case ValueKind::S8: return st.zovS8(*static_cast<int8_t*>(value));
    case ValueKind::U8: return st.zovU8(*static_cast<uint8_t*>(value));
    case ValueKind::S16: return st.zovS16(*static_cast<int16_t*>(value));
    case ValueKind::U16: return st.zovU16(*static_cast<uint16_t*>(value));
    case ValueKind::S32: return st.zovS32(*static_cast<int32_t*>(value));
    case ValueKind::U32:
    case ValueKind::ObjectID:
    case ValueKind::Enum: return st.zovU32(*static_cast<uint32_t*>(value));
    case ValueKind::S64: return st.zovS64(*static_cast<int64_t*>(value));
    case ValueKind::U64: return st.zovU64(*static_cast<uint64_t*>(value));
    case ValueKind::Float: return st.zovFloat(*static_cast<float*>(value));
    case ValueKind::Vector2: return st.zovVector2(static_cast<float*>(value));
    case ValueKind::Vector3: return st.zovVector3(static_cast<float*>(value));
    case ValueKind::Vector4: return st.zovVector4(static_cast<float*>(value));
    case ValueKind::Quaternion: return st.zovQuaternion(static_cast<float*>(value));
    case ValueKind::Matrix33: return st.zovMatrix33(static_cast<float*>(value));
    case ValueKind::Matrix44: return st.zovMatrix44(static_cast<float*>(value));
    case ValueKind::String: return st.SimpleString(*static_cast<SimpleString*>(value));
    case ValueKind::LString: return st.SimpleString(*static_cast<WideSimpleString*>(value));
    default: return false;
  }
}

bool HasTransfer(uint32_t kind) {
  return kind <= static_cast<uint32_t>(ValueKind::ObjectID) || PropertyReferenceIsHandleKind(kind) ||
         kind == static_cast<uint32_t>(ValueKind::Enum) || kind == static_cast<uint32_t>(ValueKind::String) ||
         kind == static_cast<uint32_t>(ValueKind::LString);
}

// Scratch room for one fixed-size value of any kind (a 4x4 matrix is the largest).
struct Scratch {
  alignas(16) uint8_t bytes[64] = {};
};

bool TransferNamed(Serializer& s, uint32_t kind, void* value) {
  SerializationStream& st = *s.stream;
  st.BeginName("Value");
  const bool ok = TransferKind(st, kind, value);
  st.EndName("Value");
  return ok && !s.StreamFailed();
}

// Passes over (reading) or writes a zero value of the kind, leaving no object touched.
bool PassOver(Serializer& s, uint32_t kind) {
  if (!HasTransfer(kind)) return true;
  if (kind == static_cast<uint32_t>(ValueKind::String)) {
    SimpleString text;
    const bool ok = TransferNamed(s, kind, &text);
    text.Free();
    return ok;
  }
  if (kind == static_cast<uint32_t>(ValueKind::LString)) {
    WideSimpleString text;
    const bool ok = TransferNamed(s, kind, &text);
    text.Free();
    return ok;
  }
  if (PropertyReferenceIsHandleKind(kind)) kind = static_cast<uint32_t>(ValueKind::U32);
  Scratch scratch;
  return TransferNamed(s, kind, scratch.bytes);
}

// A handle moves as its object id; a read id other than the current one re-points the handle.
bool TransferHandle(Serializer& s, Handle& handle) {
  uint32_t id = handle.GetId();
  const uint32_t before = id;
  SerializationStream& st = *s.stream;
  st.BeginName("Value");
  const bool ok = st.zovU32(id);
  st.EndName("Value");
  if (!ok || s.StreamFailed()) return false;
  if (s.IsReading() && id != before) handle.FromId(id);
  return true;
}

}  // namespace

// ---- references ----

PropertyReference* PropertyReference::CreateOfKind(uint8_t kind) {
  switch (kind) {
    case ObjectKind: return Tolm::New<ObjectPropertyReference>(nullptr);
    case ClassKind: return Tolm::New<ClassPropertyReference>(nullptr);
    case PathKind: return Tolm::New<PathPropertyReference>(nullptr);
    default: return nullptr;
  }
}

void PropertyReference::Destroy(PropertyReference* reference) { Tolm::Delete(reference); }

bool ObjectPropertyReference::Serialize(Serializer& s) {
  return Named8(s, "PackedInfo", packedInfo) && Named32(s, "ObjectID", objectId) &&
         Named32(s, "PropertyID", propertyId);
}

bool ObjectPropertyReference::Resolve(void*& object, const PropertyRecord*& property) const {
  Object* live = FindLiveObject(objectId);
  if (!live) return false;
  const PropertyRecord* record = ClassInfo::FindProperty(live->GetClassInfo(), propertyId);
  if (!record) return false;
  object = live;
  property = record;
  return true;
}

bool ClassPropertyReference::Serialize(Serializer& s) {
  return Named8(s, "PackedInfo", packedInfo) && Named32(s, "ObjectID", objectId) && Named32(s, "ClassID", classId) &&
         Named32(s, "PropertyID", propertyId);
}

bool ClassPropertyReference::Resolve(void*& object, const PropertyRecord*& property) const {
  Object* live = FindLiveObject(objectId);
  if (!live) return false;
  const PropertyRecord* record = ClassInfo::FindProperty(PropertyRecordOps::FindClassInfo(classId), propertyId);
  if (!record) return false;
  object = live;
  property = record;
  return true;
}

bool PathPropertyReference::Serialize(Serializer& s) {
  if (!Named8(s, "PackedInfo", packedInfo) || !Named32(s, "ObjectID", objectId) || !Named32(s, "ClassID", classId))
    return false;
  uint32_t depth = propertyIds.Count();
  if (!Named32(s, "PropertyDepth", depth)) return false;
  if (s.IsReading()) {
    // The depth comes from outside: each id takes four bytes.
    if (depth > kMaxDepth || static_cast<uint64_t>(depth) * 4u > PropertyReferenceBytesLeft(s)) return false;
    if (!propertyIds.Resize(depth, 0u)) return false;
  }
  for (uint32_t& id : propertyIds)
    if (!Named32(s, "PropertyIDs", id)) return false;
  return true;
}

bool PathPropertyReference::Resolve(void*& object, const PropertyRecord*& property) const {
  if (propertyIds.IsEmpty()) return false;
  void* current = FindLiveObject(objectId);
  const ClassDescriptor* currentClass = PropertyRecordOps::FindClassInfo(classId);
  if (!current || !currentClass) return false;
  const uint32_t last = propertyIds.Count() - 1;
  for (uint32_t i = 0; i < last; ++i) {
    const PropertyRecord* member = ClassInfo::FindProperty(currentClass, propertyIds[i]);
    if (!member || KeptElsewhere(*member)) return false;
    current = PropertyRecordOps::GetValueAddress(*member, current);
    if (!current) return false;
    currentClass = PropertyRecordOps::FindClassInfo(member->typeId);
    if (!currentClass) return false;
  }
  const PropertyRecord* record = ClassInfo::FindProperty(currentClass, propertyIds[last]);
  if (!record) return false;
  object = current;
  property = record;
  return true;
}

PropertyReference* CreatePropertyReference(const ReferencePathNode* path, uint32_t count, const PropertyRecord* property) {
  if (!path || count == 0 || !property) return nullptr;
  const uint8_t typeCode = static_cast<uint8_t>(TypeCode::GetKind(property->typeCode) & 0x1Fu);
  uint32_t anchor = count;
  for (uint32_t i = count; i-- > 0;)
    if (path[i].objectId != 0) {
      anchor = i;
      break;
    }
  if (anchor == count) return nullptr;
  const ReferencePathNode& node = path[anchor];
  PropertyReference* made = nullptr;
  if (anchor + 1 < count) {
    auto* reference = Tolm::New<PathPropertyReference>(nullptr);
    if (!reference) return nullptr;
    reference->classId = node.classId;
    for (uint32_t i = anchor + 1; i < count; ++i)
      if (!reference->propertyIds.PushBack(path[i].propertyId)) {
        PropertyReference::Destroy(reference);
        return nullptr;
      }
    if (!reference->propertyIds.PushBack(property->id)) {
      PropertyReference::Destroy(reference);
      return nullptr;
    }
    made = reference;
  } else {
    const ClassDescriptor* declared = PropertyRecordOps::FindClassInfo(node.classId);
    const ClassDescriptor* root = PropertyRecordOps::FindClassInfo(ClassId::Object);
    if (declared && root && declared->IsKindOf(root)) {
      auto* reference = Tolm::New<ObjectPropertyReference>(nullptr);
      if (!reference) return nullptr;
      reference->propertyId = property->id;
      made = reference;
    } else {
      auto* reference = Tolm::New<ClassPropertyReference>(nullptr);
      if (!reference) return nullptr;
      reference->classId = node.classId;
      reference->propertyId = property->id;
      made = reference;
    }
  }
  made->objectId = node.objectId;
  made->packedInfo = static_cast<uint8_t>((typeCode << 2) | made->GetKind());
  return made;
}

// ---- values ----

bool SerializePropertyValue(Serializer& s, const PropertyRecord& property, void* object) {
  if (!object || !s.stream) return false;
  const uint32_t kind = TypeCode::GetKind(property.typeCode);
  if (!HasTransfer(kind) || TypeCode::IsBitField(property.typeCode)) return true;
  if (KeptElsewhere(property)) {
    // Behind accessors: fetch, transfer, store. Handles and texts need storage of their own.
    if (PropertyReferenceIsHandleKind(kind) || kind == static_cast<uint32_t>(ValueKind::String) ||
        kind == static_cast<uint32_t>(ValueKind::LString))
      return PassOver(s, kind);
    Scratch scratch;
    if (property.getter) property.getter(object, scratch.bytes);
    const bool ok = TransferNamed(s, kind, scratch.bytes);
    if (ok && s.IsReading() && property.setter) property.setter(object, scratch.bytes);
    return ok;
  }
  void* value = PropertyRecordOps::GetValueAddress(property, object);
  if (!value) return PassOver(s, kind);
  if (PropertyReferenceIsHandleKind(kind)) return TransferHandle(s, *static_cast<Handle*>(value));
  return TransferNamed(s, kind, value);
}

bool SerializeReferencedValue(const PropertyReference& reference, Serializer& s) {
  if (!s.stream) return false;
  void* object = nullptr;
  const PropertyRecord* property = nullptr;
  // The stored type code must still be the property's: otherwise the value's size may differ.
  if (reference.Resolve(object, property) &&
      (TypeCode::GetKind(property->typeCode) & 0x1Fu) == reference.GetTypeCode())
    return SerializePropertyValue(s, *property, object);
  return PassOver(s, reference.GetTypeCode());
}

// ---- the list ----

PropertyReferenceList::~PropertyReferenceList() {
  for (PropertyReference* reference : references) PropertyReference::Destroy(reference);
  references.Reset();
  if (ownsValueSerializer && valueSerializer != referenceSerializer) Tolm::Delete(valueSerializer);
  if (ownsReferenceSerializer) Tolm::Delete(referenceSerializer);
}

bool PropertyReferenceList::Apply() {
  if (!referenceSerializer || !valueSerializer) return false;
  uint32_t referenceVersion = 0, valueVersion = 0;
  if (!Named32(*referenceSerializer, "Version", referenceVersion) ||
      !Named32(*valueSerializer, "Version", valueVersion))
    return false;
  if (referenceVersion != kVersion || valueVersion != kVersion) return false;
  for (uint32_t i = 0; i < referenceCount; ++i) {
    uint8_t type = 0;
    if (!Named8(*referenceSerializer, "Type", type)) return false;
    PropertyReference* reference = PropertyReference::CreateOfKind(type);
    if (!reference) continue;  // an unknown kind takes nothing more from either serializer
    const bool ok = reference->Serialize(*referenceSerializer) && SerializeReferencedValue(*reference, *valueSerializer);
    PropertyReference::Destroy(reference);
    if (!ok) return false;
  }
  return true;
}
