#pragma once
// World components: managed objects that belong to a world rather than to an entity. The world
// holds them in its Components list, attaches and detaches them, updates each once per frame in
// priority order and calls their hooks when it resets or is destroyed.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "engine/world/entities/EntityManager.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"

class BufferedReader;
class Serializer;
class World;
class WorldTaskGraph;
struct InitializerLevel;

class WorldComponent : public ManagedObject {
  GLS_CLASS(WorldComponent)

  static constexpr int32_t kDefaultPriority = 2;

  WorldComponent() = default;
  ~WorldComponent() override = default;
  WorldComponent(const WorldComponent&) = delete;
  WorldComponent& operator=(const WorldComponent&) = delete;

  // The owner handle (a u32 object id).
  bool SerializeProperties(BufferedReader& reader) override;
  // The same stored form through the serializer (compact mode; other modes frame the object with
  // no fields): the frame, then SerializeStored.
  void Serialize(Serializer& serializer) override;
  // The class's fields after its base's; false at the first failed step.
  virtual bool SerializeStored(Serializer& serializer);
  // Copies the owner handle into target; the base never allocates (it is abstract).
  Object* Clone(Object* target) const override;

  virtual void OnWorldDestroyed() {}
  virtual void OnResetPassA() {}
  virtual void OnResetPassC() {}
  virtual void OnResetPassB() {}
  // Once per frame while the world runs. graph is the world's graph when the frame scheduler
  // runs the update (pieces of work handed out are counted on it), else null.
  virtual void Update(WorldTaskGraph* graph) = 0;
  // Smaller values are updated first.
  virtual int32_t GetUpdatePriority() const { return kDefaultPriority; }
  // In the world of the current playback only components that answer true are updated.
  virtual bool UpdatesDuringPlayback() const { return false; }
  virtual void OnAddedToWorld(World* /*world*/) {}
  virtual void OnRemovedFromWorld(World* /*world*/) {}

  // The owner becomes the world (weak), then OnAddedToWorld.
  void AttachToWorld(const Handle& world);
  // OnRemovedFromWorld while the owner still names the world, then the owner is cleared.
  void DetachFromWorld(World* world);
  // The world's post-load step: the owner without the added hook.
  void SetOwner(const Handle& world) { Owner = world; }
  World* GetOwnerWorld() const;

  Handle Owner;
};

// Keeps whole component classes (and their subclasses) out of the owner world's frame steps.
class WorldFilterComponent : public WorldComponent {
  GLS_CLASS(WorldFilterComponent)

  WorldFilterComponent() = default;
  // Removes the filter from the entity manager it was registered with.
  ~WorldFilterComponent() override;

  // The base part, then a u32 count and the class ids.
  bool SerializeProperties(BufferedReader& reader) override;
  bool SerializeStored(Serializer& serializer) override;
  Object* Clone(Object* target) const override;
  void Update(WorldTaskGraph*) override {}
  // The filter leaves with the component's world.
  void OnRemovedFromWorld(World* world) override;
  void OnWorldDestroyed() override;

  // Builds the filter from FilteredClasses (unregistered ids skipped) and registers it with the
  // owner world's entity manager. Run after loading; code that builds the component calls it once
  // the component is attached. False when there is no owner world or out of memory.
  bool SetUpFilter();
  const ComponentFilter* GetFilter() const { return m_filter; }
  // Takes the filter out of the entity manager and frees it (the world is going).
  void ReleaseFilter() { DropFilter(); }

  // A loaded list longer than this is refused.
  static constexpr uint32_t kMaxClasses = 65536;
  EngineArray<uint32_t> FilteredClasses;

 private:
  void PostLoad(uint32_t mode, const InitializerLevel* const* current);
  void DropFilter();

  ComponentFilter* m_filter = nullptr;
  EntityManager* m_registeredWith = nullptr;
};

// Seam: the world's meta data component (its attributes; the world type among them).
class WorldMetaData : public WorldComponent {
  GLS_CLASS(WorldMetaData)
  WorldMetaData() = default;
  void Update(WorldTaskGraph*) override {}
  // The first attribute whose class derives from the id, or null.
  ManagedObject* FindFirstOfClass(uint32_t classId) const;
  EngineArray<SharedPtr> Attributes;
};
