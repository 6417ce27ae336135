#include "engine/world/WorldComponent.h"

#include "engine/data/loading/Initializer.h"
#include "engine/data/loading/LoadContext.h"
#include "engine/managed/ClassRegistration.h"
#include "engine/managed/CloneScope.h"
#include "engine/managed/ObjectFactory.h"
#include "engine/reflection/ClassManager.h"
#include "engine/streams/BufferedReader.h"
#include "engine/world/World.h"
#include "runtime/tolm/memory/Memory.h"

GLS_REGISTER_CLASS(WorldComponent, ManagedObject, .flags = ClassFlag::Abstract)
GLS_REGISTER_CLASS(WorldFilterComponent, WorldComponent)
GLS_REGISTER_CLASS(WorldMetaData, WorldComponent)

static_assert(WorldComponent::kClassId == 0xDD4B9F35u);
static_assert(WorldFilterComponent::kClassId == 0x533B6506u);
static_assert(WorldMetaData::kClassId == 0x3E237DA3u);

bool WorldComponent::SerializeProperties(BufferedReader& reader) { return BufferedReader::ReadWeakHandle(reader, Owner); }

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
