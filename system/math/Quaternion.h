#pragma once
// Rotation quaternion (x, y, z, w) with w the scalar part, stored and aligned as a zovVector4.
// A rotation by a about unit n is (n*sin(a/2), cos(a/2)); rotations are right-handed.
#include "system/math/Vector.h"

struct zovMatrix44;
struct SquadControlBlock;

struct alignas(16) zovQuaternion {
  float x, y, z, w;

  zovQuaternion() = default;
  constexpr zovQuaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  explicit zovQuaternion(SimdVector::Value v) { _mm_store_ps(&x, v); }
  explicit zovQuaternion(const zovVector4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}

  SimdVector::Value Load() const { return _mm_load_ps(&x); }
  zovVector4 ToVector4() const { return zovVector4(Load()); }

  static zovQuaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  zovQuaternion& SetIdentity() {
    *this = Identity();
    return *this;
  }
  // Divided by the four-lane length; no zero test.
  zovQuaternion& Normalize();

  // out := v rotated by this (unit) quaternion, w := 0. v may be out.
  void Rotate(const zovVector4& v, zovVector4& out) const;
  void RotateVector3(const zovVector3& p, zovVector3& out) const;
  // Identity when the axis's three-lane length is at most 0.0005.
  static zovQuaternion FromAxisAngle(const zovVector4& axis, float a);
  // Angle in 0..pi and unit axis of the rotation; the identity gives axis (0, 0, 1).
  void GetAxisAngle(float& angle, zovVector3& axis) const;
  // Quaternion of the rotation part of m.
  static zovQuaternion FromMatrix(const zovMatrix44& m);

  // Shortest-arc spherical interpolation; t is not clamped.
  static zovQuaternion Slerp(const zovQuaternion& from, const zovQuaternion& to, float t);
  // Normalised linear blend with a cubic correction of t that follows the spherical path.
  static zovQuaternion FastSlerp(const zovQuaternion& from, const zovQuaternion& to, float t);
  // this := this * p.
  zovQuaternion& Multiply(const zovQuaternion& p);
  // out := a * b.
  static zovQuaternion& Product(zovQuaternion& out, const zovQuaternion& a,
                                const zovQuaternion& b);
  static zovQuaternion Conjugate(const zovQuaternion& q);
  // Conjugate divided by q.q; a zero quaternion is not guarded.
  static zovQuaternion Inverse(const zovQuaternion& q);
  // Yaw about Y, pitch about X, roll about Z.
  static zovQuaternion FromEulerAngles(float yaw, float pitch, float roll);
  // (0.5, 0.5, 0.5, 0.5) and (2, 2, 2, 0), used by Rotate.
  static zovVector4 HalfSplat() { return {0.5f, 0.5f, 0.5f, 0.5f}; }
  static zovVector4 TwoXYZ() { return {2.0f, 2.0f, 2.0f, 0.0f}; }

  // Quaternion from the axis-angle vector v (its x, y, z).
  static zovQuaternion Exp(const zovVector4& v);
  // Pure vector quaternion (w = 0).
  static zovQuaternion Log(const zovQuaternion& q);
  // Spherical interpolation that never changes hemisphere (may take the longer arc).
  static zovQuaternion SlerpNoFlip(const zovQuaternion& from, const zovQuaternion& to, float t);
  // Inner control point of current.
  static zovQuaternion SquadInner(const zovQuaternion& previous, const zovQuaternion& current,
                                  const zovQuaternion& next);
  static SquadControlBlock SquadControlPoints(const zovQuaternion& before,
                                              const zovQuaternion& start,
                                              const zovQuaternion& end,
                                              const zovQuaternion& after);
  static zovQuaternion Squad(const SquadControlBlock& block, float t);
};
static_assert(sizeof(zovQuaternion) == 16 && alignof(zovQuaternion) == 16);

using Quaternion = zovQuaternion;

// Start, end, and the inner control points of the start and of the end.
struct SquadControlBlock {
  zovQuaternion start, end, startInner, endInner;
};
