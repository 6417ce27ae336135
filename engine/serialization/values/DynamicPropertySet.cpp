#include "engine/serialization/values/DynamicPropertySet.h"

#include <new>

#include "engine/serialization/LoadingService.h"
#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/serialization/ArrayFieldAccessor.h"
#include "engine/serialization/SerializerDetail.h"
#include "engine/streams/BinaryStream.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/values/GenericObject.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"
#include "runtime/tolm/threads/Sync.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/managed/CloneScope.h"
#include "engine/serialization/values/ValueLifecycle.h"
#include "engine/streams/BufferedReader.h"

namespace {

size_t PlainSize(uint32_t kind) {
  switch (kind) {
    case PropertyTypeCode::Word:
    case PropertyTypeCode::Float:
      return 4;
    case PropertyTypeCode::Vector:
    case PropertyTypeCode::Quaternion:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

const PropertyRecord* DynamicProperties::Find(uint32_t propertyId) const {
  if (!propertySet) return nullptr;
  for (const PropertyRecord& record : propertySet->records)
    if (record.id == propertyId) return &record;
  return nullptr;
}

void* DynamicProperties::GetValueAddress(uint32_t propertyId) const {
  const PropertyRecord* record = Find(propertyId);
  return record ? valueBuffer + ValueOffset(*record) : nullptr;
}

void DynamicProperties::SetByTypeCode(uint32_t propertyId, const void* value) {
  const PropertyRecord* record = Find(propertyId);
  if (!record || !value) return;
  void* at = valueBuffer + ValueOffset(*record);
  const uint32_t kind = ValueKindOf(*record);
  if (kind == PropertyTypeCode::LinkedValue) {
    if (record->typeCode & TypeCode::kSerializerMark) return;  // an object read generically, held by pointer
    static_cast<LinkedValueRecord*>(at)->CopyValue(*static_cast<const LinkedValueRecord*>(value));
  } else if (const size_t size = PlainSize(kind)) {
    std::memcpy(at, value, size);
  }
}

void DynamicProperties::GetByTypeCode(uint32_t propertyId, void* destination) const {
  const PropertyRecord* record = Find(propertyId);
  if (!record || !destination) return;
  const void* from = valueBuffer + ValueOffset(*record);
  const uint32_t kind = ValueKindOf(*record);
  if (kind == PropertyTypeCode::LinkedValue) {
    if (record->typeCode & TypeCode::kSerializerMark) return;
    static_cast<LinkedValueRecord*>(destination)->CopyValue(*static_cast<const LinkedValueRecord*>(from));
  } else if (const size_t size = PlainSize(kind)) {
    std::memcpy(destination, from, size);
  }
}

// ---- the container's lifetime ----

namespace {

using namespace SerializerDetail;

struct SetList {
  Tolm::CriticalSection lock{4096};
  EngineArray<DynamicPropertySet*> sets;
};

SetList& Sets() {
  // Never destroyed: members may release their sets during static destruction.
  alignas(SetList) static unsigned char storage[sizeof(SetList)];
  static SetList* list = ::new (storage) SetList();
  return *list;
}

bool IsHeldObjectKind(uint32_t kind) { return kind == K(ValueKind::Object) || kind == K(ValueKind::BaseObject); }

// Growable-array storage has the same shape for every element type.
using AnyArray = EngineArray<uint32_t>;
using AnyBigArray = BigEngineArray<uint32_t>;

void DestroyHeldObject(void* object, uint32_t kind, uint32_t typeId) {
  if (!object) return;
  ObjectManager* objects = ObjectManager::GetInstance();
  if (kind == K(ValueKind::BaseObjectPtr)) {
    // A structure created by its class: destroyed by the class, its block released.
    const ClassDescriptor* d = FindDescriptor(typeId);
    if (objects) objects->UnregisterObject(object);
    if (d && d->destroy) d->destroy(object);
    Tolm::MemoryDetail::FreeTyped(Tolm::kFreeDelete, object, nullptr);
    return;
  }
  Object* base = static_cast<Object*>(object);
  if (auto* managed = dynamic_cast<ManagedObject*>(base)) {
    DestroyManagedObject(managed);
    return;
  }
  if (objects) objects->UnregisterObject(base);
  ObjectAlloc::Delete(base, nullptr);
}

void ConstructValue(void* at, const PropertyRecord& r, uint32_t size) {
  std::memset(at, 0, size);
  if (GenericObject::HoldsGenericElements(r.typeCode)) {
    ::new (at) GenericValueArray();
    return;
  }
  const uint32_t kind = TypeCode::GetKind(r.typeCode);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      ::new (at) Handle();
      break;
    case ValueKind::Reference:
      ::new (at) SharedPtr();
      break;
    case ValueKind::SmallArray:
      ::new (at) AnyArray();
      break;
    case ValueKind::BigArray:
      ::new (at) AnyBigArray();
      break;
    case ValueKind::StaticArray: {
      ArrayFieldAccessor a;
      if (a.Setup(at, r.typeId, r.typeCode))
        for (uint32_t i = 0; i < a.Count(); ++i) a.ConstructElement(a.ElementAt(i));
      break;
    }
    default:
      break;  // plain values, strings and pointers start as zero bytes
  }
}

void DestroyValue(void* at, const PropertyRecord& r) {
  if (GenericObject::HoldsGenericElements(r.typeCode)) {
    auto* elements = static_cast<GenericValueArray*>(at);
    for (GenericObject* element : *elements) GenericObject::Destroy(element);
    elements->Free();
    return;
  }
  const uint32_t kind = TypeCode::GetKind(r.typeCode);
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      static_cast<Handle*>(at)->~Handle();
      break;
    case ValueKind::Reference:
      static_cast<SharedPtr*>(at)->~SharedPtr();
      break;
    case ValueKind::String:
      static_cast<SimpleString*>(at)->Free();
      break;
    case ValueKind::LString:
      static_cast<WideSimpleString*>(at)->Free();
      break;
    case ValueKind::Object:
    case ValueKind::BaseObject:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: {
      void* object = nullptr;
      std::memcpy(&object, at, sizeof(object));
      if (IsHeldObjectKind(kind) || (r.flags & DynamicProperties::kOwnedValue) != 0)
        DestroyHeldObject(object, kind == K(ValueKind::BaseObjectPtr) ? kind : K(ValueKind::ObjectPtr), r.typeId);
      break;
    }
    case ValueKind::StaticArray:
    case ValueKind::SmallArray:
    case ValueKind::BigArray: {
      ArrayFieldAccessor a;
      if (a.Setup(at, r.typeId, r.typeCode)) {
        const uint32_t elementKind = a.GetElementKind();
        const bool ownedElements = (r.flags & DynamicProperties::kOwnedValue) != 0 &&
                                   (elementKind == K(ValueKind::ObjectPtr) || elementKind == K(ValueKind::BaseObjectPtr));
        if (ownedElements)
          for (uint32_t i = 0; i < a.Count(); ++i) {
            void* object = nullptr;
            std::memcpy(&object, a.ElementAt(i), sizeof(object));
            DestroyHeldObject(object, elementKind, r.typeId);
          }
        if (kind == K(ValueKind::StaticArray))
          for (uint32_t i = 0; i < a.Count(); ++i) a.DestroyElement(a.ElementAt(i));
        else
          a.Resize(0);
      }
      if (kind == K(ValueKind::SmallArray)) static_cast<AnyArray*>(at)->Free();
      if (kind == K(ValueKind::BigArray)) static_cast<AnyBigArray*>(at)->Free();
      break;
    }
    default:
      break;
  }
}

bool SameRecords(const DynamicPropertySet& a, const DynamicPropertySet& b) {
  const uint32_t n = a.records.Count();
  if (n != b.records.Count()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const PropertyRecord& x = a.records[i];
    const PropertyRecord& y = b.records[i];
    if (x.flags != y.flags || x.id != y.id || x.typeId != y.typeId || x.typeCode != y.typeCode ||
        x.layout != y.layout || x.getter != y.getter || x.setter != y.setter)
      return false;
  }
  return true;
}

// A set of the member's own with the same records; null without memory.
DynamicPropertySet* CopySet(const DynamicPropertySet& from) {
  DynamicPropertySet* copy = DynamicProperties::Create();
  if (!copy) return nullptr;
  if (!copy->records.Reserve(from.records.Count())) {
    DynamicProperties::Release(copy);
    return nullptr;
  }
  for (const PropertyRecord& r : from.records) copy->records.PushBack(r);
  return copy;
}

// Links queued into [begin, end) now point into the block at newBegin, same offsets.
void MoveQueuedTargets(const char* begin, const char* end, char* newBegin) {
  const BigEngineArray<QueuedRequest>& queued = LoadingService::GetQueuedRequests();
  uint32_t first = queued.Count();
  for (uint32_t i = 0; i < queued.Count() && first == queued.Count(); ++i) {
    const char* t = static_cast<const char*>(queued[i].target);
    if (t && t >= begin && t < end) first = i;
  }
  if (first == queued.Count()) return;
  RequeueRequestsFrom(first, begin, end, [&](QueuedRequest& r) {
    const char* t = static_cast<const char*>(r.target);
    if (t && t >= begin && t < end) r.target = newBegin + (t - begin);
  });
}

uint32_t DynamicPropertySetAlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

bool DynamicProperties::DescribeValue(uint32_t typeId, uint32_t typeCode, uint32_t* size, uint32_t* alignment) {
  const uint32_t kind = TypeCode::GetKind(typeCode);
  uint32_t s = 0, a = 1;
  if (GenericObject::HoldsGenericElements(typeCode)) {
    s = sizeof(GenericValueArray), a = alignof(GenericValueArray);
  } else if (IsHeldObjectKind(kind)) {
    s = sizeof(void*), a = alignof(void*);
  } else if (kind == K(ValueKind::SmallArray)) {
    s = sizeof(AnyArray), a = alignof(AnyArray);
  } else if (kind == K(ValueKind::BigArray)) {
    s = sizeof(AnyBigArray), a = alignof(AnyBigArray);
  } else if (kind == K(ValueKind::StaticArray)) {
    ArrayFieldAccessor::ElementInfo e;
    if (!ArrayFieldAccessor::DescribeElement(TypeCode::GetElementKind(typeCode), typeId, &e)) return false;
    const uint64_t total = static_cast<uint64_t>(e.size) * TypeCode::GetCount(typeCode);
    if (total > kMaxValueOffset + 1) return false;
    s = static_cast<uint32_t>(total), a = e.alignment;
  } else {
    ArrayFieldAccessor::ElementInfo e;
    if (!ArrayFieldAccessor::DescribeElement(kind, typeId, &e)) return false;
    if (kind == K(ValueKind::BaseObject)) return false;  // held by pointer above
    s = e.size, a = e.alignment;
  }
  if (a == 0 || (a & (a - 1)) != 0 || a > 16) a = 16;
  if (size) *size = s;
  if (alignment) *alignment = a;
  return true;
}

DynamicPropertySet* DynamicProperties::Create() {
  auto* set = Tolm::New<DynamicPropertySet>(nullptr);
  if (!set) return nullptr;
  SetList& list = Sets();
  Tolm::ScopedLock guard(&list.lock);
  if (!list.sets.PushBack(set)) {
    Tolm::Delete(set);
    return nullptr;
  }
  set->listed = true;
  return set;
}

void DynamicProperties::AddRef(DynamicPropertySet* set) {
  if (set) set->refCount.fetch_add(1, std::memory_order_relaxed);
}

void DynamicProperties::Release(DynamicPropertySet* set) {
  if (!set || !set->listed) return;  // sets the caller built itself stay the caller's
  if (set->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  SetList& list = Sets();
  {
    Tolm::ScopedLock guard(&list.lock);
    for (uint32_t i = 0; i < list.sets.Count(); ++i)
      if (list.sets[i] == set) {
        list.sets.RemoveAtSwap(i);
        break;
      }
  }
  set->records.Free();
  Tolm::Delete(set);
}

uint32_t DynamicProperties::GetListedCount() {
  SetList& list = Sets();
  Tolm::ScopedLock guard(&list.lock);
  return list.sets.Count();
}

uint32_t DynamicProperties::ValueSize() const {
  if (!propertySet || propertySet->records.IsEmpty()) return 0;
  const PropertyRecord& last = propertySet->records.Back();
  uint32_t size = 0;
  DescribeValue(last.typeId, last.typeCode, &size, nullptr);
  return ValueOffset(last) + size;
}

PropertyRecord* DynamicProperties::AddToSlot(DynamicProperties& member, uint32_t propertyId, uint32_t flags,
                                             uint64_t type) {
  bool created = false;
  if (!member.propertySet) {
    member.propertySet = Create();
    if (!member.propertySet) return nullptr;
    created = true;
  }
  PropertyRecord* record = member.AddProperty(propertyId, flags, type);
  if (!record && created && member.propertySet->records.IsEmpty()) {
    Release(member.propertySet);
    member.propertySet = nullptr;
  }
  return record;
}

PropertyRecord* DynamicProperties::MakeRecordWritable(uint32_t index) {
  if (!propertySet || index >= propertySet->records.Count()) return nullptr;
  if (propertySet->listed && propertySet->refCount.load() > 1) {
    DynamicPropertySet* own = CopySet(*propertySet);
    if (!own) return nullptr;
    Release(propertySet);
    propertySet = own;
  }
  return &propertySet->records[index];
}

PropertyRecord* DynamicProperties::AddProperty(uint32_t propertyId, uint32_t flags, uint64_t type) {
  if (!propertySet) return nullptr;
  const uint32_t typeId = static_cast<uint32_t>(type);
  uint32_t typeCode = static_cast<uint32_t>(type >> 32);
  const uint32_t kind = TypeCode::GetKind(typeCode);
  // Objects are held through a pointer: the mark tells the transfers by type code so.
  if (IsHeldObjectKind(kind)) typeCode |= TypeCode::kSerializerMark;
  uint32_t size = 0, alignment = 1;
  if (!DescribeValue(typeId, typeCode, &size, &alignment)) {
    Tolm::SetLastError(Tolm::BadParameter);
    return nullptr;
  }
  const uint32_t oldSize = ValueSize();
  const uint32_t offset = DynamicPropertySetAlignUp(oldSize, alignment);
  if (offset > kMaxValueOffset) {
    Tolm::SetLastError(Tolm::OutOfRange);
    return nullptr;
  }
  const uint32_t newSize = offset + size;
  uint8_t* buffer = static_cast<uint8_t*>(Tolm::MemAllocAligned(newSize ? newSize : 1, 16));
  if (!buffer) return nullptr;

  // Copy on write.
  if (propertySet->listed && propertySet->refCount.load() > 1) {
    DynamicPropertySet* own = CopySet(*propertySet);
    if (!own) {
      Tolm::MemFree(buffer);
      return nullptr;
    }
    Release(propertySet);
    propertySet = own;
  }
  PropertyRecord record{};
  record.flags = flags | kRecordFlags;
  record.id = propertyId;
  record.typeId = typeId;
  record.typeCode = typeCode;
  record.layout = (TypeCode::ValueKindOf(typeCode) & LayoutWord::kKindMask) | LayoutWord::kFlag400Copy |
                  ((offset << LayoutWord::kBitsShift) & LayoutWord::kBitsMask) |
                  ((ownerOffset & 0x3FFFu) << LayoutWord::kOffsetShift);
  if (!propertySet->records.PushBack(record)) {
    Tolm::MemFree(buffer);
    return nullptr;
  }
  const uint32_t index = propertySet->records.Count() - 1;
  if (valueBuffer) {
    std::memcpy(buffer, valueBuffer, oldSize);
    MoveQueuedTargets(reinterpret_cast<const char*>(valueBuffer), reinterpret_cast<const char*>(valueBuffer) + oldSize,
                      reinterpret_cast<char*>(buffer));
    Tolm::MemFree(valueBuffer);
  }
  if (offset > oldSize) std::memset(buffer + oldSize, 0, offset - oldSize);
  valueBuffer = buffer;
  ConstructValue(buffer + offset, propertySet->records[index], size);

  // Share an equal set when one is listed.
  DynamicPropertySet* shared = nullptr;
  {
    SetList& list = Sets();
    Tolm::ScopedLock guard(&list.lock);
    for (DynamicPropertySet* other : list.sets)
      if (other != propertySet && SameRecords(*other, *propertySet)) {
        // A set whose last reference is going is not revived.
        uint32_t count = other->refCount.load();
        while (count != 0 && !other->refCount.compare_exchange_weak(count, count + 1)) {
        }
        if (count == 0) continue;
        shared = other;
        break;
      }
  }
  if (shared) {
    Release(propertySet);
    propertySet = shared;
  }
  return &propertySet->records[index];
}

void DynamicProperties::Clear() {
  if (propertySet && valueBuffer) {
    const uint32_t size = ValueSize();
    for (const PropertyRecord& r : propertySet->records) DestroyValue(valueBuffer + ValueOffset(r), r);
    LoadingService::ForgetTargetsIn(valueBuffer, valueBuffer + size);
  }
  Tolm::MemFree(valueBuffer);
  valueBuffer = nullptr;
  Release(propertySet);
  propertySet = nullptr;
}

// ---- by name, finalisation, copies and the two stream forms ----

namespace {

DynamicProperties::ValueReader g_valueReader{nullptr, nullptr};

uint64_t Descriptor(const PropertyRecord& r) { return static_cast<uint64_t>(r.typeId) | (uint64_t{r.typeCode} << 32); }

// Scalar size and scalars per element of a kind held as plain bytes; false for any other kind.
bool PlainKind(uint32_t kind, uint32_t* scalarSize, uint32_t* scalars) {
  if (kind == K(ValueKind::ObjectID) || kind == K(ValueKind::Enum)) {
    *scalarSize = 4, *scalars = 1;
    return true;
  }
  ArrayFieldAccessor::ElementInfo e;
  if (kind > K(ValueKind::Matrix44) || !ArrayFieldAccessor::DescribeElement(kind, 0, &e) || !e.plain) return false;
  *scalarSize = e.scalarSize, *scalars = e.scalarsPerElement;
  return true;
}

// Booleans read as raw bytes hold 0 or 1 afterwards (any other byte is not a bool).
void NormaliseBools(void* data, uint32_t kind, uint64_t count) {
  if (kind != K(ValueKind::Bool)) return;
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i) bytes[i] = bytes[i] != 0 ? 1 : 0;
}

// Bytes a reading stream can still deliver: its block's remainder, else what is left of its data
// (a stream that does not know its size is given a fixed allowance).
uint64_t StreamBytesLeft(SerializationStream& stream) {
  constexpr uint64_t kUnknownAllowance = 1u << 24;
  auto* binary = dynamic_cast<BinaryStream*>(&stream);
  if (!binary) return kUnknownAllowance;
  if (binary->GetDepth() > 0) return binary->GetBlockRemaining();
  uint32_t dataSize = 0, storedSize = 0;
  binary->GetSizes(&dataSize, &storedSize);
  if (dataSize == 0) return kUnknownAllowance;
  return dataSize > binary->GetPosition() ? dataSize - binary->GetPosition() : 0;
}

Object* AsObject(void* pointer) { return static_cast<Object*>(pointer); }

uint64_t ReaderBytesLeft(const BufferedReader& reader) {
  return static_cast<uint64_t>(reader.end - reader.cursor) + reader.sourceLeft;
}

// A copy of a held or owned object: objects through their clone, structures through their class.
void* CopyHeld(void* from, uint32_t kind, uint32_t typeId) {
  if (!from) return nullptr;
  if (kind == K(ValueKind::Object) || kind == K(ValueKind::ObjectPtr)) return AsObject(from)->Clone(nullptr);
  const ClassDescriptor* d = FindDescriptor(typeId);
  if (!d || !d->create || !d->copy) return nullptr;
  void* copy = d->create(0, nullptr);
  if (copy && !d->copy(from, copy)) {
    DestroyHeldObject(copy, K(ValueKind::BaseObjectPtr), typeId);
    return nullptr;
  }
  return copy;
}

bool CopyValue(void* into, const void* from, const PropertyRecord& r) {
  const uint32_t kind = TypeCode::GetKind(r.typeCode);
  if (GenericObject::HoldsGenericElements(r.typeCode)) {
    auto* target = static_cast<GenericValueArray*>(into);
    const auto* source = static_cast<const GenericValueArray*>(from);
    if (!target->Resize(source->Count(), static_cast<GenericObject*>(nullptr))) return false;
    bool ok = true;
    for (uint32_t i = 0; i < source->Count(); ++i) {
      GenericObject* element = (*source)[i];
      (*target)[i] = element ? static_cast<GenericObject*>(element->Clone(nullptr)) : nullptr;
      ok = ok && (!element || (*target)[i]);
    }
    return ok;
  }
  void* pointer = nullptr;
  switch (static_cast<ValueKind>(kind)) {
    case ValueKind::Object:
    case ValueKind::BaseObject:
    case ValueKind::ObjectPtr:
    case ValueKind::BaseObjectPtr: {
      std::memcpy(&pointer, from, sizeof(pointer));
      const bool owned = IsHeldObjectKind(kind) || (r.flags & DynamicProperties::kOwnedValue) != 0;
      if (!owned) {
        // A reference: kept, and retargeted to the copy when its object is cloned in the same scope.
        CloneContext::RecordRawRef(static_cast<void**>(into), pointer);
        return true;
      }
      void* copy = CopyHeld(pointer, kind, r.typeId);
      std::memcpy(into, &copy, sizeof(copy));
      return copy != nullptr || pointer == nullptr;
    }
    case ValueKind::Handle:
    case ValueKind::SloppyHandle:
      CloneContext::CopyWeakRef(*static_cast<Handle*>(into), *static_cast<const Handle*>(from));
      return true;
    case ValueKind::Reference:
      CloneContext::CopyStrongRef(*static_cast<SharedPtr*>(into), *static_cast<const SharedPtr*>(from));
      return true;
    default:
      break;
  }
  uint32_t scalarSize = 0, scalars = 0, size = 0;
  if (PlainKind(kind, &scalarSize, &scalars) &&
      DynamicProperties::DescribeValue(r.typeId, r.typeCode, &size, nullptr)) {
    std::memcpy(into, from, size);
    return true;
  }
  return TypeDescriptor::CloneValue(into, from, Descriptor(r));
}

}  // namespace

PropertyRecord* DynamicProperties::AddPropertyByName(DynamicProperties& member, const char* name, uint64_t type,
                                                     uint32_t flags) {
  if (!name || !*name) return nullptr;
  return AddToSlot(member, StringId(name), flags | kRecordFlags, type);
}

const PropertyRecord* DynamicProperties::FindByName(const char* name) const {
  return name && *name ? Find(StringId(name)) : nullptr;
}

void* DynamicProperties::ValueByName(const char* name) const {
  const PropertyRecord* record = FindByName(name);
  return record ? GetValueAddress(*record) : nullptr;
}

void DynamicProperties::FinalizeValues() {
  if (!propertySet || !valueBuffer) return;
  for (const PropertyRecord& r : propertySet->records) {
    void* at = valueBuffer + ValueOffset(r);
    const uint32_t kind = TypeCode::GetKind(r.typeCode);
    if (GenericObject::HoldsGenericElements(r.typeCode)) {
      for (GenericObject* element : *static_cast<GenericValueArray*>(at))
        if (element) element->Finalize();
    } else if (IsHeldObjectKind(kind)) {
      void* held = nullptr;
      std::memcpy(&held, at, sizeof(held));
      if (!held) continue;
      if (kind == K(ValueKind::Object)) {
        AsObject(held)->Finalize();
      } else if (const ClassDescriptor* d = FindDescriptor(r.typeId); d && d->finalize) {
        d->finalize(held);
      }
    } else if (kind == K(ValueKind::Reference)) {
      // Whatever class the reference names (also one not registered here), its count goes.
      static_cast<SharedPtr*>(at)->Reset();
    } else {
      TypeDescriptor::FinalizeValue(at, Descriptor(r));
    }
  }
}

bool DynamicProperties::Copy(const DynamicProperties& source, DynamicProperties& destination) {
  if (&source == &destination) return true;
  destination.Clear();
  if (!source.propertySet) return true;
  const uint32_t sourceKey = source.ownerOffset & kOwnerOffsetMask;
  const uint32_t key = destination.ownerOffset & kOwnerOffsetMask;
  DynamicPropertySet* set = nullptr;
  if (sourceKey == key && source.propertySet->listed) {
    set = source.propertySet;
    AddRef(set);
  } else {
    set = CopySet(*source.propertySet);
    if (!set) return false;
    for (PropertyRecord& r : set->records)
      r.layout = (r.layout & ((1u << LayoutWord::kOffsetShift) - 1)) | ((key & 0x3FFFu) << LayoutWord::kOffsetShift);
  }
  destination.propertySet = set;
  const uint32_t size = source.ValueSize();
  destination.valueBuffer = static_cast<uint8_t*>(Tolm::MemAllocAligned(size ? size : 1, 16));
  if (!destination.valueBuffer) {
    Release(set);
    destination.propertySet = nullptr;
    return false;
  }
  std::memset(destination.valueBuffer, 0, size);
  for (const PropertyRecord& r : set->records) {
    uint32_t valueSize = 0;
    DescribeValue(r.typeId, r.typeCode, &valueSize, nullptr);
    ConstructValue(destination.valueBuffer + ValueOffset(r), r, valueSize);
  }
  bool ok = true;
  for (const PropertyRecord& r : set->records)
    ok = CopyValue(destination.valueBuffer + ValueOffset(r), source.valueBuffer + ValueOffset(r), r) && ok;
  if (!ok) destination.Clear();
  return ok;
}

bool DynamicProperties::IsPlainValue(uint32_t typeId, uint32_t typeCode) {
  if (TypeCode::IsBitField(typeCode) || (typeCode & TypeCode::kSerializerMark) != 0) return false;
  const uint32_t kind = TypeCode::GetKind(typeCode);
  uint32_t scalarSize = 0, scalars = 0;
  if (TypeCode::IsArrayKind(kind)) {
    if (kind == K(ValueKind::StaticArray) && TypeCode::GetCount(typeCode) == 0) return false;
    return PlainKind(TypeCode::GetElementKind(typeCode), &scalarSize, &scalars) &&
           DescribeValue(typeId, typeCode, nullptr, nullptr);
  }
  return PlainKind(kind, &scalarSize, &scalars);
}

bool DynamicProperties::Serialize(SerializationStream& stream) {
  const bool reading = stream.IsReadingStream();
  if (!reading) {
    for (uint32_t i = 0; i < Count(); ++i)
      if (!IsPlainValue(propertySet->records[i].typeId, propertySet->records[i].typeCode)) return false;
  } else {
    Clear();
  }
  auto fail = [&] {
    if (reading) Clear();
    return false;
  };
  uint32_t count = Count();
  if (!stream.zovU32(count)) return fail();
  if (reading) {
    if (count > kMaxReadCount || uint64_t{count} * 8 > StreamBytesLeft(stream)) return fail();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t typeId = 0, typeCode = 0;
      if (!stream.zovU32(typeId) || !stream.zovU32(typeCode) || !IsPlainValue(typeId, typeCode)) return fail();
      if (!AddToSlot(*this, i + 1, 0, static_cast<uint64_t>(typeId) | (uint64_t{typeCode} << 32))) return fail();
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t typeId = propertySet->records[i].typeId, typeCode = propertySet->records[i].typeCode;
      if (!stream.zovU32(typeId) || !stream.zovU32(typeCode)) return false;
    }
  }
  uint32_t total = ValueSize();
  if (!stream.zovU32(total) || total != ValueSize()) return fail();
  for (uint32_t i = 0; i < count; ++i) {
    const PropertyRecord& r = propertySet->records[i];
    void* at = valueBuffer + ValueOffset(r);
    const uint32_t kind = TypeCode::GetKind(r.typeCode);
    const uint32_t valueKind = TypeCode::ValueKindOf(r.typeCode);
    uint32_t scalarSize = 0, scalars = 0;
    PlainKind(valueKind, &scalarSize, &scalars);
    void* data = at;
    uint32_t elements = 1;
    if (kind == K(ValueKind::StaticArray)) {
      elements = TypeCode::GetCount(r.typeCode);
    } else if (TypeCode::IsArrayKind(kind)) {
      ArrayFieldAccessor array;
      if (!array.Setup(at, r.typeId, r.typeCode)) return fail();
      elements = array.Count();
      if (!stream.zovU32(elements)) return fail();
      if (reading) {
        if (elements > array.GetMaxCount() ||
            uint64_t{elements} * scalarSize * scalars > StreamBytesLeft(stream) || !array.Resize(elements))
          return fail();
      }
      data = array.Data();
    }
    if (elements != 0 && !stream.PlainOldData(data, scalarSize, scalars, elements)) return fail();
    if (reading) NormaliseBools(data, valueKind, elements);
  }
  return true;
}

void DynamicProperties::SetValueReader(const ValueReader& reader) { g_valueReader = reader; }

bool DynamicProperties::Read(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count == 0) return true;
  if (!g_valueReader.read) return false;
  // Each property takes at least its id and type.
  if (count > kMaxReadCount || uint64_t{count} * 12 > ReaderBytesLeft(reader)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    uint64_t type = 0;
    if (!reader.ReadU32(id) || !reader.Read64(type)) return false;
    const uint8_t* oldBase = valueBuffer;
    const uint32_t oldSize = ValueSize();
    const PropertyRecord* record = AddToSlot(*this, id, 0, type);
    if (!record) return false;
    if (oldBase && valueBuffer != oldBase && g_valueReader.relocate)
      g_valueReader.relocate(reader, oldBase, oldSize, valueBuffer);
    if (!g_valueReader.read(valueBuffer + ValueOffset(*record), reader, *record)) return false;
  }
  return true;
}
