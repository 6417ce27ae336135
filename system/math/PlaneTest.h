#pragma once
// Culling predicates of axis-aligned boxes (minimum and maximum corners) against planes, and the
// oriented box of a transformed axis-aligned box. A plane is either a point on it and a normal, or
// one vector (a, b, c, d) whose value at p is a p.x + b p.y + c p.z + d. Matrices map the box's local
// space to the plane's space. "In front" means strictly positive: a box touching a plane is not in
// front of it.
#include "runtime/tolm/math/Geometry.h"
#include "system/math/Matrix.h"
#include "system/math/Vector.h"

namespace PlaneTest {

enum BoxSide : int { kBehind = 1, kInFront = 2, kCut = 3 };

// Corner of the box that the plane's normal meets first (maximum on the axes where the normal is
// negative, else minimum) and the opposite corner; both with w = 1.
zovVector4 NearestCorner(const zovVector4& normal, const zovVector4& minimum, const zovVector4& maximum);
zovVector4 FarthestCorner(const zovVector4& normal, const zovVector4& minimum, const zovVector4& maximum);

bool IsPointInFront(const zovVector4& pointOnPlane, const zovVector4& normal, const zovVector4& point);
bool IsBoxInFront(const zovVector4& pointOnPlane, const zovVector4& normal, const zovVector4& minimum,
                  const zovVector4& maximum);
bool IsBoxInFrontOfPlane(const zovVector4& plane, const zovVector4& minimum, const zovVector4& maximum);
// kInFront when wholly in front, else kCut when the plane passes through it, else kBehind (wholly
// behind, or touching).
int ClassifyBox(const zovVector4& plane, const zovVector4& minimum, const zovVector4& maximum);

bool IsTransformedBoxInFront(const zovMatrix44& boxToWorld, const zovVector4& pointOnPlane, const zovVector4& normal,
                             const zovVector4& minimum, const zovVector4& maximum);
bool IsTransformedBoxInFrontOfPlane(const zovVector4& plane, const zovMatrix44& boxToWorld, const zovVector4& minimum,
                                    const zovVector4& maximum);
int ClassifyTransformedBox(const zovVector4& plane, const zovMatrix44& boxToWorld, const zovVector4& minimum,
                           const zovVector4& maximum);

// The world plane taken into the box's space: the plane vector times the transpose of the matrix.
zovVector4 PlaneToBoxSpace(const zovVector4& plane, const zovMatrix44& boxToWorld);

}  // namespace PlaneTest

// The runtime's oriented box record with the engine's construction from a transformed axis-aligned
// box in engine vectors added (the runtime cannot see engine vector types). The construction writes
// four-lane vectors and leaves the axes as the matrix gives them, where the record's own
// constructors normalise them.
struct OrientedBox : Tolm::OrientedBox {
  // Centre: the matrix applied to the box's middle; half extents (maximum - minimum) / 2 on all four
  // lanes; axes: the matrix's first three rows.
  static void FromAabb(const zovMatrix44& boxToWorld, const zovVector4& minimum, const zovVector4& maximum,
                       zovVector4& centre, zovVector4 axes[3], zovVector4& halfExtents);
};
