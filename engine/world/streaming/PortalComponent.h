#pragma once
// Portals: a zone around a passage between two divisions with a switching plane at each end. The
// component tells the portal loader when an entity enters or leaves the zone, each plane when an
// entity stands in it. Every plane also sits in a process-wide registry, walked to find the plane
// nearest to a teleported player; planes are made and destroyed on the loading thread while the
// world's thread walks it, so the registry is locked.
#include <cstdint>
#include <functional>

#include "engine/world/bodies/ZoneComponent.h"
#include "platform/physics/PhysicsPhantom.h"
#include "system/arrays/EngineArray.h"
#include "system/handles/Handle.h"
#include "system/math/Vector.h"

class Entity;
class World;

class alignas(16) PortalSwitchingPlane final : public Platform::PhantomListener {
 public:
  // The collision layer of plane phantoms; the X and Z widening of the phantom box.
  static constexpr uint32_t kPhantomLayer = 4;
  static constexpr float kPhantomMargin = 0.2f;

  // Joins the registry at its tail with the plane defaults: plane activation, corners
  // (-5, 0.01, -5) and (5, 0.01, 5).
  PortalSwitchingPlane();
  // Leaves the registry; releases a phantom it still has.
  ~PortalSwitchingPlane() override;
  PortalSwitchingPlane(const PortalSwitchingPlane&) = delete;
  PortalSwitchingPlane& operator=(const PortalSwitchingPlane&) = delete;

  // Shape corners (4 x 4 floats) and DivisionID. All or nothing.
  bool Read(BufferedReader& reader);
  // Shape and DivisionID; the copy keeps its own registry place, owner and phantom.
  void CopyFrom(const PortalSwitchingPlane& source);

  void AddToPhysicsWorld(World* world);
  void RemoveFromPhysicsWorld(World* world);
  // Broadcasts a switch-plane event for every overlapping entity standing in the plane.
  void QueryOccupants();
  bool Contains(const zovVector4& point) const { return PlaneShape.Contains(point); }

  // The shape's world position and its world Y axis (the plane normal).
  zovVector4 GetWorldPosition() const;
  zovVector4 GetWorldNormal() const;
  Entity* GetOwningEntity() const { return m_owner; }
  void SetOwningEntity(Entity* entity) { m_owner = entity; }
  Platform::AabbPhantom* GetPhantom() const { return m_phantom; }
  bool IsInside() const { return m_inside; }
  bool IsFacing() const { return m_facing; }

  // The phantom's overlap reports (user: the entity).
  void OnOverlapBegin(void* user) override;
  void OnOverlapEnd(void* user) override;

  ZoneShape PlaneShape;
  uint32_t DivisionID = 0;

 private:
  bool m_inside = false;
  bool m_facing = false;
  Entity* m_owner = nullptr;
  Platform::AabbPhantom* m_phantom = nullptr;
  EngineArray<Handle> m_overlapping;
};

// The registry of every constructed plane, in construction order.
namespace PortalPlaneRegistry {
// Calls visit for each plane under the registry's lock; visit must not make or destroy planes.
void ForEach(const std::function<void(const PortalSwitchingPlane&)>& visit);
uint32_t GetCount();
}  // namespace PortalPlaneRegistry

class alignas(16) PortalComponent : public ZoneComponent {
  GLS_CLASS(PortalComponent)

  PortalComponent() = default;
  ~PortalComponent() override;
  PortalComponent(const PortalComponent&) = delete;
  PortalComponent& operator=(const PortalComponent&) = delete;

  // The left plane, then the right one. All or nothing.
  bool SerializeProperties(BufferedReader& reader) override;
  Object* Clone(Object* target) const override;
  void Finalize() override;

  // While active: both planes report who stands in them.
  void Refresh() override;
  void AddToPhysicsWorld(World* world) override;
  void RemoveFromPhysicsWorld(World* world) override;
  void OnEntityEntered(Entity* entity) override;
  void OnEntityLeft(Entity* entity) override;

  bool IsEntered() const { return m_entered; }
  // Components attached to a physics world, in attach order.
  static uint32_t GetAttachedCount();

  PortalSwitchingPlane LeftPlane;
  PortalSwitchingPlane RightPlane;

 private:
  void Broadcast(Entity* entity, bool entering);
  bool m_entered = false;
  bool m_listed = false;
};
