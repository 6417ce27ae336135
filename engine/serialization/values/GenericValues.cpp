// Objects and arrays held generically: a GenericObject written back as the object it was read
// from, and arrays whose elements have no typed form here (embedded objects, structures and
// pointers of classes this build does not have) held as generic value objects.
#include <cstring>

#include "engine/managed/ObjectFactory.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/SerializerDetail.h"
#include "engine/serialization/UnexpectedProperties.h"
#include "runtime/tolm/logging/Debug.h"

namespace {

using namespace SerializerDetail;

bool GenericValuesIsPointerKind(uint32_t kind) { return kind == K(ValueKind::ObjectPtr) || kind == K(ValueKind::BaseObjectPtr); }

void GenericValuesReportBadCount(uint32_t count) {
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral,
                      "Serializer: generic array count %u does not fit the data; skipped\n", count);
}

// The array's own operations take no key: elements named by object id.
void RemoveByKey(GenericValueArray& elements, uint32_t key) {
  for (uint32_t i = 0; i < elements.Count(); ++i)
    if (elements[i] && elements[i]->m_objectId == key) {
      GenericObject::Destroy(elements[i]);
      elements.RemoveAt(i);
      return;
    }
}

}  // namespace

bool Serializer::WriteGenericObject(GenericObject* object) {
  if (!object || IsReading() || mode != Standard) return false;
  const ObjectState saved = state;
  uint32_t classId = object->m_value, objectId = object->m_objectId, fatherId = object->m_fatherId;
  uint8_t instancing = fatherId != 0 ? 1 : 0;
  ClassVersionList versions;
  if (void* first = object->GetCountedArray()) {
    const uint32_t n = ObjectAlloc::ArrayCount(first);
    if (versions.Resize(n))
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t pair[2];
        std::memcpy(pair, static_cast<const char*>(first) + 8 * i, sizeof(pair));
        versions[i] = ClassVersion{pair[0], static_cast<uint16_t>(pair[1])};
      }
  }
  char* name = nullptr;
  SerializeObjectInfo(nullptr, &classId, &objectId, &fatherId, &instancing, &versions, &name);
  versions.Free();
  state.currentObject = nullptr;  // a generic object has no declared fields
  state.classInfo = FindDescriptor(classId);
  state.flags |= kGenericRead;

  const DynamicProperties member = LoadDynamicProperties(*object);
  for (uint32_t i = 0; i < member.Count() && !StreamFailed(); ++i) {
    const PropertyRecord& r = member.propertySet->records[i];
    void* value = member.GetValueAddress(r);
    const uint32_t kind = TypeCode::GetKind(r.typeCode);
    const bool heldObject = kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject);
    if (TypeCode::IsArrayKind(kind) && !GenericObject::HoldsGenericElements(r.typeCode)) {
      ArrayFieldAccessor accessor;
      if (!accessor.Setup(value, &r)) continue;  // no written form
    }
    stream->OpenBlock("Property");
    uint32_t id = r.id;
    stream->BeginName("Name");
    stream->zovStringID32(id);
    stream->EndName("Name");
    // The type as it was read: the mark is this reader's own.
    uint64_t type = MakeType(r.typeId, r.typeCode & ~TypeCode::kSerializerMark);
    SerializePropertyType(type);
    uint8_t header = kHeaderWritten;
    SerializePropertyHeaderFlag(header);
    if (heldObject) {
      GenericObject* held = nullptr;
      std::memcpy(&held, value, sizeof(held));
      stream->BeginName("Value");
      const ObjectState outer = state;
      state.objectInfoState = 1;
      WriteGenericObject(held);
      RestoreNestedState(outer);
      stream->EndName("Value");
      stream->CloseBlock("Property");
    } else {
      state.flags |= kFramingOff;
      SerializeValueByKind(value, &r, false);  // closes the block
      state.flags &= static_cast<uint8_t>(~kFramingOff);
    }
  }
  EndObject();
  RestoreNestedState(saved);
  return !StreamFailed();
}

bool Serializer::SerializeGenericElement(GenericObject*& element, uint32_t elementKind, uint32_t classId) {
  const bool reading = IsReading();
  const ObjectState saved = state;
  state.objectInfoState = 1;
  bool ok = true;
  if (!GenericValuesIsPointerKind(elementKind)) {
    stream->BeginName("Value");
    ok = reading ? ReadIntoGenericObject(&element, true, true) : WriteGenericObject(element);
    stream->EndName("Value");
    RestoreNestedState(saved);
    return ok;
  }
  int32_t status = Null;
  uint32_t id = 0;
  if (!reading && element) {
    status = element->GetPtrStatus();
    id = element->m_objectId;
  }
  if (state.version >= 6 || !reading) {
    uint8_t byte = static_cast<uint8_t>(status);
    if (elementKind == K(ValueKind::ObjectPtr))
      SerializeNamedU8("PtrStatus", byte);
    else
      stream->zovU8(byte);
    status = byte;
  } else if (elementKind == K(ValueKind::ObjectPtr)) {
    bool valid = true;
    PropertyRecord record{};
    record.flags = kSerialized;
    record.typeId = classId;
    record.typeCode = TypeCode::Kind(ValueKind::ObjectPtr);
    SerializePointerStatus(valid, status, classId, &record);
  } else {
    bool valid = true;
    stream->BeginName("PtrIsValid");
    stream->zovBool(valid);
    stream->EndName("PtrIsValid");
    status = !valid ? Null : (stream->GetBlockRemaining() > 12 ? InPlace : ByReference);
  }
  if (reading && (status < InPlace || status > Null)) status = Null;
  if (status == InPlace) {
    ok = reading ? ReadIntoGenericObject(&element, true, true) : WriteGenericObject(element);
  } else if (status != Null) {
    SerializeNamedU32("Value", id);
    if (reading && ((state.version < 2 && id == kOldNoId) || IsTemporaryId(id))) id = 0;
  }
  if (reading) {
    if (!element) {
      element = static_cast<GenericObject*>(GenericObject::Create(0, nullptr));
      if (element) {
        element->m_value = classId;
        element->m_objectId = id;
      }
    }
    if (element) element->SetPtrStatus(static_cast<uint8_t>(status));
  }
  RestoreNestedState(saved);
  return ok && element != nullptr;
}

bool Serializer::SerializeGenericArray(void* field, const PropertyRecord* record) {
  auto& elements = *static_cast<GenericValueArray*>(field);
  const uint8_t entryFraming = state.flags & kFramingOff;
  const bool reading = IsReading();
  // Elements of unknown shape are found only by the blocks of the standard mode.
  if (mode != Standard) return false;
  if (!CanSerializeProperty(record) || !BeginProperty(record)) {
    if (entryFraming) stream->CloseBlock("Property");
    return false;
  }
  const uint32_t kind = TypeCode::GetKind(record->typeCode), elementKind = TypeCode::GetElementKind(record->typeCode);
  state.flags |= kFramingOff;
  uint32_t count = reading ? 0 : elements.Count();
  bool full = true;
  if (kind == K(ValueKind::StaticArray) || (reading && state.version < 4)) {
    SerializeNamedU32("Size", count);
  } else if (!reading) {
    uint8_t code = 1;
    SerializeNamedU8("ContentCode", code);
    SerializeNamedU32("Size", count);
  } else {
    // Content changes apply to an array nobody here has: insertions are kept, the rest dropped.
    for (;;) {
      uint8_t code = 0;
      if (!stream->IsBlockEnd() && !StreamFailed()) SerializeNamedU8("ContentCode", code);
      if (code == 0) {
        full = false;
        break;
      }
      if (code == 1) {
        SerializeNamedU32("Size", count);
        break;
      }
      if (code > 4) {
        PrepareErrorReport(&state);
        continue;
      }
      uint32_t n = 0;
      SerializeNamedU32(code == 2 ? "NbModifiedMembers" : code == 3 ? "NbAdditionalMembers" : "NbDeletedMembers", n);
      if (!CountFits(stream, n, code == 4 ? 4 : 5)) {
        GenericValuesReportBadCount(n);
        full = false;
        break;
      }
      for (uint32_t i = 0; i < n && !StreamFailed(); ++i) {
        uint32_t key = 0;
        SerializeNamedU32(code == 2 ? "ModifiedMemberFather" : code == 3 ? "OriginalIndex" : "DeletedMember", key);
        if (code == 4) {
          RemoveByKey(elements, key);
          continue;
        }
        GenericObject* element = nullptr;
        SerializeGenericElement(element, elementKind, record->typeId);
        const uint32_t at = key < elements.Count() ? key : elements.Count();
        if (!element || code != 3 || !elements.Insert(at, element)) GenericObject::Destroy(element);
      }
    }
  }
  if (full) {
    stream->BeginName("Values");
    if (reading) {
      if (!CountFits(stream, count, 1)) {
        GenericValuesReportBadCount(count);
        count = 0;
      }
      for (uint32_t i = 0; i < count && !StreamFailed(); ++i) {
        GenericObject* element = nullptr;
        SerializeGenericElement(element, elementKind, record->typeId);
        if (element && !elements.PushBack(element)) GenericObject::Destroy(element);
      }
    } else {
      for (GenericObject*& element : elements) SerializeGenericElement(element, elementKind, record->typeId);
    }
    stream->EndName("Values");
  }
  state.flags = static_cast<uint8_t>((state.flags & ~(kFramingOff | kNullPointers)) | entryFraming);
  stream->CloseBlock("Property");
  return true;
}
