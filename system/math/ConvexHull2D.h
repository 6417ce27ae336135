#pragma once
// Convex hull of planar points with the nearest-feature and tangent queries used to steer around
// obstacles. Hull vertices run clockwise (x to the right, y upward) from the point with the smallest
// x (smallest y among equal x); no vertex repeats or lies between its neighbours.
#include <cstdint>

#include "system/arrays/EngineArray.h"
#include "system/math/Vector.h"

class ConvexHull2D {
 public:
  // ClassifyAgainstEdge results.
  enum EdgeClass : int { kBeforeStart = 0, kBeyondEnd = 1, kOutside = 2, kInside = 3 };

  // Replaces the hull with the hull of the input points (copied); the input is sorted in place.
  // False (hull empty, last error OutOfMemory) when the hull's storage cannot grow.
  bool Build(EngineArray<const zovVector2*>& input);

  // The vertex or edge whose Voronoi region holds the point: a vertex as (first, null), an edge as
  // (its end, its start) in hull order. False (both null) when the point lies inside the hull or on
  // its boundary, or the hull is empty.
  bool FindClosestFeature(const zovVector2& point, uint8_t* isVertex, const zovVector2** first,
                          const zovVector2** second) const;
  // The two vertices where the hull's edges change between facing the point and facing away: the
  // first where they turn away again, the second where they start to face it. False (both null) when
  // the point is inside.
  bool FindTangents(const zovVector2& point, const zovVector2** first, const zovVector2** second) const;

  // 0 before A along the edge, 1 beyond B, else 2 outside the edge of a clockwise hull, 3 not.
  static int ClassifyAgainstEdge(const zovVector2& point, const zovVector2& a, const zovVector2& b);
  // +1 when (B - A) x (P - A) is positive, else -1.
  static int SideOfEdge(const zovVector2& a, const zovVector2& b, const zovVector2& point);
  // Smaller x first, then smaller y.
  static bool ComparePoints(const zovVector2* a, const zovVector2* b);

  uint32_t VertexCount() const { return points.Count(); }
  const zovVector2& Vertex(uint32_t i) const { return points[i]; }

  InlineArray<zovVector2, 2> points;  // hulls of one or two points allocate nothing
};
