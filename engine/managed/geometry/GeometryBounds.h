#pragma once
// Bounds of point and vector sets (axis-aligned boxes and bounding spheres), the cubic
// coefficients of a Catmull-Rom segment and two small three-float routines. None allocates or
// locks; the outputs are the callers' (16-byte aligned for vectors).
#include <cstdint>

#include "system/math/Matrix.h"
#include "system/math/Vector.h"

// Sets of points of three consecutive floats: sets[i] holds counts[i] points.
struct PointSetBounds {
  // Minimum starts at (M, M, M, 0), maximum at (-M, -M, -M, 0), M the largest float; every point
  // (x, y, z, 0), turned by the matrix's first three rows when one is given (the fourth row
  // cannot contribute), lowers the minimum and raises the maximum. A coordinate that is not a
  // number leaves the bound as it was. Null arrays count as no sets; a null set as an empty one.
  static void ComputeBox(const float* const* sets, const uint32_t* counts, uint32_t setCount, zovVector4& outMin,
                         zovVector4& outMax, const zovMatrix44* matrix);
  // Centre of the untransformed box; radius the largest distance of a point from it (a NaN
  // distance never counts). No points: centre (0, 0, 0, 0), radius 0.
  static void ComputeSphere(const float* const* sets, const uint32_t* counts, uint32_t setCount,
                            zovVector4& outCentre, float& outRadius);
};

// One run of *count whole vectors at *data (all four components take part).
struct VectorSetBounds {
  // As PointSetBounds::ComputeBox with the vectors taken whole, transformed by the whole matrix
  // when one is given. Also known as Geometry::ComputeBounds.
  static void ComputeBox(const zovVector4* const* data, const uint32_t* count, zovVector4& outMin,
                         zovVector4& outMax, const zovMatrix44* matrix);
  // Centre of the box (fourth component included) and the largest four-component distance.
  static void ComputeSphere(const zovVector4* const* data, const uint32_t* count, zovVector4& outCentre,
                            float& outRadius);
};

// Coefficients c0..c3 of c0 + c1 t + c2 t^2 + c3 t^3 through p1 (t = 0) and p2 (t = 1); each
// evaluated in double precision and rounded once.
void CatmullRomCoefficients(float p0, float p1, float p2, float p3, float out[4]);

namespace Geometry {
// Vector3::Split: the three components copied.
void SplitVector3(const float v[3], float& x, float& y, float& z);
// Vector3::Subtract: out = a - b, each component in double precision rounded once.
void SubtractVector3(const float a[3], const float b[3], float out[3]);
}  // namespace Geometry
