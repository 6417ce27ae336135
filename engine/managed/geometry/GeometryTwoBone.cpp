// The analytic two-bone chain solver of the Geometry namespace.
#include <cmath>

#include "engine/managed/geometry/Geometry.h"
#include "system/math/FloatHelpers.h"

namespace {

using V = zovVector4;

V Xyz(const V& v) { return V(v.x, v.y, v.z, 0.0f); }
V Sub(const V& a, const V& b) { return V::Subtract(a, b); }
V Add(const V& a, const V& b) { return V::Add(a, b); }
V Scale(const V& v, float s) { return V::Scale(v, s); }
float Dot(const V& a, const V& b) { return V::Dot3(a, b); }
V Cross(const V& a, const V& b) { return Xyz(V::Cross3(a, b)); }
float Length(const V& v) { return V::Length3(v); }

// Divided by its x, y, z length; a vector too short to have a direction stays zero, so a
// rotation built on it is the identity instead of NaN.
V Normalized(const V& v) {
  const float squared = Dot(v, v);
  if (!(squared > 1e-24f)) return V(0.0f, 0.0f, 0.0f, 0.0f);
  return Scale(Xyz(v), 1.0f / Sqrtf(squared));
}

float AcosClamped(float c) {
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return Acosf(c);
}

// A unit vector perpendicular to the unit vector u: u crossed with the world axis it is least
// aligned with (x on ties).
V AnyPerpendicular(const V& u) {
  const float ax = Math::Abs(u.x), ay = Math::Abs(u.y), az = Math::Abs(u.z);
  V axis(0.0f, 0.0f, 1.0f, 0.0f);
  if (ax <= ay && ax <= az) {
    axis = V(1.0f, 0.0f, 0.0f, 0.0f);
  } else if (ay <= az) {
    axis = V(0.0f, 1.0f, 0.0f, 0.0f);
  }
  return Normalized(Cross(u, axis));
}

void NormalizeRotation(zovQuaternion& q) {
  const float length = V::Length(q.ToVector4());
  if (length > 0.0f) q = zovQuaternion(V::DivScalar(q.ToVector4(), length));
}

}  // namespace

namespace Geometry {

void SolveTwoBoneChain(const RigidTransform& root, const RigidTransform& mid, const RigidTransform& end,
                       zovVector3 target, RigidTransform& outRoot, RigidTransform& outMid, RigidTransform& outEnd,
                       zovVector3 /*pole: callers pass it, the solution does not depend on it*/, float weight) {
  // Every input is read before an output that may share its storage is written.
  const V r = Xyz(root.position), m = Xyz(mid.position), e = Xyz(end.position);
  const zovQuaternion rootRotation = root.rotation, midRotation = mid.rotation;
  V t(target.x, target.y, target.z, 0.0f);

  if (Math::Abs(weight) <= 0.0005f || (t.x == e.x && t.y == e.y && t.z == e.z)) {
    const RigidTransform copies[3] = {root, mid, end};
    outRoot = copies[0];
    outMid = copies[1];
    outEnd = copies[2];
    return;
  }

  t = Add(e, Scale(Sub(t, e), weight));

  const V uRE = Normalized(Sub(e, r));
  const V uRM = Normalized(Sub(m, r));
  const V uME = Normalized(Sub(e, m));
  const float upper = Length(Sub(m, r));
  const float lower = Length(Sub(e, m));

  // Reach limits.
  const float longest = upper + lower - 0.005f;
  const float shortest = Math::Abs(upper - lower);
  float d = Length(Sub(t, r));
  if (d >= longest) {
    t = Add(r, Scale(Normalized(Sub(t, r)), longest));
  } else if (d <= shortest) {
    const float dx = t.x - r.x, dy = t.y - r.y, reach = shortest + 0.5f;
    const float h = Sqrtf(reach * reach - dx * dx - dy * dy);
    t.z = r.z > t.z ? r.z - h : r.z + h;
  }

  d = Length(Sub(t, r));
  const V uD = Normalized(Sub(t, r));
  const float denominator = 2.0f * upper * d;
  const float rootAngle =
      denominator != 0.0f ? AcosClamped((d * d + upper * upper - lower * lower) / denominator) : 0.0f;

  // Bend axis; a straight chain has no bend plane and bends about any axis perpendicular to the
  // target direction.
  V n = Dot(uRM, uD) >= 0.9f ? Normalized(Cross(uRM, uRE)) : Normalized(Cross(uRM, uD));
  // The current bend normal need not be perpendicular to the target direction; turning about a
  // tilted axis would leave the root angle and the lower bone's length wrong. Its part along the
  // target direction goes (nothing changes for a target in the bend plane).
  n = Normalized(Sub(n, Scale(uD, Dot(n, uD))));
  if (Dot(n, n) == 0.0f) n = AnyPerpendicular(Dot(uD, uD) != 0.0f ? uD : uRM);
  if (Dot(n, n) == 0.0f) n = V(0.0f, 0.0f, 1.0f, 0.0f);

  // The chain keeps bending to the side it bends to now (a tie keeps the first candidate).
  const V reachVector = Scale(uD, upper);
  const V m1 = Add(r, RotateAroundAxis(reachVector, rootAngle, n));
  const V m2 = Add(r, RotateAroundAxis(reachVector, rootAngle, V::Negate(n)));
  const V currentBend = Cross(uRM, uME);
  const V candidateBend = Cross(Sub(m1, r), Sub(t, m1));
  const V newMid = Xyz(Dot(candidateBend, currentBend) < 0.0f ? m2 : m1);

  const V uU = Normalized(Sub(newMid, r));
  const zovQuaternion q1 = zovQuaternion::FromAxisAngle(Normalized(Cross(uRM, uU)), AcosClamped(Dot(uU, uRM)));
  const V uL = Normalized(Sub(t, newMid));
  const zovQuaternion q2 = zovQuaternion::FromAxisAngle(Normalized(Cross(uME, uL)), AcosClamped(Dot(uL, uME)));

  zovQuaternion::Product(outRoot.rotation, q1, rootRotation);
  outMid.position = newMid;
  zovQuaternion::Product(outMid.rotation, q2, midRotation);
  outEnd.position = Xyz(t);
  NormalizeRotation(outRoot.rotation);
  NormalizeRotation(outMid.rotation);
  NormalizeRotation(outEnd.rotation);
}

}  // namespace Geometry
