#include "engine/core/game/PersistenceManager.h"

#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/engine/EngineSignals.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectManager.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/managed/properties/PropertyAccessor.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/BufferedReader.h"

GLS_REGISTER_STRUCT(PersistentCommandData)
GLS_REGISTER_STRUCT(ObjectPersistenceData)
GLS_REGISTER_CLASS(ObjectPersistence, ManagedObject)
GLS_REGISTER_CLASS(GlobalObjectPersistence, ObjectPersistence)
namespace {
// A property by its stored id (the names are the tools'); saved ones carry flag 1.
constexpr PropertyRecord PersistenceManagerField(uint32_t flags, uint32_t id, uint32_t typeId, uint32_t typeCode, uint32_t offset,
                               PropertyGetter getter = nullptr, PropertySetter setter = nullptr) {
  return PropertyRecord{flags, id, typeId, typeCode, LayoutWord::Make(offset), getter, setter, 0};
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kPersistenceManagerProperties[] = {
    PersistenceManagerField(0x1, 0xE566B877u, StringId("GlobalObjectPersistence"),
          TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference), offsetof(PersistenceManager, GlobalPersistentObjects)),
};
#pragma GCC diagnostic pop
}  // namespace

GLS_REGISTER_CLASS(PersistenceManager, ManagedObject, .properties = PropertyTable(kPersistenceManagerProperties))

static_assert(PersistenceManager::kClassId == 0x82DD7AECu && ObjectPersistence::kClassId == 0x4479C91Cu &&
              ObjectPersistenceData::kClassId == 0x063C5E83u && GlobalObjectPersistence::kClassId == 0xA6DC53D7u && PersistentCommandData::kClassId == 0xB06D3A92u);

namespace {

std::atomic<PersistenceManager*> g_manager{nullptr};

void PersistenceManagerNoInitializer(void*, uint32_t, const InitializerLevel* const*) {}

// The live object of an id: the handle record may predate the object (a record loaded before its
// object was created), so the object manager is asked.
ManagedObject* LiveObject(uint32_t objectId) {
  ObjectManager* objects = ObjectManager::GetInstance();
  void* found = objects && objectId ? objects->FindObject(objectId) : nullptr;
  return found ? dynamic_cast<ManagedObject*>(static_cast<Object*>(found)) : nullptr;
}

// The property id that keys an info's saved value: its path's last node.
bool KeyOf(const PersistentPropertyInfo& info, uint32_t& key) {
  if (info.Path.PathNodes.Count() == 0) return false;
  key = static_cast<uint32_t>(info.Path.PathNodes.Back().PropertyID);
  return true;
}

}  // namespace

// ---- ObjectPersistenceData ----

bool ObjectPersistenceData::Read(BufferedReader& reader) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // An entry takes its two flags and its byte count.
  if (count > ClassPersistenceTemplate::kMaxEntries || count > EngineText::BytesLeft(reader) / 6) return false;
  CommandData.Reset();
  if (!EngineText::ResizeForLoad(CommandData, count, PersistentCommandData())) return false;
  for (PersistentCommandData& entry : CommandData) {
    uint32_t size = 0;
    if (!reader.ReadBool(entry.HasPendingCommand) || !reader.ReadBool(entry.HasBeenExecuted) || !reader.ReadU32(size))
      return false;
    if (size > EngineText::BytesLeft(reader) || !EngineText::ResizeForLoad(entry.ParameterData, size, uint8_t{0}))
      return false;
    if (size && !reader.Read(entry.ParameterData.Data(), 1, size, 1)) return false;
  }
  SavedValues.Clear();
  return SavedValues.Read(reader);
}

bool ObjectPersistenceData::CopyFrom(const ObjectPersistenceData& source) {
  if (&source == this) return true;
  CommandData.Reset();
  if (!CommandData.Reserve(source.CommandData.Count())) return false;
  for (const PersistentCommandData& entry : source.CommandData)
    if (!CommandData.PushBack(entry)) return false;
  Restored = 0;
  return DynamicProperties::Copy(source.SavedValues, SavedValues);
}

void ObjectPersistenceData::Restore(const ClassPersistenceTemplate* persistenceTemplate, ManagedObject* object,
                                    uint32_t objectId) {
  if (!object || !persistenceTemplate) return;
  for (const PersistentPropertyInfo& info : persistenceTemplate->PropertyInfos) {
    uint32_t key = 0;
    if (!KeyOf(info, key)) continue;
    void* value = SavedValues.GetValueAddress(key);
    if (!value) continue;
    PropertyPathResultArray results;
    if (info.Path.Resolve(object, results) && results.Count() > 0) {
      results.SetAll(value);
      Restored = 1;
    }
    results.ReleaseAll();
  }
  PersistenceManager* manager = PersistenceManager::GetInstance();
  const uint32_t commands = std::min(CommandData.Count(), persistenceTemplate->CommandInfos.Count());
  for (uint32_t i = 0; i < commands; ++i) {
    PersistentCommandData& entry = CommandData[i];
    if (!entry.HasPendingCommand) continue;
    if (manager)
      manager->OnExecutePersistentCommand(nullptr, objectId, persistenceTemplate->CommandInfos[i].CommandID,
                                          entry.ParameterData.Data());
    entry.HasPendingCommand = false;
    entry.HasBeenExecuted = true;
  }
}

void ObjectPersistenceData::Capture(const ClassPersistenceTemplate* persistenceTemplate, ManagedObject* object) {
  if (!object || !persistenceTemplate) return;
  for (const PersistentPropertyInfo& info : persistenceTemplate->PropertyInfos) {
    uint32_t key = 0;
    if (!KeyOf(info, key)) continue;
    void* value = SavedValues.GetValueAddress(key);
    if (!value) continue;
    PropertyPathResultArray results;
    if (info.Path.Resolve(object, results) && results.Count() > 0)
      results[0].accessor.GetValue(value, results[0].AccessorIndex());
    results.ReleaseAll();
  }
}

bool ObjectPersistenceData::RecordCommand(const ClassPersistenceTemplate* persistenceTemplate, uint32_t commandId,
                                          const uint8_t* parameters) {
  if (!persistenceTemplate) return false;
  for (uint32_t i = 0; i < persistenceTemplate->CommandInfos.Count(); ++i) {
    if (persistenceTemplate->CommandInfos[i].CommandID != commandId) continue;
    if (i >= CommandData.Count()) return false;
    PersistentCommandData& entry = CommandData[i];
    // The entry's own size, never the caller's; a replay hands the entry its own bytes.
    if (entry.ParameterData.Count() && parameters)
      std::memmove(entry.ParameterData.Data(), parameters, entry.ParameterData.Count());
    entry.HasPendingCommand = true;
    return true;
  }
  return false;
}

// ---- ObjectPersistence ----

ObjectPersistence::~ObjectPersistence() {
  for (ObjectPersistence*& child : Children) ObjectPointerRead::Destroy(child);
  Children.Reset();
}

ClassPersistenceTemplate* ObjectPersistence::GetTemplate() const {
  return dynamic_cast<ClassPersistenceTemplate*>(Template.Get());
}

void ObjectPersistence::Restore() { PersistentData.Restore(GetTemplate(), LiveObject(GetObjectID()), GetObjectID()); }
void ObjectPersistence::Capture() { PersistentData.Capture(GetTemplate(), LiveObject(GetObjectID())); }

bool ObjectPersistence::SerializeProperties(BufferedReader& reader) {
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &PersistenceManagerNoInitializer, 0);
  if (!BinaryReader::ReadHandle(Template, reader, 0) || !BufferedReader::ReadWeakHandle(reader, PersistentObject) ||
      !PersistentData.Read(reader))
    return false;
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxChildren || count > EngineText::BytesLeft(reader) / 4) return false;
  for (ObjectPersistence*& child : Children) ObjectPointerRead::Destroy(child);
  Children.Reset();
  for (uint32_t i = 0; i < count; ++i) {
    Object* read = nullptr;
    const bool ok = ObjectPointerRead::ReadOwned(reader, ObjectPersistence::kClassId, read);
    auto* child = dynamic_cast<ObjectPersistence*>(read);
    if (read && !child) {
      ObjectPointerRead::Destroy(read);
      return false;
    }
    if (!Children.PushBack(child)) {
      ObjectPointerRead::Destroy(read);
      return false;
    }
    if (!ok) return false;
  }
  return ClassPersistenceTemplate::ReadPath(reader, PathFromParent);
}

Object* ObjectPersistence::Clone(Object* target) const {
  ObjectPersistence* copy = target ? dynamic_cast<ObjectPersistence*>(target)
                                   : static_cast<ObjectPersistence*>(ClassDetail::CreateObject<ObjectPersistence>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->Template = Template;
  copy->PersistentObject = PersistentObject;
  copy->PersistentData.CopyFrom(PersistentData);
  for (ObjectPersistence*& child : copy->Children) ObjectPointerRead::Destroy(child);
  copy->Children.Reset();
  if (copy->Children.Reserve(Children.Count()))
    for (const ObjectPersistence* child : Children)
      if (!copy->Children.PushBack(child ? static_cast<ObjectPersistence*>(child->Clone(nullptr)) : nullptr)) break;
  copy->PathFromParent.InstantiateReferences = PathFromParent.InstantiateReferences;
  copy->PathFromParent.WholeArray = PathFromParent.WholeArray;
  copy->PathFromParent.PathNodes.Reset();
  for (const PropertyPathNode& node : PathFromParent.PathNodes)
    if (!copy->PathFromParent.PathNodes.PushBack(node)) break;
  return copy;
}

void ObjectPersistence::Finalize() {
  if (IsFinalized()) return;
  PersistentData.SavedValues.FinalizeValues();
  for (ObjectPersistence* child : Children)
    if (child) child->Finalize();
  PathFromParent.PathNodes.UnregisterObjects();
  ManagedObject::Finalize();
}

// ---- GlobalObjectPersistence ----

bool GlobalObjectPersistence::SerializeProperties(BufferedReader& reader) {
  const bool read = ObjectPersistence::SerializeProperties(reader);
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &PersistenceManagerNoInitializer, 0);
  return read;
}

Object* GlobalObjectPersistence::Clone(Object* target) const {
  GlobalObjectPersistence* copy =
      target ? dynamic_cast<GlobalObjectPersistence*>(target)
             : static_cast<GlobalObjectPersistence*>(ClassDetail::CreateObject<GlobalObjectPersistence>(0, nullptr));
  if (!copy || copy == this) return copy;
  return ObjectPersistence::Clone(copy);
}

// ---- PersistenceManager ----

PersistenceManager::PersistenceManager() {
  g_manager.store(this);
  if (EngineSignals* signals = EngineSignals::GetInstance()) {
    m_connections.Connect(signals->SetPersistentPropertySignal, this, &PersistenceManager::OnPropertySignal);
    m_connections.Connect(signals->ExecutePersistentCommandSignal, this, &PersistenceManager::OnCommandSignal);
  }
}

PersistenceManager::~PersistenceManager() {
  m_connections.Clear();
  GlobalPersistentObjects.Reset();
  PersistenceManager* self = this;
  g_manager.compare_exchange_strong(self, nullptr);
}

PersistenceManager* PersistenceManager::GetInstance() { return g_manager.load(); }

bool PersistenceManager::SerializeProperties(BufferedReader& reader) {
  (void)Initializer::EnqueueForThread(Initializer::LoadLevel, this, &PersistenceManagerNoInitializer, 0);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxEntries || count > EngineText::BytesLeft(reader) / 4) return false;
  GlobalPersistentObjects.Reset();
  if (count && !GlobalPersistentObjects.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr object;
    if (!BinaryReader::ReadHandle(object, reader, 0) || !GlobalPersistentObjects.PushBack(object)) return false;
  }
  return true;
}

Object* PersistenceManager::Clone(Object* target) const {
  PersistenceManager* copy =
      target ? dynamic_cast<PersistenceManager*>(target)
             : static_cast<PersistenceManager*>(ClassDetail::CreateObject<PersistenceManager>(0, nullptr));
  if (!copy || copy == this) return copy;
  ManagedObject::Clone(copy);
  copy->GlobalPersistentObjects.Reset();
  if (copy->GlobalPersistentObjects.Reserve(GlobalPersistentObjects.Count()))
    for (const SharedPtr& object : GlobalPersistentObjects) {
      SharedPtr* entry = copy->GlobalPersistentObjects.PushBack(SharedPtr());
      if (!entry) break;
      CloneContext::CopyStrongRef(*entry, object);
    }
  return copy;
}

void PersistenceManager::Finalize() {
  if (IsFinalized()) return;
  m_connections.Clear();
  GlobalPersistentObjects.Reset();
  ManagedObject::Finalize();
}

void PersistenceManager::SortLocked() {
  std::sort(m_index.begin(), m_index.end(),
            [](const ObjectPersistence* a, const ObjectPersistence* b) { return a->GetObjectID() < b->GetObjectID(); });
}

void PersistenceManager::AddTree(ObjectPersistence* record) {
  if (!record) return;
  m_index.push_back(record);
  for (ObjectPersistence* child : record->Children) AddTree(child);
}

void PersistenceManager::RemoveTree(ObjectPersistence* record) {
  if (!record) return;
  if (auto it = std::find(m_index.begin(), m_index.end(), record); it != m_index.end()) m_index.erase(it);
  for (ObjectPersistence* child : record->Children) RemoveTree(child);
}

void PersistenceManager::AddRecord(ObjectPersistence* record) {
  Tolm::ScopedLock lock(&m_recordLock);
  AddTree(record);
  SortLocked();
}

void PersistenceManager::AddRecords(const EngineArray<ObjectPersistence*>& records) {
  Tolm::ScopedLock lock(&m_recordLock);
  for (ObjectPersistence* record : records) AddTree(record);
  SortLocked();
}

void PersistenceManager::RemoveRecord(ObjectPersistence* record) {
  Tolm::ScopedLock lock(&m_recordLock);
  RemoveTree(record);
}

void PersistenceManager::RemoveRecords(const EngineArray<ObjectPersistence*>& records) {
  Tolm::ScopedLock lock(&m_recordLock);
  for (ObjectPersistence* record : records) RemoveTree(record);
}

ObjectPersistence* PersistenceManager::FindLocked(uint32_t objectId) const {
  auto it = std::lower_bound(m_index.begin(), m_index.end(), objectId,
                             [](const ObjectPersistence* r, uint32_t id) { return r->GetObjectID() < id; });
  return it != m_index.end() && (*it)->GetObjectID() == objectId ? *it : nullptr;
}

ObjectPersistence* PersistenceManager::FindRecord(uint32_t objectId) {
  Tolm::ScopedLock lock(&m_recordLock);
  return FindLocked(objectId);
}

uint32_t PersistenceManager::GetRecordCount() {
  Tolm::ScopedLock lock(&m_recordLock);
  return static_cast<uint32_t>(m_index.size());
}

void PersistenceManager::RestoreObject(uint32_t objectId, PersistentCommandHandler* handler) {
  if (objectId == 0) return;
  Tolm::ScopedLock records(&m_recordLock);
  ObjectPersistence* record = FindLocked(objectId);
  if (!record) return;
  Tolm::ScopedLock objects(&m_objectLock);
  if (!m_live.emplace(objectId, handler).second) return;
  record->Restore();
}

void PersistenceManager::ForgetObject(uint32_t objectId) {
  {
    Tolm::ScopedLock records(&m_recordLock);
    if (ObjectPersistence* record = FindLocked(objectId)) record->Capture();
  }
  Tolm::ScopedLock objects(&m_objectLock);
  m_live.erase(objectId);
}

PersistentCommandHandler* PersistenceManager::GetCommandHandler(uint32_t objectId) {
  Tolm::ScopedLock objects(&m_objectLock);
  auto it = m_live.find(objectId);
  return it != m_live.end() ? it->second : nullptr;
}

bool PersistenceManager::IsLive(uint32_t objectId) {
  Tolm::ScopedLock objects(&m_objectLock);
  return m_live.count(objectId) != 0;
}

bool PersistenceManager::OnSetPersistentProperty(uint32_t objectId, uint32_t classId, uint32_t propertyId,
                                                 const void* value) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = classes ? classes->FindClass(classId) : nullptr;
  const PropertyRecord* property = descriptor ? ClassInfo::FindProperty(descriptor, propertyId) : nullptr;
  if (!property || !value) return false;
  Tolm::ScopedLock records(&m_recordLock);
  ObjectPersistence* record = FindLocked(objectId);
  if (ManagedObject* live = LiveObject(objectId)) {
    PropertyAccessor(property, live).SetValue(value);
    return true;
  }
  if (!record || !record->PersistentData.SavedValues.Find(propertyId)) return false;
  record->PersistentData.SavedValues.SetByTypeCode(propertyId, value);
  return true;
}

bool PersistenceManager::ReadPropertyValue(uint32_t objectId, uint32_t classId, const PropertyRecord* property,
                                           void* out) {
  (void)classId;  // the property record already names its class; kept for the callers' signature
  if (!property || !out || objectId == 0) return false;
  Tolm::ScopedLock records(&m_recordLock);
  if (ManagedObject* live = LiveObject(objectId)) {
    PropertyAccessor(property, live).GetValue(out);
    return true;
  }
  ObjectPersistence* record = FindLocked(objectId);
  if (!record || !record->PersistentData.SavedValues.Find(property->id)) return false;
  record->PersistentData.SavedValues.GetByTypeCode(property->id, out);
  return true;
}

bool PersistenceManager::ReadSavedValue(uint32_t objectId, uint32_t propertyId, void* out, uint32_t size) {
  if (!out || objectId == 0) return false;
  Tolm::ScopedLock records(&m_recordLock);
  ObjectPersistence* record = FindLocked(objectId);
  const PropertyRecord* saved = record ? record->PersistentData.SavedValues.Find(propertyId) : nullptr;
  uint32_t savedSize = 0, alignment = 0;
  if (!saved || !DynamicProperties::DescribeValue(saved->typeId, saved->typeCode, &savedSize, &alignment) ||
      savedSize != size)
    return false;
  record->PersistentData.SavedValues.GetByTypeCode(propertyId, out);
  return true;
}

void PersistenceManager::OnExecutePersistentCommand(PersistentCommandHandler* handler, uint32_t objectId,
                                                    uint32_t commandId, const uint8_t* parameters) {
  if (!handler) handler = GetCommandHandler(objectId);
  if (handler) {
    handler->Execute(commandId, parameters);
    return;
  }
  (void)RecordCommand(objectId, commandId, parameters);
}

bool PersistenceManager::RecordCommand(uint32_t objectId, uint32_t commandId, const uint8_t* parameters) {
  Tolm::ScopedLock records(&m_recordLock);
  ObjectPersistence* record = FindLocked(objectId);
  return record && record->PersistentData.RecordCommand(record->GetTemplate(), commandId, parameters);
}

void PersistenceManager::OnPropertySignal(uint32_t objectId, uint32_t classId, uint32_t propertyId, const void* value,
                                          uintptr_t) {
  (void)OnSetPersistentProperty(objectId, classId, propertyId, value);
}

void PersistenceManager::OnCommandSignal(PersistentCommandHandler* handler, uint32_t objectId, uint32_t commandId,
                                         const uint8_t* parameters, uintptr_t) {
  OnExecutePersistentCommand(handler, objectId, commandId, parameters);
}
