// Property framing and the value routines of the non-scalar kinds: object ids, handles, embedded
// objects and structures, pointers with their status, references, enums, arrays and the dispatcher
// by kind.
#include <atomic>
#include <cstring>

#include "engine/serialization/LoadingService.h"
#include "engine/managed/Diagnostics.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/SerializerDetail.h"
#include "engine/serialization/values/TypedValue.h"
#include "runtime/tolm/logging/Debug.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"
#include "system/handles/HandleManager.h"

namespace {

using namespace SerializerDetail;

// The one property whose old "Separate" flag is read as stored in place whatever it says.
constexpr uint32_t kLegacyInPlaceProperty = 0xA99A06B3u, kLegacyInPlaceClass = 0x4C0FDCDEu;

// Same type: type ids, static counts, bit-field bits and element kinds equal, and kinds equal or
// both growable arrays. Bit 15 and bits 29-31 are not compared.
bool SameType(uint64_t a, uint64_t b) {
  if (static_cast<uint32_t>(a) != static_cast<uint32_t>(b)) return false;
  const uint32_t ca = static_cast<uint32_t>(a >> 32), cb = static_cast<uint32_t>(b >> 32);
  constexpr uint32_t kCompared = TypeCode::kCountMask | TypeCode::kBitField | TypeCode::kWidthMask;
  if ((ca & kCompared) != (cb & kCompared)) return false;
  const uint32_t ka = TypeCode::GetKind(ca), kb = TypeCode::GetKind(cb);
  return ka == kb || (TypeCode::IsGrowableArray(ca) && TypeCode::IsGrowableArray(cb));
}

ManagedObject* SerializerPropertiesAsManaged(void* registered) { return static_cast<ManagedObject*>(static_cast<Object*>(registered)); }

// Fewest stream bytes one element of the kind takes, for checking counts read against the data.
uint32_t MinimumElementBytes(uint32_t kind) {
  if (kind <= K(ValueKind::ObjectID)) return GetKindSize(kind);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::Enum:
    case ValueKind::String:
    case ValueKind::LString:
    case ValueKind::SloppyHandle:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

// ---- property framing ----

bool Serializer::CanSerializeProperty(const PropertyRecord* record) {
  state.currentProperty = record;
  if (!record) return false;
  if (mode == Collect || mode == Compact) return true;
  return (record->flags & kSerialized) != 0;
}

bool Serializer::BeginProperty(const PropertyRecord* record) {
  if (mode == Walk || mode == Collect || mode == Compact || (state.flags & kFramingOff) != 0) return true;
  const bool reading = IsReading();
  if (reading && stream->IsBlockEnd()) return false;
  if (!stream->OpenBlock("Property")) return false;
  uint32_t id = record->id;
  stream->BeginName("Name");
  stream->zovStringID32(id);
  stream->EndName("Name");
  if (state.version < 2 && id == kOldNoId) id = 0;
  uint64_t type = RecordType(record);
  SerializePropertyType(type);
  if (reading) {
    const uint32_t code = static_cast<uint32_t>(type >> 32);
    if (IsObjectKind(TypeCode::GetKind(code)) || IsObjectKind(TypeCode::GetElementKind(code))) {
      if (ClassManager* classes = ClassManager::GetInstance())
        if (const ClassDescriptor* alias = classes->FindClassAlias(static_cast<uint32_t>(type)))
          type = (type & 0xFFFFFFFF00000000ull) | alias->classId;
    }
    if (StreamFailed()) {
      stream->SkipBlock();
      return false;
    }
    if (id != record->id || !SameType(type, RecordType(record))) {
      HandleUnexpectedProperty(id, type);
      return false;
    }
    if (request && request->SkipProperty(&state)) {
      stream->SkipBlock();
      return false;
    }
  }
  uint8_t headerFlag = kHeaderWritten | ((record->flags & kSkippableHeader) ? kHeaderSkippable : 0);
  SerializePropertyHeaderFlag(headerFlag);
  return true;
}

void Serializer::EndProperty() {
  state.flags &= static_cast<uint8_t>(~kNullPointers);
  if (mode == Standard && (state.flags & kFramingOff) == 0) stream->CloseBlock("Property");
}

bool Serializer::SerializePropertyType(uint64_t& type) {
  stream->BeginName("Type");
  const bool ok = stream->zovStringID64(type);
  stream->EndName("Type");
  if (IsReading() && state.version < 9) {
    // The old encoding: only bits 0-14 and 16-30 of the type code carry over.
    const uint32_t code = static_cast<uint32_t>(type >> 32) & kOldTypeCodeBits;
    type = (type & 0xFFFFFFFFull) | (static_cast<uint64_t>(code) << 32);
  }
  return ok;
}

bool Serializer::SerializePropertyHeaderFlag(uint8_t& headerFlag) {
  if (state.version >= 11) return SerializeNamedU8("PropertyHeaderFlag", headerFlag);
  bool final = (headerFlag & kHeaderFinal) != 0, owned = (headerFlag & kHeaderOwned) != 0;
  stream->BeginName("Final");
  bool ok = stream->zovBool(final);
  stream->EndName("Final");
  stream->BeginName("Owned");
  ok = stream->zovBool(owned) && ok;
  stream->EndName("Owned");
  if (IsReading()) headerFlag = static_cast<uint8_t>((final ? kHeaderFinal : 0) | (owned ? kHeaderOwned : 0));
  return ok;
}

// ---- ids and handles ----

bool Serializer::SerializeObjectIDValue(const PropertyRecord* record, uint32_t* field) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  uint32_t id = *field;
  if (IsWriting()) id = MapObjectID(nullptr, id, true, false);
  if (IsCollectingValue(record)) TypedValue::Capture(*this, K(ValueKind::U32), record, &id);
  stream->BeginName("Value");
  stream->ObjectID(id);
  stream->EndName("Value");
  if (IsReading()) {
    if (state.version < 2 && id == kOldNoId) id = 0;
    *field = id;
  }
  EndProperty();
  return true;
}

bool Serializer::SerializeHandleValue(uint32_t classId, Handle* field, const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  const bool reading = IsReading();
  const bool walking = IsWalking();
  uint32_t id = field->GetId();
  if (!reading) {
    if (!walking && IsTemporaryId(id)) id = 0;
    if (HandleObject* object = field->Get())
      if (auto* managed = dynamic_cast<ManagedObject*>(object)) classId = managed->GetClassID();
  }
  if (IsCollectingValue(record)) TypedValue::Capture(*this, K(ValueKind::U32), record, &id);
  if (walking) SerializeNamedU32("ClassID", classId);
  SerializeNamedU32("Value", id);
  EndProperty();
  if (reading) {
    if (state.version < 2 && id == kOldNoId) id = 0;
    // A weak reference to the id's record; nothing is loaded for it.
    if (id != field->GetId()) field->FromId(id);
  } else if (mode == Standard && id != 0 && (record->flags & kSaveReferenced) != 0) {
    const ClassDescriptor* d = FindDescriptor(classId);
    if (d && (d->flags & kClassData) != 0)
      LoadingService::QueueObjectRequest(ObjectRequest_Save, id, field, record->flags & kRequestFlag, state.objectId,
                                  classId, state.classId, record->id, state.rootObjectId);
  }
  lastObjectId = id;
  return true;
}

// ---- objects and structures in place ----

bool Serializer::SerializeObjectValue(ManagedObject* object, const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  stream->BeginName("Value");
  const ObjectState saved = state;
  if (mode == Collect && (record->flags & kCaptured) != 0) state.flags |= kCollectAll;
  state.objectInfoState = 1;
  if ((record->flags & kNoBlockAllocator) != 0) state.flags &= static_cast<uint8_t>(~kUseBlockAllocator);
  uint32_t objectId = 0;
  if (IsReading()) {
    uint32_t classId = 0, fatherId = 0;
    uint8_t instancing = 0;
    ClassVersionList versions;
    char* name = nullptr;
    SerializeObjectInfo(nullptr, &classId, &objectId, &fatherId, &instancing, &versions, &name);
    versions.Free();
    Tolm::MemFree(name);
    state.fatherId = fatherId;
    if (objectId != 0)
      if (ObjectManager* objects = ObjectManager::GetInstance()) objects->RegisterObject(object, objectId, true);
  }
  object->Serialize(*this);
  if (IsReading() && objectId != 0) {
    if (!StreamFailed())
      HandleManager::Instance().LinkObject(objectId, object->GetHandleView());
    else if (ObjectManager* objects = ObjectManager::GetInstance())
      objects->UnregisterObject(object);  // a rejected read leaves no registration behind
  }
  RestoreNestedState(saved);
  stream->EndName("Value");
  EndProperty();
  return true;
}

bool Serializer::SerializeEmbeddedStructure(void** slot, ValueSerializeFunction function, uint32_t classId,
                                            bool create) {
  const bool walking = IsWalking();
  const ClassDescriptor* d = FindDescriptor(classId);
  if (IsReading()) {
    uint32_t readClass = 0, objectId = 0, fatherId = 0;
    uint8_t instancing = 0;
    ClassVersionList versions;
    char* name = nullptr;
    SerializeObjectInfo(nullptr, &readClass, &objectId, &fatherId, &instancing, &versions, &name);
    versions.Free();
    if (ClassManager* classes = ClassManager::GetInstance())
      if (const ClassDescriptor* alias = classes->FindClassAlias(readClass)) readClass = alias->classId;
    d = FindDescriptor(readClass);
    if (!walking)
      LoadingService::SetCurrentObject(name, d, readClass, objectId);
    Tolm::MemFree(name);
    // A structure of a class this build does not have, or another class than the field's: its
    // blocks are skipped and the field stays as it is (a generic object never takes the place
    // of a typed structure).
    const bool usable = d && (readClass == classId || (classId == 0 && function));
    // A class stored without ids is never shared: an id a damaged stream gives it must not hand
    // over an object registered under that id.
    if (usable && !*slot && create) *slot = CreateObjectForLoad(d, (d->flags & kClassNoId) != 0 ? 0 : objectId);
    if (!usable || !*slot) {
      state.flags |= kSkippedObject;
      SkipObjectBlocks();
      return false;
    }
    if (objectId != 0 && (d->flags & kClassNoId) == 0)
      if (ObjectManager* objects = ObjectManager::GetInstance()) objects->RegisterObject(*slot, objectId, true);
    state.classId = readClass;
  } else {
    uint32_t objectId = 0, fatherId = 0;
    uint8_t instancing = 0;
    const bool noId = d && (d->flags & kClassNoId) != 0;
    if (!noId && !walking) objectId = MapReferencedObjectID(*slot, keepTemporaryIds == 0);
    ClassVersionList versions;
    FillClassVersions(d, versions);
    char* name = nullptr;
    SerializeObjectInfo(d ? d->name : nullptr, &classId, &objectId, &fatherId, &instancing, &versions, &name);
    versions.Free();
    state.classId = classId;
  }
  state.classInfo = d;
  // Members met out of place are located from currentObject: it must be the structure, not the
  // object that holds it.
  state.currentObject = static_cast<ManagedObject*>(*slot);
  if (function) function(*this, *slot);
  EndObject();
  return true;
}

bool Serializer::SerializeBaseObjectValue(uint32_t classId, ValueSerializeFunction function, void* structure,
                                          const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  stream->BeginName("Value");
  const ObjectState saved = state;
  if (mode == Collect && (record->flags & kCaptured) != 0) state.flags |= kCollectAll;
  state.objectInfoState = 1;
  if ((record->flags & kNoBlockAllocator) != 0) state.flags &= static_cast<uint8_t>(~kUseBlockAllocator);
  void* slot = structure;
  SerializeEmbeddedStructure(&slot, function, classId, false);
  RestoreNestedState(saved);
  stream->EndName("Value");
  EndProperty();
  return true;
}

// ---- pointers ----

bool Serializer::SerializePointerStatus(bool& valid, int32_t& status, uint32_t classId,
                                        const PropertyRecord* record) {
  const bool reading = IsReading();
  const bool owned = (record->flags & (kOwnedInPlace | kOwnedReference)) != 0;
  const bool transfers = mode == Standard || mode == Compact;
  if (!reading) {
    status = ByReference;
    const ClassDescriptor* d = FindDescriptor(classId);
    if (d && (d->flags & kClassData) != 0) status = Separate;
    if (owned) status = InPlace;
    if (!valid) status = Null;
  }
  if (state.version >= 6 || !reading) {
    if (transfers) {
      uint8_t byte = static_cast<uint8_t>(status);
      SerializeNamedU8("PtrStatus", byte);
      status = byte;
    } else if (reading) {
      status = ByReference;  // walk streams carry no status: the id that follows decides
    }
  } else {
    bool isValid = true;
    if (mode == Standard) {
      stream->BeginName("PtrIsValid");
      stream->zovBool(isValid);
      stream->EndName("PtrIsValid");
    }
    if (!isValid) {
      status = Null;
    } else if (state.version == 5) {
      uint8_t byte = 0;
      SerializeNamedU8("PtrStatus", byte);
      status = byte;
    } else {
      bool separate = false;
      stream->BeginName("Separate");
      stream->zovBool(separate);
      stream->EndName("Separate");
      if (owned)
        status = separate ? Separate : InPlace;
      else
        status = separate ? Separate : ((state.flags & kGenericRead) ? InPlace : ByReference);
      if (record->id == kLegacyInPlaceProperty && state.classId == kLegacyInPlaceClass) status = InPlace;
    }
  }
  if (reading) {
    if (status < InPlace || status > Null) status = Null;  // an unknown status reads as null
    valid = status != Null;
  }
  return true;
}

bool Serializer::SerializeObjectPtrValue(ManagedObject** field, const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  stream->BeginName("Value");
  const bool reading = IsReading();
  const bool walking = IsWalking();
  const bool generic = (state.flags & (kGenericRead | kGenericValues)) == (kGenericRead | kGenericValues);
  GenericObject* value = generic ? reinterpret_cast<GenericObject*>(field) : nullptr;

  bool valid = false;
  uint32_t classId = record->typeId;
  uint32_t id = 0;
  if (!reading) {
    if (generic) {
      id = value->m_objectId;
      valid = id != 0;
    } else if (ManagedObject* object = *field) {
      valid = true;
      classId = object->GetClassID();
      const ClassDescriptor* d = object->GetClassInfo();
      const bool create = (mode == Standard || mode == Compact) && !(d && (d->flags & kClassNoId) != 0);
      id = MapReferencedObjectID(object, create);
    }
    if ((state.flags & kNullPointers) != 0) id = 0, valid = false;
  }
  int32_t status = Null;
  SerializePointerStatus(valid, status, classId, record);
  if (reading && status == Null && !generic) *field = nullptr;
  state.pointerStatus = status;
  if (status == InPlace) state.flags2 |= kHeldInPlace;
  if (generic) value->SetPtrStatus(static_cast<uint8_t>(status));

  if (status == Null) {
    if (!walking) lastObjectId = 0;
  } else if (status == InPlace && (state.flags & kInPlaceAsReference) == 0) {
    const ObjectState saved = state;
    state.objectInfoState = 1;
    if ((record->flags & kNoBlockAllocator) != 0) state.flags &= static_cast<uint8_t>(~kUseBlockAllocator);
    if (!reading) state.flags2 |= kWritingInPlace;
    if ((reading || valid) && embeddedObjects) {
      if (generic) {
        GenericObject* held = nullptr;
        ReadIntoGenericObject(&held, true, false);
      } else {
        SerializeObjectAs(field, nullptr, record->typeId);
      }
    }
    RestoreNestedState(saved);
  } else {
    SerializeReferencedId(classId, id);
    if (generic) {
      value->m_objectId = id;
    } else if (reading && id != 0) {
      if (mode == Standard || mode == Compact) {
        if ((status == Separate || status == ByReference) && !(request && request->AcceptReference(&state, id)))
          LoadingService::QueueLinkRequest(LinkKind_TypedPointer, field, id, record->flags & kRequestFlag, state.objectId,
                                    record->typeId, state.classId, record->id);
      } else {
        *field = FindManagedObject(id);
      }
    }
  }
  stream->EndName("Value");
  EndProperty();
  return true;
}

bool Serializer::SerializeBaseObjectPtrValue(uint32_t classId, ValueSerializeFunction function, void** field,
                                             const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  stream->BeginName("Value");
  const bool reading = IsReading();
  const bool walking = IsWalking();
  const bool owned = (record->flags & (kOwnedInPlace | kOwnedReference)) != 0;
  uint32_t id = 0;
  int32_t status = Null;
  if (!reading) {
    if (*field) {
      const ClassDescriptor* d = FindDescriptor(classId);
      const bool create = (mode == Standard || mode == Compact) && !(d && (d->flags & kClassNoId) != 0);
      id = MapReferencedObjectID(*field, create);
      status = owned ? InPlace : ByReference;
    }
    if ((state.flags & kNullPointers) != 0) id = 0, status = Null;
  }
  if (mode != Walk && mode != Collect) {
    if (state.version >= 6 || !reading) {
      uint8_t byte = static_cast<uint8_t>(status);
      stream->zovU8(byte);
      status = byte;
    } else {
      bool isValid = true;
      stream->BeginName("PtrIsValid");
      stream->zovBool(isValid);
      stream->EndName("PtrIsValid");
      status = !isValid ? Null : ((owned || stream->GetBlockRemaining() > 12) ? InPlace : ByReference);
    }
  } else if (reading) {
    status = ByReference;
  }
  if (reading) {
    if (status == Separate || status < InPlace || status > Null) status = status == Separate ? ByReference : Null;
    if (status == Null) *field = nullptr;
  }
  state.pointerStatus = status;
  if (status == InPlace) state.flags2 |= kHeldInPlace;

  if (status == Null) {
    if (!walking) lastObjectId = 0;
  } else if (status == InPlace && (state.flags & kInPlaceAsReference) == 0) {
    const ObjectState saved = state;
    state.objectInfoState = 1;
    if ((record->flags & kNoBlockAllocator) != 0) state.flags &= static_cast<uint8_t>(~kUseBlockAllocator);
    if (!reading) state.flags2 |= kWritingInPlace;
    if (embeddedObjects) SerializeEmbeddedStructure(field, function, classId, true);
    RestoreNestedState(saved);
  } else {
    SerializeReferencedId(classId, id);
    if (reading && id != 0) {
      if (mode == Standard || mode == Compact) {
        if (!(request && request->AcceptReference(&state, id)))
          LoadingService::QueueLinkRequest(LinkKind_Pointer, field, id, record->flags & kRequestFlag, state.objectId,
                                    record->typeId, state.classId, record->id);
      } else {
        ObjectManager* objects = ObjectManager::GetInstance();
        *field = objects ? objects->FindObject(id) : nullptr;
      }
    }
  }
  stream->EndName("Value");
  EndProperty();
  return true;
}

bool Serializer::SerializeReferenceValue(uint32_t classId, SharedPtr* field, const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  const bool reading = IsReading();
  const bool walking = IsWalking();
  ManagedObject* held = nullptr;
  if (HandleObject* object = field->Get()) held = dynamic_cast<ManagedObject*>(object);
  if (held) classId = held->GetClassID();
  uint32_t id = 0;
  if (!reading) {
    id = field->GetId();
    if (!walking && IsTemporaryId(id)) id = 0;
    if ((state.flags & kNullPointers) != 0) id = 0;
  }
  int32_t status = Separate;
  const bool statusModes = mode == Standard || mode == Compact;
  if (state.version >= 7 && statusModes) {
    // Only an object at hand can be stored in place.
    if (!reading) status = id == 0 ? Null : ((record->flags & kOwnedReference) && held ? InPlace : Separate);
    if (mode == Standard) {
      uint8_t byte = static_cast<uint8_t>(status);
      SerializeNamedU8("PtrStatus", byte);
      status = byte;
      if (reading && status != InPlace && status != Separate && status != Null) status = Null;
    } else if (reading) {
      status = Separate;  // a compact reader always reads an id
    }
  }
  state.pointerStatus = status;
  if (status == InPlace) {
    state.flags2 |= kHeldInPlace;
    stream->BeginName("Value");
    ManagedObject* object = held;
    SerializeObject(&object, nullptr);
    if (reading && object && !held) field->FromObject(object->GetHandleView());
    stream->EndName("Value");
    EndProperty();
    return true;
  }
  if (walking) SerializeNamedU32("ClassID", classId);
  SerializeNamedU32("Value", id);
  EndProperty();
  if (reading) {
    if (state.version < 2 && id == kOldNoId) id = 0;
    if (!walking && IsTemporaryId(id)) id = 0;
    if (id != field->GetId()) field->FromId(id);
  }
  lastObjectId = id;
  if (reading && statusModes && id != 0 && !(request && request->AcceptOwnedReference(&state, id)))
    LoadingService::QueueObjectRequest(ObjectRequest_Load, id, field, record->flags & kRequestFlag, state.objectId,
                                classId, state.classId, record->id, state.rootObjectId);
  return true;
}

// ---- enums ----

bool Serializer::SerializeEnumValue(uint32_t enumId, uint32_t* field, const PropertyRecord* record) {
  if (!CanSerializeProperty(record)) return false;
  const ClassDescriptor* owner = state.classInfo ? state.classInfo : FindDescriptor(state.classId);
  const EnumDescriptor* e = owner ? ClassInfo::FindEnum(owner, enumId) : nullptr;
  if (!e)
    if (ClassManager* classes = ClassManager::GetInstance()) e = classes->FindEnum(enumId);
  if (!BeginProperty(record)) return false;
  const bool reading = IsReading();
  uint32_t value = *field;
  uint32_t nameId = 0xFFFFFFFFu;
  if (!reading && e) {
    const EnumEntry* entry = nullptr;
    for (uint32_t i = 0; i < e->count && !entry; ++i)
      if (static_cast<uint32_t>(e->entries[i].value) == value) entry = &e->entries[i];
    if (entry) {
      nameId = entry->id;
    } else {
      value = 0xFFFFFFFFu;
      PrepareErrorReport(&state);
    }
  }
  if (IsCollectingValue(record)) TypedValue::Capture(*this, K(ValueKind::U32), record, &value);
  if (reading && state.version < 3) {
    stream->BeginName("Value");
    stream->zovStringID32(value);
    stream->EndName("Value");
    *field = value;
    EndProperty();
    return true;
  }
  if (reading && state.version < 5 && TypeCode::IsBitField(record->typeCode)) {
    uint8_t byte = 0;
    SerializeNamedU8("Value", byte);
    *field = byte;
    EndProperty();
    return true;
  }
  SerializeNamedU32("EnumValue", value);
  if (mode == Standard) {
    stream->BeginName("EnumName");
    stream->zovStringID32(nameId);
    stream->EndName("EnumName");
  }
  if (reading) {
    if (e) {
      // The name decides, so renumbered entries keep their meaning; then the value; then the first.
      const EnumEntry* entry = nullptr;
      if (mode == Standard)
        for (uint32_t i = 0; i < e->count && !entry; ++i)
          if (e->entries[i].id == nameId) entry = &e->entries[i];
      for (uint32_t i = 0; i < e->count && !entry; ++i)
        if (static_cast<uint32_t>(e->entries[i].value) == value) entry = &e->entries[i];
      if (!entry && e->count) entry = &e->entries[0];
      value = entry ? static_cast<uint32_t>(entry->value) : 0;
    }
    *field = value;
  }
  EndProperty();
  return true;
}

// ---- arrays ----

bool Serializer::BeginArray(const PropertyRecord* record, uint32_t& count) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  if (mode != Compact) SerializeNamedU32("Size", count);
  stream->BeginName("Values");
  state.flags |= kFramingOff;
  return true;
}

bool Serializer::BeginArray20(const PropertyRecord* record) {
  uint32_t count = 20;
  return BeginArray(record, count);
}

void Serializer::EndArray() {
  state.flags &= static_cast<uint8_t>(~kFramingOff);
  stream->EndName("Values");
  if (IsReading() && (state.flags & kSkippedObject) != 0) {
    state.flags &= static_cast<uint8_t>(~kSkippedObject);
    const PropertyRecord* record = state.currentProperty;
    if (record && state.currentObject && (record->flags & kThroughAccessor) == 0) {
      void* field = reinterpret_cast<char*>(state.currentObject) + LayoutWord::GetOffset(record->layout);
      ArrayFieldAccessor accessor;
      if (accessor.Setup(field, record)) accessor.RemoveNullPointers();
    }
  }
  state.flags &= static_cast<uint8_t>(~kNullPointers);
  if (mode == Standard) stream->CloseBlock("Property");
}

bool Serializer::SerializeArrayHeader(uint32_t& count) {
  SerializeNamedU32("Size", count);
  stream->BeginName("Values");
  state.flags |= kFramingOff;
  return true;
}

bool Serializer::SerializePlainOldDataBlock(void* data, uint32_t scalarSize, uint32_t scalarsPerElement,
                                            uint32_t count) {
  if ((state.flags & kFramingOff) == 0) return false;
  stream->BeginName("PlainOldDataBlock");
  stream->PlainOldData(data, scalarSize, scalarsPerElement, count);
  stream->EndName("PlainOldDataBlock");
  return true;
}

void Serializer::RemoveNullEntries(EngineArray<void*>& array) {
  uint32_t kept = 0;
  const uint32_t count = array.Count();
  for (uint32_t i = 0; i < count; ++i)
    if (array[i]) array[kept++] = array[i];
  array.SetCount(kept);
}

namespace {

void SerializerPropertiesReportBadCount(const char* what, uint32_t count) {
  Tolm::Debug::Printf(Tolm::Debug::kChannelGeneral, "Serializer: %s count %u does not fit the data; skipped\n", what,
                      count);
}

}  // namespace

namespace {
std::atomic<Serializer::ElementPathHook> g_elementPathHook{nullptr};
}  // namespace

Serializer::ElementPathHook Serializer::SetElementPathHook(ElementPathHook hook) { return g_elementPathHook.exchange(hook); }

uint32_t Serializer::FindChangedElement(ArrayFieldAccessor& accessor, const PropertyRecord* record, uint32_t key) {
  const ElementPathHook matches = g_elementPathHook.load();
  if (!matches || !record) return ArrayFieldAccessor::kNotFound;
  // Each key candidate in turn until one whose element path also matches.
  for (uint32_t at = accessor.FindByKey(key); at != ArrayFieldAccessor::kNotFound; at = accessor.FindByKey(key, at + 1))
    if (matches(record, accessor.ElementAt(at), at, key)) return at;
  return ArrayFieldAccessor::kNotFound;
}

bool Serializer::SerializeMemberChanges(ArrayFieldAccessor& accessor, uint32_t& count, const PropertyRecord* record) {
  if (!CanSerializeProperty(record) || !BeginProperty(record)) return false;
  if (!IsReading()) {
    if ((state.flags & kNullPointers) != 0) {
      uint32_t none = 0;
      SerializeNamedU32("Size", none);
      state.flags &= static_cast<uint8_t>(~kFramingOff);
      EndProperty();
      return false;
    }
    if (mode == Standard) {
      uint8_t code = 1;
      SerializeNamedU8("ContentCode", code);
    } else if (mode == Compact && (accessor.GetElementKind() == K(ValueKind::ObjectPtr) ||
                                   accessor.GetElementKind() == K(ValueKind::BaseObjectPtr))) {
      uint32_t kept = 0;
      for (uint32_t i = 0; i < count; ++i) {
        Object* object = *static_cast<Object**>(accessor.ElementAt(i));
        const ClassDescriptor* d = object && accessor.GetElementKind() == K(ValueKind::ObjectPtr)
                                       ? object->GetClassInfo()
                                       : FindDescriptor(record->typeId);
        if (!(d && (d->flags & kClassNotCompact) != 0)) ++kept;
      }
      count = kept;
    }
    return SerializeArrayHeader(count);
  }
  if (state.version < 4) return SerializeArrayHeader(count);

  state.flags = static_cast<uint8_t>((state.flags & ~kSkippedObject) | kFramingOff);
  const uint32_t elementKind = accessor.GetElementKind();
  const uint32_t elementBytes = MinimumElementBytes(elementKind);
  // A temporary element for values read for nothing (a key nobody has, an insertion past the limit).
  auto readAndDrop = [&]() {
    alignas(16) unsigned char small[256];
    const uint32_t size = accessor.GetElementSize();
    void* scratch = size <= sizeof(small) && accessor.GetElementAlignment() <= 16
                        ? small
                        : Tolm::MemAllocAligned(size, accessor.GetElementAlignment());
    if (!scratch) return false;
    accessor.ConstructElement(scratch);
    const ObjectState saved = state;
    SerializeValueByKind(scratch, record, true);
    state = saved;
    accessor.DestroyElement(scratch);
    if (scratch != small) Tolm::MemFree(scratch);
    return true;
  };
  for (;;) {
    uint8_t code = 1;
    if (mode == Standard) {
      if (stream->IsBlockEnd() || StreamFailed())
        code = 0;
      else
        SerializeNamedU8("ContentCode", code);
    }
    if (code == 0) {
      state.flags &= static_cast<uint8_t>(~kFramingOff);
      EndProperty();
      return false;
    }
    if (code == 1) return SerializeArrayHeader(count);
    if (code > 4) {
      PrepareErrorReport(&state);
      continue;
    }
    uint32_t n = 0;
    SerializeNamedU32(code == 2 ? "NbModifiedMembers" : code == 3 ? "NbAdditionalMembers" : "NbDeletedMembers", n);
    const uint32_t perEntry = code == 4 ? 4 : 4 + elementBytes;
    if (!CountFits(stream, n, perEntry)) {
      SerializerPropertiesReportBadCount("content change", n);
      state.flags &= static_cast<uint8_t>(~kFramingOff);
      EndProperty();
      return false;
    }
    for (uint32_t i = 0; i < n && !StreamFailed(); ++i) {
      uint32_t key = 0;
      if (code == 2) {
        SerializeNamedU32("ModifiedMemberFather", key);
        const uint32_t at = FindChangedElement(accessor, record, key);
        if (at != ArrayFieldAccessor::kNotFound) {
          SerializeValueByKind(accessor.ElementAt(at), record, true);
          lastMemberKey = key;
        } else {
          readAndDrop();
        }
      } else if (code == 3) {
        SerializeNamedU32("OriginalIndex", key);
        void* element = accessor.InsertAt(key);
        if (element)
          SerializeValueByKind(element, record, true);
        else
          readAndDrop();
      } else {
        SerializeNamedU32("DeletedMember", key);
        const uint32_t at = accessor.FindByKey(key);
        if (at != ArrayFieldAccessor::kNotFound) accessor.RemoveAt(at);
      }
    }
  }
}

// ---- the dispatcher by kind ----

bool Serializer::SerializeValueByKind(void* field, const PropertyRecord* record, bool element) {
  if (!record || !field) return false;
  const uint32_t kind = element ? TypeCode::GetElementKind(record->typeCode) : TypeCode::GetKind(record->typeCode);
  const bool framingWasOff = (state.flags & kFramingOff) != 0;
  const uint8_t entryFraming = state.flags & kFramingOff;
  const bool isArray = TypeCode::IsArrayKind(kind);
  // Arrays of arrays have no element form, and kinds 31 to 63 name nothing.
  if (kind >= kValueKindCount || (element && isArray)) return false;
  if (isArray && GenericObject::HoldsGenericElements(record->typeCode)) return SerializeGenericArray(field, record);

  bool handled = true;
  if (TypedValue::IsTypedKind(kind)) {
    handled = TypedValue::SerializeByKind(*this, kind, record, field);
  } else if (!isArray) {
    const uint32_t typeId = record->typeId;
    const ClassDescriptor* d = (kind == K(ValueKind::BaseObjectPtr) || kind == K(ValueKind::BaseObject))
                                   ? FindDescriptor(typeId)
                                   : nullptr;
    // Classes name a value serialize function, plain structures a structure serialize function.
    ValueSerializeFunction function = d ? (d->valueSerialize ? d->valueSerialize : d->structureSerialize) : nullptr;
    switch (static_cast<ValueKind>(kind)) {
      case ValueKind::ObjectID:
        handled = SerializeObjectIDValue(record, static_cast<uint32_t*>(field));
        break;
      case ValueKind::Handle:
      case ValueKind::SloppyHandle:
        handled = SerializeHandleValue(typeId, static_cast<Handle*>(field), record);
        break;
      case ValueKind::Object:
        handled = SerializeObjectValue(SerializerPropertiesAsManaged(field), record);
        break;
      case ValueKind::ObjectPtr:
        handled = SerializeObjectPtrValue(static_cast<ManagedObject**>(field), record);
        break;
      case ValueKind::BaseObjectPtr:
        handled = SerializeBaseObjectPtrValue(typeId, function, static_cast<void**>(field), record);
        break;
      case ValueKind::BaseObject:
        handled = SerializeBaseObjectValue(typeId, function, field, record);
        break;
      case ValueKind::Enum:
        handled = SerializeEnumValue(typeId, static_cast<uint32_t*>(field), record);
        break;
      case ValueKind::Reference:
        handled = SerializeReferenceValue(typeId, static_cast<SharedPtr*>(field), record);
        break;
      default:
        handled = false;
        break;
    }
  } else if (kind == K(ValueKind::StaticArray)) {
    ArrayFieldAccessor accessor;
    const bool accessible = accessor.Setup(field, record);
    const uint32_t staticCount = TypeCode::GetCount(record->typeCode);
    // Writing keeps every element: the count is the static count.
    uint32_t count = IsReading() ? 0 : (accessible ? staticCount : 0);
    handled = BeginArray(record, count);
    if (handled) {
      const ObjectState saved = state;
      uint32_t n = count;
      if (IsReading()) {
        if (staticCount != 0 && n > staticCount) n = staticCount;
        if (!accessible) n = 0;
        if (!CountFits(stream, n, accessible && accessor.IsPlainOldData() ? accessor.GetElementSize()
                                                                            : MinimumElementBytes(accessor.GetElementKind()))) {
          SerializerPropertiesReportBadCount("static array", count);
          n = 0;
        }
      }
      if (n != 0) {
        if (accessor.IsPlainOldData())
          SerializePlainOldDataBlock(accessor.Data(), accessor.GetScalarSize(), accessor.GetScalarsPerElement(), n);
        else
          for (uint32_t i = 0; i < n && !StreamFailed(); ++i) SerializeValueByKind(accessor.ElementAt(i), record, true);
      }
      stream->EndName("Values");
      const uint8_t held = state.flags2 & kHeldInPlace;
      state = saved;
      state.flags2 = static_cast<uint8_t>((state.flags2 & ~kHeldInPlace) | held);
    }
  } else {
    // BigArray and SmallArray.
    ArrayFieldAccessor accessor;
    if (!accessor.Setup(field, record)) {
      // No element form: nothing is written, and what is read is left to the block's end.
      if (mode == Standard && IsReading() && !element) {
        if (framingWasOff)
          stream->SkipBlock();
        else if (CanSerializeProperty(record) && BeginProperty(record))
          stream->SkipBlock();
      }
      return false;
    }
    uint32_t count = accessor.Count();
    if (!SerializeMemberChanges(accessor, count, record)) {
      state.flags = static_cast<uint8_t>((state.flags & ~kFramingOff) | entryFraming);
      return false;
    }
    const bool reading = IsReading();
    if (reading) {
      const uint32_t bytes = accessor.IsPlainOldData() ? accessor.GetElementSize() : MinimumElementBytes(accessor.GetElementKind());
      void** holder = (state.blockAllocator && (record->flags & kNoBlockAllocator) == 0) ? state.blockAllocator : nullptr;
      if (count > accessor.GetMaxCount()) {
        SerializerPropertiesReportBadCount(accessor.GetArrayKind() == K(ValueKind::SmallArray) ? "small array" : "array", count);
        count = 0;
      } else if (!CountFits(stream, count, bytes)) {
        SerializerPropertiesReportBadCount("array", count);
        count = 0;
      } else if (!accessor.Resize(count, holder)) {
        SerializerPropertiesReportBadCount("array (no memory)", count);
        count = 0;
      }
    }
    if (accessor.IsPlainOldData()) {
      if (count) SerializePlainOldDataBlock(accessor.Data(), accessor.GetScalarSize(), accessor.GetScalarsPerElement(), count);
    } else {
      const bool skipNotCompact =
          !reading && mode == Compact &&
          (accessor.GetElementKind() == K(ValueKind::ObjectPtr) || accessor.GetElementKind() == K(ValueKind::BaseObjectPtr));
      const uint32_t total = reading ? count : accessor.Count();
      for (uint32_t i = 0; i < total && !StreamFailed(); ++i) {
        void* at = accessor.ElementAt(i);
        if (skipNotCompact) {
          Object* object = *static_cast<Object**>(at);
          const ClassDescriptor* d = object && accessor.GetElementKind() == K(ValueKind::ObjectPtr)
                                         ? object->GetClassInfo()
                                         : FindDescriptor(record->typeId);
          if (d && (d->flags & kClassNotCompact) != 0) continue;
        }
        SerializeValueByKind(at, record, true);
      }
    }
    stream->EndName("Values");
    if (reading && (state.flags & kSkippedObject) != 0) {
      state.flags &= static_cast<uint8_t>(~kSkippedObject);
      accessor.RemoveNullPointers();
    }
  }

  state.flags = static_cast<uint8_t>((state.flags & ~kFramingOff) | entryFraming);
  // The "Property" block: arrays opened it (or found it open), other kinds close their own when
  // framing was on.
  if (mode == Standard && !element && (framingWasOff || (isArray && handled))) stream->CloseBlock("Property");
  return handled;
}
