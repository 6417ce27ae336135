#include "system/math/Vector.h"

#include <cmath>

namespace {
// pi in single precision.
constexpr float kPi = 3.14159274f;
}  // namespace

bool zovVector4::IsFinite(const zovVector4& v) {
  return std::isfinite(static_cast<double>(v.x)) && std::isfinite(static_cast<double>(v.y)) &&
         std::isfinite(static_cast<double>(v.z)) && std::isfinite(static_cast<double>(v.w));
}

float zovVector4::SignedCrossLength(const zovVector4& a, const zovVector4& b,
                                    const zovVector4& axis) {
  const zovVector4 c = Cross3(a, b);
  const float length = Length(c);
  return Dot(c, axis) < 0.0f ? -0.0f - length : length;
}

float zovVector4::SignedAngleBetween(const zovVector4& a, const zovVector4& b,
                                     const zovVector4& axis) {
  const float d = Dot(a, b);
  if (d >= 1.0f) return 0.0f;
  if (d <= -1.0f) return kPi;
  const float theta = Acosf(d);
  return SignedCrossLength(a, b, axis) < 0.0f ? -theta : theta;
}

float zovVector4::AngleBetween(const zovVector4& a, const zovVector4& b, const zovVector4& axis) {
  return SignedAngleBetween(Normalized(a), Normalized(b), Normalized(axis));
}

float zovVector4::CosAngleBetween(const zovVector4& a, const zovVector4& b) {
  return Dot(Normalized(a), Normalized(b));
}

float zovVector4::UnsignedAngleBetween(const zovVector4& a, const zovVector4& b) {
  const float d = CosAngleBetween(a, b);
  if (d >= 1.0f) return 0.0f;
  if (d <= -1.0f) return kPi;
  return Acosf(d);
}

void zovVector3::Cross(const zovVector3& a, const zovVector3& b, zovVector3& out) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  out.x = static_cast<float>(ay * bz - az * by);
  out.y = static_cast<float>(az * bx - ax * bz);
  out.z = static_cast<float>(ax * by - ay * bx);
}

float zovVector3::Length(const zovVector3& v) {
  const double x = v.x, y = v.y, z = v.z;
  return Sqrtf(static_cast<float>((y * y + x * x) + z * z));
}

float zovVector3::Dot(const zovVector3& a, const zovVector3& b) {
  return static_cast<float>((static_cast<double>(a.y) * b.y + static_cast<double>(a.x) * b.x) +
                            static_cast<double>(a.z) * b.z);
}

zovVector3& zovVector3::Normalize() {
  const double length = Length(*this);
  x = static_cast<float>(x / length);
  y = static_cast<float>(y / length);
  z = static_cast<float>(z / length);
  return *this;
}

zovVector3& zovVector3::NormalizeSafe() {
  const double xd = x, yd = y, zd = z;
  if (!((xd * xd + yd * yd) + zd * zd == 0.0)) Normalize();
  return *this;
}

zovVector3& zovVector3::AddInPlace(const zovVector3& b) {
  x += b.x, y += b.y, z += b.z;
  return *this;
}

void zovVector3::Scale(const zovVector3& v, float s, zovVector3& out) {
  out.x = v.x * s, out.y = v.y * s, out.z = v.z * s;
}

zovVector2& zovVector2::Normalize() {
  const double xd = x, yd = y;
  const float length = Sqrtf(static_cast<float>(xd * xd + yd * yd));
  x = static_cast<float>(xd / length);
  y = static_cast<float>(yd / length);
  return *this;
}

zovVector2& zovVector2::NormalizeSafe() {
  const double xd = x, yd = y;
  const float squared = static_cast<float>(xd * xd + yd * yd);
  if (squared != 0.0f) Normalize();
  return *this;
}

bool WithinRadius(const zovVector4& a, const zovVector4& b, const RadiusContext& context) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
  return context.radius > std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}
