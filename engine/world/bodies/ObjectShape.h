#pragma once
// Seam: the collision shape record. The physics integration owns `ObjectShape` and grows it in
// place; rigid bodies take the physics kit's shape from it, region layouts use its queries (the
// extents, the distance from a point).
#include "engine/managed/ManagedObject.h"
#include "platform/physics/PhysicsBody.h"
#include "system/math/Vector.h"

class ObjectShape : public ManagedObject {
  GLS_CLASS(ObjectShape)
  ObjectShape() = default;
  ObjectShape(const ObjectShape&) = delete;
  ObjectShape& operator=(const ObjectShape&) = delete;

  // The shape's box; false when it has none.
  virtual bool GetExtents(zovVector4& minimum, zovVector4& maximum) const;
  // Distance from the point to the shape, never more than bound.
  virtual float Distance(const zovVector4& /*point*/, float bound) const { return bound; }
  // The shape handed to the physics kit.
  virtual const Platform::PhysicsShape* GetKitShape() const { return &KitShape; }

  Platform::PhysicsShape KitShape;
};
