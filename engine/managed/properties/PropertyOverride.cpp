#include "engine/managed/properties/PropertyOverride.h"

#include <cstring>
#include <new>

#include "engine/managed/ManagedObject.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/TypeDescriptor.h"
#include "engine/managed/properties/paths/PropertyPath.h"
#include "engine/managed/properties/PropertyRecordOps.h"
#include "engine/managed/properties/PropertyValue.h"
#include "engine/reflection/ClassDescriptor.h"
#include "engine/serialization/values/DynamicPropertySet.h"
#include "engine/serialization/values/ValueLifecycle.h"
#include "runtime/tolm/memory/Memory.h"
#include "runtime/tolm/system/Settings.h"

namespace {

PropertyOverrideManager* g_propertyOverrideInstance = nullptr;

// The lock of the manager whose pool holds the entry.
class EntryLock {
 public:
  explicit EntryLock(const PropertyOverride* entry) : m_lock(entry->manager ? &entry->manager->GetLock() : nullptr) {}

 private:
  Tolm::ScopedLock m_lock;
};

constexpr uint32_t PropertyOverrideKind(ValueKind kind) { return static_cast<uint32_t>(kind); }

uint32_t PropertyOverrideAlignUp(uint32_t n) { return (n + 15u) & ~15u; }

}  // namespace

// ---- entry ----

void PropertyOverride::ReadProperty(void* into) const {
  const uint32_t kind = TypeDescriptor::KindOf(valueType);
  if (kind == PropertyOverrideKind(ValueKind::Object) || kind == PropertyOverrideKind(ValueKind::BaseObject)) {
    // The accessor hands out embedded objects by address: copy the object by type.
    void* object = nullptr;
    accessor.GetValue(&object, index);
    if (object) PropertyValue::Copy(into, object, valueType);
    return;
  }
  accessor.GetValue(into, index);
}

void PropertyOverride::WriteProperty(const void* from) const { accessor.SetValue(from, index, true); }

void PropertyOverride::SetValue(const void* value) {
  if (!value) return;
  EntryLock lock(this);
  if (IsImmediate() || ((manager && manager->IsImmediate()) && ThreadContext::GetKind() != ThreadContext::kFullAccess)) {
    if (!(flags & kHasPreOverride)) {
      ReadProperty(preOverride);
      flags |= kHasPreOverride;
    }
    WriteProperty(value);
    if (!IsImmediate() && !(flags & kHasValue)) {
      PropertyValue::Copy(requested, value, valueType);
      flags |= kHasValue;
    }
    return;
  }
  PropertyValue::Copy(requested, value, valueType);
  flags |= kWritePending | kHasValue;
}

void PropertyOverride::GetValue(void* destination) {
  if (!destination) return;
  EntryLock lock(this);
  if (IsImmediate()) {
    ReadProperty(destination);
  } else if ((manager && manager->IsImmediate())) {
    ReadProperty(destination);
    if (!(flags & kHasValue)) {
      ReadProperty(requested);
      flags |= kHasValue;
    }
  } else if (flags & kHasValue) {
    PropertyValue::Copy(destination, requested, valueType);
  }
}

void PropertyOverride::TakeSnapshot() {
  EntryLock lock(this);
  if (IsImmediate()) {
    ReadProperty(snapshot);
    flags |= kHasSnapshot;
  } else if ((manager && manager->IsImmediate())) {
    ReadProperty(snapshot);
    flags |= kHasSnapshot;
    if (!(flags & kHasValue)) {
      ReadProperty(requested);
      flags |= kHasValue;
    }
  } else if (flags & kHasValue) {
    PropertyValue::Copy(snapshot, requested, valueType);
    flags |= kHasSnapshot;
  } else {
    flags |= kSnapshotPending;
  }
}

void PropertyOverride::ApplySnapshot() {
  EntryLock lock(this);
  if (!(flags & kHasSnapshot)) return;
  if (IsImmediate() || (manager && manager->IsImmediate())) {
    WriteProperty(snapshot);
  } else {
    PropertyValue::Copy(requested, snapshot, valueType);
    flags |= kWritePending;
  }
}

bool PropertyOverride::GetSnapshot(void* destination) {
  EntryLock lock(this);
  if (!(flags & kHasSnapshot) || !destination) return false;
  PropertyValue::Copy(destination, snapshot, valueType);
  return true;
}

// ---- handle ----

PropertyOverrideHandle::PropertyOverrideHandle(PropertyOverride* entry, bool weak)
    : m_entry(entry), m_weak(weak ? 1 : 0) {
  if (!m_entry) return;
  m_entry->refCount.fetch_add(1);
  if (!m_weak) m_entry->strongCount.fetch_add(1);
}

PropertyOverrideHandle& PropertyOverrideHandle::operator=(const PropertyOverrideHandle& other) {
  if (this == &other) return *this;
  PropertyOverrideHandle copy(other);
  Release();
  m_entry = copy.m_entry;
  m_weak = copy.m_weak;
  copy.m_entry = nullptr;
  return *this;
}

void PropertyOverrideHandle::Release() {
  if (!m_entry) return;
  if (!m_weak) m_entry->strongCount.fetch_sub(1);
  m_entry->refCount.fetch_sub(1);
  m_entry = nullptr;
}

// ---- manager ----

PropertyOverrideManager::PropertyOverrideManager(uint32_t capacity) : m_capacity(capacity) {
  // Both pools are built once; binding never grows them.
  m_entryBlocks = static_cast<PropertyOverride*>(Tolm::MemAlloc(sizeof(PropertyOverride) * capacity));
  m_ownerBlocks = static_cast<PropertyOverrideOwner*>(Tolm::MemAlloc(sizeof(PropertyOverrideOwner) * capacity));
  if (!m_entryBlocks || !m_ownerBlocks || !m_freeEntries.Reserve(capacity) || !m_freeOwners.Reserve(capacity)) {
    Tolm::MemFree(m_entryBlocks);
    Tolm::MemFree(m_ownerBlocks);
    m_entryBlocks = nullptr;
    m_ownerBlocks = nullptr;
    m_capacity = 0;
  }
  // Free lists are stacks: the first block is taken first.
  for (uint32_t i = m_capacity; i-- > 0;) {
    m_freeEntries.PushBack(&m_entryBlocks[i]);
    m_freeOwners.PushBack(&m_ownerBlocks[i]);
  }
  m_active.SetOrdered(true);
  m_owners.SetOrdered(true);
  if (!g_propertyOverrideInstance) g_propertyOverrideInstance = this;
}

PropertyOverrideManager::~PropertyOverrideManager() {
  ClearAll();
  // Entries still held by handles go with the pools; such handles must not outlive the manager.
  for (PropertyOverride* entry : m_active) DestroyEntry(entry);
  Tolm::MemFree(m_entryBlocks);
  Tolm::MemFree(m_ownerBlocks);
  m_freeEntries.Reset();
  m_freeOwners.Reset();
  m_active.Reset();
  m_owners.Reset();
  if (g_propertyOverrideInstance == this) g_propertyOverrideInstance = nullptr;
  m_lock.Destroy();
}

PropertyOverrideManager* PropertyOverrideManager::GetInstance() { return g_propertyOverrideInstance; }

bool PropertyOverrideManager::Initialize() {
  // The serializer reaches the property layer through its hooks from here on.
  PropertyPathNode::InstallSerializerHooks();
  if (g_propertyOverrideInstance) return true;
  auto* manager = Tolm::New<PropertyOverrideManager>(nullptr);
  if (!manager || manager->m_capacity == 0) {
    Tolm::Delete(manager);
    Tolm::SetLastError(Tolm::OutOfMemory);
    return false;
  }
  return true;
}

void PropertyOverrideManager::Shutdown() {
  if (!g_propertyOverrideInstance) return;
  g_propertyOverrideInstance->ClearAll();
  Tolm::Delete(g_propertyOverrideInstance);  // the destructor clears the instance pointer
}

void PropertyOverrideManager::Update() {
  if (g_propertyOverrideInstance) g_propertyOverrideInstance->UpdateEntries();
}

void PropertyOverrideManager::RestoreAll() {
  if (g_propertyOverrideInstance) g_propertyOverrideInstance->RestoreAllEntries();
}

PropertyOverride* PropertyOverrideManager::TakeEntry() {
  if (m_freeEntries.IsEmpty()) return nullptr;
  PropertyOverride* entry = m_freeEntries.Back();
  m_freeEntries.SetCount(m_freeEntries.Count() - 1);
  return ::new (static_cast<void*>(entry)) PropertyOverride();
}

PropertyOverrideOwner* PropertyOverrideManager::TakeOwner() {
  if (m_freeOwners.IsEmpty()) return nullptr;
  PropertyOverrideOwner* owner = m_freeOwners.Back();
  m_freeOwners.SetCount(m_freeOwners.Count() - 1);
  return ::new (static_cast<void*>(owner)) PropertyOverrideOwner();
}

void PropertyOverrideManager::DestroyEntry(PropertyOverride* entry) {
  if (entry->values) {
    const uint32_t stride = PropertyOverrideAlignUp(PropertyValue::Size(entry->valueType));
    for (uint32_t i = 0; i < 3; ++i)
      TypeDescriptor::DestroyValue(static_cast<uint8_t*>(entry->values) + i * stride, entry->valueType);
    Tolm::MemFree(entry->values);
  }
  entry->~PropertyOverride();
  m_freeEntries.PushBack(entry);
}

void PropertyOverrideManager::DestroyOwner(PropertyOverrideOwner* owner) {
  for (PropertyOverride* entry : owner->entries) {
    if (entry->refCount.load() == 0) {
      if (entry->flags & PropertyOverride::kActive) m_active.FindAndErase(entry);
      DestroyEntry(entry);
    } else {
      // Still referenced: the entry stays allocated, ignored by every update.
      entry->flags &= ~PropertyOverride::kAttached;
      entry->owner = nullptr;
    }
  }
  owner->entries.Reset();
  owner->~PropertyOverrideOwner();
  m_freeOwners.PushBack(owner);
}

void PropertyOverrideManager::RemoveAt(EngineArray<PropertyOverride*>& list, uint32_t i) { list.Erase(i); }

PropertyOverride* PropertyOverrideManager::Bind(ManagedObject* trackedOwner, const PropertyAccessor& accessor,
                                                uint64_t type, int32_t index, bool immediate) {
  void* object = accessor.GetOwner();
  if (!object) return nullptr;
  Tolm::ScopedLock lock(&m_lock);
  PropertyOverrideOwner* owner = nullptr;
  if (auto found = m_ownerMap.find(object); found != m_ownerMap.end() && found->second->IsGone()) {
    // The watched object died and another now lives at its address: its bindings are not ours.
    PropertyOverrideOwner* gone = found->second;
    m_ownerMap.erase(found);
    m_owners.FindAndErase(gone);
    DestroyOwner(gone);
  }
  if (auto found = m_ownerMap.find(object); found != m_ownerMap.end()) {
    owner = found->second;
    for (PropertyOverride* entry : owner->entries) {
      if (!entry->accessor.SameTarget(accessor)) continue;
      if (accessor.IsArray() && entry->index != index) continue;
      if (entry->IsImmediate() != immediate) continue;
      if (!(entry->flags & PropertyOverride::kActive)) {
        if (!m_active.PushBack(entry)) return nullptr;
        entry->flags |= PropertyOverride::kActive;
      }
      return entry;
    }
  }
  const uint64_t valueType = (accessor.IsArray() && index >= 0) ? TypeDescriptor::GetElementType(type) : type;
  const uint32_t size = PropertyValue::Size(valueType);
  if (size == 0) {
    Tolm::SetLastError(Tolm::Unsupported);
    return nullptr;
  }
  bool newOwner = false;
  if (!owner) {
    owner = TakeOwner();
    if (!owner) {
      Tolm::SetLastError(Tolm::OutOfMemory);
      return nullptr;
    }
    newOwner = true;
    owner->object = object;
    owner->tracked = trackedOwner != nullptr;
    if (trackedOwner) {
      owner->handle.FromObject(trackedOwner);
    } else if (ObjectManager* objects = ObjectManager::GetInstance(); objects && objects->FindObjectID(object) != 0) {
      // A registered object bound untracked is still watched, so no write reaches it once freed.
      owner->handle.FromObject(static_cast<ManagedObject*>(static_cast<Object*>(object)));
    }
  }
  PropertyOverride* entry = TakeEntry();
  const uint32_t stride = PropertyOverrideAlignUp(size);
  void* values = entry ? Tolm::MemAllocAligned(stride * 3, 16) : nullptr;
  bool built = values != nullptr;
  for (uint32_t i = 0; built && i < 3; ++i) {
    void* at = static_cast<uint8_t*>(values) + i * stride;
    std::memset(at, 0, stride);
    built = TypeDescriptor::ConstructValue(at, valueType);
    if (!built)
      for (uint32_t j = 0; j < i; ++j) TypeDescriptor::DestroyValue(static_cast<uint8_t*>(values) + j * stride, valueType);
  }
  if (!built || !owner->entries.Reserve(owner->entries.Count() + 1) || !m_active.Reserve(m_active.Count() + 1) ||
      (newOwner && !m_owners.Reserve(m_owners.Count() + 1))) {
    if (built)
      for (uint32_t i = 0; i < 3; ++i) TypeDescriptor::DestroyValue(static_cast<uint8_t*>(values) + i * stride, valueType);
    Tolm::MemFree(values);
    if (entry) {
      entry->~PropertyOverride();
      m_freeEntries.PushBack(entry);
    }
    if (newOwner) {
      owner->~PropertyOverrideOwner();
      m_freeOwners.PushBack(owner);
    }
    Tolm::SetLastError(Tolm::OutOfMemory);
    return nullptr;
  }
  if (newOwner) {
    m_owners.PushBack(owner);
    m_ownerMap.emplace(object, owner);
  }
  entry->manager = this;
  entry->owner = owner;
  entry->accessor = accessor;
  entry->type = type;
  entry->index = index;
  entry->valueType = valueType;
  entry->values = values;
  entry->requested = values;
  entry->snapshot = static_cast<uint8_t*>(values) + stride;
  entry->preOverride = static_cast<uint8_t*>(values) + 2 * stride;
  entry->flags = PropertyOverride::kAttached | (immediate ? PropertyOverride::kImmediate : 0u);
  if (m_immediate && !immediate) {
    entry->ReadProperty(entry->requested);
    entry->ReadProperty(entry->preOverride);
    entry->flags |= PropertyOverride::kHasValue | PropertyOverride::kHasPreOverride;
  } else if (immediate) {
    entry->ReadProperty(entry->preOverride);
    entry->flags |= PropertyOverride::kHasValue | PropertyOverride::kHasPreOverride;
  }
  owner->entries.PushBack(entry);
  m_active.PushBack(entry);
  entry->flags |= PropertyOverride::kActive;
  return entry;
}

namespace {

const PropertyRecord* FindObjectRecord(const ClassDescriptor* descriptor, const void* object, uint32_t propertyId) {
  if (!descriptor) return nullptr;
  if (object && descriptor->HasDynamicProperties()) {
    const auto* member =
        reinterpret_cast<const DynamicProperties*>(static_cast<const uint8_t*>(object) + descriptor->memberOffset);
    if (const PropertyRecord* found = member->Find(propertyId)) return found;
  }
  return ClassInfo::FindProperty(descriptor, propertyId);
}

ManagedObject* TrackedOwner(Object* object, bool tracked) {
  if (!tracked || !object) return nullptr;
  return dynamic_cast<ManagedObject*>(object);
}

}  // namespace

PropertyOverrideHandle PropertyOverrideManager::BindRecord(const PropertyRecord* record, void* owner,
                                                           ManagedObject* trackedOwner, int32_t index, bool immediate,
                                                           bool weak) {
  if (!record || !owner) return {};
  const PropertyAccessor accessor(record, owner);
  return BindHandle(trackedOwner, accessor, TypeDescriptor::Make(record->typeId, record->typeCode), index, immediate,
                    weak);
}

PropertyOverrideHandle PropertyOverrideManager::BindHandle(ManagedObject* trackedOwner,
                                                           const PropertyAccessor& accessor, uint64_t type,
                                                           int32_t index, bool immediate, bool weak) {
  Tolm::ScopedLock lock(&m_lock);
  return PropertyOverrideHandle(Bind(trackedOwner, accessor, type, index, immediate), weak);
}

PropertyOverrideHandle PropertyOverrideManager::BindProperty(uint32_t propertyId, Object* object, bool tracked,
                                                             bool weak) {
  if (!object) return {};
  const PropertyRecord* record = FindObjectRecord(object->GetClassInfo(), object, propertyId);
  return BindRecord(record, object, TrackedOwner(object, tracked), -1, false, weak);
}

PropertyOverrideHandle PropertyOverrideManager::BindClassProperty(uint32_t classId, uint32_t propertyId,
                                                                  Object* object, bool tracked, int32_t index) {
  if (!object) return {};
  const ClassDescriptor* descriptor = PropertyRecordOps::FindClassInfo(classId);
  const PropertyRecord* record = descriptor ? ClassInfo::FindProperty(descriptor, propertyId) : nullptr;
  return BindRecord(record, object, TrackedOwner(object, tracked), index, false, false);
}

bool PropertyOverrideManager::SetPropertyValue(Object* object, uint32_t propertyId, const void* value, bool tracked) {
  PropertyOverrideHandle handle = BindProperty(propertyId, object, tracked, false);
  if (handle.IsEmpty()) return false;
  handle->SetValue(value);
  return true;
}

bool PropertyOverrideManager::SetClassPropertyValue(Object* object, uint32_t classId, uint32_t propertyId,
                                                    const void* value, bool tracked) {
  PropertyOverrideHandle handle = BindClassProperty(classId, propertyId, object, tracked, -1);
  if (handle.IsEmpty()) return false;
  handle->SetValue(value);
  return true;
}

void PropertyOverrideManager::UpdateEntries() {
  Tolm::ScopedLock lock(&m_lock);
  for (PropertyOverride* entry : m_active) {
    if (entry->IsImmediate() || !entry->IsAttached()) continue;
    if (entry->owner->IsGone()) continue;
    if (!(entry->flags & PropertyOverride::kHasPreOverride)) {
      entry->ReadProperty(entry->preOverride);
      entry->flags |= PropertyOverride::kHasPreOverride;
    }
    if (entry->flags & PropertyOverride::kSnapshotPending) {
      entry->ReadProperty(entry->snapshot);
      entry->flags |= PropertyOverride::kHasSnapshot;
    }
    if (entry->flags & PropertyOverride::kWritePending) {
      entry->WriteProperty(entry->requested);
    } else {
      entry->ReadProperty(entry->requested);
      entry->flags |= PropertyOverride::kHasValue;
    }
  }
  for (uint32_t i = 0; i < m_active.Count();) {
    PropertyOverride* entry = m_active[i];
    entry->flags &= ~PropertyOverride::kWritePending;
    if (entry->refCount.load() == 0) {
      RemoveAt(m_active, i);
      entry->flags &= ~(PropertyOverride::kSnapshotPending | PropertyOverride::kHasSnapshot | PropertyOverride::kActive);
      // An entry its owner record no longer holds has nobody left to free it.
      if (!entry->IsAttached()) DestroyEntry(entry);
      continue;
    }
    ++i;
  }
  for (uint32_t i = 0; i < m_owners.Count();) {
    PropertyOverrideOwner* owner = m_owners[i];
    if (owner->tracked && owner->IsGone()) {
      m_owners.Erase(i);
      m_ownerMap.erase(owner->object);
      DestroyOwner(owner);
      continue;
    }
    ++i;
  }
}

void PropertyOverrideManager::RestoreAllEntries() {
  SetImmediate(true);
  {
    Tolm::ScopedLock lock(&m_lock);
    for (PropertyOverrideOwner* owner : m_owners) {
      if (owner->IsGone()) continue;
      for (PropertyOverride* entry : owner->entries) {
        if (!(entry->flags & PropertyOverride::kHasPreOverride)) continue;
        const PropertyRecord* record = entry->accessor.GetRecord();
        if (record && (record->flags & 0x80u) && (record->flags & PropertyRecordOps::kNoStorage)) continue;
        entry->WriteProperty(entry->preOverride);
      }
    }
    DropAllOwners();
  }
  SetImmediate(false);
}

void PropertyOverrideManager::DropAllOwners() {
  for (PropertyOverrideOwner* owner : m_owners) DestroyOwner(owner);
  m_owners.Clear();
  m_ownerMap.clear();
  // Entries handles still hold lose their owner but stay listed, so the update that finds them
  // released frees them; every other entry leaves the list.
  for (uint32_t i = 0; i < m_active.Count();) {
    if (m_active[i]->IsAttached()) {
      m_active[i]->flags &= ~PropertyOverride::kActive;
      RemoveAt(m_active, i);
    } else {
      ++i;
    }
  }
}

void PropertyOverrideManager::SetImmediate(bool immediate) {
  Tolm::ScopedLock lock(&m_lock);
  m_immediate = immediate;
}

void PropertyOverrideManager::ClearAll() {
  SetImmediate(true);
  {
    Tolm::ScopedLock lock(&m_lock);
    DropAllOwners();
  }
  SetImmediate(false);
}
