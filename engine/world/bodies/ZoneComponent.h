#pragma once
// Seam: the zone base of components that watch a volume (portals, triggers, sound zones). It has
// its final name and what portal streaming uses: the zone shape, the occupant list with its entry
// and exit notifications, the physics attach and detach, reset and refresh. The world subsystem
// grows it (phantom detection, shape containers, trigger counters).
#include <cstdint>

#include "engine/core/Component.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Matrix.h"
#include "system/math/Vector.h"

class Entity;
class World;

// A test volume in its owning entity's frame: a box, or for the plane activation type a rectangle
// in the local X-Z plane whose normal is the local Y axis.
class ZoneShape {
 public:
  enum ActivationType : uint32_t { ZoneActivationTypeBox = 0, ZoneActivationTypeSphere = 1, ZoneActivationTypePlane = 2 };
  // Plane corners closer than this on X or Z are refused.
  static constexpr float kMinPlaneSpan = 1.0f;

  // Its world matrix is the local matrix combined with the entity's (the local one alone without).
  void SetOwnerEntity(const Handle& entity) { m_owner = entity; }
  const Handle& GetOwnerEntity() const { return m_owner; }
  zovMatrix44 GetWorldMatrix() const;
  // Box: inside on all three axes; plane: the point projects into the rectangle.
  bool Contains(const zovVector4& point) const;
  // The world-space box around the shape's corners.
  void GetWorldBounds(zovVector4& min, zovVector4& max) const;
  // Plane shapes only; per axis (X, Z) a value that would bring the corners closer than
  // kMinPlaneSpan is ignored; Y is taken as given. False when nothing changed.
  bool SetMinCorner(const zovVector4& corner);
  bool SetMaxCorner(const zovVector4& corner);

  ActivationType Activation = ZoneActivationTypeBox;
  zovMatrix44 LocalMatrix = zovMatrix44::Identity();
  zovVector4 Min{-0.5f, -0.5f, -0.5f, 0.0f};
  zovVector4 Max{0.5f, 0.5f, 0.5f, 0.0f};

 private:
  Handle m_owner;
};

class ZoneComponent : public Component {
  GLS_CLASS(ZoneComponent)

  ZoneComponent() = default;
  ~ZoneComponent() override;
  ZoneComponent(const ZoneComponent&) = delete;
  ZoneComponent& operator=(const ZoneComponent&) = delete;

  void OnReset(uint32_t mode, void* argument) override;
  // The per-frame refresh runs while the component is active.
  bool ShouldRefresh() const { return IsActive(); }
  virtual void Refresh() {}
  virtual void AddToPhysicsWorld(World* world);
  // Leaves the world, then sends the exit notification for each occupant (last first).
  virtual void RemoveFromPhysicsWorld(World* world);
  bool IsInPhysicsWorld() const { return m_physicsWorld != nullptr; }

  // The detection pass's report for one entity: entering adds it to the occupants and notifies
  // once; leaving removes it and notifies. A null entity is ignored.
  void ReportOccupant(Entity* entity, bool inside);
  uint32_t GetOccupantCount() const { return m_occupants.Count(); }
  // Clears the occupants and the counter without notifications.
  void ResetOccupancy();

  // Notifications: the base counts entries (16-bit, wrapping) and applies the exit rule.
  virtual void OnEntityEntered(Entity* entity);
  virtual void OnEntityLeft(Entity* entity);

  bool DeactivateOnUse = false;
  uint16_t EntryLimit = 1;
  uint16_t EntryCount = 0;
  ZoneShape Shape;

 private:
  EngineArray<Handle> m_occupants;
  World* m_physicsWorld = nullptr;
};
