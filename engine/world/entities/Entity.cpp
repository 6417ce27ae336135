#include "engine/world/entities/Entity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "engine/core/GameStateData.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/logic/EntityEvent.h"
#include "engine/logic/EventQueue.h"
#include "engine/managed/CloneScope.h"
#include "engine/world/entities/Hierarchy.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/LoadingService.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/StateStreamCursor.h"

namespace {

constexpr uint32_t kComponentsId = 0xA115F62Du;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kEntityProperties[] = {
    PropertyRecord{0x1, kComponentsId, Component::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr),
                   LayoutWord::Make(offsetof(Entity, Components)), nullptr, nullptr, 0},
    PropertyRecord{0x1, StringId("DisplayOrder"), StringId("Entity::EntityDisplayOrder"),
                   TypeCode::BitField(ValueKind::Enum, 3, 3), LayoutWord::Make(offsetof(Entity, flags), 12), nullptr,
                   nullptr, 0},
    PropertyRecord{0x1, StringId("EntityCategory"), StringId("Entity::EntityCategory"),
                   TypeCode::BitField(ValueKind::Enum, 5, 3), LayoutWord::Make(offsetof(Entity, flags), 36), nullptr,
                   nullptr, 0},
    PropertyRecord{0x1, 0x2E74316Eu, 0, TypeCode::Kind(ValueKind::U32), LayoutWord::Make(offsetof(Entity, entityNumber)),
                   nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x2D870A80u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(Entity, scale)),
                   nullptr, nullptr, 0},
    PropertyRecord{0x1 | 0x200, 0x87C84290u, GameStateData::kClassId, TypeCode::Kind(ValueKind::BaseObjectPtr),
                   LayoutWord::Make(offsetof(Entity, resetData)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xEFF55EBBu, 0, TypeCode::Kind(ValueKind::ObjectID),
                   LayoutWord::Make(offsetof(Entity, templateId)), nullptr, nullptr, 0},
    PropertyRecord{0x1, StringId("BoundingVolume"), BoundingVolume::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, boundingVolume)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xC66AAEFEu, BoundingVolume::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, savedBoundingVolume)), nullptr, nullptr, 0},
    PropertyRecord{0x1, StringId("EntityDescriptor"), EntityDescriptor::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, entityDescriptor)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

const EnumEntry kDisplayOrderEntries[] = {
    MakeEnumEntry("DisplayOrder_Layer1", 0), MakeEnumEntry("DisplayOrder_Layer2", 1),
    MakeEnumEntry("DisplayOrder_Layer3", 2), MakeEnumEntry("DisplayOrder_Layer4", 3),
    MakeEnumEntry("DisplayOrder_Layer5", 4), MakeEnumEntry("DisplayOrder_Layer6", 5),
    MakeEnumEntry("DisplayOrder_Layer7", 6), MakeEnumEntry("DisplayOrder_Layer8", 7),
};
const EnumEntry kCategoryEntries[] = {
    MakeEnumEntry("Unknown", 0),          MakeEnumEntry("EntityCharacter", 1),   MakeEnumEntry("EntityGround", 8),
    MakeEnumEntry("EntityOmnipresent", 9), MakeEnumEntry("EntityLandmark", 10), MakeEnumEntry("EntityDebug1", 11),
    MakeEnumEntry("EntityMission", 12),   MakeEnumEntry("EntityAutoFake", 13),   MakeEnumEntry("EntityWorldOnly", 15),
    MakeEnumEntry("EntityMissionOnly", 16), MakeEnumEntry("EntityLongRange", 17),
};
const EnumDescriptor kEntityEnums[] = {
    MakeEnum("Entity::EntityDisplayOrder", kDisplayOrderEntries),
    MakeEnum("Entity::EntityCategory", kCategoryEntries),
};

// Bools into consecutive flag bits.
bool ReadBits(BufferedReader& reader, uint64_t& flags, uint32_t first, uint32_t count) {
  for (uint32_t bit = first; bit < first + count; ++bit) {
    bool value = false;
    if (!reader.ReadBool(value)) return false;
    flags = value ? (flags | (1ull << bit)) : (flags & ~(1ull << bit));
  }
  return true;
}

// A u32 whose low bits fill a field of the flags; the higher bits are dropped.
bool ReadField(BufferedReader& reader, uint64_t& flags, uint32_t shift, uint32_t mask) {
  uint32_t value = 0;
  if (!reader.ReadU32(value)) return false;
  flags = (flags & ~(static_cast<uint64_t>(mask) << shift)) | (static_cast<uint64_t>(value & mask) << shift);
  return true;
}

}  // namespace

GLS_REGISTER_CLASS(BoundingVolume, ManagedObject)
GLS_REGISTER_CLASS(EntityDescriptor, ManagedObject)
GLS_REGISTER_CLASS(BaseEntity, ManagedObject)
GLS_REGISTER_CLASS(Entity, BaseEntity, .properties = PropertyTable(kEntityProperties), .enums = kEntityEnums,
                   .enumCount = 2)

static_assert(Entity::kClassId == 0x0984415Eu);

namespace {
EventListener* EntityReceiver(HandleObject* object) {
  auto* entity = dynamic_cast<Entity*>(object);
  return entity ? entity->GetEventReceiver() : nullptr;
}
// Entity events resolve their target entity to its receiver through this look-up.
const bool kReceiverInstalled = (EntityEvent::SetReceiverLookup(&EntityReceiver), true);
}  // namespace

Entity::Entity() {
  boundingVolume.ownerMatrix = &matrix;
  savedBoundingVolume.ownerMatrix = &matrix;
}

Entity::~Entity() {
  ObjectPointerRead::Destroy(resetData);
  resetData = nullptr;
  // Last to first; each loses its owner before it goes.
  for (uint32_t i = m_inPlace.Count(); i-- > 0;) {
    if (auto* component = dynamic_cast<Component*>(m_inPlace[i])) component->SetOwner(nullptr);
    ObjectPointerRead::Destroy(m_inPlace[i]);
  }
  m_inPlace.Reset();
  Components.Reset();
  boundingVolume.Finalize();
  savedBoundingVolume.Finalize();
  entityDescriptor.Finalize();
}

void Entity::Finalize() {
  if (IsFinalized()) return;
  // After a read that stopped early a slot may be null or hold another class.
  auto at = [this](uint32_t i) { return dynamic_cast<Component*>(reinterpret_cast<Object* const&>(Components[i])); };
  for (uint32_t i = Components.Count(); i-- > 0;)
    if (Component* component = at(i)) component->OnEntityFinalizing();
  for (uint32_t i = 0; i < Components.Count(); ++i)
    if (Component* component = at(i)) component->Finalize();
  if (resetData) resetData->Finalize();
  if (PersistenceManager* persistence = PersistenceManager::GetInstance())
    if (const uint32_t id = GetObjectID()) persistence->ForgetObject(id);
  boundingVolume.Finalize();
  savedBoundingVolume.Finalize();
  entityDescriptor.Finalize();
  BaseEntity::Finalize();
}

bool Entity::SerializeProperties(BufferedReader& reader) {
  if (!BaseEntity::SerializeProperties(reader)) return false;
  // A reader's context is the load context of the entry being read.
  if (auto* load = static_cast<LoadContext*>(reader.context))
    load->initializers.Enqueue<&Entity::PostLoadInitialize>(Initializer::LoadLevel, this, Initializer::kModeRead);

  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  // Every entry takes at least its status byte.
  if (count > kMaxComponents || count > EngineText::BytesLeft(reader)) return false;
  Components.Reset();
  if (count != 0 && !EngineText::ResizeForLoad(Components, count, static_cast<Component*>(nullptr))) return false;
  const uint32_t queuedBefore = LoadingService::GetQueuedRequests().Count();
  const ObjectPointerRead::LinkOwner owner{GetObjectID(), kClassId, kComponentsId};
  for (uint32_t i = 0; i < count; ++i) {
    // A queued link fills the slot later, so the read targets the array's own element (a
    // Component's address is its ManagedObject's).
    auto& slot = reinterpret_cast<ManagedObject*&>(Components[i]);
    if (!ObjectPointerRead::ReadPointer(reader, Component::kClassId, slot, m_inPlace, owner)) return false;
  }
  const bool linksPending = LoadingService::GetQueuedRequests().Count() != queuedBefore;

  if (!ReadBits(reader, flags, 0, 12) || !ReadField(reader, flags, kDisplayOrderShift, kDisplayOrderBits) ||
      !ReadBits(reader, flags, 26, 6) || !ReadBits(reader, flags, 35, 1) ||
      !ReadField(reader, flags, kCategoryShift, kCategoryBits) || !ReadBits(reader, flags, 41, 5))
    return false;
  if (!reader.ReadU32(entityNumber) || !reader.Read(&scale, 4, 1, 1)) return false;
  if (!BufferedReader::ReadManagedObjectWithFixup(reader, &boundingVolume, &kEntityProperties[7]) ||
      !BufferedReader::ReadManagedObjectWithFixup(reader, &savedBoundingVolume, &kEntityProperties[8]) ||
      !BufferedReader::ReadManagedObjectWithFixup(reader, &entityDescriptor, &kEntityProperties[9]))
    return false;
  ObjectPointerRead::Destroy(resetData);
  resetData = nullptr;
  Object* readData = nullptr;
  if (!ObjectPointerRead::ReadOwned(reader, GameStateData::kClassId, readData)) return false;
  resetData = dynamic_cast<GameStateData*>(readData);
  if (readData && !resetData) ObjectPointerRead::Destroy(readData);
  if (!reader.ReadU32(templateId)) return false;

  // Removing entries would move the slots that queued links will write: complete after the links.
  if (linksPending) {
    if (!LoadingService::EnqueueLateSetUp(this, &Entity::CompleteLoadLater, nullptr)) return false;
  } else {
    CompleteLoad();
  }
  return true;
}

void Entity::PostLoadInitialize(uint32_t mode, const InitializerLevel* const*) {
  if (mode == 0 || mode == 2) {
    // A read that stopped early leaves its slots as they were read.
    DropNonComponents();
    SortComponents();
    RefreshComponentCaches();
    // Reset in ascending initialisation order; a copy, as a reset may change the array.
    EngineArray<Component*> order;
    for (Component* component : Components) order.PushBack(component);
    std::stable_sort(order.begin(), order.end(), [](const Component* a, const Component* b) {
      return a->GetInitializationOrder() < b->GetInitializationOrder();
    });
    for (Component* component : order) {
      component->SetOwner(this);
      component->OnReset(mode, nullptr);
    }
    if (GetCategory() == EntityDebug1) SetHidden(true);
    SetFlag(kInitializedBit, true);
  }
  if (PersistenceManager* persistence = PersistenceManager::GetInstance())
    if (const uint32_t id = GetObjectID()) persistence->RestoreObject(id, this);
  ReattachAfterLoad(mode);
  OnPostLoad(mode);
}

void Entity::CompleteLoadLater(void* entity, void*) { static_cast<Entity*>(entity)->CompleteLoad(); }

void Entity::DropNonComponents() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < Components.Count(); ++i) {
    // A slot may hold an object of another class: look at it as an Object before testing.
    Object* entry = reinterpret_cast<Object* const&>(Components[i]);
    auto* component = dynamic_cast<Component*>(entry);
    if (!component) continue;
    component->owner = this;
    Components[kept++] = component;
  }
  Components.SetCount(kept);
}

void Entity::CompleteLoad() {
  DropNonComponents();
  ApplyResetData();
  OnLoaded();
}

void Entity::TransferState(StateStreamCursor& cursor) {
  BaseEntity::TransferState(cursor);
  uint8_t value = (flags & kDisplayFlag6) != 0 ? 1 : 0;
  if (!cursor.IsRestoring()) {
    cursor.ByteField(value);
    return;
  }
  if (cursor.ByteField(value)) SetDisplayFlag6(value != 0);
}


// ---- Components ----

namespace {

uint32_t SortId(const Component* component) {
  return component->GetObjectID();
}

uint16_t ClassIndex(const Component* component) { return component->GetClassInfo()->treeEntry; }

// A component of a class the registry has not numbered is only ever its own class.
bool KindOf(const Component* component, const ClassDescriptor* descriptor) {
  const ClassDescriptor* own = component->GetClassInfo();
  if (own->treeEntry == kTreeUnnumbered) return own->classId == descriptor->classId;
  return own->IsKindOf(descriptor);
}

const ClassDescriptor* FindRegistered(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  return classes ? classes->FindClass(classId) : nullptr;
}

}  // namespace

void Entity::SortComponents() {
  // Every component needs an id: it breaks ties between components of one class.
  if (ObjectManager* objects = ObjectManager::GetInstance())
    for (Component* component : Components) objects->GetObjectID(component, true);
  std::stable_sort(Components.begin(), Components.end(), [](const Component* a, const Component* b) {
    const uint16_t ia = ClassIndex(a), ib = ClassIndex(b);
    return ia != ib ? ia < ib : SortId(a) < SortId(b);
  });
  ++m_listVersion;
}

uint32_t Entity::FindComponentSlot(const ClassDescriptor* descriptor) const {
  if (!descriptor) return Components.Count();
  const Component* const* first = Components.begin();
  const Component* const* found = std::lower_bound(
      first, first + Components.Count(), descriptor,
      [](const Component* c, const ClassDescriptor* d) { return ClassIndex(c) < d->treeEntry; });
  const uint32_t index = static_cast<uint32_t>(found - first);
  if (index < Components.Count() && KindOf(Components[index], descriptor)) return index;
  return Components.Count();
}

void Entity::EqualRangeOfClass(const ClassDescriptor* descriptor, uint32_t& begin, uint32_t& end) const {
  begin = end = Components.Count();
  if (!descriptor) return;
  const Component* const* first = Components.begin();
  const Component* const* last = first + Components.Count();
  // A class's subclasses have indices in [treeEntry, treeExit].
  const Component* const* lo = std::lower_bound(
      first, last, descriptor, [](const Component* c, const ClassDescriptor* d) { return ClassIndex(c) < d->treeEntry; });
  const Component* const* hi = std::upper_bound(
      lo, last, descriptor, [](const ClassDescriptor* d, const Component* c) { return d->treeExit < ClassIndex(c); });
  begin = static_cast<uint32_t>(lo - first);
  end = static_cast<uint32_t>(hi - first);
}

Component* Entity::GetComponentOfClassInfo(const ClassDescriptor* descriptor) const {
  const uint32_t slot = FindComponentSlot(descriptor);
  return slot < Components.Count() ? Components[slot] : nullptr;
}

Component* Entity::GetComponentByClassID(uint32_t classId) const {
  const ClassDescriptor* descriptor = FindRegistered(classId);
  for (Component* component : Components)
    if (descriptor ? KindOf(component, descriptor) : component->GetClassID() == classId)
      return component;
  return nullptr;
}

void Entity::CollectComponentsOfClass(uint32_t classId, EngineArray<Component*>& out) const {
  const ClassDescriptor* descriptor = FindRegistered(classId);
  for (Component* component : Components)
    if (descriptor ? KindOf(component, descriptor) : component->GetClassID() == classId)
      out.PushBack(component);
}

Component* Entity::GetComponentWithClassID(uint32_t classId) const {
  for (Component* component : Components)
    if (component->GetClassID() == classId) return component;
  return nullptr;
}

Component* Entity::GetRagdollComponent() const { return GetComponentByClassID(StringId("RagdollComponent")); }
Component* Entity::GetCharacterController() const { return GetComponentByClassID(StringId("CharacterController")); }
Component* Entity::GetConstraintComponent() const { return GetComponentByClassID(StringId("ConstraintComponent")); }
Component* Entity::GetActionComponent() const { return GetComponentByClassID(StringId("ActionComponent")); }
Component* Entity::GetGroupFractureComponent() const { return GetComponentByClassID(StringId("GroupFractureComponent")); }
Component* Entity::GetSpawner() const { return GetComponentByClassID(StringId("Spawner")); }

Component* ComponentIndexCache::Get(const Entity& entity, const ClassDescriptor* descriptor) {
  if (version != entity.GetComponentListVersion() || index == kNotComputed) {
    const uint32_t slot = entity.FindComponentSlot(descriptor);
    version = entity.GetComponentListVersion();
    index = slot < entity.Components.Count() ? static_cast<uint8_t>(slot) : kAbsent;
  }
  return index == kAbsent ? nullptr : entity.Components[index];
}

EntityManager* Entity::ManagerOfWorld() const { return m_world ? m_world->GetEntityManager() : nullptr; }

bool Entity::AddComponent(Component* component) {
  if (!component || Components.Count() >= kMaxHeldComponents) return false;
  if (component->GetOwner() && component->GetOwner() != this) return false;
  if (Components.Find(component)) return false;
  if (!m_inPlace.Reserve(m_inPlace.Count() + 1) || !Components.PushBack(component)) return false;
  m_inPlace.PushBack(component);  // the entity owns it from now on
  component->SetOwner(this);
  EntityManager* manager = ManagerOfWorld();
  if (manager) manager->RegisterComponent(component);
  SortComponents();
  RefreshComponentCaches();
  component->OnAttachedToEntity();
  if (m_world && !(manager && manager->IsFiltered(component->GetClassInfo()))) component->AddedToWorld(m_world);
  return true;
}

bool Entity::RemoveComponent(Component* component) {
  Component** slot = component ? Components.Find(component) : nullptr;
  if (!slot) return false;
  EntityManager* manager = ManagerOfWorld();
  if (m_world) {
    if (component->IsInWorld()) component->RemovedFromWorld(m_world);
    if (manager) manager->UnregisterComponent(component, true);
  }
  Components.RemoveAt(Components.IndexOf(slot));
  ++m_listVersion;
  RefreshComponentCaches();
  component->OnDetachedFromEntity();
  component->SetOwner(nullptr);
  const bool owned = m_inPlace.FindAndErase(component);
  if (!owned) return true;
  if (manager) {
    manager->RetireComponent(component);
  } else {
    DestroyComponent(component);
  }
  return true;
}

void Entity::DestroyComponent(Component* component) { ObjectPointerRead::Destroy(component); }

void Entity::SetComponentsEnabled(uint32_t mode) {
  OnComponentsEnabledChanged(mode);
  if (mode > 2) return;
  for (Component* component : Components) {
    const bool wasActive = component->GetActiveSlots() == Component::kAllSlots;
    uint8_t mask = component->GetActiveSlots();
    mask = mode == 0 ? static_cast<uint8_t>(mask | 1u)
                     : mode == 1 ? static_cast<uint8_t>(mask & ~1u) : static_cast<uint8_t>(mask ^ 1u);
    component->activeSlots.mask = mask;
    const bool active = mask == Component::kAllSlots;
    if (active != wasActive) component->SetActive(active);
  }
}

// ---- World membership ----

bool Entity::IsGroupMember() const {
  static const uint32_t kGroupId = StringId("EntityGroup");
  const ClassDescriptor* group = FindRegistered(kGroupId);
  return dataOwner && group && dataOwner->GetClassInfo()->treeEntry != kTreeUnnumbered &&
         dataOwner->GetClassInfo()->IsKindOf(group);
}

void Entity::OnAddToWorld(World* world) {
  m_world = world;
  if (!selfHandle.IsSet()) selfHandle.FromObject(this);
  EntityManager* manager = ManagerOfWorld();
  for (uint32_t i = 0; i < Components.Count(); ++i) {
    Component* component = Components[i];
    if (!(manager && manager->IsFiltered(component->GetClassInfo()))) component->AddedToWorld(world);
  }
  // Queued: listeners see the entity once the addition is complete.
  if (AddEntityEvent* event = AddEntityEvent::Create()) {
    event->entity = this;
    EventSystem::PostBroadcast(event, GetUniverseChannel());
  }
}

void Entity::OnRemoveFromWorld() {
  // At once: listeners still see the entity in its world, its components not yet told.
  if (RemoveEntityEvent* event = RemoveEntityEvent::Create()) {
    event->entity = this;
    if (Channel* channel = GetUniverseChannel()) EventSystem::BroadcastNow(event, channel);
  }
  EntityManager* manager = ManagerOfWorld();
  for (uint32_t i = Components.Count(); i-- > 0;) {
    Component* component = Components[i];
    if (!(manager && manager->IsFiltered(component->GetClassInfo())) && component->IsInWorld())
      component->RemovedFromWorld(m_world);
  }
  m_world = nullptr;
}

// ---- Visibility and level of detail ----

const float Entity::kLODThresholds[6] = {0.0f, 3.4028235e38f, 400.0f, 100.0f, 25.0f, 4.0f};

void Entity::UpdateVisibility(const float viewer[4]) {
  SetFlag(kWasVisibleBit, GetFlag(kVisibleBit));
  const zovVector4& position = GetWorldMatrix().GetTranslationRow();
  const float p[4] = {position.x, position.y, position.z, position.w};
  float d = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float delta = p[i] - viewer[i];
    d += delta * delta;
  }
  SetFlag(kVisibleBit, true);
  SetFlag(kLODLevelDirtyBit, true);
  cameraDistanceSquared = d;
  UpdateLOD();
}

void Entity::UpdateLOD() {
  uint32_t level = LODLEVEL_NOTVISIBLE;
  if (GetFlag(kForceMaxLOD1Bit) || GetFlag(kForceMaxLOD2Bit)) {
    level = LODLEVEL_VERYNEAR;
  } else if (GetFlag(kVisibleBit)) {
    const float d = cameraDistanceSquared;
    for (uint32_t candidate = LODLEVEL_VERYNEAR; candidate >= LODLEVEL_VERYFAR; --candidate) {
      const float t = kLODThresholds[candidate];
      if (d < t || std::fabs(d - t) <= 0.0005f) {
        level = candidate;
        break;
      }
    }
  }
  const uint32_t old = GetLODLevel();
  SetLODLevelField(level);
  OnLODChanged(old, level);
}

// ---- Transform ----

bool BaseEntity::SetOrientation(const zovVector4& forward, const zovVector4& up) {
  if (!networkMaster) return false;
  const float fx = forward.x, fy = forward.y, fz = forward.z, ux = up.x, uy = up.y, uz = up.z;
  // x = forward x up
  float xx = fy * uz - fz * uy, xy = fz * ux - fx * uz, xz = fx * uy - fy * ux;
  const float xl = std::sqrt(xx * xx + xy * xy + xz * xz);
  const float ul = std::sqrt(ux * ux + uy * uy + uz * uz);
  const float fl = std::sqrt(fx * fx + fy * fy + fz * fz);
  // Parallel or degenerate axes: the sine of their angle is below the zero tolerance.
  if (!std::isfinite(xl) || !std::isfinite(ul) || !std::isfinite(fl) || ul <= 0.0f || fl <= 0.0f ||
      xl <= 0.0005f * ul * fl)
    return false;
  xx /= xl, xy /= xl, xz /= xl;
  const float zx = ux / ul, zy = uy / ul, zz = uz / ul;
  // y = z x x (unit: z and x are orthonormal)
  const float yx = zy * xz - zz * xy, yy = zz * xx - zx * xz, yz = zx * xy - zy * xx;
  zovMatrix44 m = GetWorldMatrix();
  m.SetRow(0, zovVector4(xx, xy, xz, 0.0f));
  m.SetRow(1, zovVector4(yx, yy, yz, 0.0f));
  m.SetRow(2, zovVector4(zx, zy, zz, 0.0f));
  SetTransform(m);
  return true;
}

void Entity::SetGlobalMatrix(const zovMatrix44& m, bool notify) {
  BaseEntity::SetGlobalMatrix(m, notify);
  IsTransformDrivenExternally();
}

// ---- Bounding volume ----

void BoundingVolume::CopyShape(const BoundingVolume& other) {
  for (int i = 0; i < 6; ++i) values[i] = other.values[i];
  type = other.type;
}

void BoundingVolume::SetUnitSphere() {
  type = kSphere;
  const float unit[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < 6; ++i) values[i] = unit[i];
}

void BoundingVolume::SetUnitShape() {
  if (type == kSphere) {
    SetUnitSphere();
    return;
  }
  const float unit[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 6; ++i) values[i] = unit[i];
}

void BoundingVolume::Clear() {
  type = kBox;
  for (int i = 0; i < 3; ++i) {
    values[i] = 3.4028235e38f;
    values[i + 3] = -3.4028235e38f;
  }
}

namespace {

// The local-space box of a volume: min and max corners.
void LocalBox(const BoundingVolume& v, float lo[3], float hi[3]) {
  if (v.type == BoundingVolume::kSphere) {
    const float r = std::fabs(v.values[3]);
    for (int i = 0; i < 3; ++i) lo[i] = v.values[i] - r, hi[i] = v.values[i] + r;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(v.values[i], v.values[i + 3]);
    hi[i] = std::max(v.values[i], v.values[i + 3]);
  }
}

// The box holding the eight corners of [lo, hi] moved by m (row vectors).
void TransformBox(const zovMatrix44& m, float lo[3], float hi[3]) {
  float outLo[3], outHi[3];
  for (int j = 0; j < 3; ++j) outLo[j] = outHi[j] = m.GetElement(3, j);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const float a = lo[i] * m.GetElement(i, j), b = hi[i] * m.GetElement(i, j);
      outLo[j] += std::min(a, b);
      outHi[j] += std::max(a, b);
    }
  for (int j = 0; j < 3; ++j) lo[j] = outLo[j], hi[j] = outHi[j];
}

}  // namespace

void BoundingVolume::GetWorldBox(float minimum[3], float maximum[3]) const {
  LocalBox(*this, minimum, maximum);
  if (ownerMatrix) TransformBox(*ownerMatrix, minimum, maximum);
}

void BoundingVolume::Merge(const BoundingVolume& other) {
  if (other.IsEmpty()) return;
  float lo[3], hi[3];
  other.GetWorldBox(lo, hi);
  if (ownerMatrix) {
    // Into this volume's space: the inverse of its owner's (rigid) matrix.
    zovMatrix44 inverse = *ownerMatrix;
    inverse.InvertRigid();
    TransformBox(inverse, lo, hi);
  }
  if (!IsEmpty()) {
    float ownLo[3], ownHi[3];
    LocalBox(*this, ownLo, ownHi);
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], ownLo[i]), hi[i] = std::max(hi[i], ownHi[i]);
  }
  type = kBox;
  for (int i = 0; i < 3; ++i) values[i] = lo[i], values[i + 3] = hi[i];
}

void Entity::UpdateBoundingVolume(bool keepType, bool restoreSaved) {
  if (restoreSaved) {
    boundingVolume.CopyShape(savedBoundingVolume);
  } else {
    bool contributed = false;
    for (Component* component : Components) {
      BoundingVolume fresh;
      fresh.type = keepType ? boundingVolume.type : BoundingVolume::kBox;
      fresh.ownerMatrix = &matrix;
      if (!component->GetBoundingVolume(fresh)) continue;
      if (!contributed) {
        boundingVolume.CopyShape(fresh);
      } else {
        boundingVolume.Merge(fresh);
      }
      contributed = true;
    }
    if (!contributed) {
      if (!keepType) boundingVolume.type = BoundingVolume::kBox;
      boundingVolume.SetUnitShape();
    }
    savedBoundingVolume.CopyShape(boundingVolume);
  }
  for (Component* component : Components) component->OnBoundingVolumeChanged(boundingVolume);
}

void Entity::SetBoundingVolume(const BoundingVolume& volume) {
  boundingVolume.CopyShape(volume);
  savedBoundingVolume.CopyShape(volume);
  for (Component* component : Components) component->OnBoundingVolumeChanged(boundingVolume);
}

void Entity::CollectAllComponents(EngineArray<Component*>& out) const {
  for (Component* component : Components) out.PushBack(component);
}

// ---- Hierarchy ----

BaseEntity::~BaseEntity() {
  Detach(false);
  DetachChildren();
  Tolm::Delete(hierarchy);
  hierarchy = nullptr;
}

void BaseEntity::Finalize() {
  if (IsFinalized()) return;
  Detach(true);
  DetachChildren();
  if (PersistenceManager* persistence = PersistenceManager::GetInstance())
    if (const uint32_t id = GetObjectID()) persistence->ForgetObject(id);
  ManagedObject::Finalize();
}

void BaseEntity::SetTransform(const zovMatrix44& m) {
  if (!networkMaster) return;
  if (hierarchy) {
    hierarchy->SetWorldTransform(m, false, true);
  } else {
    SetGlobalMatrix(m, true);
  }
}

void BaseEntity::SetGlobalPosition(const zovVector4& position) {
  zovMatrix44 m = GetWorldMatrix();
  m.SetTranslation(position);
  if (networkMaster) {
    SetTransform(m);
  } else {
    matrix = m;
  }
}

BaseEntity* BaseEntity::GetFather() const { return hierarchy ? hierarchy->GetFather() : nullptr; }

zovMatrix44 BaseEntity::GetLocalMatrix() const { return hierarchy ? hierarchy->localMatrix : zovMatrix44::Identity(); }

void BaseEntity::SetLocalMatrix(const zovMatrix44& local) {
  if (hierarchy) hierarchy->SetLocalMatrix(local);
}

void BaseEntity::FreeNodeIfEmpty() {
  if (hierarchy && hierarchy->IsEmpty()) {
    Tolm::Delete(hierarchy);
    hierarchy = nullptr;
  }
}

bool BaseEntity::AttachTo(BaseEntity* father, const zovMatrix44* local) {
  if (!father || father == this) return false;
  // The father chain of the new father must not pass through this object.
  for (BaseEntity* up = father->GetFather(); up; up = up->GetFather())
    if (up == this) return false;
  Detach(false);
  if (!hierarchy && !(hierarchy = Tolm::New<Hierarchy>(nullptr, this))) return false;
  if (!father->hierarchy && !(father->hierarchy = Tolm::New<Hierarchy>(nullptr, father))) {
    FreeNodeIfEmpty();
    return false;
  }
  hierarchy->SetFather(father);
  hierarchy->constraint = Hierarchy::kFollowAll;
  father->hierarchy->AddChild(this);
  const zovMatrix44& fatherWorld = father->GetWorldMatrix();
  if (!local) {
    // L = W x inverse(F): the object stays where it is.
    zovMatrix44 inverse;
    zovMatrix44::InvertInto(inverse, fatherWorld);
    zovMatrix44::MultiplyInto(hierarchy->localMatrix, inverse, GetWorldMatrix());
    return true;
  }
  hierarchy->localMatrix = *local;
  zovMatrix44 world;
  zovMatrix44::MultiplyInto(world, fatherWorld, *local);
  SetTransform(world);
  return true;
}

void BaseEntity::Detach(bool freeNode) {
  if (!hierarchy) return;
  if (BaseEntity* father = hierarchy->GetFather(); father && father->hierarchy) {
    father->hierarchy->RemoveChild(this);
    hierarchy->SetFather(nullptr);
    father->FreeNodeIfEmpty();
  }
  hierarchy->SetFather(nullptr);
  if (freeNode) FreeNodeIfEmpty();
}

void BaseEntity::DetachChildren() {
  // Unlinked here rather than through each child's father handle, which may no longer resolve
  // while this object is going.
  while (hierarchy && hierarchy->GetFirstChild()) {
    BaseEntity* child = hierarchy->GetFirstChild();
    hierarchy->RemoveChild(child);
    if (child->hierarchy) child->hierarchy->SetFather(nullptr);
    child->FreeNodeIfEmpty();
  }
  FreeNodeIfEmpty();
}

bool BaseEntity::SetParent(BaseEntity* father, const zovMatrix44* local) {
  if (!father) {
    Detach(true);
    return true;
  }
  Detach(false);
  return AttachTo(father, local);
}

void BaseEntity::ReattachAfterLoad(uint32_t mode) {
  if ((mode != 0 && mode != 2) || !hierarchy) return;
  BaseEntity* father = hierarchy->GetFather();
  if (!father) return;
  const zovMatrix44 local = hierarchy->localMatrix;
  AttachTo(father, &local);
}

Object* BaseEntity::Clone(Object* target) const {
  auto* copy = dynamic_cast<BaseEntity*>(target);
  if (!copy) {
    if (target || typeid(*this) != typeid(BaseEntity)) return nullptr;
    copy = static_cast<BaseEntity*>(ClassDetail::CreateObject<BaseEntity>(0, nullptr));
    if (!copy) return nullptr;
  }
  ManagedObject::Clone(copy);
  copy->matrix = matrix;
  if (hierarchy) {
    if (!copy->hierarchy) copy->hierarchy = Tolm::New<Hierarchy>(nullptr, copy);
    if (copy->hierarchy) {
      copy->hierarchy->localMatrix = hierarchy->localMatrix;
      copy->hierarchy->constraint = hierarchy->constraint;
      CloneContext::CopyWeakRef(copy->hierarchy->m_father, hierarchy->m_father);
    }
  }
  return copy;
}

// ---- Clone ----

Object* Entity::Clone(Object* target) const {
  auto* copy = dynamic_cast<Entity*>(target);
  if (!copy) {
    if (target || typeid(*this) != typeid(Entity)) return nullptr;
    copy = static_cast<Entity*>(ClassDetail::CreateObject<Entity>(0, nullptr));
    if (!copy) return nullptr;
  }
  if (copy == this) return copy;
  BaseEntity::Clone(copy);
  Initializer::EnqueueForThread<&Entity::PostLoadInitialize>(Initializer::CloneLevel, copy, Initializer::kModeCopy);
  for (Component* component : Components) {
    auto* cloned = dynamic_cast<Component*>(component->Clone(nullptr));
    if (!cloned) continue;
    if (!copy->m_inPlace.PushBack(cloned) || !copy->Components.PushBack(cloned)) {
      copy->m_inPlace.FindAndErase(cloned);
      ObjectPointerRead::Destroy(cloned);
      continue;
    }
    cloned->SetOwner(copy);
  }
  copy->flags = (copy->flags & ~kClonedFlags) | (flags & kClonedFlags) | (1ull << kLODLevelDirtyBit);
  if (copy->GetFlag(kForceMaxLOD1Bit) || copy->GetFlag(kForceMaxLOD2Bit)) copy->UpdateLOD();
  copy->scale = scale;
  copy->boundingVolume.CopyShape(boundingVolume);
  copy->savedBoundingVolume.CopyShape(savedBoundingVolume);
  if (resetData) {
    ObjectPointerRead::Destroy(copy->resetData);
    copy->resetData = dynamic_cast<GameStateData*>(resetData->Clone(nullptr));
  }
  if (templateId == 0) {
    ObjectManager* objects = ObjectManager::GetInstance();
    templateId = objects ? objects->GetObjectID(const_cast<Entity*>(this), true) : 0;
  }
  copy->templateId = templateId;
  if (GetFlag(kWasMassPlantedBit)) {
    copy->SetFlag(kMassPlantedBit, true);
    copy->SetFlag(kWasMassPlantedBit, true);
    copy->SetFlag(kHiddenBit, false);
  }
  return copy;
}

Entity* Entity::CloneFromTemplate(const Entity& source, Entity* target) {
  const bool scoped = CloneScope::Begin(CloneScope::kKeepOutsideReferences);
  auto* copy = dynamic_cast<Entity*>(source.Clone(target));
  if (scoped) CloneScope::End();
  if (!copy) return nullptr;
  copy->SetFlag(kSpawnedBit, true);
  copy->SetFlag(kVisibleBit, true);
  copy->SetFlag(kLODLevelDirtyBit, true);
  copy->UpdateLOD();
  return copy;
}

void Entity::Execute(uint32_t commandId, const uint8_t* parameters) {
  if (commandId != kComponentsEnabledCommand || !parameters) return;
  uint32_t mode = 0;
  std::memcpy(&mode, parameters, sizeof(mode));
  SetComponentsEnabled(mode);
}

// ---- Hidden, scale, teleport ----

void Entity::SetHidden(bool hidden) {
  if (IsHidden() == hidden) return;
  SetFlag(kHiddenBit, hidden);
}

void Entity::PushHiddenOverride(uint32_t mode) {
  if (!GetFlag(kHasSavedHiddenBit)) SetFlag(kSavedHiddenBit, IsHidden());
  if (mode == 0) SetHidden(false);
  else if (mode == 1) SetHidden(true);
  else if (mode == 2) SetHidden(!IsHidden());
  SetFlag(kHasSavedHiddenBit, true);
}

void Entity::PopHiddenOverride() {
  SetHidden(GetFlag(kSavedHiddenBit));
  SetFlag(kHasSavedHiddenBit, false);
}

void Entity::SetScale(float value) {
  if (!(value > kMinimumScale) || value == scale) return;
  scale = value;
}

void Entity::TeleportTo(const zovVector4& position) {
  SetGlobalPosition(position);
  TeleportEntityEvent* event = TeleportEntityEvent::Create();
  if (!event) return;
  event->Destination = zovMatrix44::Identity();
  event->Destination.SetTranslation(position);
  if (!selfHandle.IsSet()) selfHandle.FromObject(this);
  event->EntityHandle = selfHandle;
  if (Channel* channel = GetUniverseChannel()) EventSystem::BroadcastNow(event, channel);
}

// ---- Transform and reset ----

void Entity::PushTransformToParts() {
  for (uint32_t i = 0; i < Components.Count(); ++i) Components[i]->OnTransformPushed();
}

void Entity::ReapplyTransform() {
  for (uint32_t i = 0; i < Components.Count(); ++i) Components[i]->OnTransformReapplied();
  const bool planted = GetFlag(kMassPlantedBit);
  SetFlag(kMassPlantedBit, false);
  SetTransform(GetWorldMatrix());
  SetFlag(kMassPlantedBit, planted);
  if (GetCategory() == EntityDebug1) SetHidden(true);
  if (GetFlag(kHasSavedHiddenBit)) PopHiddenOverride();
}

void Entity::ApplyResetData() {
  if (resetData) resetData->Restore();
}

void Entity::SaveResetData() {
  if (!resetData) resetData = static_cast<GameStateData*>(ClassDetail::CreateObject<GameStateData>(0, nullptr));
  if (resetData) resetData->Capture(this);
}
