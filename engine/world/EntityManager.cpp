#include "engine/world/EntityManager.h"

#include "engine/reflection/ClassManager.h"
#include "engine/world/Entity.h"

namespace {
Entity* EntityOf(const SharedPtr& handle) { return dynamic_cast<Entity*>(static_cast<HandleObject*>(handle.Get())); }
}  // namespace

bool ComponentFilter::ExcludeClassId(uint32_t classId) {
  ClassManager* classes = ClassManager::GetInstance();
  const ClassDescriptor* descriptor = classes ? classes->FindClass(classId) : nullptr;
  return descriptor ? ExcludeClass(descriptor) : true;
}

bool ComponentFilter::ExcludeClass(const ClassDescriptor* descriptor) {
  if (!descriptor || m_excluded.Find(descriptor)) return true;
  return m_excluded.PushBack(descriptor) != nullptr;
}

bool ComponentFilter::Excludes(const ClassDescriptor* descriptor) const {
  if (!descriptor) return false;
  for (const ClassDescriptor* excluded : m_excluded)
    if (descriptor->IsKindOf(excluded)) return true;
  return false;
}

EntityManager::~EntityManager() {
  for (const SharedPtr& entity : m_entities)
    if (Entity* object = EntityOf(entity); object && object->GetWorld() == m_home) object->SetWorld(nullptr);
  m_entities.Reset();
  m_filters.Reset();
}

bool EntityManager::AddEntity(const SharedPtr& entity) {
  Entity* object = EntityOf(entity);
  if (!object) return false;
  if (!m_entities.Find(entity) && !m_entities.PushBack(entity)) return false;
  object->SetWorld(m_world);
  return true;
}

bool EntityManager::RemoveEntity(const SharedPtr& entity) {
  for (uint32_t i = 0; i < m_entities.Count(); ++i)
    if (m_entities[i] == entity) {
      if (Entity* object = EntityOf(entity); object && object->GetWorld() == m_world) object->SetWorld(nullptr);
      m_entities.RemoveAt(i);
      return true;
    }
  return false;
}

Entity* EntityManager::GetEntity(uint32_t index) const {
  if (index >= m_entities.Count()) return nullptr;
  return dynamic_cast<Entity*>(static_cast<ManagedObject*>(m_entities[index].Get()));
}

bool EntityManager::AddComponentFilter(const ComponentFilter* filter) {
  if (!filter || m_filters.Find(filter)) return filter != nullptr;
  return m_filters.PushBack(filter) != nullptr;
}

void EntityManager::RemoveComponentFilter(const ComponentFilter* filter) { m_filters.FindAndErase(filter); }

bool EntityManager::HasComponentFilter(const ComponentFilter* filter) const { return m_filters.Find(filter) != nullptr; }

bool EntityManager::IsFiltered(const ClassDescriptor* descriptor) const {
  for (const ComponentFilter* filter : m_filters)
    if (filter->Excludes(descriptor)) return true;
  return false;
}

uint32_t EntityManager::GetStepList(uint32_t, void* const** objects) const {
  if (objects) *objects = nullptr;
  return 0;
}
