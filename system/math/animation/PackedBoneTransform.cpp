#include "system/math/animation/PackedBoneTransform.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Rounds to the nearest integer, ties to even, and clamps to the 16-bit range; NaN gives 0.
int16_t ToWord(float value) {
  if (std::isnan(value)) return 0;
  float rounded = std::nearbyint(value);
  if (rounded >= 32767.0f) return 32767;
  if (rounded <= -32768.0f) return -32768;
  return static_cast<int16_t>(rounded);
}

float RotationComponent(int16_t word) {
  return static_cast<float>(static_cast<double>(word) * PackedBoneTransform::kRotationUnit);
}

float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// --- Transform ---

zovMatrix44 Transform::ToMatrix() const {
  zovMatrix44 m = zovMatrix44::FromQuaternion(rotation);
  m.SetTranslation(position);
  return m;
}

Transform Transform::FromMatrix(const zovMatrix44& m) {
  Transform t;
  t.rotation = zovQuaternion::FromMatrix(m);
  t.position = m.GetTranslation();
  return t;
}

Transform Transform::Interpolate(const Transform& a, const Transform& b, float t) {
  Transform out;
  out.position = zovVector4::Lerp(a.position, b.position, t);
  out.rotation = zovQuaternion::FastSlerp(a.rotation, b.rotation, t);
  return out;
}

bool Transform::IsFinite(const Transform& t) {
  return zovVector4::IsFinite(t.position) && zovVector4::IsFinite(t.rotation.ToVector4());
}

// --- Packed record ---

void PackedBoneTransform::DecodePosition(const PackedBoneTransform& r, zovVector4& out) {
  out = {r.position[0] * kPositionUnit, r.position[1] * kPositionUnit, r.position[2] * kPositionUnit, 0.0f};
}

void PackedBoneTransform::DecodeRotation(const PackedBoneTransform& r, zovQuaternion& out) {
  DecodeRotationWords(r.rotation, out);
}

void PackedBoneTransform::DecodeRotationWords(const void* words, zovQuaternion& out) {
  int16_t w[4];
  std::memcpy(w, words, sizeof w);
  out = {RotationComponent(w[0]), RotationComponent(w[1]), RotationComponent(w[2]), RotationComponent(w[3])};
}

void PackedBoneTransform::Decode(const PackedBoneTransform& r, Transform& out) {
  DecodePosition(r, out.position);
  DecodeRotation(r, out.rotation);
}

void PackedBoneTransform::EncodePosition(const zovVector4& p, PackedBoneTransform& r) {
  r.position[0] = ToWord(p.x * 2048.0f);
  r.position[1] = ToWord(p.y * 2048.0f);
  r.position[2] = ToWord(p.z * 2048.0f);
  r.pad = 0;
}

void PackedBoneTransform::EncodeRotation(const zovQuaternion& q, PackedBoneTransform& r) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  for (int i = 0; i < 4; ++i) r.rotation[i] = ToWord(static_cast<float>(static_cast<double>(c[i]) * 32767.0));
}

void PackedBoneTransform::Encode(const Transform& t, PackedBoneTransform& r) {
  EncodePosition(t.position, r);
  EncodeRotation(t.rotation, r);
}

void PackedBoneTransform::Sanitize(PackedBoneTransform& r) {
  Transform t;
  Decode(r, t);
  t.position = {FiniteOrZero(t.position.x), FiniteOrZero(t.position.y), FiniteOrZero(t.position.z),
                FiniteOrZero(t.position.w)};
  t.rotation = {FiniteOrZero(t.rotation.x), FiniteOrZero(t.rotation.y), FiniteOrZero(t.rotation.z),
                FiniteOrZero(t.rotation.w)};
  Encode(t, r);
}

// --- Small operations ---

void QuaternionToAxisAngle(const zovQuaternion& q, float& angle, zovVector4& axis) {
  angle = 2.0f * std::acos(std::fabs(q.w));
  const zovVector4 v{q.x, q.y, q.z, 0.0f};
  axis = zovVector4::DivScalar(v, zovVector4::Length(v));
}

void TransposeMatrix(zovMatrix44& m) {
  float* e = &m.row[0].x;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(e[i * 4 + j], e[j * 4 + i]);
}

bool MatricesNearlyEqual(const zovMatrix44& a, const zovMatrix44& b, float t) {
  const float doubled = t + t;
  for (int i = 0; i < 4; ++i)
    if (!zovVector4::IsNearlyEqual(a.row[i], b.row[i], doubled)) return false;
  return true;
}

bool MatrixIsFinite(const zovMatrix44& m) {
  for (int i = 0; i < 4; ++i)
    if (!zovVector4::IsFinite(m.row[i])) return false;
  return true;
}
