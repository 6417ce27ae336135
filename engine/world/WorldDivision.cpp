#include "engine/world/WorldDivision.h"

#include <atomic>
#include <cstddef>

#include "engine/core/engine/EngineCommandQueue.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/World.h"
#include "engine/world/WorldServices.h"

namespace {

void GetIsEmpty(const void* instance, void* value) {
  *static_cast<bool*>(value) = static_cast<const WorldDivision*>(instance)->IsEmpty();
}
void SetContainerOwner(void* instance, const void* value) {
  if (World* world = *static_cast<World* const*>(value)) static_cast<WorldDivisionContainer*>(instance)->Attach(world);
}
void GetDefaultDivision(const void* instance, void* value) {
  *static_cast<WorldDivision**>(value) =
      const_cast<WorldDivisionContainer*>(static_cast<const WorldDivisionContainer*>(instance))->GetDefaultDivision();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kDivisionProperties[] = {
    PropertyRecord{0, 0x0EA1C978u, World::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), LayoutWord::Make(offsetof(WorldDivision, Owner)), nullptr, nullptr, 0},
    PropertyRecord{0, 0xA99A06B3u, Entity::kClassId, TypeCode::Array(ValueKind::BigArray, ValueKind::Handle), LayoutWord::Make(offsetof(WorldDivision, Entities)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x8385347Fu, Entity::kClassId, TypeCode::Array(ValueKind::BigArray, ValueKind::Reference), LayoutWord::Make(offsetof(WorldDivision, DivisionEntities)), nullptr, nullptr, 0},
    PropertyRecord{PropertyFlag::HasGetter, 0xAE6D7566u, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(0), &GetIsEmpty, nullptr, 0},
    PropertyRecord{0, 0x73992FABu, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(WorldDivision, IsLoaded)), nullptr, nullptr, 0},
};
PropertyRecord kAreaProperties[] = {
    PropertyRecord{0x1, 0x8A739BD9u, WorldArea::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference), LayoutWord::Make(offsetof(WorldArea, ConnectedAreas)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0xBA06BA4Au, StringId("IColor"), TypeCode::Kind(ValueKind::BaseObject), LayoutWord::Make(offsetof(WorldArea, AreaColor)), nullptr, nullptr, 0},
};
PropertyRecord kContainerProperties[] = {
    PropertyRecord{PropertyFlag::HasSetter, 0x0EA1C978u, World::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), LayoutWord::Make(offsetof(WorldDivisionContainer, Owner)), nullptr, &SetContainerOwner, 0},
    PropertyRecord{0x1, 0x95713253u, WorldDivision::kClassId, TypeCode::Array(ValueKind::SmallArray, ValueKind::Reference), LayoutWord::Make(offsetof(WorldDivisionContainer, WorldDivisions)), nullptr, nullptr, 0},
    PropertyRecord{PropertyFlag::HasGetter, 0xA3637695u, WorldDivision::kClassId, TypeCode::Kind(ValueKind::ObjectPtr), LayoutWord::Make(0), &GetDefaultDivision, nullptr, 0},
    PropertyRecord{0, 0x6946C3CEu, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::ObjectID), LayoutWord::Make(offsetof(WorldDivisionContainer, DivisionIDs)), nullptr, nullptr, 0},
    PropertyRecord{0x1, 0x7B6E67EAu, 0, TypeCode::Kind(ValueKind::Bool), LayoutWord::Make(offsetof(WorldDivisionContainer, UseAreaColors)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(WorldDivision, ManagedObject, .flags = ClassFlag::Abstract,
                   .properties = PropertyTable(kDivisionProperties))
GLS_REGISTER_CLASS(WorldArea, WorldDivision, .properties = PropertyTable(kAreaProperties))
GLS_REGISTER_CLASS(WorldDivisionContainer, ManagedObject, .properties = PropertyTable(kContainerProperties))

static_assert(WorldDivision::kClassId == 0xC112A19Du);
static_assert(WorldArea::kClassId == 0xC76018E2u);
static_assert(WorldDivisionContainer::kClassId == 0x329B6C35u);

namespace {

constexpr uint32_t kWorldDivisionMaxEntries = 1u << 20;
std::atomic<WorldDivisionContainer::DivisionFactory> g_divisionFactory{nullptr};

template <typename List>
bool ReadReferences(BufferedReader& reader, List& list) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kWorldDivisionMaxEntries || count > BinaryReader::BytesLeft(reader) / 4) return false;
  list.Reset();
  if (count && !list.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    SharedPtr reference;
    if (!BinaryReader::ReadHandle(reference, reader, 0) || !list.PushBack(reference)) return false;
  }
  return true;
}

template <typename List>
void CopyReferences(List& to, const List& from) {
  to.Reset();
  for (const SharedPtr& reference : from)
    if (SharedPtr* slot = to.PushBack(SharedPtr())) CloneContext::CopyStrongRef(*slot, reference);
}

template <typename T>
T* ObjectOf(const HandleRef& handle) {
  return dynamic_cast<T*>(static_cast<HandleObject*>(handle.Get()));
}

SharedPtr WorldDivisionHandleOf(ManagedObject* object) {
  SharedPtr handle;
  if (object) handle.FromObject(object);
  return handle;
}

}  // namespace

// ---- WorldDivision ----

WorldDivision::~WorldDivision() {
  Entities.Reset();
  DivisionEntities.Reset();
}

bool WorldDivision::SerializeProperties(BufferedReader& reader) { return ReadReferences(reader, DivisionEntities); }

void WorldDivision::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact) (void)SerializeStored(s);
  s.EndObject();
}

bool WorldDivision::SerializeStored(Serializer& s) {
  return LinkedForm::SerializeReferenceList(s, Entity::kClassId, DivisionEntities, kDivisionProperties[2].id, kWorldDivisionMaxEntries);
}

void WorldDivision::Finalize() {
  if (IsFinalized()) return;
  DivisionEntities.Reset();
  ManagedObject::Finalize();
}

bool WorldDivision::AddEntity(Entity* entity) {
  if (!entity) return false;
  Handle handle;
  handle.FromObject(entity);
  if (!Entities.Find(handle) && !Entities.PushBack(handle)) return false;
  if (!entity->AssociatedWorldDivisions.Find(this)) entity->AssociatedWorldDivisions.PushBack(this);
  return true;
}

void WorldDivision::RemoveEntity(Entity* entity) {
  if (!entity) return;
  for (uint32_t i = 0; i < Entities.Count(); ++i)
    if (static_cast<HandleObject*>(Entities[i].Get()) == static_cast<HandleObject*>(entity)) {
      Entities.RemoveAt(i);
      break;
    }
  for (uint32_t i = 0; i < entity->AssociatedWorldDivisions.Count(); ++i)
    if (entity->AssociatedWorldDivisions[i] == this) {
      entity->AssociatedWorldDivisions.RemoveAt(i);
      break;
    }
}

void WorldDivision::AddEntitiesToWorld() {
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  if (!commands || !Owner) return;
  const SharedPtr world = WorldDivisionHandleOf(Owner);
  for (const SharedPtr& entity : DivisionEntities)
    if (entity.Get()) commands->PostPairCommand0(entity, world);
}

void WorldDivision::Unload(bool* loaded) {
  EngineCommandQueue* commands = EngineCommandQueue::GetInstance();
  const SharedPtr world = WorldDivisionHandleOf(Owner);
  while (!Entities.IsEmpty()) {
    const Handle first = Entities[0];
    auto* entity = ObjectOf<Entity>(first);
    if (commands && Owner && entity) commands->PostPairCommand1(SharedPtr(first.GetRecord()), world);
    if (entity) {
      RemoveEntity(entity);
    } else {
      Entities.RemoveAt(0);  // an entity that has gone leaves the list all the same
    }
  }
  IsLoaded = false;
  if (loaded) *loaded = false;
}

void WorldDivision::CollectBoundsEntities(EngineArray<Entity*>& out) const {
  const WorldServiceFactory services = WorldServiceFactory::Get();
  for (const Handle& handle : Entities)
    if (auto* entity = ObjectOf<Entity>(handle); entity && !(services.hasDirectionalLight && services.hasDirectionalLight(entity)))
      out.PushBack(entity);
}

// ---- WorldArea ----

WorldArea::~WorldArea() { ConnectedAreas.Reset(); }

bool WorldArea::SerializeProperties(BufferedReader& reader) {
  return WorldDivision::SerializeProperties(reader) && reader.ReadU32(AreaColor) && ReadReferences(reader, ConnectedAreas);
}

bool WorldArea::SerializeStored(Serializer& s) {
  return WorldDivision::SerializeStored(s) && s.SerializeNamedU32("AreaColor", AreaColor) && !s.StreamFailed() &&
         LinkedForm::SerializeReferenceList(s, WorldArea::kClassId, ConnectedAreas, kAreaProperties[0].id, kWorldDivisionMaxEntries);
}

Object* WorldArea::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldArea*>(target) : static_cast<WorldArea*>(ObjectFactory::Create<WorldArea>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  copy->Owner = nullptr;
  copy->AreaColor = AreaColor;
  CopyReferences(copy->ConnectedAreas, ConnectedAreas);
  return copy;
}

void WorldArea::Finalize() {
  if (IsFinalized()) return;
  ConnectedAreas.Reset();
  WorldDivision::Finalize();
}

// ---- WorldDivisionContainer ----

void WorldDivisionContainer::SetDivisionFactory(DivisionFactory factory) { g_divisionFactory.store(factory); }

WorldDivisionContainer::~WorldDivisionContainer() {
  UnloadAll();
  DivisionIDs.Reset();
  WorldDivisions.Reset();
}

bool WorldDivisionContainer::SerializeProperties(BufferedReader& reader) {
  return ReadReferences(reader, WorldDivisions) && reader.ReadBool(UseAreaColors);
}

void WorldDivisionContainer::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact)
    (void)(LinkedForm::SerializeReferenceList(s, WorldDivision::kClassId, WorldDivisions, kContainerProperties[1].id,
                                              kWorldDivisionMaxEntries) &&
           s.SerializeBoolValue(&kContainerProperties[4], &UseAreaColors));
  s.EndObject();
}

Object* WorldDivisionContainer::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldDivisionContainer*>(target)
                      : static_cast<WorldDivisionContainer*>(ObjectFactory::Create<WorldDivisionContainer>(0, nullptr));
  ManagedObject::Clone(copy);
  if (!copy || copy == this) return copy;
  CopyReferences(copy->WorldDivisions, WorldDivisions);
  copy->UseAreaColors = UseAreaColors;
  return copy;
}

void WorldDivisionContainer::Finalize() {
  if (IsFinalized()) return;
  m_default = nullptr;
  m_colorMap.clear();
  WorldDivisions.Reset();
  ManagedObject::Finalize();
}

void WorldDivisionContainer::Attach(World* world) {
  Owner = world;
  m_secondMap.clear();
  m_colorMap.clear();
  m_default = nullptr;
  for (uint32_t i = 0; i < WorldDivisions.Count();) {
    auto* division = ObjectOf<WorldDivision>(WorldDivisions[i]);
    if (!division) {
      WorldDivisions.RemoveAt(i);
      continue;
    }
    division->Owner = world;
    if (UseAreaColors)
      if (auto* area = dynamic_cast<WorldArea*>(division)) {
        area->AreaColor |= 0xFF000000u;
        m_colorMap[area->AreaColor] = area;
      }
    ++i;
  }
}

void WorldDivisionContainer::Detach() {
  Owner = nullptr;
  for (const SharedPtr& reference : WorldDivisions)
    if (auto* division = ObjectOf<WorldDivision>(reference)) division->Owner = nullptr;
}

WorldDivision* WorldDivisionContainer::FindByColor(uint32_t color) const {
  auto it = m_colorMap.find(color);
  return it == m_colorMap.end() ? nullptr : it->second;
}

WorldDivision* WorldDivisionContainer::GetDefaultDivision() {
  if (m_default) return m_default;
  WorldDivision* result = UseAreaColors ? FindByColor(kDefaultAreaColor) : nullptr;
  if (!result && !WorldDivisions.IsEmpty()) return m_default = ObjectOf<WorldDivision>(WorldDivisions[0]);
  if (!result) {
    if (UseAreaColors) {
      auto* area = static_cast<WorldArea*>(ObjectFactory::Create<WorldArea>(0, nullptr));
      if (area) {
        area->AreaColor = kDefaultAreaColor;
        m_colorMap[kDefaultAreaColor] = area;
      }
      result = area;
    } else if (DivisionFactory factory = g_divisionFactory.load()) {
      result = factory();
    }
    if (result) {
      result->Owner = Owner;
      if (!WorldDivisions.PushBack(WorldDivisionHandleOf(result))) {
        m_colorMap.erase(kDefaultAreaColor);
        DestroyManagedObject(result);
        return nullptr;
      }
    }
  }
  m_default = result;
  return result;
}

void WorldDivisionContainer::UnloadAll() {
  for (const SharedPtr& reference : WorldDivisions)
    if (auto* division = ObjectOf<WorldDivision>(reference)) division->Unload();
}
