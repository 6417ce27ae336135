#include "engine/world/entities/Entity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "engine/core/GameStateData.h"
#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/core/game/PersistenceManager.h"
#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/logic/events/EntityEvent.h"
#include "engine/logic/EventQueue.h"
#include "engine/logic/PauseEntries.h"
#include "engine/core/engine/PauseManager.h"
#include "engine/managed/CloneScope.h"
#include "engine/world/entities/Hierarchy.h"
#include "system/handles/HandleManager.h"
#include "system/math/Quaternion.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/ObjectManager.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/entities/EntityManager.h"
#include "engine/world/World.h"
#include "engine/managed/properties/EngineText.h"
#include "engine/managed/properties/ObjectPointerRead.h"
#include "engine/serialization/LoadingService.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BinaryStream.h"
#include "engine/streams/BufferedReader.h"
#include "engine/streams/MemoryStream.h"
#include "engine/world/entities/StateStreamCursor.h"

namespace {

constexpr uint32_t kComponentsId = 0xA115F62Du;
constexpr uint32_t kStored = 0x1;
constexpr uint32_t kGet = PropertyFlag::HasGetter, kSet = PropertyFlag::HasSetter;
constexpr uint32_t kComputed = 0x10;  // no storage: the value comes from the getter
constexpr uint32_t kFlagBit = TypeCode::BitField(ValueKind::Bool, 1, 3);

Entity& Self(void* instance) { return *static_cast<Entity*>(static_cast<ManagedObject*>(instance)); }
const Entity& Self(const void* instance) {
  return *static_cast<const Entity*>(static_cast<const ManagedObject*>(instance));
}
bool Flag(const void* value) { return *static_cast<const bool*>(value); }

// Setters of flag properties with side effects.
void SetVisible(void* instance, const void* value) {
  Self(instance).SetFlag(Entity::kVisibleBit, Flag(value));
  Self(instance).SetFlag(Entity::kLODLevelDirtyBit, true);
}
void SetHiddenProperty(void* instance, const void* value) { Self(instance).SetHidden(Flag(value)); }
template <uint32_t Bit>
void SetRenderFlag(void* instance, const void* value) {
  Self(instance).SetFlag(Bit, Flag(value));
  Self(instance).SyncRenderFlags();
}
void SetMassPlanted(void* instance, const void* value) {
  Self(instance).SetFlag(Entity::kMassPlantedBit, Flag(value));
  Self(instance).SetFlag(Entity::kWasMassPlantedBit, Flag(value));
}
template <uint32_t Bit>
void SetForceMaxLOD(void* instance, const void* value) {
  Entity& e = Self(instance);
  e.SetFlag(Bit, Flag(value));
  e.SetFlag(Entity::kLODLevelDirtyBit, true);
  if (Flag(value)) e.UpdateLOD();
}

void GetWorldProperty(const void* instance, void* value) {
  *static_cast<World**>(value) = Self(instance).GetWorld();
}
void SetWorldProperty(void* instance, const void* value) { Self(instance).SetWorld(*static_cast<World* const*>(value)); }
// No entity has a physics workspace until character behaviours exist.
void GetPhysicWorkspace(const void*, void* value) { *static_cast<void**>(value) = nullptr; }
void GetLODMask(const void*, void* value) { *static_cast<uint16_t*>(value) = 0; }
// The engine's shared default colour, kept as blue, green, red, alpha bytes.
constexpr uint8_t kDefaultColorBGRA[4] = {255, 255, 255, 255};
void GetDisplayColor(const void*, void* value) {
  *static_cast<zovVector4*>(value) = zovVector4(kDefaultColorBGRA[2] / 255.0f, kDefaultColorBGRA[1] / 255.0f,
                                                kDefaultColorBGRA[0] / 255.0f, kDefaultColorBGRA[3] / 255.0f);
}
// The insert of the component array: the element value alone (a component pointer), taken as
// AddComponent takes it (ownership, order, caches, world entry).
void InsertComponentProperty(void* instance, const void* value) {
  Self(instance).AddComponent(*static_cast<Component* const*>(value));
}
void SetScaleProperty(void* instance, const void* value) { Self(instance).SetScale(*static_cast<const float*>(value)); }
void SetVolumeProperty(void* instance, const void* value) {
  Self(instance).SetBoundingVolume(*static_cast<const BoundingVolume*>(value));
}
void SetCameraDistance(void* instance, const void* value) {
  Self(instance).SetCameraDistanceSquared(*static_cast<const float*>(value));
}
void GetTeleportPosition(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = Self(instance).GetWorldMatrix().GetTranslation();
}
void SetTeleportPosition(void* instance, const void* value) {
  Self(instance).TeleportTo(*static_cast<const zovVector4*>(value));
}

#define GLS_FLAG_PROPERTY(name, id, bit) \
  PropertyRecord{kStored, id, 0, kFlagBit, LayoutWord::Make(offsetof(Entity, flags), bit), nullptr, nullptr, 0}
#define GLS_FLAG_PROPERTY_SET(name, id, bit, setter)                                                            \
  PropertyRecord{kStored | kSet, id, 0, kFlagBit, LayoutWord::Make(offsetof(Entity, flags), bit), nullptr, setter, \
                 0}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kEntityProperties[] = {
    GLS_FLAG_PROPERTY(IsSpawned, 0xED5ED33Bu, 0),
    GLS_FLAG_PROPERTY_SET(IsVisible, 0x9E86393Au, 1, &SetVisible),
    GLS_FLAG_PROPERTY(WasVisible, 0xF9E4F868u, 2),
    GLS_FLAG_PROPERTY(IsPhantom, 0x8CA027CDu, 3),
    GLS_FLAG_PROPERTY(ForcePersistent, 0x4AB7CD83u, 4),
    GLS_FLAG_PROPERTY(IsStatic, 0xB8DE40A9u, 5),
    GLS_FLAG_PROPERTY_SET(IsHidden, 0xB0438131u, 6, &SetHiddenProperty),
    GLS_FLAG_PROPERTY_SET(IsSmallObject, 0x3D74B3DBu, 7, &SetRenderFlag<7>),
    GLS_FLAG_PROPERTY_SET(IsMediumObject, 0x8EFBC305u, 8, &SetRenderFlag<8>),
    GLS_FLAG_PROPERTY_SET(RenderLast, 0xE281D453u, 9, &SetRenderFlag<9>),
    GLS_FLAG_PROPERTY(EntityFlag10, 0xDE0B5309u, 10),
    GLS_FLAG_PROPERTY(EntityFlag11, 0x940A041Du, 11),
    PropertyRecord{kStored, 0xFA96FA3Eu, StringId("Entity::EntityDisplayOrder"), TypeCode::BitField(ValueKind::Enum, 3, 3),
                   LayoutWord::Make(offsetof(Entity, flags), 12), nullptr, nullptr, 0},
    GLS_FLAG_PROPERTY(IsTargetable, 0x826ECE1Du, 15),
    GLS_FLAG_PROPERTY(HasSavedHidden, 0xA6EB25EAu, 16),
    GLS_FLAG_PROPERTY(SavedHidden, 0xF8AFC886u, 17),
    GLS_FLAG_PROPERTY(EntityFlag18, 0xF5D32E8Bu, 18),
    GLS_FLAG_PROPERTY(IsInitialized, 0x101015D0u, 19),
    PropertyRecord{kStored, 0xF6130B4Du, StringId("Entity::LODLevel"), TypeCode::BitField(ValueKind::Enum, 3, 3),
                   LayoutWord::Make(offsetof(Entity, flags), 20), nullptr, nullptr, 0},
    GLS_FLAG_PROPERTY(LODLevelDirty, 0x8C72B4DBu, 23),
    GLS_FLAG_PROPERTY(IsCharacter, 0x2C7E8E24u, 24),
    GLS_FLAG_PROPERTY(AutoSelectSector, 0x8FF1C7A2u, 25),
    GLS_FLAG_PROPERTY(IsTerrain, 0x2C4082D2u, 26),
    GLS_FLAG_PROPERTY(ShadowCaster, 0x64E4BC89u, 27),
    GLS_FLAG_PROPERTY(ShadowReceiver, 0x98199B27u, 28),
    GLS_FLAG_PROPERTY(EntityFlag29, 0xCAE67304u, 29),
    GLS_FLAG_PROPERTY(EntityFlag30, 0xA46A67D9u, 30),
    GLS_FLAG_PROPERTY_SET(IsMassPlanted, 0x8C55DE74u, 31, &SetMassPlanted),
    GLS_FLAG_PROPERTY(ApplyWind, 0x44512B12u, 32),
    GLS_FLAG_PROPERTY_SET(ForceMaxLOD1, 0x9F250505u, 33, &SetForceMaxLOD<Entity::kForceMaxLOD1Bit>),
    GLS_FLAG_PROPERTY_SET(ForceMaxLOD2, 0x8A3932E5u, 34, &SetForceMaxLOD<Entity::kForceMaxLOD2Bit>),
    GLS_FLAG_PROPERTY(WasMassPlanted, 0x1D460722u, 35),
    PropertyRecord{kStored, 0xD5DBD011u, StringId("Entity::EntityCategory"), TypeCode::BitField(ValueKind::Enum, 5, 3),
                   LayoutWord::Make(offsetof(Entity, flags), 36), nullptr, nullptr, 0},
    GLS_FLAG_PROPERTY_SET(UserMask1, 0xC1EE21ADu, 41, &SetRenderFlag<41>),
    GLS_FLAG_PROPERTY_SET(UserMask2, 0x58E77017u, 42, &SetRenderFlag<42>),
    GLS_FLAG_PROPERTY_SET(UserMask3, 0x2FE04081u, 43, &SetRenderFlag<43>),
    GLS_FLAG_PROPERTY_SET(UserMask4, 0xB184D522u, 44, &SetRenderFlag<44>),
    GLS_FLAG_PROPERTY_SET(UserMask5, 0xC683E5B4u, 45, &SetRenderFlag<45>),
    PropertyRecord{kStored, 0x6A3AF022u, ManagedObject::kClassId, TypeCode::Kind(ValueKind::ObjectPtr),
                   LayoutWord::Make(offsetof(Entity, dataOwner)), nullptr, nullptr, 0},
    PropertyRecord{kStored | kGet | kSet | kComputed, 0x9F9CE485u, StringId("World"), TypeCode::Kind(ValueKind::ObjectPtr),
                   0, &GetWorldProperty, &SetWorldProperty, 0},
    PropertyRecord{kStored, 0x6C3558D7u, StringId("WorldDivision"),
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectPtr),
                   LayoutWord::Make(offsetof(Entity, AssociatedWorldDivisions)), nullptr, nullptr, 0},
    PropertyRecord{kStored | kSet, kComponentsId, Component::kClassId,
                   TypeCode::Array(ValueKind::SmallArray, ValueKind::BaseObjectPtr),
                   LayoutWord::Make(offsetof(Entity, Components)), nullptr, &InsertComponentProperty, 0},
    PropertyRecord{kStored | kGet | kComputed, 0x705ED278u, StringId("PhysicWorkspace"), TypeCode::Kind(ValueKind::ObjectPtr),
                   0, &GetPhysicWorkspace, nullptr, 0},
    PropertyRecord{kStored | kGet | kComputed, 0xB3A33551u, 0, TypeCode::Kind(ValueKind::U16), 0, &GetLODMask, nullptr, 0},
    PropertyRecord{kStored, 0x2E74316Eu, 0, TypeCode::Kind(ValueKind::U32), LayoutWord::Make(offsetof(Entity, entityNumber)),
                   nullptr, nullptr, 0},
    PropertyRecord{kStored | kGet | kComputed, 0xAC9E424Bu, 0, TypeCode::Kind(ValueKind::Vector4), 0, &GetDisplayColor,
                   nullptr, 0},
    PropertyRecord{kStored | kSet, 0x2D870A80u, 0, TypeCode::Kind(ValueKind::Float), LayoutWord::Make(offsetof(Entity, scale)),
                   nullptr, &SetScaleProperty, 0},
    PropertyRecord{kStored | kSet, 0x4AEC3476u, BoundingVolume::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, boundingVolume)), nullptr, &SetVolumeProperty, 0},
    PropertyRecord{kStored | kSet, 0xC66AAEFEu, BoundingVolume::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, savedBoundingVolume)), nullptr, &SetVolumeProperty, 0},
    PropertyRecord{kStored, 0x60121A9Eu, EntityDescriptor::kClassId, TypeCode::Kind(ValueKind::Object),
                   LayoutWord::Make(offsetof(Entity, entityDescriptor)), nullptr, nullptr, 0},
    PropertyRecord{kStored | kSet, 0x6CF79AD6u, 0, TypeCode::Kind(ValueKind::Float),
                   LayoutWord::Make(offsetof(Entity, cameraDistanceSquared)), nullptr, &SetCameraDistance, 0},
    PropertyRecord{kStored, 0x42F0CCD8u, StringId("Anchor"), TypeCode::Kind(ValueKind::ObjectPtr),
                   LayoutWord::Make(offsetof(Entity, linkedAnchor)), nullptr, nullptr, 0},
    PropertyRecord{kStored | 0x200, 0x87C84290u, GameStateData::kClassId, TypeCode::Kind(ValueKind::BaseObjectPtr),
                   LayoutWord::Make(offsetof(Entity, resetData)), nullptr, nullptr, 0},
    PropertyRecord{kStored | kGet | kSet | kComputed, 0x56733E2Bu, 0, TypeCode::Kind(ValueKind::Vector4), 0,
                   &GetTeleportPosition, &SetTeleportPosition, 0},
    PropertyRecord{kStored, 0xEFF55EBBu, 0, TypeCode::Kind(ValueKind::ObjectID), LayoutWord::Make(offsetof(Entity, templateId)),
                   nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop
#undef GLS_FLAG_PROPERTY
#undef GLS_FLAG_PROPERTY_SET
static_assert(sizeof(kEntityProperties) / sizeof(kEntityProperties[0]) == 55);

// The records the stored form reads its embedded objects with.
constexpr uint32_t kVolumeRecord = 47, kSavedVolumeRecord = 48, kDescriptorRecord = 49;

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
const EnumEntry kLODLevelEntries[] = {
    MakeEnumEntry("LODLEVEL_NOTVISIBLE", 0), MakeEnumEntry("LODLEVEL_VERYFAR", 1), MakeEnumEntry("LODLEVEL_FAR", 2),
    MakeEnumEntry("LODLEVEL_MID", 3),        MakeEnumEntry("LODLEVEL_NEAR", 4),    MakeEnumEntry("LODLEVEL_VERYNEAR", 5),
};
const EnumDescriptor kEntityEnums[] = {
    MakeEnum("Entity::EntityDisplayOrder", kDisplayOrderEntries),
    MakeEnum("Entity::EntityCategory", kCategoryEntries),
    MakeEnum("Entity::LODLevel", kLODLevelEntries),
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

GLS_REGISTER_CLASS(EntityDescriptor, ManagedObject)
namespace {

BaseEntity& Base(void* instance) { return *static_cast<BaseEntity*>(static_cast<ManagedObject*>(instance)); }
const BaseEntity& Base(const void* instance) {
  return *static_cast<const BaseEntity*>(static_cast<const ManagedObject*>(instance));
}
void GetGlobalMatrix(const void* instance, void* value) { *static_cast<zovMatrix44*>(value) = Base(instance).GetWorldMatrix(); }
void SetGlobalMatrixProperty(void* instance, const void* value) {
  Base(instance).SetTransform(*static_cast<const zovMatrix44*>(value));
}
void GetLocalMatrixProperty(const void* instance, void* value) {
  *static_cast<zovMatrix44*>(value) = Base(instance).GetLocalMatrix();
}
void SetLocalMatrixProperty(void* instance, const void* value) {
  Base(instance).SetLocalMatrix(*static_cast<const zovMatrix44*>(value));
}
void GetFatherProperty(const void* instance, void* value) { *static_cast<BaseEntity**>(value) = Base(instance).GetFather(); }
// Deferred: the new father takes effect when the engine runs its commands.
void SetFatherProperty(void* instance, const void* value) {
  Base(instance).PostSetParent(*static_cast<BaseEntity* const*>(value));
}
void GetLocalPosition(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = Base(instance).GetLocalMatrix().GetTranslation();
}
void SetLocalPosition(void* instance, const void* value) {
  BaseEntity& e = Base(instance);
  if (!e.hierarchy) return;
  zovMatrix44 local = e.hierarchy->localMatrix;
  local.SetTranslation(*static_cast<const zovVector4*>(value));
  e.hierarchy->localMatrix = local;
  if (BaseEntity* father = e.hierarchy->GetFather()) e.hierarchy->UpdateFromParent(father->GetWorldMatrix());
}
// The rotation rows of m from a quaternion; the translation stays.
void SetRotation(zovMatrix44& m, const zovQuaternion& q) {
  const zovMatrix44 rotation = zovMatrix44::FromQuaternion(q);
  for (int i = 0; i < 3; ++i) m.SetRow(i, rotation.GetRow(i));
}
void GetLocalRotation(const void* instance, void* value) {
  *static_cast<zovQuaternion*>(value) = zovQuaternion::FromMatrix(Base(instance).GetLocalMatrix());
}
void SetLocalRotation(void* instance, const void* value) {
  BaseEntity& e = Base(instance);
  if (!e.hierarchy) return;
  SetRotation(e.hierarchy->localMatrix, *static_cast<const zovQuaternion*>(value));
  if (BaseEntity* father = e.hierarchy->GetFather()) e.hierarchy->UpdateFromParent(father->GetWorldMatrix());
}
void GetGlobalPosition(const void* instance, void* value) {
  *static_cast<zovVector4*>(value) = Base(instance).GetWorldMatrix().GetTranslation();
}
void SetGlobalPositionProperty(void* instance, const void* value) {
  Base(instance).SetGlobalPosition(*static_cast<const zovVector4*>(value));
}
void GetGlobalRotation(const void* instance, void* value) {
  *static_cast<zovQuaternion*>(value) = zovQuaternion::FromMatrix(Base(instance).GetWorldMatrix());
}
void SetGlobalRotation(void* instance, const void* value) {
  BaseEntity& e = Base(instance);
  zovMatrix44 m = e.GetWorldMatrix();
  SetRotation(m, *static_cast<const zovQuaternion*>(value));
  if (e.networkMaster) {
    e.SetTransform(m);
  } else {
    e.matrix = m;
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kBaseEntityProperties[] = {
    PropertyRecord{kStored | kGet | kSet, 0x299309DEu, 0, TypeCode::Kind(ValueKind::Matrix44),
                   LayoutWord::Make(offsetof(BaseEntity, matrix)), &GetGlobalMatrix, &SetGlobalMatrixProperty, 0},
    PropertyRecord{kGet | kSet | kComputed, 0xECDDBBB6u, 0, TypeCode::Kind(ValueKind::Matrix44), 0,
                   &GetLocalMatrixProperty, &SetLocalMatrixProperty, 0},
    PropertyRecord{kGet | kSet | kComputed, 0x767214F9u, BaseEntity::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), 0,
                   &GetFatherProperty, &SetFatherProperty, 0},
    PropertyRecord{kGet | kSet | kComputed, 0xE5B929A6u, 0, TypeCode::Kind(ValueKind::Vector4), 0, &GetLocalPosition,
                   &SetLocalPosition, 0},
    PropertyRecord{kGet | kSet | kComputed, 0x8AE955A2u, 0, TypeCode::Kind(ValueKind::Quaternion), 0, &GetLocalRotation,
                   &SetLocalRotation, 0},
    PropertyRecord{kGet | kSet | kComputed, 0x6DF2DFE7u, 0, TypeCode::Kind(ValueKind::Vector4), 0, &GetGlobalPosition,
                   &SetGlobalPositionProperty, 0},
    PropertyRecord{kGet | kSet | kComputed, 0x02A2A3E3u, 0, TypeCode::Kind(ValueKind::Quaternion), 0, &GetGlobalRotation,
                   &SetGlobalRotation, 0},
    PropertyRecord{0, 0xDDF9B8D5u, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(BaseEntity, networkMaster)),
                   nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(BaseEntity, ManagedObject, .properties = PropertyTable(kBaseEntityProperties))

bool BaseEntity::Register(ClassManager& classes) {
  if (!classes.RegisterClass(&s_descriptor) || !classes.FindClass(kClassId)) return false;
  classes.RegisterClassAlias(kClassId, kAliasId);
  return true;
}
GLS_REGISTER_CLASS(Entity, BaseEntity, .properties = PropertyTable(kEntityProperties), .enums = kEntityEnums,
                   .enumCount = 3)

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
  RefreshComponentCaches();
}

Entity::~Entity() {
  // Destroyed without Finalize (its last handle went): its id is gone already, so the persistence
  // manager would keep this entity as the live receiver of the commands sent to that id.
  if (PersistenceManager* persistence = m_restoredId ? PersistenceManager::GetInstance() : nullptr)
    if (persistence->GetCommandHandler(m_restoredId) == this) persistence->ForgetObject(m_restoredId);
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
  boundingVolume.Finalize();
  savedBoundingVolume.Finalize();
  entityDescriptor.Finalize();
  // The base part leaves the hierarchy, has the persistence manager forget the entity, unregisters.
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
  if (!BufferedReader::ReadManagedObjectWithFixup(reader, &boundingVolume, &kEntityProperties[kVolumeRecord]) ||
      !BufferedReader::ReadManagedObjectWithFixup(reader, &savedBoundingVolume, &kEntityProperties[kSavedVolumeRecord]) ||
      !BufferedReader::ReadManagedObjectWithFixup(reader, &entityDescriptor, &kEntityProperties[kDescriptorRecord]))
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

namespace {

// Bytes a reading serializer can still deliver (unknown, the maximum, for other byte streams).
uint64_t BytesLeft(const Serializer& s) {
  auto* binary = dynamic_cast<BinaryStream*>(s.GetStream());
  auto* memory = binary ? dynamic_cast<MemoryStream*>(binary->GetByteStream()) : nullptr;
  if (!memory) return UINT64_MAX;
  return memory->GetSize() - memory->GetOffset();
}

// A malformed value read, or a value written that the reader could not take back, stops the
// whole operation as a failed stream does: the entry writer then drops the record whole.
bool Refuse(Serializer& s, const char* what) {
  if (auto* binary = dynamic_cast<BinaryStream*>(s.GetStream()))
    if (ByteStream* bytes = binary->GetByteStream()) bytes->MarkCorrupt(what, binary->GetPosition());
  return false;
}

// An id by which a reader finds the object again.
bool IsLastingId(uint32_t id) { return id != 0 && !Serializer::IsTemporaryId(id); }

// Consecutive flag bits, one byte each (0 or 1).
bool SerializeBits(Serializer& s, uint64_t& flags, uint32_t first, uint32_t count) {
  for (uint32_t bit = first; bit < first + count; ++bit) {
    uint8_t value = static_cast<uint8_t>((flags >> bit) & 1u);
    if (!s.SerializeNamedU8("Flag", value) || s.StreamFailed()) return false;
    if (s.IsReading()) flags = value ? (flags | (1ull << bit)) : (flags & ~(1ull << bit));
  }
  return true;
}

// A field of the flags as a u32; a read drops the bits above the mask.
bool SerializeField(Serializer& s, uint64_t& flags, uint32_t shift, uint32_t mask) {
  uint32_t value = static_cast<uint32_t>(flags >> shift) & mask;
  if (!s.SerializeNamedU32("Field", value) || s.StreamFailed()) return false;
  if (s.IsReading())
    flags = (flags & ~(static_cast<uint64_t>(mask) << shift)) | (static_cast<uint64_t>(value & mask) << shift);
  return true;
}

bool SerializeFloat(Serializer& s, const char* name, float& value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  if (!s.SerializeNamedU32(name, bits) || s.StreamFailed()) return false;
  std::memcpy(&value, &bits, 4);
  return true;
}

// An embedded object: its saved id (0: none), an unused word, its own fields. A read registers the
// object under the id, as the buffered reader does.
bool SerializeEmbedded(Serializer& s, ManagedObject& object) {
  uint32_t id = s.IsWriting() && IsLastingId(object.GetObjectID()) ? object.GetObjectID() : 0;
  uint32_t unused = 0;
  if (!s.SerializeNamedU32("ObjectID", id) || !s.SerializeNamedU32("Unused", unused) || s.StreamFailed()) return false;
  if (!LinkedForm::SerializeManagedFields(&object, s)) return false;
  if (s.IsReading() && id != 0) {
    if (HandleObjectHooks* hooks = HandleManager::Instance().GetObjectHooks()) hooks->RegisterReadObject(&object, id);
    HandleManager::Instance().BindObject(id);
  }
  return true;
}

// A byte buffer of the reset data: its size, then its bytes.
bool SerializeBuffer(Serializer& s, EngineArray<uint8_t>& buffer) {
  uint32_t size = buffer.Count();
  if (s.IsWriting() && size > GameStateData::kMaxBufferBytes) return Refuse(s, "reset data beyond its limit");
  if (!s.SerializeNamedU32("Size", size) || s.StreamFailed()) return false;
  if (s.IsReading()) {
    if (size > GameStateData::kMaxBufferBytes || size > BytesLeft(s)) return Refuse(s, "reset data beyond the data");
    buffer.Reset();
    if (size && !buffer.ResizeUninitialized(size)) return Refuse(s, "reset data cannot be held");
  }
  return size == 0 || (s.GetStream()->PlainOldData(buffer.Data(), 1, 1, size) && !s.StreamFailed());
}

// The reset data's own fields, in the order its buffered read takes them.
bool SerializeResetDataFields(Object* object, Serializer& s) {
  auto* data = dynamic_cast<GameStateData*>(object);
  if (!data) return false;
  return s.SerializeNamedU32("PropertyCount", data->PropertyCount) && !s.StreamFailed() &&
         SerializeBuffer(s, data->PropertyKeyBuffer) && SerializeBuffer(s, data->DataBuffer);
}

// A class a reader can make a component of.
bool IsReadableComponentClass(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* d = classes ? classes->FindClass(classId) : nullptr;
  const ClassDescriptor* base = classes ? classes->FindClass(Component::kClassId) : nullptr;
  return d && d->create && base && d->IsKindOf(base);
}

}  // namespace

void BaseEntity::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact && !SerializeStored(s) && !s.StreamFailed()) Refuse(s, "entity fields");
  s.EndObject();
}

bool BaseEntity::SerializeStored(Serializer& s) {
  float values[16];
  std::memcpy(values, &matrix, sizeof(values));
  for (float& value : values)
    if (!SerializeFloat(s, "GlobalMatrix", value)) return false;
  if (s.IsReading()) std::memcpy(&matrix, values, sizeof(values));
  Hierarchy::Stored stored;
  uint32_t classId = 0;
  if (s.IsWriting() && hierarchy) {
    if (!hierarchy->Capture(stored)) return Refuse(s, "father without a lasting id");
    // A node without a father carries nothing lasting: children attach again after a load.
    if (stored.fatherType != Hierarchy::kFatherUnknown) classId = Hierarchy::kClassId;
  }
  if (!s.SerializeNamedU32("ClassID", classId) || s.StreamFailed()) return false;
  if (classId == 0) return true;
  if (classId != Hierarchy::kClassId) return Refuse(s, "hierarchy node of another class");
  for (float& value : stored.local)
    if (!SerializeFloat(s, "LocalMatrix", value)) return false;
  uint32_t recordId = 0, unused = 0;
  if (!s.SerializeNamedU32("ObjectID", recordId) || !s.SerializeNamedU32("Unused", unused) ||
      !s.SerializeNamedU32("Type", stored.fatherType) || !s.SerializeNamedU32("Entity", stored.fatherId) ||
      s.StreamFailed())
    return false;
  if (!s.IsReading()) return true;
  if (stored.fatherType > Hierarchy::kFatherBone) return Refuse(s, "father of an unknown type");
  return TakeStoredNode(stored);
}

bool Entity::SerializeStored(Serializer& s) {
  if (!BaseEntity::SerializeStored(s)) return false;
  const bool reading = s.IsReading();
  uint32_t count = Components.Count();
  if (!reading && count > kMaxComponents) return Refuse(s, "more components than a reader takes");
  if (!s.SerializeNamedU32("Count", count) || s.StreamFailed()) return false;
  if (reading) {
    // Every entry takes at least its status byte.
    if (count > kMaxComponents || count > BytesLeft(s)) return Refuse(s, "component count beyond the data");
    Components.Reset();
    if (count != 0 && !EngineText::ResizeForLoad(Components, count, static_cast<Component*>(nullptr))) return false;
  }
  bool linksPending = false;
  for (uint32_t i = 0; i < count; ++i) {
    // A queued link fills the slot later (a Component's address is its ManagedObject's).
    auto& slot = reinterpret_cast<ManagedObject*&>(Components[i]);
    uint8_t status = ObjectPointerRead::Null;
    uint32_t classId = 0, id = 0;
    if (!reading && slot) {
      id = slot->GetObjectID();
      if (m_inPlace.Find(slot)) {
        status = ObjectPointerRead::InPlace;
        classId = slot->GetClassID();
        if (!IsReadableComponentClass(classId)) return Refuse(s, "component of a class a reader cannot make");
        if (!IsLastingId(id)) id = 0;  // a process's own id means nothing to a reader
      } else {
        status = ObjectPointerRead::ByReference;
        if (!IsLastingId(id)) return Refuse(s, "component referenced without a lasting id");
      }
    }
    if (!s.SerializeNamedU8("PtrStatus", status) || s.StreamFailed()) return false;
    if (status == ObjectPointerRead::Null) continue;
    if (status == ObjectPointerRead::InPlace) {
      if (!s.SerializeNamedU32("ClassID", classId) || !s.SerializeNamedU32("ObjectID", id) || s.StreamFailed())
        return false;
      if (reading) {
        Object* object = ObjectPointerRead::CreateOfKind(classId, Component::kClassId, id);
        auto* managed = dynamic_cast<ManagedObject*>(object);
        if (!managed) {
          ObjectPointerRead::Destroy(object);
          return Refuse(s, "component of an unknown or unexpected class");
        }
        if (!m_inPlace.PushBack(managed)) {
          ObjectPointerRead::Destroy(managed);
          return false;
        }
        slot = managed;
      }
      if (!LinkedForm::SerializeManagedFields(slot, s)) return false;
      continue;
    }
    if (status != ObjectPointerRead::Separate && status != ObjectPointerRead::ByReference)
      return Refuse(s, "component pointer of an unknown status");
    if (!s.SerializeNamedU32("ObjectID", id) || s.StreamFailed()) return false;
    if (reading && id != 0) {
      if (!LoadingService::QueueLinkRequest(LinkKind_TypedPointer, &slot, id, 0, GetObjectID(), Component::kClassId,
                                            kClassId, kComponentsId))
        return false;
      linksPending = true;
    }
  }

  if (!SerializeBits(s, flags, 0, 12) || !SerializeField(s, flags, kDisplayOrderShift, kDisplayOrderBits) ||
      !SerializeBits(s, flags, 26, 6) || !SerializeBits(s, flags, 35, 1) ||
      !SerializeField(s, flags, kCategoryShift, kCategoryBits) || !SerializeBits(s, flags, 41, 5))
    return false;
  if (!s.SerializeNamedU32("EntityNumber", entityNumber) || !SerializeFloat(s, "Scale", scale)) return false;
  if (!SerializeEmbedded(s, boundingVolume) || !SerializeEmbedded(s, savedBoundingVolume) ||
      !SerializeEmbedded(s, entityDescriptor))
    return false;
  Object* data = resetData;
  if (!LinkedForm::SerializeOwned(s, GameStateData::kClassId, data, false, &SerializeResetDataFields)) return false;
  resetData = dynamic_cast<GameStateData*>(data);  // of the reset data's kind: the read refuses others
  if (!s.SerializeNamedU32("TemplateID", templateId) || s.StreamFailed()) return false;

  if (reading) {
    // Removing entries would move the slots that queued links will write: complete after the links.
    if (linksPending) {
      if (!LoadingService::EnqueueLateSetUp(this, &Entity::CompleteLoadLater, nullptr)) return false;
    } else {
      CompleteLoad();
    }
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
    if (const uint32_t id = GetObjectID()) {
      persistence->RestoreObject(id, this);
      m_restoredId = id;
    }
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
    if (slot < entity.Components.Count() && slot >= kNotComputed) {
      index = kNotComputed;
      return entity.Components[slot];
    }
    version = entity.GetComponentListVersion();
    index = slot < entity.Components.Count() ? static_cast<uint8_t>(slot) : kAbsent;
  }
  return index == kAbsent ? nullptr : entity.Components[index];
}

void ComponentRangeCache::Get(const Entity& entity, const ClassDescriptor* descriptor, uint32_t& begin,
                              uint32_t& stop) {
  if (version == entity.GetComponentListVersion() && first != ComponentIndexCache::kNotComputed) {
    begin = first == ComponentIndexCache::kAbsent ? 0 : first;
    stop = first == ComponentIndexCache::kAbsent ? 0 : end;
    return;
  }
  entity.EqualRangeOfClass(descriptor, begin, stop);
  if (begin == stop) {
    begin = stop = 0;
    first = end = ComponentIndexCache::kAbsent;
  } else if (stop > ComponentIndexCache::kNotComputed) {
    first = end = ComponentIndexCache::kNotComputed;  // beyond what a byte holds: not cached
    return;
  } else {
    first = static_cast<uint8_t>(begin);
    end = static_cast<uint8_t>(stop);
  }
  version = entity.GetComponentListVersion();
}

uint32_t ComponentRangeCache::CachedCount() const {
  if (first >= ComponentIndexCache::kNotComputed || end < first) return 0;
  return static_cast<uint32_t>(end - first);
}

const uint32_t Entity::kRangeCacheClasses[Entity::kRangeCaches] = {
    StringId("Visual"), StringId("PhysicComponent"), StringId("GuidanceSystemComponent"), StringId("ZoneComponent")};
const uint32_t Entity::kSingleCacheClasses[Entity::kSingleCaches] = {
    StringId("SkeletonComponent"), StringId("Behavior"), StringId("NetworkComponent"), StringId("PlaybackComponent")};

void Entity::RefreshComponentCaches() const {
  if (Components.Count() == 0) {
    // Nothing to find: every cache is absent, without looking the classes up.
    for (ComponentRangeCache& cache : m_rangeCaches)
      cache = {m_listVersion, ComponentIndexCache::kAbsent, ComponentIndexCache::kAbsent};
    for (ComponentIndexCache& cache : m_singleCaches) cache = {m_listVersion, ComponentIndexCache::kAbsent};
    return;
  }
  uint32_t begin = 0, end = 0;
  for (uint32_t i = 0; i < kRangeCaches; ++i) {
    m_rangeCaches[i].first = ComponentIndexCache::kNotComputed;
    m_rangeCaches[i].Get(*this, FindRegistered(kRangeCacheClasses[i]), begin, end);
  }
  for (uint32_t i = 0; i < kSingleCaches; ++i) {
    m_singleCaches[i].index = ComponentIndexCache::kNotComputed;
    m_singleCaches[i].Get(*this, FindRegistered(kSingleCacheClasses[i]));
  }
}

void Entity::GetComponentRun(RangeCache which, uint32_t& begin, uint32_t& end) const {
  ComponentRangeCache& cache = m_rangeCaches[which];
  // The class is looked up only when the cache has to be recomputed.
  if (cache.version == m_listVersion && cache.first != ComponentIndexCache::kNotComputed) {
    cache.Get(*this, nullptr, begin, end);
    return;
  }
  cache.Get(*this, FindRegistered(kRangeCacheClasses[which]), begin, end);
}

Component* Entity::GetCachedComponent(SingleCache which) const {
  ComponentIndexCache& cache = m_singleCaches[which];
  if (cache.version == m_listVersion && cache.index != ComponentIndexCache::kNotComputed)
    return cache.index == ComponentIndexCache::kAbsent ? nullptr : Components[cache.index];
  return cache.Get(*this, FindRegistered(kSingleCacheClasses[which]));
}

Component* Entity::FindPhysicComponentOfClass(uint32_t classId) const {
  uint32_t begin = 0, end = 0;
  GetPhysicComponents(begin, end);
  const ClassDescriptor* descriptor = FindRegistered(classId);
  for (uint32_t i = begin; i < end; ++i)
    if (descriptor ? KindOf(Components[i], descriptor) : Components[i]->GetClassID() == classId) return Components[i];
  return nullptr;
}

Component* Entity::GetCharacterComponent() const { return FindPhysicComponentOfClass(StringId("CharacterComponent")); }
Component* Entity::GetRigidBodyComponent() const { return FindPhysicComponentOfClass(StringId("RigidBodyComponent")); }

void Entity::CollectInertComponents(EngineArray<Component*>& out, bool exactClass) const {
  static const uint32_t kInertId = StringId("InertComponent");
  uint32_t begin = 0, end = 0;
  GetPhysicComponents(begin, end);
  const ClassDescriptor* descriptor = exactClass ? nullptr : FindRegistered(kInertId);
  for (uint32_t i = begin; i < end; ++i)
    if (descriptor ? KindOf(Components[i], descriptor) : Components[i]->GetClassID() == kInertId)
      out.PushBack(Components[i]);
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

bool Entity::RemoveComponentAt(uint32_t index) {
  return index < Components.Count() && RemoveComponent(Components[index]);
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
  // Last: the pauses already running on its world (or the game) reach it.
  if (PauseManager* pauses = PauseManager::GetInstance()) PauseEntries::ApplyToNewEntity(*pauses, this);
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

bool BaseEntity::SetForward(const zovVector4& direction) {
  if (!networkMaster) return false;
  const zovMatrix44& world = GetWorldMatrix();
  const float dx = direction.x, dy = direction.y, dz = direction.z;
  const float ox = world.GetElement(2, 0), oy = world.GetElement(2, 1), oz = world.GetElement(2, 2);
  // x = d x z(old)
  float xx = dy * oz - dz * oy, xy = dz * ox - dx * oz, xz = dx * oy - dy * ox;
  const float xl = std::sqrt(xx * xx + xy * xy + xz * xz);
  const float dl = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float ol = std::sqrt(ox * ox + oy * oy + oz * oz);
  if (!std::isfinite(xl) || !std::isfinite(dl) || !std::isfinite(ol) || dl <= 0.0f || ol <= 0.0f ||
      xl <= 0.0005f * dl * ol)
    return false;
  xx /= xl, xy /= xl, xz /= xl;
  const float yx = dx / dl, yy = dy / dl, yz = dz / dl;
  // z = x x y (unit: x and y are orthonormal)
  const float zx = xy * yz - xz * yy, zy = xz * yx - xx * yz, zz = xx * yy - xy * yx;
  zovMatrix44 m = world;
  m.SetRow(0, zovVector4(xx, xy, xz, 0.0f));
  m.SetRow(1, zovVector4(yx, yy, yz, 0.0f));
  m.SetRow(2, zovVector4(zx, zy, zz, 0.0f));
  SetTransform(m);
  return true;
}

bool BaseEntity::SlerpOrientation(float t, const zovVector4& forward, const zovVector4& up) {
  if (!networkMaster || !std::isfinite(t)) return false;
  const zovMatrix44 before = GetWorldMatrix();
  // The target rotation as SetOrientation builds it, then the way back to where it started.
  if (!SetOrientation(forward, up)) return false;
  const zovMatrix44 target = GetWorldMatrix();
  const zovQuaternion q =
      zovQuaternion::Slerp(zovQuaternion::FromMatrix(before), zovQuaternion::FromMatrix(target), t);
  const zovMatrix44 rotation = zovMatrix44::FromQuaternion(q);
  zovMatrix44 m = before;
  for (int i = 0; i < 3; ++i) m.SetRow(i, rotation.GetRow(i));
  SetTransform(m);
  return true;
}

void Entity::SetGlobalMatrix(const zovMatrix44& m, bool notify) {
  BaseEntity::SetGlobalMatrix(m, notify);
  IsTransformDrivenExternally();
}

// ---- Bounding volume ----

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

bool BaseEntity::SerializeProperties(BufferedReader& reader) {
  float values[16];
  if (!reader.Read(values, 4, 16, 1)) return false;
  std::memcpy(&matrix, values, sizeof(values));
  uint32_t classId = 0;
  if (!reader.ReadU32(classId)) return false;
  if (classId == 0) return true;
  Hierarchy::Stored stored;
  if (classId != Hierarchy::kClassId || !Hierarchy::Read(reader, stored)) return false;
  return TakeStoredNode(stored);
}

bool BaseEntity::TakeStoredNode(const Hierarchy::Stored& stored) {
  Detach(false);
  if (!hierarchy && !(hierarchy = Tolm::New<Hierarchy>(nullptr, this))) return false;
  hierarchy->Apply(stored);
  return true;
}

bool BaseEntity::ReadStoredProperty(uint32_t propertyId, void* out, uint32_t size) const {
  PersistenceManager* manager = PersistenceManager::GetInstance();
  return manager && manager->ReadSavedValue(GetObjectID(), propertyId, out, size);
}

bool BaseEntity::PostSetParent(BaseEntity* father, const zovMatrix44* local) {
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (!commands) return false;
  uint32_t fatherId = 0;
  if (father) {
    ObjectManager* objects = ObjectManager::GetInstance();
    fatherId = objects ? objects->GetObjectID(father, true) : 0;
    if (fatherId == 0) return false;
  }
  SharedPtr self;
  self.FromObject(this);
  if (!self.IsSet()) return false;
  return local ? commands->PostAttach(self, fatherId, *local) : commands->PostAttach(self, fatherId);
}

BaseEntity* BaseEntity::FindFatherById(uint32_t fatherId) {
  ObjectManager* objects = fatherId ? ObjectManager::GetInstance() : nullptr;
  return objects ? dynamic_cast<BaseEntity*>(static_cast<Object*>(objects->FindObject(fatherId))) : nullptr;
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
      copy->hierarchy->fatherType = hierarchy->fatherType;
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
  SyncRenderFlags();
}

void Entity::SetHiddenRecursive(bool hidden) {
  SetHidden(hidden);
  for (BaseEntity* child = hierarchy ? hierarchy->GetFirstChild() : nullptr; child;
       child = child->hierarchy ? child->hierarchy->GetSibling() : nullptr)
    if (auto* entity = dynamic_cast<Entity*>(child)) entity->SetHiddenRecursive(hidden);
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
