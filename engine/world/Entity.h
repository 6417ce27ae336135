#pragma once
// The reflected entity class of the world and its base. Today they hold what an entity's stored
// form carries and read it; the world subsystem grows both classes in place.
#include <cstdint>

#include "engine/core/Component.h"
#include "engine/managed/ManagedObject.h"
#include "system/arrays/EngineArray.h"

class BufferedReader;
class StateStreamCursor;
class World;
class WorldDivision;
struct InitializerLevel;

// A volume embedded in an entity (seam: the world subsystem gives it its fields).
class BoundingVolume : public ManagedObject {
  GLS_CLASS(BoundingVolume)
  BoundingVolume() = default;
  BoundingVolume(const BoundingVolume&) = delete;
  BoundingVolume& operator=(const BoundingVolume&) = delete;
};

// What describes an entity to the world (seam: the world subsystem gives it its fields).
class EntityDescriptor : public ManagedObject {
  GLS_CLASS(EntityDescriptor)
  EntityDescriptor() = default;
  EntityDescriptor(const EntityDescriptor&) = delete;
  EntityDescriptor& operator=(const EntityDescriptor&) = delete;
};

class BaseEntity : public ManagedObject {
  GLS_CLASS(BaseEntity)

  BaseEntity() = default;
  BaseEntity(const BaseEntity&) = delete;
  BaseEntity& operator=(const BaseEntity&) = delete;

  // The base part of the stored form: nothing yet.
  bool SerializeProperties(BufferedReader&) override { return true; }
  // Capture (mode bit 0 clear) or restore the entity's run-time state: nothing yet.
  virtual void TransferState(StateStreamCursor&) {}
};

class Entity : public BaseEntity {
  GLS_CLASS(Entity)

  enum EntityDisplayOrder : uint32_t {
    DisplayOrder_Layer1 = 0, DisplayOrder_Layer2, DisplayOrder_Layer3, DisplayOrder_Layer4,
    DisplayOrder_Layer5, DisplayOrder_Layer6, DisplayOrder_Layer7, DisplayOrder_Layer8,
  };
  enum EntityCategory : uint32_t {
    Unknown = 0, EntityCharacter = 1, EntityGround = 8, EntityOmnipresent = 9, EntityLandmark = 10,
    EntityDebug1 = 11, EntityMission = 12, EntityAutoFake = 13, EntityWorldOnly = 15, EntityMissionOnly = 16,
    EntityLongRange = 17,
  };

  static constexpr uint32_t kDisplayOrderShift = 12, kDisplayOrderBits = 0x7u;
  static constexpr uint32_t kCategoryShift = 36, kCategoryBits = 0x1Fu;
  static constexpr uint64_t kDisplayFlag6 = 1ull << 6;
  // A count a stream announces above this is refused (the engine array's own limit).
  static constexpr uint32_t kMaxComponents = 16383;

  Entity() = default;
  ~Entity() override;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // The stored form: base part, components, flag bits, two values, the three embedded objects, the
  // game-state data, the object id value; then the load completion. Stops at the first failed
  // read, keeping what was read (the completion does not run then).
  bool SerializeProperties(BufferedReader& reader) override;
  // The base part, every component's own transfer, then flag bit 6 as one byte field.
  void TransferState(StateStreamCursor& cursor) override;
  void Finalize() override;

  // Components become owned by this entity; entries that are not components (null included)
  // leave the array; then OnLoaded runs.
  void CompleteLoad();
  // Called once the stored form is complete; the world subsystem overrides it.
  virtual void OnLoaded() {}
  // The post-load initialisation a load context runs after every object of its entry is read and
  // linked; the world subsystem overrides it.
  virtual void OnPostLoad(uint32_t /*mode*/) {}
  void PostLoadInitialize(uint32_t mode, const InitializerLevel* const* current);
  // Sets flag bit 6 and brings the entity's graphic object up to date (seam: the flag only).
  void SetDisplayFlag6(bool on);

  uint32_t GetDisplayOrder() const { return static_cast<uint32_t>(flags >> kDisplayOrderShift) & kDisplayOrderBits; }
  uint32_t GetCategory() const { return static_cast<uint32_t>(flags >> kCategoryShift) & kCategoryBits; }
  bool GetFlag(uint32_t bit) const { return ((flags >> bit) & 1u) != 0; }

  EngineArray<Component*> Components;
  uint64_t flags = 0;
  uint32_t value1 = 0;  // property 0x2E74316E
  float value2 = 0.0f;  // property 0x2D870A80
  Object* gameStateData = nullptr;  // owned
  uint32_t objectIdValue = 0;       // property 0xEFF55EBB
  BoundingVolume boundingVolume;
  BoundingVolume secondBoundingVolume;
  EntityDescriptor entityDescriptor;
  // The world the entity is in (set by the world's entity manager; null outside a world).
  World* GetWorld() const { return m_world; }
  void SetWorld(World* world) { m_world = world; }
  // The divisions the entity is in at run time (kept by WorldDivision on both sides).
  EngineArray<WorldDivision*> AssociatedWorldDivisions;

 private:
  static void CompleteLoadLater(void* entity, void* argument);
  EngineArray<ManagedObject*> m_inPlace;
  World* m_world = nullptr;  // components stored in place: this entity owns them
};
