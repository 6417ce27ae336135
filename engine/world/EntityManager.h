#pragma once
// Seam: the world's entity manager. What is here is what the world calls: the entity list that
// deferred add and remove commands change, the reset passes, the component filters and the frame
// step lists the world graph reads. The entity subsystem grows this class in place.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

struct ClassDescriptor;
class Entity;
class World;

// Component classes kept out of a world's frame steps (a class excludes its subclasses too).
class ComponentFilter {
 public:
  // Unregistered ids are ignored; false only when out of memory.
  bool ExcludeClassId(uint32_t classId);
  bool ExcludeClass(const ClassDescriptor* descriptor);
  bool Excludes(const ClassDescriptor* descriptor) const;
  uint32_t GetExcludedCount() const { return m_excluded.Count(); }

 private:
  EngineArray<const ClassDescriptor*> m_excluded;
};

class EntityManager {
 public:
  static constexpr uint32_t kStepLists = 28;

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
  uint32_t GetEntityCount() const { return m_entities.Count(); }
  Entity* GetEntity(uint32_t index) const;
  const SharedPtr& GetEntityHandle(uint32_t index) const { return m_entities[index]; }

  void ResetPassA() { ++m_resets[0]; }
  void ResetPassB() { ++m_resets[1]; }
  void ResetPassC() { ++m_resets[2]; }
  uint32_t GetResetCount(uint32_t pass) const { return pass < 3 ? m_resets[pass] : 0; }

  // The filters stay owned by their callers; adding one twice keeps one entry.
  bool AddComponentFilter(const ComponentFilter* filter);
  void RemoveComponentFilter(const ComponentFilter* filter);
  bool HasComponentFilter(const ComponentFilter* filter) const;
  // Whether a component class is kept out of the frame steps by any registered filter.
  bool IsFiltered(const ClassDescriptor* descriptor) const;

  // A frame step's component list (none yet).
  uint32_t GetStepList(uint32_t list, void* const** objects) const;

 private:
  World* m_world;
  World* m_home;  // the world the manager was made for; its entities are let go of it at the end
  EngineArray<SharedPtr> m_entities;
  EngineArray<const ComponentFilter*> m_filters;
  uint32_t m_resets[3] = {0, 0, 0};
};
