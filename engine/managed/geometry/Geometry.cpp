#include "engine/managed/geometry/Geometry.h"

#include <cmath>

#include "system/math/FloatHelpers.h"

namespace {

constexpr float kPi = 3.1415927f;

zovVector4 Add(const zovVector4& a, const zovVector4& b) { return zovVector4::Add(a, b); }
zovVector4 Sub(const zovVector4& a, const zovVector4& b) { return zovVector4::Subtract(a, b); }
zovVector4 Scale(const zovVector4& v, float s) { return zovVector4::Scale(v, s); }

zovQuaternion NormalizedQuaternion(const zovQuaternion& q) {
  zovQuaternion r = q;
  r.Normalize();
  return r;
}

}  // namespace

namespace Geometry {

// --- Boxes ---

void TransformedBoxCorners(const zovMatrix44& m, const zovVector4& min, const zovVector4& max,
                           zovVector4 corners[8]) {
  zovVector4 p;
  m.TransformPoint(Scale(Add(min, max), 0.5f), p);
  const zovVector4 h = Scale(Sub(max, min), 0.5f);
  const zovVector4 a = Scale(m.GetRow(0), h.x);
  const zovVector4 b = Scale(m.GetRow(1), h.y);
  const zovVector4 c = Scale(m.GetRow(2), h.z);
  const zovVector4 pa = Add(p, a), ma = Sub(p, a);
  corners[0] = Add(Add(pa, b), c);
  corners[1] = Sub(Add(pa, b), c);
  corners[2] = Add(Sub(pa, b), c);
  corners[3] = Sub(Sub(pa, b), c);
  corners[4] = Add(Add(ma, b), c);
  corners[5] = Sub(Add(ma, b), c);
  corners[6] = Add(Sub(ma, b), c);
  corners[7] = Sub(Sub(ma, b), c);
}

void BuildBoxFeatures(const zovMatrix44& m, const zovVector4& min, const zovVector4& max, zovVector4& outMin,
                      zovVector4& outMax) {
  zovVector4 corners[8];
  TransformedBoxCorners(m, min, max, corners);
  zovVector4 lo = corners[0], hi = corners[0];
  for (int i = 1; i < 8; ++i) {
    lo.MinInPlace(corners[i]);
    hi.MaxInPlace(corners[i]);
  }
  outMin = lo;
  outMax = hi;
}

void LocalAabbOfTranslatedBox(const zovMatrix44& m, const zovVector4& min, const zovVector4& max, zovVector4& outMin,
                              zovVector4& outMax) {
  const zovVector4 t = m.GetTranslation();  // w 0
  zovVector4 corners[8];
  AabbCorners(Add(min, t), Add(max, t), corners);
  zovMatrix44 inverse;
  zovMatrix44::InvertInto(inverse, m);
  zovVector4 lo, hi;
  for (int i = 0; i < 8; ++i) {
    zovVector4 c;
    inverse.TransformPoint(corners[i], c);
    if (i == 0) {
      lo = hi = c;
    } else {
      lo.MinInPlace(c);
      hi.MaxInPlace(c);
    }
  }
  outMin = lo;
  outMax = hi;
}

void AabbCorners(const zovVector4& min, const zovVector4& max, zovVector4 corners[8]) {
  corners[0] = min;
  corners[1] = zovVector4(min.x, min.y, max.z, 0.0f);
  corners[2] = zovVector4(min.x, max.y, min.z, 0.0f);
  corners[3] = zovVector4(min.x, max.y, max.z, 0.0f);
  corners[4] = max;
  corners[5] = zovVector4(max.x, max.y, min.z, 0.0f);
  corners[6] = zovVector4(max.x, min.y, max.z, 0.0f);
  corners[7] = zovVector4(max.x, min.y, min.z, 0.0f);
}

// --- Segments, lines and planes ---

zovVector4 ClosestPointOnSegment(const zovVector4& a, const zovVector4& b, const zovVector4& p) {
  const zovVector4 d = Sub(b, a);
  const float t = zovVector4::Dot3(Sub(p, a), d);
  if (t <= 0.0f) return a;
  const float dd = zovVector4::Dot3(d, d);
  if (t >= dd) return b;
  return Add(a, Scale(d, t / dd));
}

float PointSegmentDistance(const zovVector4& p, const zovVector4& a, const zovVector4& b, zovVector4* closest) {
  const zovVector4 c = ClosestPointOnSegment(a, b, p);
  if (closest) *closest = c;
  return zovVector4::Length3(Sub(p, c));
}

bool IsPointOnSegment(const zovVector4& a, const zovVector4& b, const zovVector4& p) {
  const zovVector4 d = Sub(b, a);
  const float dd = zovVector4::Dot3(d, d);
  // A point segment has no line: only its own point lies on it.
  if (dd == 0.0f) return zovVector4::Length3(Sub(p, a)) <= 0.001f;
  const zovVector4 foot = Add(a, Scale(d, zovVector4::Dot3(Sub(p, a), d) / dd));
  if (!(zovVector4::Length3(Sub(p, foot)) <= 0.001f)) return false;
  return zovVector4::Dot3(Sub(foot, a), Sub(b, foot)) >= 0.0f;
}

zovVector4 IntersectLinePlane(const zovVector4& n, const zovVector4& d, const zovVector4& o, const zovVector4& q) {
  float c = zovVector4::Dot3(d, n);
  if (c == 0.0f) return zovVector4(0.0f, 0.0f, 0.0f, 0.0f);
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return Add(o, Scale(d, zovVector4::Dot3(Sub(q, o), n) / c));
}

zovVector4 IntersectLinePlaneInRect(const zovVector4& n, const zovVector4& d, const zovVector4& o,
                                    const zovVector4& q, const zovVector4& u, float uMax, float uMin,
                                    const zovVector4& v, float vMax, float vMin) {
  zovVector4 p = IntersectLinePlane(n, d, o, q);
  const zovVector4 r = Sub(p, q);
  const float du = zovVector4::Dot3(u, r);
  if (du > uMax) {
    p = Sub(p, Scale(u, du - uMax));
  } else if (du < uMin) {
    p = Sub(p, Scale(u, du - uMin));
  }
  const float dv = zovVector4::Dot3(v, r);
  if (dv > vMax) {
    p = Sub(p, Scale(v, dv - vMax));
  } else if (dv < vMin) {
    p = Sub(p, Scale(v, dv - vMin));
  }
  return p;
}

// --- Rotations and rigid transforms ---

zovVector4 RotateAroundAxis(const zovVector4& v, float angle, const zovVector4& axis) {
  const float c = Cosf(angle), s = Sinf(angle), k = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  return zovVector4((c + x * x * k) * v.x + (x * y * k - z * s) * v.y + (x * z * k + y * s) * v.z,
                    (x * y * k + z * s) * v.x + (c + y * y * k) * v.y + (y * z * k - x * s) * v.z,
                    (x * z * k - y * s) * v.x + (y * z * k + x * s) * v.y + (c + z * z * k) * v.z, v.w);
}

RigidTransform ComposeRigid(const RigidTransform& a, const RigidTransform& b) {
  RigidTransform r;
  zovVector4 turned;
  b.rotation.Rotate(a.position, turned);
  r.position = Add(b.position, turned);
  zovQuaternion::Product(r.rotation, b.rotation, a.rotation);
  r.rotation.Normalize();
  return r;
}

RigidTransform RelativeRigid(const RigidTransform& a, const RigidTransform& b) {
  const zovQuaternion i = zovQuaternion::Inverse(b.rotation);
  RigidTransform r;
  zovQuaternion::Product(r.rotation, i, a.rotation);
  r.rotation.Normalize();
  i.Rotate(Sub(a.position, b.position), r.position);
  return r;
}

void LimitAngleToAxis(zovVector4& v, const zovVector4& axis, float maxAngle) {
  zovVector4 n = axis;
  const float axisSquared = zovVector4::Dot(axis, axis);
  if (!IsAbsWithin(1.0f - axisSquared, 0.001f)) n = Scale(axis, 1.0f / AvoidZero(Sqrtf(axisSquared)));
  const float length = zovVector4::Length(v);
  const float along = zovVector4::Dot(v, n);
  const zovVector4 side = Sub(v, Scale(n, along));
  const float s = zovVector4::Length(side);
  const float angle = static_cast<float>(std::atan2(static_cast<double>(s), static_cast<double>(along)));
  if (!(angle > maxAngle)) return;
  v = Scale(Add(Scale(side, Sinf(maxAngle) / AvoidZero(s)), Scale(n, Cosf(maxAngle))), length);
}

void ClampAngleAroundAxis(zovVector4& v, const zovVector4& reference, float minAngle, float maxAngle) {
  const zovVector4 zAxis(0.0f, 0.0f, 1.0f, 0.0f);
  const float a = zovVector4::AngleBetween(v, reference, zAxis);
  const float s = a >= 0.0f ? 1.0f : -1.0f;
  const float magnitude = Math::Abs(a);
  const zovVector4 unitReference = zovVector4::Normalized(reference);
  if (magnitude < minAngle) zovQuaternion::FromAxisAngle(zAxis, -minAngle * s).Rotate(unitReference, v);
  if (magnitude > maxAngle) zovQuaternion::FromAxisAngle(zAxis, -maxAngle * s).Rotate(unitReference, v);
}

// --- Interpolation ---

zovMatrix44 InterpolateMatrices(const zovMatrix44& a, const zovMatrix44& b, float t, const zovVector4& referenceAxis,
                                bool otherWay) {
  const zovQuaternion q = InterpolateRotations(zovQuaternion::FromMatrix(a), zovQuaternion::FromMatrix(b), t,
                                               referenceAxis, otherWay);
  zovMatrix44 r = zovMatrix44::FromQuaternion(q);
  const zovVector4 ta = a.GetTranslation();
  r.SetTranslation(Add(ta, Scale(Sub(b.GetTranslation(), ta), t)));
  return r;
}

zovQuaternion InterpolateRotations(const zovQuaternion& qa, const zovQuaternion& qb, float t,
                                   const zovVector4& referenceAxis, bool otherWay) {
  const zovVector4 identity(0.0f, 0.0f, 0.0f, 1.0f);
  auto align = [&](const zovQuaternion& q) {
    zovVector4 axis = referenceAxis;
    if (!zovVector4::IsWithinTolerance(q.ToVector4(), identity, 0.001f)) {
      float angle;
      zovVector3 own;
      q.GetAxisAngle(angle, own);
      axis = zovVector4::FromVector3(own);
    }
    if (zovVector4::Dot3(axis, referenceAxis) < 0.0f) return zovQuaternion(zovVector4::Negate(q.ToVector4()));
    return q;
  };
  const zovQuaternion a = align(qa), b = align(qb);
  const float d = zovVector4::Dot(a.ToVector4(), b.ToVector4());
  if ((d > 0.0f && !otherWay) || (d < 0.0f && otherWay)) return zovQuaternion::Slerp(a, b, t);
  return SlerpLongArc(a, b, t);
}

zovQuaternion SlerpLongArc(const zovQuaternion& qa, const zovQuaternion& qb, float t) {
  const float d = zovVector4::Dot(qa.ToVector4(), qb.ToVector4());
  if (d <= -1.0f || d >= 1.0f) return qa;
  float theta, wa, wb;
  if (d > 0.0f) {
    theta = Acosf(-d);
  } else {
    theta = Acosf(d);
  }
  if (Math::Abs(theta) <= 0.0005f) return qa;
  const float sinTheta = Sinf(theta);
  wa = Sinf((1.0f - t) * theta) / sinTheta;
  wb = Sinf(t * theta) / sinTheta;
  if (d > 0.0f) wb = -wb;
  return NormalizedQuaternion(zovQuaternion(Add(Scale(qa.ToVector4(), wa), Scale(qb.ToVector4(), wb))));
}

// --- Scalars ---

float AvoidZero(float x) {
  if (IsAbsWithin(x, 0.0001f)) return x >= 0.0f ? 0.0001f : -0.0001f;
  return x;
}

float EaseInOut(float t, float p) {
  if (t < 0.5f) return 0.5f * Powf(2.0f * t, p);
  return 1.0f - 0.5f * Powf(2.0f * (1.0f - t), p);
}

float EaseIn(float t, float p) { return Powf(t, p); }

float EaseOut(float t, float p) { return Powf(t, 1.0f / p); }

namespace {
float GainAtLeastOne(float x, float b) {
  return MaxFloat(1.0f, (2.0f * x - 1.0f) * (b - 1.0f) + 1.0f) / MaxFloat(1.0f, b - 2.0f * x * (b - 1.0f));
}
}  // namespace

float GainCurve(float x, float b) {
  if (b >= 1.0f) return GainAtLeastOne(x, b);
  // The reciprocal form only fits b in (0, 1); a gain at or below 0 (or NaN) would turn the
  // reciprocal around forever.
  if (!(b > 0.0f)) return 1.0f;
  return 1.0f / GainAtLeastOne(x, 1.0f / b);
}

// --- Tests on points ---

bool AreCoplanar(const zovVector4& a, const zovVector4& b, const zovVector4& c, const zovVector4& d) {
  const zovVector4 n = zovVector4::Cross3(Sub(b, a), Sub(c, a));
  return Math::Abs(zovVector4::Dot3(Sub(d, a), n)) <= 0.0005f;
}

bool Barycentric(const zovVector3& p0, const zovVector3& p1, const zovVector3& p2, const zovVector3& q,
                 float weights[3]) {
  const float e0[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const float e1[3] = {p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const float n[3] = {Math::Abs(e0[1] * e1[2] - e0[2] * e1[1]), Math::Abs(e0[2] * e1[0] - e0[0] * e1[2]),
                      Math::Abs(e0[0] * e1[1] - e0[1] * e1[0])};
  // The dropped axis: x on ties with y or z, then y on a tie with z.
  int drop = 2;
  if (n[0] >= n[1] && n[0] >= n[2]) {
    drop = 0;
  } else if (n[1] >= n[2]) {
    drop = 1;
  }
  const int u = drop == 0 ? 1 : 0;
  const int v = drop == 2 ? 1 : 2;
  const float a[3] = {p0.x, p0.y, p0.z}, b[3] = {p1.x, p1.y, p1.z}, c[3] = {p2.x, p2.y, p2.z};
  const float r[3] = {q.x, q.y, q.z};
  // q - c = w0 (a - c) + w1 (b - c) in the (u, v) plane.
  const float au = a[u] - c[u], av = a[v] - c[v];
  const float bu = b[u] - c[u], bv = b[v] - c[v];
  const float ru = r[u] - c[u], rv = r[v] - c[v];
  const float det = au * bv - av * bu;
  if (det == 0.0f) return false;
  const float w0 = (ru * bv - rv * bu) / det;
  const float w1 = (au * rv - av * ru) / det;
  weights[0] = w0;
  weights[1] = w1;
  weights[2] = 1.0f - w0 - w1;
  return true;
}

}  // namespace Geometry

float WrapAngle(float angle) {
  const float q = angle / kPi;
  if (Math::Abs(q) > 1.0f) {
    const float r = Math::Abs(Fmodf(q, 2.0f));
    float k = ((r > 1.0f && q > 0.0f) || (r < 1.0f && q < 0.0f)) ? Ceilf(q) : Floorf(q);
    // An odd multiple of pi goes to the even multiple next to it toward 0, so it lands on +-pi.
    if (Floorf(q) == q && Fmodf(q, 2.0f) != 0.0f) k = q > 0.0f ? q - 1.0f : q + 1.0f;
    angle = angle - k * kPi;
  }
  if (angle <= -kPi) return -kPi;
  if (angle >= kPi) return kPi;
  return angle;
}

void WrapAngle(float* angle) {
  if (angle) *angle = WrapAngle(*angle);
}
