#pragma once
// The component base: the part of an entity that a world-level manager drives. A component
// carries its activation slot mask, an active flag, objects linked to it and the update groups
// (component lists) that hold it; the first group membership registers it with its world's update
// scheduler and the last one leaving unregisters it. Ordered searches sort with the comparator.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

#include "engine/managed/ManagedObject.h"
#include "engine/reflection/ClassDescriptor.h"

// a's order value below b's; T answers GetOrderValue() (a virtual operation of the components).
template <typename T>
bool OrderValueLess(const T* a, const T* b) {
  return a->GetOrderValue() < b->GetOrderValue();
}

// The one-byte slot mask every component embeds as its first property.
struct ActiveSlots {
  GLS_STRUCT(ActiveSlots)
  uint8_t mask = 0;
};

class BoundingVolume;
class Entity;

class Component : public ManagedObject {
  GLS_CLASS(Component)

  static constexpr uint8_t kAllSlots = 0xFF;
  static constexpr uint8_t kActiveFlag = 1u << 0;
  // Set while the component's entity has told it that it is in a world (the entity manager's
  // filters decide whether to tell it).
  static constexpr uint8_t kInWorldFlag = 1u << 1;
  static constexpr uint32_t kSpecialGroup = 28;
  static constexpr uint32_t kSchedulerGroups = (1u << 28) - 1;  // groups 0 to 27

  Component();
  ~Component() override = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // The world's update scheduler (registration of components with their owner's world); the world
  // layer installs it. Without one, list membership changes only the group bits.
  struct Scheduler {
    void (*registerComponent)(Component* component) = nullptr;
    void (*unregisterComponent)(Component* component) = nullptr;
  };
  static void SetScheduler(const Scheduler& scheduler);
  static const Scheduler& GetScheduler();

  void AddedToWorld(void* world) {
    flags |= kInWorldFlag;
    OnAddedToWorld(world);
  }
  void RemovedFromWorld(void* world) {
    OnRemovedFromWorld(world);
    flags &= static_cast<uint8_t>(~kInWorldFlag);
  }
  bool IsInWorld() const { return (flags & kInWorldFlag) != 0; }
  // The frame steps (0 to 27) the component takes part in while its entity is in a world; a step
  // named twice is joined once.
  virtual void GetFrameSteps(EngineArray<uint32_t>& /*steps*/) const {}
  // True when the component must be evaluated against the viewer's position each frame.
  virtual bool NeedsViewerUpdate() const { return false; }
  // The frame pass over step list `step` (or over the lane that step binds to) for this component.
  virtual void OnStep(uint32_t /*step*/) {}
  // Called when the component joins or leaves an entity's component array.
  virtual void OnAttachedToEntity() {}
  virtual void OnDetachedFromEntity() {}
  virtual void Activate(void* /*argument*/) { flags |= kActiveFlag; }
  virtual void Deactivate(void* /*argument*/) { flags &= static_cast<uint8_t>(~kActiveFlag); }
  // Passes whether every slot is on to SetEnabled; derived versions do this first.
  virtual void ApplyActivation() { SetEnabled(activeSlots.mask == kAllSlots); }
  // Reset modes 0 and 2 reapply the engine slot (bit 0) through SetActive; mode 1 does not.
  virtual void OnReset(uint32_t mode, void* argument);
  virtual void SetActive(bool /*active*/) {}
  virtual void SetEnabled(bool /*enabled*/) {}
  virtual void OnAddedToWorld(void* /*world*/) {}
  virtual void OnRemovedFromWorld(void* /*world*/) {}
  virtual uint32_t GetOrderValue() const { return 0x7FFFFFFF; }
  // Entity hooks: the order of reset after a load (lower first), a contribution to the entity's
  // bounding volume (true when it gives one), the entity's new volume, its transform pushed or
  // re-applied, and the entity finalizing.
  virtual uint32_t GetInitializationOrder() const { return 1; }
  virtual bool GetBoundingVolume(BoundingVolume& /*volume*/) const { return false; }
  virtual void OnBoundingVolumeChanged(const BoundingVolume& /*volume*/) {}
  virtual void OnTransformPushed() {}
  virtual void OnTransformReapplied() {}
  virtual void OnEntityFinalizing() {}
  // The pause and resume hooks, with the pause entry that pauses or resumes the component.
  virtual void OnPauseEntryAdded(const Handle& /*entry*/) {}
  virtual void OnPauseEntryRemoved(const Handle& /*entry*/) {}

  // Pausing lists the entry once, then calls the pause hook; resuming calls the resume hook, then
  // unlists it. The component is paused while any entry is listed.
  void SetPaused(const Handle& entry, bool paused);
  bool IsPaused() const { return !pauseEntries.IsEmpty(); }
  const EngineArray<Handle>& GetPauseEntries() const { return pauseEntries; }

  bool IsActive() const { return (flags & kActiveFlag) != 0; }
  void SetActiveFlag(bool on) { on ? Activate(nullptr) : Deactivate(nullptr); }
  // Changing the mask tells SetEnabled(true).
  void SetActiveSlots(uint8_t mask);
  uint8_t GetActiveSlots() const { return activeSlots.mask; }
  // Link: listed once, AddedToWorld each time. Unlink: RemovedFromWorld, then unlisted.
  void SetLinked(bool link, uint32_t object);
  const EngineArray<uint32_t>& GetLinks() const { return links; }
  uint32_t GetUpdateGroups() const { return updateGroups; }
  Entity* GetOwner() const { return owner; }
  void SetOwner(Entity* entity) { owner = entity; }

  ActiveSlots activeSlots;
  Entity* owner = nullptr;
  uint8_t flags = 0;
  EngineArray<uint32_t> links;
  uint32_t updateGroups = 0;  // bits 0-27 the component lists holding it, bit 28 the special group
  uint32_t stepMask = 0;      // bit s: listed in the world's frame step s (the entity manager's lists)
  EngineArray<Handle> pauseEntries;  // weak handles of the entries pausing it; never cloned
};

// The components one world-level manager drives, as one update group.
class ComponentList {
 public:
  explicit ComponentList(uint32_t group = 0) : m_group(group > Component::kSpecialGroup ? Component::kSpecialGroup : group) {}
  void Add(Component* component);
  // Nothing happens for a component this group does not hold.
  void Remove(Component* component);
  void Clear();
  uint32_t Count() const { return m_components.Count(); }
  Component* operator[](uint32_t i) const { return m_components[i]; }
  uint32_t GetGroup() const { return m_group; }

 private:
  EngineArray<Component*> m_components;
  uint32_t m_group;
};

// Which components a manager accepts: a component is accepted when its class or one of its
// parents, below Component itself, is in the filter.
class ComponentClassFilter {
 public:
  void AddClassID(uint32_t classId);
  void AddClass(const ClassDescriptor* descriptor);
  bool Accepts(const Object* object) const;

 private:
  EngineArray<uint32_t> m_classIds;
  EngineArray<const ClassDescriptor*> m_classes;
};
