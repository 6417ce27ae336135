#pragma once
// The world's entity manager: the entities in the world, the 28 frame-step lists of their
// components, the component filters and the reset passes. Entities enter and leave only through
// the engine's deferred commands (main thread). The step lists are read by the world's graph
// without a lock, so they change only at a safe point: while a world graph runs, edits (and the
// destruction of components that left) wait until the world's next component update.
#include <cstdint>
#include <mutex>

#include "engine/world/entities/OrderedSlots.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

struct ClassDescriptor;
class Component;
class Entity;
class World;

// Component classes kept out of a world (a class excludes its subclasses too) and frame steps
// switched off.
class ComponentFilter {
 public:
  // Unregistered ids are ignored; false only when out of memory.
  bool ExcludeClassId(uint32_t classId);
  bool ExcludeClass(const ClassDescriptor* descriptor);
  bool Excludes(const ClassDescriptor* descriptor) const;
  uint32_t GetExcludedCount() const { return m_excluded.Count(); }
  // Steps past 27 are ignored.
  void DisableStep(uint32_t step);
  bool IsStepDisabled(uint32_t step) const { return step < 32 && ((m_disabledSteps >> step) & 1u) != 0; }
  uint32_t GetDisabledSteps() const { return m_disabledSteps; }

 private:
  EngineArray<const ClassDescriptor*> m_excluded;
  uint32_t m_disabledSteps = 0;
};

class EntityManager {
 public:
  static constexpr uint32_t kStepLists = 28;
  // A component's step mask keeps, above its 28 step bits, the world lane it is bound to plus one
  // (0: none), so it leaves that lane whichever step it leaves last.
  static constexpr uint32_t kBoundLaneShift = 28;

  explicit EntityManager(World* world) : m_world(world), m_home(world) {}
  ~EntityManager();
  EntityManager(const EntityManager&) = delete;
  EntityManager& operator=(const EntityManager&) = delete;

  World* GetWorld() const { return m_world; }
  void ClearWorld() { m_world = nullptr; }

  // Main thread, from the engine commands. Adding an entity twice keeps one entry; false when the
  // entity does not resolve or is not listed (remove).
  bool AddEntity(const SharedPtr& entity);
  bool RemoveEntity(const SharedPtr& entity);
  void RemoveAllEntities();
  bool ContainsEntity(const SharedPtr& entity) const;
  uint32_t GetEntityCount() const { return m_entities.Count(); }
  // By position among the entities in the world, in the order they entered.
  Entity* GetEntity(uint32_t index) const;
  const SharedPtr& GetEntityHandle(uint32_t index) const;
  bool CopyEntityHandles(EngineArray<SharedPtr>& out) const;

  // Step-list membership. The plain forms are for the entity-list operations and for entities
  // already in the world; the locked forms for components that change their own participation.
  // All take the registration lock (inside the entity lock, never the other way round).
  void RegisterComponent(Component* component);
  void UnregisterComponent(Component* component, bool force);
  void RegisterComponentLocked(Component* component) { RegisterComponent(component); }
  void UnregisterComponentLocked(Component* component) { UnregisterComponent(component, false); }
  void RegisterComponentStep(Component* component, uint32_t step);
  void UnregisterComponentStep(Component* component, uint32_t step);
  // Destroys a component that has left its entity, at once or, while a world graph may still see
  // it, at the next safe point.
  void RetireComponent(Component* component);
  // The safe point: applies the queued step-list edits, destroys retired components and closes
  // the holes removals left in the lists. Runs before the world's components are updated each
  // frame.
  void ApplyDeferredStepEdits();
  uint32_t GetDeferredEditCount();

  void ResetPassA();
  void ResetPassB();
  void ResetPassC();
  uint32_t GetResetCount(uint32_t pass) const { return pass < 3 ? m_resets[pass] : 0; }
  void CaptureResetData();

  // The filters stay owned by their callers; adding one twice keeps one entry. Adding or removing
  // one re-applies the filters to every entity in the world.
  bool AddComponentFilter(const ComponentFilter* filter);
  void RemoveComponentFilter(const ComponentFilter* filter);
  bool HasComponentFilter(const ComponentFilter* filter) const;
  void ApplyComponentFilters();
  // Whether a component class is kept out of the world by any registered filter.
  bool IsFiltered(const ClassDescriptor* descriptor) const;
  bool IsStepDisabled(uint32_t step) const { return ((m_disabledSteps >> step) & 1u) != 0; }

  // Visibility and level of detail of the entities with a viewer-dependent component.
  void UpdateVisibility(const float viewer[4]);
  void RefreshLevelOfDetail();
  uint32_t GetViewDependentCount() const { return m_viewDependent.Count(); }

  // A frame step's component list (as the graph's split passes read it). Outside a pass its holes
  // are closed first; during one there are none (edits wait for the safe point, which closes them).
  uint32_t GetStepList(uint32_t list, void* const** objects) const;
  bool IsInStepList(uint32_t list, const Component* component) const;

 private:
  struct StepEdit {
    Component* component;
    uint32_t step;  // kRetire: destroy the component
    bool add;
  };
  static constexpr uint32_t kRetire = 0xFFFFFFFFu;

  bool AddOne(const SharedPtr& entity);
  bool RemoveOne(const SharedPtr& entity);
  bool ListsBusy() const;
  void Edit(Component* component, uint32_t step, bool add);
  void Join(Component* component, uint32_t step);
  void Leave(Component* component, uint32_t step);
  void Announce(Component* component, uint32_t step, bool bind);
  bool Excluded(const Component* component) const;
  void ApplyEdit(const StepEdit& edit);

  static const void* HandleKey(const SharedPtr& handle) { return handle.IsSet() ? handle.GetRecord() : nullptr; }
  static const void* PointerKey(void* const& pointer) { return pointer; }
  static const void* EntityKey(Entity* const& entity) { return entity; }
  // Holes are closed before a read by position (main thread, outside the graph's passes).
  void CloseEntityHoles() const { m_entities.Compact(); }

  World* m_world;
  World* m_home;  // the world the manager was made for; its entities are let go of it at the end
  // Entities in the order they entered; removal leaves a hole until the next read by position.
  mutable OrderedSlots<SharedPtr, &EntityManager::HandleKey> m_entities;
  EngineArray<const ComponentFilter*> m_filters;
  uint32_t m_disabledSteps = 0;  // the union of the filters' disabled steps
  mutable OrderedSlots<void*, &EntityManager::PointerKey> m_steps[kStepLists];
  OrderedSlots<Entity*, &EntityManager::EntityKey> m_viewDependent;
  EngineArray<StepEdit> m_pending;
  Entity* m_removing = nullptr;
  std::mutex m_entityLock;
  mutable std::mutex m_registrationLock;
  uint32_t m_resets[3] = {0, 0, 0};
};
