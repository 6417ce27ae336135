#include "engine/world/WorldComponent.h"

#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LinkedEntryWriter.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/reflection/ClassManager.h"
#include "engine/serialization/Serializer.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "runtime/tolm/memory/Memory.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
PropertyRecord kWorldComponentProperties[] = {
    PropertyRecord{0x1, 0x0EA1C978u, World::kClassId, TypeCode::Kind(ValueKind::Handle), LayoutWord::Make(offsetof(WorldComponent, Owner)),
                   nullptr, nullptr, 0},
};
PropertyRecord kWorldComponentFilterProperties[] = {
    PropertyRecord{0x1, 0x6F0A987Du, 0, TypeCode::Array(ValueKind::SmallArray, ValueKind::U32),
                   LayoutWord::Make(offsetof(WorldFilterComponent, FilteredClasses)), nullptr, nullptr, 0},
};
#pragma GCC diagnostic pop

}  // namespace

GLS_REGISTER_CLASS(WorldComponent, ManagedObject, .flags = ClassFlag::Abstract,
                   .properties = PropertyTable(kWorldComponentProperties))
GLS_REGISTER_CLASS(WorldFilterComponent, WorldComponent, .properties = PropertyTable(kWorldComponentFilterProperties))
GLS_REGISTER_CLASS(WorldMetaData, WorldComponent)

static_assert(WorldComponent::kClassId == 0xDD4B9F35u);
static_assert(WorldFilterComponent::kClassId == 0x533B6506u);
static_assert(WorldMetaData::kClassId == 0x3E237DA3u);

bool WorldComponent::SerializeProperties(BufferedReader& reader) { return BufferedReader::ReadWeakHandle(reader, Owner); }

void WorldComponent::Serialize(Serializer& s) {
  s.state.currentObject = this;
  if (s.IsWriting()) s.BeginObject(GetClassInfo()->name, GetClassID(), GetObjectID(), 0);
  if (s.mode == Serializer::Compact) (void)SerializeStored(s);
  s.EndObject();
}

bool WorldComponent::SerializeStored(Serializer& s) {
  return s.SerializeHandleValue(0, &Owner, &kWorldComponentProperties[0]) && !s.StreamFailed();
}

Object* WorldComponent::Clone(Object* target) const {
  auto* copy = dynamic_cast<WorldComponent*>(target);
  if (!copy) return nullptr;
  ManagedObject::Clone(copy);
  if (copy != this) CloneContext::CopyWeakRef(copy->Owner, Owner);
  return copy;
}

void WorldComponent::AttachToWorld(const Handle& world) {
  Owner = world;
  OnAddedToWorld(GetOwnerWorld());
}

void WorldComponent::DetachFromWorld(World* world) {
  OnRemovedFromWorld(world);
  Owner.Reset();
}

World* WorldComponent::GetOwnerWorld() const { return dynamic_cast<World*>(static_cast<HandleObject*>(Owner.Get())); }

// ---- WorldFilterComponent ----

WorldFilterComponent::~WorldFilterComponent() { DropFilter(); }

bool WorldFilterComponent::SerializeProperties(BufferedReader& reader) {
  if (!WorldComponent::SerializeProperties(reader)) return false;
  if (auto* load = static_cast<LoadContext*>(reader.context))
    load->initializers.Enqueue<&WorldFilterComponent::PostLoad>(Initializer::LoadLevel, this, Initializer::kModeRead);
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return false;
  if (count > kMaxClasses || count > BinaryReader::BytesLeft(reader) / 4) return false;
  FilteredClasses.Reset();
  if (count == 0) return true;
  if (!FilteredClasses.ResizeUninitialized(count)) return false;
  return reader.ReadU32Array(count, FilteredClasses.Data());
}

bool WorldFilterComponent::SerializeStored(Serializer& s) {
  return WorldComponent::SerializeStored(s) && LinkedForm::SerializeU32List(s, FilteredClasses, kMaxClasses);
}

Object* WorldFilterComponent::Clone(Object* target) const {
  auto* copy = target ? dynamic_cast<WorldFilterComponent*>(target)
                      : static_cast<WorldFilterComponent*>(ObjectFactory::Create<WorldFilterComponent>(0, nullptr));
  if (!copy) return nullptr;
  WorldComponent::Clone(copy);
  if (copy == this) return copy;
  copy->FilteredClasses.Reset();
  for (uint32_t id : FilteredClasses) copy->FilteredClasses.PushBack(id);
  return copy;
}

void WorldFilterComponent::PostLoad(uint32_t mode, const InitializerLevel* const*) {
  if (mode == Initializer::kModeRead) SetUpFilter();
}

bool WorldFilterComponent::SetUpFilter() {
  DropFilter();
  World* world = GetOwnerWorld();
  EntityManager* manager = world ? world->GetEntityManager() : nullptr;
  if (!manager) return false;
  m_filter = Tolm::New<ComponentFilter>(nullptr);
  if (!m_filter) return false;
  for (uint32_t id : FilteredClasses)
    if (!m_filter->ExcludeClassId(id)) {
      DropFilter();
      return false;
    }
  if (!manager->AddComponentFilter(m_filter)) {
    DropFilter();
    return false;
  }
  m_registeredWith = manager;
  return true;
}

void WorldFilterComponent::OnRemovedFromWorld(World*) { DropFilter(); }
void WorldFilterComponent::OnWorldDestroyed() { DropFilter(); }

void WorldFilterComponent::DropFilter() {
  if (m_registeredWith && m_filter) m_registeredWith->RemoveComponentFilter(m_filter);
  m_registeredWith = nullptr;
  if (m_filter) Tolm::Delete(m_filter);
  m_filter = nullptr;
}

// ---- WorldMetaData ----

ManagedObject* WorldMetaData::FindFirstOfClass(uint32_t classId) const {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* base = classes ? classes->FindClass(classId) : nullptr;
  for (const SharedPtr& attribute : Attributes) {
    auto* object = dynamic_cast<ManagedObject*>(static_cast<HandleObject*>(attribute.Get()));
    if (!object) continue;
    if (object->GetClassID() == classId) return object;
    if (base && object->GetClassInfo() && object->GetClassInfo()->IsNumbered() && base->IsNumbered() &&
        object->GetClassInfo()->IsKindOf(base))
      return object;
  }
  return nullptr;
}
