// Reading data whose shape differs from what the reading class declares: properties met out of
// place or with another type, conversions between kinds, properties redirected into embedded
// objects, objects read generically, and the "Dynamic Properties" block.
#include "engine/serialization/UnexpectedProperties.h"

#include <cstddef>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "engine/serialization/LoadingService.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/GenericObject.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/reflection/PropertyRules.h"
#include "engine/serialization/Serializer.h"
#include "engine/serialization/SerializerDetail.h"
#include "runtime/tolm/memory/Memory.h"
#include "system/handles/Handle.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/ValueConversion.h"

static_assert(sizeof(GenericObject::DynamicPropertyStore) == sizeof(DynamicProperties) &&
                  alignof(GenericObject::DynamicPropertyStore) == alignof(DynamicProperties) &&
                  offsetof(GenericObject::DynamicPropertyStore, header) == offsetof(DynamicProperties, ownerOffset),
              "a generic object's store is a dynamic-property member");

static_assert(std::is_trivially_copyable_v<DynamicProperties>);

DynamicProperties LoadDynamicProperties(const GenericObject& object) {
  DynamicProperties member;
  std::memcpy(static_cast<void*>(&member), &object.m_dynamic, sizeof(member));
  return member;
}

void StoreDynamicProperties(GenericObject& object, const DynamicProperties& member) {
  std::memcpy(&object.m_dynamic, static_cast<const void*>(&member), sizeof(member));
}

namespace {

using namespace SerializerDetail;

constexpr uint32_t kSkipRuleCode = 4;

bool IsNumberKind(uint32_t kind) { return kind <= K(ValueKind::Float); }
bool IsVectorKind(uint32_t kind) { return kind >= K(ValueKind::Vector2) && kind <= K(ValueKind::Quaternion); }
bool IsLinkKind(uint32_t kind) {
  return kind == K(ValueKind::ObjectPtr) || kind == K(ValueKind::BaseObjectPtr) || kind == K(ValueKind::Reference) ||
         kind == K(ValueKind::Handle) || kind == K(ValueKind::SloppyHandle);
}
bool UnexpectedPropertiesIsPointerKind(uint32_t kind) { return kind == K(ValueKind::ObjectPtr) || kind == K(ValueKind::BaseObjectPtr); }
bool UnexpectedPropertiesIsHandleKind(uint32_t kind) { return kind == K(ValueKind::Handle) || kind == K(ValueKind::SloppyHandle); }

uint32_t CodeOf(uint64_t type) { return static_cast<uint32_t>(type >> 32); }
uint32_t IdOf(uint64_t type) { return static_cast<uint32_t>(type); }

// Kinds a temporary on the stack can hold for bit fields and accessor-only properties.
bool FitsTemporary(uint32_t kind) {
  return kind <= K(ValueKind::ObjectID) || kind == K(ValueKind::Enum) || kind == K(ValueKind::String) ||
         kind == K(ValueKind::LString);
}

void FreeTemporary(void* temporary, uint32_t kind) {
  if (kind == K(ValueKind::String)) static_cast<SimpleString*>(temporary)->Free();
  if (kind == K(ValueKind::LString)) static_cast<WideSimpleString*>(temporary)->Free();
}

// Requests queued from `mark` on whose targets lie in the source elements move to the target
// elements (same index), with the link kind the target needs. Returns how many moved.
uint32_t MoveCapturedLinks(uint32_t mark, const char* source, uint32_t sourceSize, uint32_t sourceCount,
                           char* target, uint32_t targetSize, uint32_t targetCount, uint32_t linkKind,
                           uint32_t* lastId = nullptr) {
  if (mark >= LoadingService::GetQueuedRequests().Count()) return 0;
  const char* end = source + static_cast<size_t>(sourceSize) * sourceCount;
  uint32_t moved = 0;
  const bool requeued = RequeueRequestsFrom(mark, source, end, [&](QueuedRequest& r) {
    const char* t = static_cast<const char*>(r.target);
    if (t && t >= source && t < end && !r.isObjectRequest) {
      const uint32_t index = sourceSize ? static_cast<uint32_t>((t - source) / sourceSize) : 0;
      r.target = index < targetCount ? target + static_cast<size_t>(index) * targetSize : nullptr;
      r.kind = linkKind;
      if (lastId) *lastId = r.objectId;
      ++moved;
    }
  });
  return requeued ? moved : 0;
}

uint32_t LinkKindFor(uint32_t targetKind) {
  switch (static_cast<ValueKind>(targetKind)) {
    case ValueKind::ObjectPtr:
      return LinkKind_TypedPointer;
    case ValueKind::BaseObjectPtr:
      return LinkKind_Pointer;
    case ValueKind::Reference:
      return LinkKind_Handle;
    default:
      return LinkKind_WeakHandle;
  }
}

// The object an embedded-property container holds in the object (made when the container owns
// its object and holds none); null when there is none.
void* EmbeddedHolder(void* object, const PropertyRecord* container) {
  if (!object || !container || (container->flags & kThroughAccessor) != 0) return nullptr;
  char* field = static_cast<char*>(object) + LayoutWord::GetOffset(container->layout);
  const uint32_t kind = TypeCode::GetKind(container->typeCode);
  if (kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject)) return field;
  if (!UnexpectedPropertiesIsPointerKind(kind)) return nullptr;
  void* held = nullptr;
  std::memcpy(&held, field, sizeof(held));
  if (!held && (container->flags & kOwnedInPlace) != 0) {
    const ClassDescriptor* d = FindDescriptor(container->typeId);
    if (d && d->create) {
      held = d->create(0, nullptr);
      std::memcpy(field, &held, sizeof(held));
    }
  }
  return held;
}

// The serializer also converts chars (as signed bytes) and quaternions (as four-component vectors);
// the value routine itself leaves those kinds out.
uint32_t AsConvertibleKind(uint32_t kind) {
  if (kind == K(ValueKind::Char)) return K(ValueKind::S8);
  if (kind == K(ValueKind::Quaternion)) return K(ValueKind::Vector4);
  return kind;
}

}  // namespace

// ---- the conversion table ----

namespace PropertyConversion {

bool Allows(uint32_t from, uint32_t to) {
  if (from >= kValueKindCount || to >= kValueKindCount) return false;
  if (IsNumberKind(from) && IsNumberKind(to)) return true;
  if (IsVectorKind(from) && IsVectorKind(to)) return true;
  if (IsLinkKind(from) && IsLinkKind(to)) return true;
  const uint32_t id = K(ValueKind::ObjectID), u32 = K(ValueKind::U32);
  if ((from == id && to == u32) || (from == u32 && to == id)) return true;
  if (from != to) return false;
  return from != K(ValueKind::Enum) && from != K(ValueKind::Object) && from != K(ValueKind::BaseObject) &&
         !TypeCode::IsArrayKind(from);
}

bool Convert(const void* source, uint32_t from, void* target, uint32_t to) {
  if (!source || !target) return false;
  if ((IsNumberKind(from) && IsNumberKind(to)) || (IsVectorKind(from) && IsVectorKind(to)))
    return TypeDescriptor::Convert(target, AsConvertibleKind(to), AsConvertibleKind(from), source);
  const bool plainSame = from == to && (from <= K(ValueKind::ObjectID) || from == K(ValueKind::Enum));
  const bool ids = (from == K(ValueKind::ObjectID) || from == K(ValueKind::U32)) &&
                   (to == K(ValueKind::ObjectID) || to == K(ValueKind::U32));
  if (plainSame || ids) {
    std::memcpy(target, source, GetKindSize(to) == kKindSizeVariable ? 4 : GetKindSize(to));
    return true;
  }
  return false;
}

}  // namespace PropertyConversion

// ---- type tests ----

bool Serializer::TypesIdentical(uint64_t read, uint64_t declared) {
  const uint32_t rc = CodeOf(read), dc = CodeOf(declared);
  if (TypeCode::ValueKindOf(rc) != TypeCode::ValueKindOf(dc)) return false;
  const bool ra = TypeCode::IsArrayKind(TypeCode::GetKind(rc)), da = TypeCode::IsArrayKind(TypeCode::GetKind(dc));
  if (ra != da) return false;
  if (ra && TypeCode::GetCount(rc) != TypeCode::GetCount(dc)) return false;
  return IdOf(read) == IdOf(declared);
}

bool Serializer::IsConvertible(uint64_t read, uint64_t declared) {
  if (read == declared) return true;
  const uint32_t rc = CodeOf(read), dc = CodeOf(declared);
  if (TypeCode::IsArrayKind(TypeCode::GetKind(rc)) != TypeCode::IsArrayKind(TypeCode::GetKind(dc))) return false;
  const uint32_t rk = TypeCode::ValueKindOf(rc), dk = TypeCode::ValueKindOf(dc);
  if (PropertyConversion::Allows(rk, dk)) {
    if (!IsObjectKind(rk)) return true;
    const ClassDescriptor* readClass = FindDescriptor(IdOf(read));
    const ClassDescriptor* declaredClass = FindDescriptor(IdOf(declared));
    if (readClass && declaredClass && readClass->IsNumbered() && declaredClass->IsNumbered() &&
        readClass->IsKindOf(declaredClass))
      return true;
    return IdOf(read) == ClassId::Object && IdOf(declared) == kManagedObjectClassId;
  }
  if (rk == K(ValueKind::Enum) && dk == K(ValueKind::Enum)) {
    ClassManager* classes = ClassManager::GetInstance();
    const EnumDescriptor* e = classes ? classes->FindEnumAlias(IdOf(read)) : nullptr;
    return e && e->id == IdOf(declared);
  }
  return false;
}

void Serializer::AdjustPointerKinds(uint64_t& read, uint64_t declared) {
  uint32_t rc = CodeOf(read);
  const uint32_t dc = CodeOf(declared);
  const uint32_t rk = TypeCode::GetKind(rc), re = TypeCode::GetElementKind(rc);
  const bool isArray = TypeCode::IsArrayKind(rk);
  if (!IsObjectKind(rk) && !(isArray && IsObjectKind(re))) return;
  const uint32_t dk = TypeCode::GetKind(dc), de = TypeCode::GetElementKind(dc);
  if (!isArray && UnexpectedPropertiesIsPointerKind(rk) && UnexpectedPropertiesIsPointerKind(dk))
    rc = (rc & ~TypeCode::kKindMask) | (dk << TypeCode::kKindShift);
  if (isArray && UnexpectedPropertiesIsPointerKind(re) && UnexpectedPropertiesIsPointerKind(de)) rc = (rc & ~TypeCode::kWidthMask) | (de << TypeCode::kWidthShift);
  read = MakeType(IdOf(declared), rc);
}

// ---- conversion into the declared field ----

bool Serializer::ConvertValue(void* source, void* target, uint32_t sourceKind, uint32_t targetKind,
                              uint32_t linkMark, const PropertyRecord* targetRecord) {
  if (!source || !target) return false;
  if (PropertyConversion::Convert(source, sourceKind, target, targetKind)) return true;
  if (sourceKind == K(ValueKind::Enum) && targetKind == K(ValueKind::Enum)) {
    std::memcpy(target, source, 4);
    return true;
  }
  if (sourceKind == targetKind && sourceKind == K(ValueKind::String)) {
    std::swap(*static_cast<SimpleString*>(source), *static_cast<SimpleString*>(target));
    return true;
  }
  if (sourceKind == targetKind && sourceKind == K(ValueKind::LString)) {
    std::swap(*static_cast<WideSimpleString*>(source), *static_cast<WideSimpleString*>(target));
    return true;
  }
  if (!IsLinkKind(sourceKind) || !IsLinkKind(targetKind)) return false;

  ArrayFieldAccessor::ElementInfo sourceInfo, targetInfo;
  ArrayFieldAccessor::DescribeElement(sourceKind, 0, &sourceInfo);
  ArrayFieldAccessor::DescribeElement(targetKind, 0, &targetInfo);
  const uint32_t classId = targetRecord ? targetRecord->typeId : 0;
  // The id the source names, and whether a link captured while it was read now fills the target.
  uint32_t id = 0;
  void* object = nullptr;
  if (UnexpectedPropertiesIsPointerKind(sourceKind)) {
    std::memcpy(&object, source, sizeof(object));
  } else {
    id = static_cast<HandleRef*>(source)->GetId();
  }
  uint32_t capturedId = 0;
  const uint32_t moved = MoveCapturedLinks(linkMark, static_cast<char*>(source), sourceInfo.size, 1,
                                           static_cast<char*>(target), targetInfo.size, 1, LinkKindFor(targetKind),
                                           &capturedId);
  if (moved != 0 && id == 0) id = capturedId;
  if (moved == 0 && object && UnexpectedPropertiesIsPointerKind(targetKind)) {
    // An object stored in place goes to the new field with its ownership.
    std::memcpy(target, &object, sizeof(object));
    std::memset(source, 0, sizeof(object));
    return true;
  }
  if (object && id == 0) {
    ObjectManager* objects = ObjectManager::GetInstance();
    id = objects ? objects->FindObjectID(object) : 0;
  }
  if (UnexpectedPropertiesIsHandleKind(targetKind)) {
    if (id != 0) static_cast<Handle*>(target)->FromId(id);
  } else if (targetKind == K(ValueKind::Reference)) {
    if (id != 0) {
      static_cast<SharedPtr*>(target)->FromId(id);
      LoadingService::QueueObjectRequest(ObjectRequest_Load, id, target, targetRecord ? targetRecord->flags & kRequestFlag : 0,
                                  state.objectId, classId, state.classId, targetRecord ? targetRecord->id : 0,
                                  state.rootObjectId);
    }
  } else if (moved == 0 && id != 0) {
    LoadingService::QueueLinkRequest(LinkKindFor(targetKind), target, id, targetRecord ? targetRecord->flags & kRequestFlag : 0,
                              state.objectId, classId, state.classId, targetRecord ? targetRecord->id : 0);
  }
  return true;
}

bool Serializer::ConvertIntoDeclared(void* value, const PropertyRecord* declared, uint64_t typeRead,
                                     uint32_t linkMark) {
  if (!value || !declared || !state.currentObject) return false;
  // Generic value objects never become typed fields.
  if (GenericObject::HoldsGenericElements(CodeOf(typeRead))) return false;
  const uint32_t declaredKind = TypeCode::GetKind(declared->typeCode);
  const bool bitField = TypeCode::IsBitField(declared->typeCode) && (declared->flags & kThroughAccessor) == 0;
  const bool throughAccessor = (declared->flags & kThroughAccessor) != 0;
  alignas(16) unsigned char temporary[64] = {};
  void* field = nullptr;
  if (bitField || throughAccessor) {
    if (!FitsTemporary(declaredKind)) return false;
    field = temporary;
  } else {
    field = reinterpret_cast<char*>(state.currentObject) + LayoutWord::GetOffset(declared->layout);
  }
  bool converted = false;
  if (TypeCode::IsArrayKind(declaredKind)) {
    ArrayFieldAccessor source, target;
    if (field != temporary && source.Setup(value, IdOf(typeRead), CodeOf(typeRead)) && target.Setup(field, declared)) {
      uint32_t n = source.Count();
      if (target.GetArrayKind() != K(ValueKind::StaticArray)) target.Resize(n);
      if (target.Count() < n) n = target.Count();
      for (uint32_t i = 0; i < n; ++i)
        ConvertValue(source.ElementAt(i), target.ElementAt(i), source.GetElementKind(), target.GetElementKind(),
                     linkMark, declared);
      converted = true;
    }
  } else {
    converted = ConvertValue(value, field, TypeCode::GetKind(CodeOf(typeRead)), declaredKind, linkMark, declared);
  }
  if (converted && bitField) StoreBitField(temporary, declared->typeCode, declared);
  if (converted && throughAccessor) StoreThroughAccessor(declared, temporary);
  if (field == temporary) FreeTemporary(temporary, declaredKind);
  return converted;
}

void Serializer::StoreBitField(const void* temporary, uint32_t typeCode, const PropertyRecord* record) {
  if (!temporary || !record || !TypeCode::IsBitField(typeCode) || (record->flags & kThroughAccessor) != 0) return;
  if (!state.currentObject) return;
  const uint32_t unit = 1u << ((typeCode & TypeCode::kUnitMask) >> TypeCode::kUnitShift);
  const uint32_t unitBits = unit * 8;
  const uint32_t first = LayoutWord::GetFirstBit(record->layout);
  uint32_t width = TypeCode::GetWidth(typeCode);
  if (first >= unitBits || width == 0) return;
  if (width > unitBits - first) width = unitBits - first;
  uint64_t value = 0;
  const uint32_t kindSize = GetKindSize(TypeCode::GetKind(typeCode));
  std::memcpy(&value, temporary, kindSize >= 1 && kindSize <= 8 ? kindSize : 4);
  const uint64_t mask = (width >= 64 ? ~0ull : ((1ull << width) - 1)) << first;
  char* storage = reinterpret_cast<char*>(state.currentObject) + LayoutWord::GetOffset(record->layout);
  uint64_t word = 0;
  std::memcpy(&word, storage, unit);
  word = (word & ~mask) | ((value << first) & mask);
  std::memcpy(storage, &word, unit);
}

namespace {
std::atomic<Serializer::PathWriteHook> g_pathWriteHook{nullptr};
}  // namespace

Serializer::PathWriteHook Serializer::SetPathWriteHook(PathWriteHook hook) { return g_pathWriteHook.exchange(hook); }

void Serializer::StoreThroughAccessor(const PropertyRecord* record, void* value) {
  if (!record || !value || (record->flags & kThroughAccessor) == 0 || !state.currentObject) return;
  if (const PathWriteHook write = g_pathWriteHook.load()) {
    write(record, state.currentObject, value, -1);
    return;
  }
  if (record->setter) record->setter(state.currentObject, value);
}

// ---- skipping ----

void Serializer::SkipPropertyValue(uint64_t type) {
  if (state.version < 12 && TypeCode::GetKind(CodeOf(type)) == K(ValueKind::String)) {
    char* text = nullptr;
    stream->BeginName("Value");
    stream->zovString(text);
    stream->EndName("Value");
    Tolm::MemFree(text);
  }
  stream->SkipBlock();
}

// ---- values held by dynamic properties ----

namespace {

// Reads (or writes) the value of record `index` of the member; the "Property" block is open with
// its header read, framing off, and is closed here.
bool SerializeDynamicValue(Serializer& s, DynamicProperties& member, uint32_t index) {
  const PropertyRecord record = member.propertySet->records[index];
  void* at = member.GetValueAddress(record);
  const uint32_t kind = TypeCode::GetKind(record.typeCode);
  const bool reading = s.IsReading();
  const bool generic = (s.state.flags & (Serializer::kGenericRead | Serializer::kGenericValues)) ==
                       (Serializer::kGenericRead | Serializer::kGenericValues);
  if (kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject) ||
      (kind == K(ValueKind::ObjectPtr) && generic)) {
    // Objects read generically: a GenericObject of the member's own.
    if (!reading) return false;
    GenericObject* object = static_cast<GenericObject*>(GenericObject::Create(0, nullptr));
    if (!object) {
      s.stream->SkipBlock();
      return false;
    }
    std::memcpy(at, &object, sizeof(object));
    if (PropertyRecord* own = member.MakeRecordWritable(index)) own->flags |= DynamicProperties::kOwnedValue;
    if (kind == K(ValueKind::ObjectPtr)) {
      // Generic values: the routine fills the object's id and status in place of a pointer.
      s.SerializeObjectPtrValue(reinterpret_cast<ManagedObject**>(object), &record);
      if (s.mode == Serializer::Standard) s.stream->CloseBlock("Property");
      return true;
    }
    s.stream->BeginName("Value");
    const Serializer::ObjectState saved = s.state;
    s.state.objectInfoState = 1;
    s.ReadIntoGenericObject(&object, true, false);
    s.state = saved;
    s.stream->EndName("Value");
    s.EndProperty();
    if (s.mode == Serializer::Standard) s.stream->CloseBlock("Property");
    return true;
  }
  // Arrays keep their elements' own kinds.
  const uint8_t flags = s.state.flags;
  if (TypeCode::IsArrayKind(kind)) s.state.flags &= static_cast<uint8_t>(~Serializer::kGenericValues);
  const bool ok = s.SerializeValueByKind(at, &record, false);
  s.state.flags = static_cast<uint8_t>((s.state.flags & ~Serializer::kGenericValues) | (flags & Serializer::kGenericValues));
  return ok;
}

}  // namespace

// ---- properties met out of place ----

void Serializer::HandleUnexpectedProperty(uint32_t propertyId, uint64_t type) {
  const ObjectState saved = state;
  const ClassDescriptor* d = FindDescriptor(state.classId);
  const bool generic = (state.flags & kGenericRead) != 0;

  // Steps 2-4: the rule code and the declared record.
  uint32_t ruleCode = 0;
  if (state.version < 14) ruleCode = PropertyRules::Lookup(propertyId, state.rootObjectId, state.classId);
  const PropertyRecord* record = d ? ClassInfo::FindProperty(d, propertyId) : nullptr;
  if (!record && d && !generic) {
    ClassInfo::EmbeddedHit hit;
    if (ClassInfo::FindEmbeddedProperty(d, propertyId, &hit)) {
      if (void* holder = EmbeddedHolder(state.currentObject, hit.container)) {
        state.currentObject = static_cast<ManagedObject*>(holder);
        state.objectId = 0;
        state.classId = hit.container->typeId;
        state.classInfo = FindDescriptor(state.classId);
        record = hit.found;
      }
    }
  }
  const bool dropped = record && (record->flags & kSerialized) == 0;
  if (dropped) record = nullptr;
  state.currentProperty = record;

  // Steps 5-7.
  const bool skipAtOnce =
      (request && request->SkipProperty(&state)) || (state.fatherId != 0 && ruleCode == kSkipRuleCode);
  bool skip = skipAtOnce;
  uint8_t headerFlag = kHeaderAbsent;
  if (!skip && mode == Standard) SerializePropertyHeaderFlag(headerFlag);
  if ((headerFlag & kHeaderSkippable) != 0 || dropped || StreamFailed()) skip = true;
  bool identical = false, convertible = false;
  if (record) {
    identical = TypesIdentical(type, RecordType(record));
    if (!identical) convertible = IsConvertible(type, RecordType(record));
  }

  if (!skip && record && identical && !generic) {
    // Step 9: the declared field, or a temporary for bit fields and accessor-only properties.
    const uint32_t kind = TypeCode::GetKind(record->typeCode);
    const bool bitField = TypeCode::IsBitField(record->typeCode) && (record->flags & kThroughAccessor) == 0;
    const bool throughAccessor = (record->flags & kThroughAccessor) != 0;
    alignas(16) unsigned char temporary[64] = {};
    void* field = nullptr;
    if (bitField || throughAccessor)
      field = FitsTemporary(kind) ? temporary : nullptr;
    else if (state.currentObject)
      field = reinterpret_cast<char*>(state.currentObject) + LayoutWord::GetOffset(record->layout);
    if (field) {
      state.flags |= kFramingOff;
      state.propertyTarget = nullptr;
      SerializeValueByKind(field, record, false);
      if (bitField) StoreBitField(temporary, record->typeCode, record);
      if (throughAccessor) StoreThroughAccessor(record, temporary);
      if (field == temporary) FreeTemporary(temporary, kind);
      skip = false;
    } else {
      skip = true;
    }
  } else if (!skip && (generic || (record && convertible))) {
    // Step 8: a dynamic property of the generic object, or a temporary one to convert from.
    const bool converting = convertible && !generic && (state.flags & kGenericValues) == 0;
    uint64_t held = type;
    if (converting) AdjustPointerKinds(held, RecordType(record));
    uint32_t code = CodeOf(held);
    const uint32_t kind = TypeCode::GetKind(code);
    if (kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject)) code |= TypeCode::kSerializerMark;
    code = MarkUntypedElements(IdOf(held), code);
    if ((state.flags & kGenericValues) != 0) code |= TypeCode::kSerializerMark;
    held = MakeType(IdOf(held), code);

    DynamicProperties temporaryMember;
    DynamicProperties* member = generic ? static_cast<DynamicProperties*>(state.dynamicPropertiesSlot) : &temporaryMember;
    PropertyRecord* added = member ? DynamicProperties::AddToSlot(*member, propertyId, DynamicProperties::kRecordFlags, held)
                                   : nullptr;
    if (!added) {
      skip = true;
    } else {
      const uint32_t index = member->Count() - 1;
      state.flags |= kFramingOff | kGenericRead;
      state.propertyTarget = member;
      state.flags2 &= static_cast<uint8_t>(~kHeldInPlace);
      const uint32_t linkMark = LoadingService::GetQueuedRequests().Count();
      SerializeDynamicValue(*this, *member, index);
      const PropertyRecord& value = member->propertySet->records[index];
      if ((state.flags2 & kHeldInPlace) != 0 && !converting)
        if (PropertyRecord* own = member->MakeRecordWritable(index)) own->flags |= DynamicProperties::kOwnedValue;
      if (converting) {
        const bool heldInPlace = (state.flags2 & kHeldInPlace) != 0;
        state.flags = saved.flags;
        ConvertIntoDeclared(member->GetValueAddress(value), record, held, linkMark);
        // Objects stored in place that no declared field took are destroyed with the temporary.
        if (heldInPlace)
          if (PropertyRecord* own = member->MakeRecordWritable(index)) own->flags |= DynamicProperties::kOwnedValue;
      }
      if (member == &temporaryMember) temporaryMember.Clear();
    }
  } else {
    skip = true;
  }
  if (skip) {
    if (skipAtOnce)
      stream->SkipBlock();  // the header is still unread: only the block's end is known
    else
      SkipPropertyValue(type);
  }

  // Step 10.
  RestoreNestedState(saved);
}

// ---- generic objects ----

bool Serializer::ReadIntoGenericObject(GenericObject** slot, bool readHeader, bool create) {
  if (!slot || !IsReading()) return false;
  const ObjectState saved = state;
  uint32_t classId = 0, objectId = 0, fatherId = 0;
  if (readHeader) {
    uint8_t instancing = 0;
    ClassVersionList versions;
    char* name = nullptr;
    SerializeObjectInfo(nullptr, &classId, &objectId, &fatherId, &instancing, &versions, &name);
    Tolm::MemFree(name);
    if (ClassManager* classes = ClassManager::GetInstance())
      if (const ClassDescriptor* alias = classes->FindClassAlias(classId)) classId = alias->classId;
    if (!*slot && create) {
      *slot = static_cast<GenericObject*>(GenericObject::Create(objectId, nullptr));
      TrackCreated(*slot, objectId);
    }
    if (GenericObject* object = *slot) {
      object->m_value = classId;
      object->m_objectId = objectId;
      object->m_fatherId = fatherId;
      // The class versions as (class id, version) pairs of an array-of-objects block.
      if (!versions.IsEmpty())
        if (void* first = ObjectAlloc::NewArray8(versions.Count(), nullptr)) {
          for (uint32_t i = 0; i < versions.Count(); ++i) {
            const uint32_t pair[2] = {versions[i].classId, versions[i].version};
            std::memcpy(static_cast<char*>(first) + 8 * i, pair, 8);
          }
          object->SetCountedArray(first);
        }
    }
    versions.Free();
  } else if (*slot) {
    classId = (*slot)->m_value;
  }
  if (mode != Standard) {
    state = saved;
    return false;  // generic objects need the named blocks of the standard mode
  }
  GenericObject* object = *slot;
  if (!object) {
    stream->SkipBlock();
    stream->SkipBlock();
    state = saved;
    return !StreamFailed();
  }
  state.flags |= kGenericRead;
  state.currentObject = nullptr;  // a generic object has no declared fields
  state.propertyTarget = nullptr;
  state.classId = classId;
  state.classInfo = FindDescriptor(classId);
  state.objectId = objectId;
  state.fatherId = fatherId;
  DynamicProperties member = LoadDynamicProperties(*object);
  state.dynamicPropertiesSlot = &member;
  while (!stream->IsBlockEnd() && !StreamFailed()) {
    if (!stream->OpenBlock("Property")) break;
    uint32_t id = 0;
    stream->BeginName("Name");
    stream->zovStringID32(id);
    stream->EndName("Name");
    if (state.version < 2 && id == kOldNoId) id = 0;
    uint64_t type = 0;
    SerializePropertyType(type);
    HandleUnexpectedProperty(id, type);
  }
  stream->CloseBlock("Properties");
  stream->OpenBlock("Dynamic Properties");
  if (!stream->IsBlockEnd()) SerializeDynamicProperties(state.dynamicPropertiesSlot);
  stream->CloseBlock("Dynamic Properties");
  stream->CloseBlock("Object");
  StoreDynamicProperties(*object, member);
  RestoreNestedState(saved);
  return !StreamFailed();
}

// ---- the "Dynamic Properties" block ----

bool Serializer::SerializeDynamicPropertyHeader(uint32_t& propertyId, char** name, uint64_t& type, uint8_t& flagByte) {
  const bool reading = IsReading();
  if (mode != Compact) {
    if (reading && stream->IsBlockEnd()) return false;
    if (!stream->OpenBlock("Property")) return false;
    SerializeNamedText(stream, "Name", reading, name);
  }
  SerializeNamedU32("ID", propertyId);
  if (reading && state.version < 2 && propertyId == kOldNoId) propertyId = 0;
  SerializePropertyType(type);
  if (mode != Compact) {
    uint8_t headerFlag = static_cast<uint8_t>((flagByte ^ kHeaderOwned) & ~kHeaderSkippable);
    SerializePropertyHeaderFlag(headerFlag);
    if (reading) flagByte = headerFlag;
  }
  return !StreamFailed();
}

void Serializer::SerializeDynamicProperties(void* memberAddress) {
  auto* member = static_cast<DynamicProperties*>(memberAddress);
  if (!member) return;
  const bool reading = IsReading();
  if ((state.flags & kGenericRead) == 0)
    if (const ClassDescriptor* d = FindDescriptor(state.classId))
      member->ownerOffset = (member->ownerOffset & ~DynamicProperties::kOwnerOffsetMask) |
                            (d->memberOffset & DynamicProperties::kOwnerOffsetMask);
  const ObjectState saved = state;
  state.flags = static_cast<uint8_t>((state.flags & ~kUseBlockAllocator) | kFramingOff);

  if (!reading) {
    // Objects held generically have no written form: their records are left out.
    auto writable = [&](const PropertyRecord& r) {
      const uint32_t kind = TypeCode::GetKind(r.typeCode);
      return kind != K(ValueKind::Object) && kind != K(ValueKind::BaseObject);
    };
    const uint32_t total = member->Count();
    if (mode == Compact) {
      uint32_t count = 0;
      for (uint32_t i = 0; i < total; ++i) count += writable(member->propertySet->records[i]) ? 1 : 0;
      SerializeNamedU32("NbDynamicProperties", count);
    }
    for (uint32_t i = 0; i < total; ++i) {
      const PropertyRecord& r = member->propertySet->records[i];
      if (!writable(r)) continue;
      uint32_t id = r.id;
      uint64_t type = RecordType(&r);
      uint8_t flagByte = static_cast<uint8_t>(r.flags & 0xFF);
      char* name = nullptr;
      SerializeDynamicPropertyHeader(id, &name, type, flagByte);
      SerializeDynamicValue(*this, *member, i);
    }
  } else {
    uint32_t remaining = 0xFFFFFFFFu;
    if (mode == Compact) SerializeNamedU32("NbDynamicProperties", remaining);
    for (; remaining != 0 && !StreamFailed(); --remaining) {
      uint32_t id = 0;
      uint64_t type = 0;
      uint8_t flagByte = 0;
      char* name = nullptr;
      if (!SerializeDynamicPropertyHeader(id, &name, type, flagByte)) {
        Tolm::MemFree(name);
        break;
      }
      Tolm::MemFree(name);
      uint32_t code = CodeOf(type);
      const uint32_t kind = TypeCode::GetKind(code), element = TypeCode::GetElementKind(code);
      if (IsObjectKind(kind) || (TypeCode::IsArrayKind(kind) && IsObjectKind(element)))
        if (ClassManager* classes = ClassManager::GetInstance())
          if (const ClassDescriptor* alias = classes->FindClassAlias(IdOf(type))) type = MakeType(alias->classId, code);
      if ((state.flags & kGenericValues) != 0) code |= TypeCode::kSerializerMark;
      code = MarkUntypedElements(IdOf(type), code);
      type = MakeType(IdOf(type), code);
      PropertyRecord* added = DynamicProperties::AddToSlot(*member, id, DynamicProperties::kRecordFlags, type);
      if (!added) {
        // No value form, or no room for its offset: the value is skipped.
        if (mode == Compact) break;  // without blocks the rest cannot be found
        stream->SkipBlock();
        continue;
      }
      state.flags2 &= static_cast<uint8_t>(~kHeldInPlace);
      const uint32_t index = member->Count() - 1;
      SerializeDynamicValue(*this, *member, index);
      if ((state.flags2 & kHeldInPlace) != 0)
        if (PropertyRecord* own = member->MakeRecordWritable(index)) own->flags |= DynamicProperties::kOwnedValue;
    }
  }
  RestoreNestedState(saved);
}
