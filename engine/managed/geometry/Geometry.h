#pragma once
// Free geometry and interpolation routines on the engine's math types, shared by the world,
// cameras, skeletons, sound, AI and physics code: bounds of transformed boxes, closest points,
// line-plane intersection, rotations, rigid transforms, angle limits, easing curves and the
// two-bone chain solver. Point-set bounds are in GeometryBounds.h.
//
// Vectors are four floats: dot3 and cross use x, y, z only; a "4-component length" includes w.
#include <cstdint>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

namespace Geometry {

// Position followed by rotation.
struct RigidTransform {
  zovVector4 position;
  zovQuaternion rotation;
};

// --- Boxes ---

// The 8 corners of the box (min, max) under the matrix (rows 0-2 the box axes, row 3 the
// translation): with P the transformed centre and A, B, C the axes scaled by the half extents,
// P+A+B+C, P+A+B-C, P+A-B+C, P+A-B-C, P-A+B+C, P-A+B-C, P-A-B+C, P-A-B-C.
void TransformedBoxCorners(const zovMatrix44& m, const zovVector4& min, const zovVector4& max, zovVector4 corners[8]);
// Component-wise minimum and maximum (all four components) of those 8 corners.
void BuildBoxFeatures(const zovMatrix44& m, const zovVector4& min, const zovVector4& max, zovVector4& outMin,
                      zovVector4& outMax);
// The box moved by the matrix's translation only, its corners brought back through the inverse
// of the whole matrix, then their component-wise minimum and maximum.
void LocalAabbOfTranslatedBox(const zovMatrix44& m, const zovVector4& min, const zovVector4& max, zovVector4& outMin,
                              zovVector4& outMax);
// 0 = min, 1 = (min.x, min.y, max.z), 2 = (min.x, max.y, min.z), 3 = (min.x, max.y, max.z),
// 4 = max, 5 = (max.x, max.y, min.z), 6 = (max.x, min.y, max.z), 7 = (max.x, min.y, min.z);
// w is 0 except in corners 0 and 4, which keep the inputs' w.
void AabbCorners(const zovVector4& min, const zovVector4& max, zovVector4 corners[8]);

// --- Segments, lines and planes ---

// With t = dot3(p - a, b - a): a when t <= 0, b when t >= dot3(b - a, b - a), otherwise the foot
// of the perpendicular. A degenerate segment (a = b) gives a.
zovVector4 ClosestPointOnSegment(const zovVector4& a, const zovVector4& b, const zovVector4& p);
// Distance (x, y, z) from p to ClosestPointOnSegment(a, b, p); the closest point is written when
// asked for. The one implementation of the point-to-segment distance.
float PointSegmentDistance(const zovVector4& p, const zovVector4& a, const zovVector4& b,
                           zovVector4* closest = nullptr);
// p within 0.001 of the line through a and b, its foot between a and b. A degenerate segment
// holds only the points within 0.001 of a.
bool IsPointOnSegment(const zovVector4& a, const zovVector4& b, const zovVector4& p);
// o + d * dot3(q - o, n) / c with c = dot3(d, n) clamped to [-1, 1]; the zero vector (all four
// components) when c is exactly 0 (the line is parallel to the plane).
zovVector4 IntersectLinePlane(const zovVector4& n, const zovVector4& d, const zovVector4& o, const zovVector4& q);
// The intersection clamped into the rectangle around q spanned by the axes u and v: with
// r = p - q, a component dot3(u, r) beyond [uMin, uMax] is pulled back onto the nearer bound,
// then the same with v (r taken before the u correction).
zovVector4 IntersectLinePlaneInRect(const zovVector4& n, const zovVector4& d, const zovVector4& o,
                                    const zovVector4& q, const zovVector4& u, float uMax, float uMin,
                                    const zovVector4& v, float vMax, float vMin);

// --- Rotations and rigid transforms ---

// v rotated by the angle about the unit axis (x, y, z) (right-handed); v is not normalised and
// keeps its w.
zovVector4 RotateAroundAxis(const zovVector4& v, float angle, const zovVector4& axis);
// b applied after a: position b.p + b.r(a.p), rotation b.r * a.r normalised.
RigidTransform ComposeRigid(const RigidTransform& a, const RigidTransform& b);
// a expressed in b's frame: rotation inv(b.r) * a.r normalised, position inv(b.r)(a.p - b.p).
RigidTransform RelativeRigid(const RigidTransform& a, const RigidTransform& b);
// Keeps v within maxAngle of the axis: a vector outside the cone is turned, in its own plane and
// keeping its 4-component length, onto the cone; one inside is left bit for bit.
void LimitAngleToAxis(zovVector4& v, const zovVector4& axis, float maxAngle);
// Keeps v's angle to the reference about the z axis within [minAngle, maxAngle] in magnitude, on
// the side v lies on: below the minimum v becomes the unit reference turned by the minimum,
// beyond the maximum by the maximum (both tests use the angle measured before any change).
void ClampAngleAroundAxis(zovVector4& v, const zovVector4& reference, float minAngle, float maxAngle);

// --- Interpolation ---

// Rotation of InterpolateRotations over the two matrices' rotation parts, translation blended
// linearly (row 3 keeps w = 1, so the result stays an affine transform).
zovMatrix44 InterpolateMatrices(const zovMatrix44& a, const zovMatrix44& b, float t, const zovVector4& referenceAxis,
                                bool otherWay);
// Both quaternions are turned to the hemisphere whose rotation axis agrees with the reference
// axis (a quaternion within 0.001 of the identity takes the reference axis as its own); then the
// shorter arc when the quaternions agree in sign and the flag is clear (or disagree and it is
// set), the longer arc otherwise.
zovQuaternion InterpolateRotations(const zovQuaternion& qa, const zovQuaternion& qb, float t,
                                   const zovVector4& referenceAxis, bool otherWay);
// Spherical interpolation along the longer arc; qa when the quaternions are (anti)parallel or the
// arc is within 0.0005 of nothing. The result is normalised.
zovQuaternion SlerpLongArc(const zovQuaternion& qa, const zovQuaternion& qb, float t);

// --- Scalars ---

// x, except that values within 0.0001 of 0 become 0.0001 (x >= 0) or -0.0001.
float AvoidZero(float x);
// t < 0.5: 0.5 (2t)^p; otherwise 1 - 0.5 (2(1 - t))^p.
float EaseInOut(float t, float p);
float EaseIn(float t, float p);   // t^p
float EaseOut(float t, float p);  // t^(1/p)
// A gain from 1/b at x = 0 through 1 at x = 0.5 to b at x = 1 (b >= 1); b in (0, 1) gives the
// reciprocal of the curve of 1/b. A gain that is not positive (or NaN) is neutral: 1.
float GainCurve(float x, float b);

// --- Tests on points ---

bool AreCoplanar(const zovVector4& a, const zovVector4& b, const zovVector4& c, const zovVector4& d);
// Weights (w0, w1, w2) with q = w0 p0 + w1 p1 + w2 p2 in the coordinate plane that drops the
// largest component (in magnitude) of the triangle normal; false when that projection is
// degenerate (determinant exactly 0).
bool Barycentric(const zovVector3& p0, const zovVector3& p1, const zovVector3& p2, const zovVector3& q,
                 float weights[3]);

// --- Two-bone chain ---

// Moves the end of the chain root -> mid -> end onto the target (blended from the current end by
// the weight): places the mid joint on the side the chain bends to now, turns the root and mid
// rotations to match and puts the end on the target. Writes out root's rotation, out mid's
// position and rotation, out end's position; out end's rotation is normalised where it stands.
// Outputs may be the inputs. The bend axis is kept perpendicular to the target direction, so both
// bones keep their lengths; a chain with no bend plane (straight and pointing at the target) bends
// about an axis perpendicular to it, so the result is always finite.
void SolveTwoBoneChain(const RigidTransform& root, const RigidTransform& mid, const RigidTransform& end,
                       zovVector3 target, RigidTransform& outRoot, RigidTransform& outMid, RigidTransform& outEnd,
                       zovVector3 pole, float weight);

}  // namespace Geometry

// Wraps an angle (radians) into [-pi, pi]; the by-reference form wraps in place.
float WrapAngle(float angle);
void WrapAngle(float* angle);
