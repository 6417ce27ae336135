#pragma once
// A volume embedded in an entity, in the space of its owner's matrix: a box (minimum then maximum
// corner), a sphere (centre, radius in the fourth float) or an oriented box given by two corners
// in its owner's frame. It belongs to the graphics side, but entities embed it and the world layer
// sits below graphics, so it lives here.
#include <cstdint>

#include "engine/managed/ManagedObject.h"
#include "system/math/Matrix.h"
#include "system/math/Vector.h"

class BoundingVolume : public ManagedObject {
  GLS_CLASS(BoundingVolume)
  enum Type : uint32_t { kBox = 0, kSphere = 1, kSegment = 2 };

  BoundingVolume() = default;
  BoundingVolume(const BoundingVolume&) = delete;
  BoundingVolume& operator=(const BoundingVolume&) = delete;

  // Values and type; the owner matrix stays.
  void CopyShape(const BoundingVolume& other);
  void SetUnitSphere();
  // The box (types 0 and 2) from (-1, -1, -1) to (1, 1, 1), or the unit sphere (type 1).
  void SetUnitShape();
  // An empty box, which any merge replaces.
  void Clear();
  bool IsEmpty() const { return type != kSphere && values[0] > values[3]; }
  // The world-space box that holds the volume (the owner matrix applied; identity without one).
  void GetWorldBox(float minimum[3], float maximum[3]) const;
  // Grows this volume into the box, in its owner's space, that holds both volumes.
  void Merge(const BoundingVolume& other);
  // Converts the volume from its current shape: a box or two corners become the sphere around
  // them (centre at the midpoint, radius half the diagonal); a sphere becomes the box around it;
  // a box and two corners keep their corners. Other types are refused (false, nothing changes).
  bool SetType(uint32_t newType);

  // The first and second points (x, y, z; w 0) and their world-space forms, which add the owner's
  // translation (the point itself without an owner).
  zovVector4 GetFirstPoint() const { return zovVector4(values[0], values[1], values[2], 0.0f); }
  zovVector4 GetSecondPoint() const { return zovVector4(values[3], values[4], values[5], 0.0f); }
  void SetFirstPoint(const zovVector4& p);
  void SetSecondPoint(const zovVector4& p);
  zovVector4 GetWorldPoint(uint32_t which) const;
  void SetWorldPoint(uint32_t which, const zovVector4& p);

  float values[6] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  uint32_t type = kSphere;
  const zovMatrix44* ownerMatrix = nullptr;
};
