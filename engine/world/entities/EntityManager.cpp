#include "engine/world/entities/EntityManager.h"

#include "engine/core/Component.h"
#include "engine/core/frame/FrameScheduler.h"
#include "engine/core/frame/WorldTaskGraph.h"
#include "engine/reflection/ClassManager.h"
#include "engine/world/entities/Entity.h"
#include "engine/world/entities/EntityGroup.h"
#include "engine/world/World.h"
#include "engine/world/WorldSlotObject.h"

namespace {
Entity* EntityManagerEntityOf(const SharedPtr& handle) { return dynamic_cast<Entity*>(static_cast<HandleObject*>(handle.Get())); }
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
    if (descriptor->treeEntry == kTreeUnnumbered ? descriptor == excluded : descriptor->IsKindOf(excluded)) return true;
  return false;
}

void ComponentFilter::DisableStep(uint32_t step) {
  if (step < EntityManager::kStepLists) m_disabledSteps |= 1u << step;
}

EntityManager::~EntityManager() {
  // No remove notifications: the world is going; its entities only let go of it.
  for (uint32_t i = 0; i < m_entities.Extent(); ++i)
    if (Entity* object = EntityManagerEntityOf(m_entities.Raw(i)); object && object->GetWorld() == m_home) object->SetWorld(nullptr);
  m_entities.Reset();
  m_filters.Reset();
  for (const StepEdit& edit : m_pending)
    if (edit.step == kRetire) Entity::DestroyComponent(edit.component);
  m_pending.Reset();
}

// ---- Entities ----

bool EntityManager::ContainsEntity(const SharedPtr& entity) const { return m_entities.Contains(HandleKey(entity)); }

bool EntityManager::AddEntity(const SharedPtr& entity) {
  // Already in: its members are in too (and a stored group cycle ends here).
  if (ContainsEntity(entity)) return true;
  if (!AddOne(entity)) return false;
  // Outside the entity lock: the members enter through this same operation.
  if (auto* group = dynamic_cast<EntityGroup*>(EntityManagerEntityOf(entity))) group->SetInWorld(m_world, true);
  return true;
}

bool EntityManager::RemoveEntity(const SharedPtr& entity) {
  if (auto* group = dynamic_cast<EntityGroup*>(EntityManagerEntityOf(entity)); group && ContainsEntity(entity))
    group->SetInWorld(m_world, false);
  return RemoveOne(entity);
}

bool EntityManager::AddOne(const SharedPtr& entity) {
  std::lock_guard<std::mutex> guard(m_entityLock);
  Entity* object = EntityManagerEntityOf(entity);
  if (!object) return false;
  if (m_entities.Contains(HandleKey(entity))) return true;
  if (!m_entities.Append(entity)) return false;
  object->OnAddToWorld(m_world);
  for (uint32_t i = 0; i < object->Components.Count(); ++i) RegisterComponent(object->Components[i]);
  for (Component* component : object->Components)
    if (component->NeedsViewerUpdate()) {
      m_viewDependent.Append(object);
      break;
    }
  return true;
}

bool EntityManager::RemoveOne(const SharedPtr& entity) {
  std::lock_guard<std::mutex> guard(m_entityLock);
  const SharedPtr* entry = m_entities.Find(HandleKey(entity));
  if (!entry) return false;
  // The entry keeps the entity alive until it has left.
  SharedPtr keep = *entry;
  Entity* object = EntityManagerEntityOf(entity);
  if (object) {
    m_removing = object;
    for (uint32_t i = 0; i < object->Components.Count(); ++i) UnregisterComponent(object->Components[i], false);
    if (object->GetWorld() == m_world) object->OnRemoveFromWorld();
    // A player slot must not keep pointing at an entity that has left.
    if (WorldSlotObject* slots = m_world ? m_world->GetSlotObject() : nullptr) slots->OnEntityRemoved(object);
  }
  m_entities.Erase(HandleKey(keep));
  if (object) m_viewDependent.Erase(object);
  m_removing = nullptr;
  return true;
}

void EntityManager::RemoveAllEntities() {
  while (uint32_t count = m_entities.Count()) {
    SharedPtr last = GetEntityHandle(count - 1);
    if (!RemoveEntity(last)) break;
  }
}

Entity* EntityManager::GetEntity(uint32_t index) const {
  if (index >= m_entities.Count()) return nullptr;
  CloseEntityHoles();
  return EntityManagerEntityOf(m_entities.Raw(index));
}

const SharedPtr& EntityManager::GetEntityHandle(uint32_t index) const {
  CloseEntityHoles();
  return m_entities.Raw(index);
}

bool EntityManager::CopyEntityHandles(EngineArray<SharedPtr>& out) const {
  for (uint32_t i = 0; i < m_entities.Extent(); ++i)
    if (m_entities.Raw(i).IsSet() && !out.PushBack(m_entities.Raw(i))) return false;
  return true;
}

// ---- Step lists ----

bool EntityManager::Excluded(const Component* component) const { return IsFiltered(component->GetClassInfo()); }

// A pass of this world's graph may be reading the lists while the graph (or the world chain)
// runs; the frame's component update, before the chain, is the safe point.
bool EntityManager::ListsBusy() const {
  WorldTaskGraph* graph = m_world ? m_world->GetTaskGraph() : nullptr;
  if (!graph) return false;
  if (graph->IsRunning()) return true;
  FrameScheduler* scheduler = graph->GetScheduler();
  return scheduler && scheduler->GetCurrentWorldGraph() != nullptr;
}

void EntityManager::Announce(Component* component, uint32_t step, bool bind) {
  if (WorldTaskGraph* graph = m_world ? m_world->GetTaskGraph() : nullptr) graph->RequestLane(step, component, bind);
}

void EntityManager::ApplyEdit(const StepEdit& edit) {
  if (edit.step == kRetire) {
    Entity::DestroyComponent(edit.component);
  } else if (edit.add) {
    m_steps[edit.step].Append(edit.component);
  } else {
    m_steps[edit.step].Erase(edit.component);
  }
}

// Under the registration lock. Edits keep their order: queued ones go first once the lists are free.
void EntityManager::Edit(Component* component, uint32_t step, bool add) {
  const StepEdit edit{component, step, add};
  if (ListsBusy()) {
    m_pending.PushBack(edit);
    return;
  }
  for (const StepEdit& queued : m_pending) ApplyEdit(queued);
  m_pending.SetCount(0);
  ApplyEdit(edit);
}

// The component is bound to the lane of its first step and must leave that lane, whatever step it
// leaves last: the lane (plus one) is kept in the step mask's bits above the 28 step bits.
void EntityManager::Join(Component* component, uint32_t step) {
  const bool first = (component->stepMask & Component::kSchedulerGroups) == 0;
  Edit(component, step, true);
  component->stepMask |= 1u << step;
  if (!first) return;
  Announce(component, step, true);
  const uint32_t lane = WorldTaskGraph::LaneForStep(step);
  component->stepMask = (component->stepMask & Component::kSchedulerGroups) |
                        (lane == WorldTaskGraph::kNoLane ? 0u : (lane + 1) << kBoundLaneShift);
}

void EntityManager::Leave(Component* component, uint32_t step) {
  Edit(component, step, false);
  component->stepMask &= ~(1u << step);
  if ((component->stepMask & Component::kSchedulerGroups) != 0) return;
  const uint32_t bound = component->stepMask >> kBoundLaneShift;
  component->stepMask = 0;
  if (bound == 0) return;
  // A step served by the lane it was bound to.
  for (uint32_t s = 0; s < kStepLists; ++s)
    if (WorldTaskGraph::LaneForStep(s) == bound - 1) {
      Announce(component, s, false);
      return;
    }
}

void EntityManager::RegisterComponent(Component* component) {
  if (!component || (m_removing && component->GetOwner() == m_removing) || Excluded(component)) return;
  EngineArray<uint32_t> steps;
  component->GetFrameSteps(steps);
  std::lock_guard<std::mutex> guard(m_registrationLock);
  for (uint32_t step : steps) {
    if (step >= kStepLists || IsStepDisabled(step) || (component->stepMask >> step) & 1u) continue;
    Join(component, step);
  }
}

void EntityManager::UnregisterComponent(Component* component, bool force) {
  if (!component || (!force && Excluded(component))) return;
  std::lock_guard<std::mutex> guard(m_registrationLock);
  // Every step the mask holds, whatever the component answers now.
  for (uint32_t step = 0; step < kStepLists; ++step)
    if ((component->stepMask >> step) & 1u) Leave(component, step);
}

void EntityManager::RegisterComponentStep(Component* component, uint32_t step) {
  if (!component || step >= kStepLists || (m_removing && component->GetOwner() == m_removing) || Excluded(component) ||
      IsStepDisabled(step))
    return;
  std::lock_guard<std::mutex> guard(m_registrationLock);
  if (!((component->stepMask >> step) & 1u)) Join(component, step);
}

void EntityManager::UnregisterComponentStep(Component* component, uint32_t step) {
  if (!component || step >= kStepLists || Excluded(component) || IsStepDisabled(step)) return;
  std::lock_guard<std::mutex> guard(m_registrationLock);
  if ((component->stepMask >> step) & 1u) Leave(component, step);
}

void EntityManager::RetireComponent(Component* component) {
  if (!component) return;
  std::lock_guard<std::mutex> guard(m_registrationLock);
  // Out of memory while a pass may see it: the component is kept (a leak, never a dangling entry).
  Edit(component, kRetire, false);
}

void EntityManager::ApplyDeferredStepEdits() {
  std::lock_guard<std::mutex> guard(m_registrationLock);
  if (ListsBusy()) return;
  for (const StepEdit& edit : m_pending) ApplyEdit(edit);
  m_pending.SetCount(0);
  for (auto& list : m_steps) list.Compact();
  m_entities.Compact();
  m_viewDependent.Compact();
}

uint32_t EntityManager::GetDeferredEditCount() {
  std::lock_guard<std::mutex> guard(m_registrationLock);
  return m_pending.Count();
}

uint32_t EntityManager::GetStepList(uint32_t list, void* const** objects) const {
  if (list >= kStepLists) {
    if (objects) *objects = nullptr;
    return 0;
  }
  if (m_steps[list].HasHoles() && !ListsBusy()) {
    std::lock_guard<std::mutex> guard(m_registrationLock);
    m_steps[list].Compact();
  }
  if (objects) *objects = m_steps[list].Data();
  return m_steps[list].Extent();
}

bool EntityManager::IsInStepList(uint32_t list, const Component* component) const {
  if (list >= kStepLists) return false;
  return m_steps[list].Contains(component);
}

// ---- Filters ----

bool EntityManager::AddComponentFilter(const ComponentFilter* filter) {
  if (!filter) return false;
  if (m_filters.Find(filter)) return true;
  if (!m_filters.PushBack(filter)) return false;
  ApplyComponentFilters();
  return true;
}

void EntityManager::RemoveComponentFilter(const ComponentFilter* filter) {
  if (m_filters.FindAndErase(filter)) ApplyComponentFilters();
}

bool EntityManager::HasComponentFilter(const ComponentFilter* filter) const { return m_filters.Find(filter) != nullptr; }

bool EntityManager::IsFiltered(const ClassDescriptor* descriptor) const {
  for (const ComponentFilter* filter : m_filters)
    if (filter->Excludes(descriptor)) return true;
  return false;
}

void EntityManager::ApplyComponentFilters() {
  m_disabledSteps = 0;
  for (const ComponentFilter* filter : m_filters) m_disabledSteps |= filter->GetDisabledSteps();
  if (!m_world) return;
  for (uint32_t e = 0; e < m_entities.Extent(); ++e) {
    Entity* entity = EntityManagerEntityOf(m_entities.Raw(e));
    if (!entity || entity->GetWorld() != m_world) continue;
    for (uint32_t i = 0; i < entity->Components.Count(); ++i) {
      Component* component = entity->Components[i];
      const bool excluded = Excluded(component);
      if (excluded && component->IsInWorld()) {
        UnregisterComponent(component, true);
        component->RemovedFromWorld(m_world);
      } else if (!excluded && !component->IsInWorld()) {
        RegisterComponent(component);
        component->AddedToWorld(m_world);
      }
    }
  }
}

// ---- Reset passes ----

void EntityManager::ResetPassA() {
  ++m_resets[0];
  // A copy: entities may leave the world during the pass.
  EngineArray<SharedPtr> copy;
  if (!CopyEntityHandles(copy)) return;
  for (const SharedPtr& handle : copy)
    if (Entity* entity = EntityManagerEntityOf(handle); entity && (!entity->IsSpawned() || entity->IsMassPlanted()))
      entity->PushTransformToParts();
  for (const SharedPtr& handle : copy) {
    Entity* entity = EntityManagerEntityOf(handle);
    if (!entity || !entity->IsSpawned() || entity->IsMassPlanted() || entity->IsGroupMember()) continue;
    if (m_world) m_world->RemoveEntityDeferred(handle);
  }
}

void EntityManager::ResetPassB() {
  ++m_resets[1];
  for (uint32_t i = 0; i < m_entities.Extent(); ++i)
    if (Entity* entity = EntityManagerEntityOf(m_entities.Raw(i))) entity->ReapplyTransform();
}

void EntityManager::ResetPassC() {
  ++m_resets[2];
  for (uint32_t i = 0; i < m_entities.Extent(); ++i)
    if (Entity* entity = EntityManagerEntityOf(m_entities.Raw(i))) entity->ApplyResetData();
}

void EntityManager::CaptureResetData() {
  for (uint32_t i = 0; i < m_entities.Extent(); ++i)
    if (Entity* entity = EntityManagerEntityOf(m_entities.Raw(i))) entity->Entity::SaveResetData();
}

// ---- Visibility ----

void EntityManager::UpdateVisibility(const float viewer[4]) {
  for (uint32_t i = 0; i < m_viewDependent.Extent(); ++i)
    if (Entity* entity = m_viewDependent.Raw(i)) entity->UpdateVisibility(viewer);
}

void EntityManager::RefreshLevelOfDetail() {
  const auto& list = m_steps[15];
  for (uint32_t i = 0; i < list.Extent(); ++i) {
    if (!list.Raw(i)) continue;
    Entity* entity = static_cast<Component*>(list.Raw(i))->GetOwner();
    if (!entity) continue;
    const uint32_t remembered = entity->GetFlag(Entity::kLODLevelDirtyBit) ? 6u : entity->GetLODLevel();
    const uint32_t old = entity->GetLODLevel();
    entity->SetLODLevelField(Entity::LODLEVEL_VERYNEAR);
    entity->OnLODChanged(old, Entity::LODLEVEL_VERYNEAR);
    const uint32_t current = entity->GetLODLevel();
    entity->SetLODLevelField(remembered);
    entity->OnLODChanged(current, remembered);
  }
}
