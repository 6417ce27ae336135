#pragma once
// Bone transforms: the full form (position and rotation quaternion) and the compact 16-byte record
// kept in loaded data blocks, with the small shared operations on transforms and matrices.
#include <cstdint>

#include "system/math/Matrix.h"
#include "system/math/Quaternion.h"
#include "system/math/Vector.h"

struct alignas(16) Transform {
  zovVector4 position;     // w = 0
  zovQuaternion rotation;  // (x, y, z, w)

  const zovVector4& GetPosition() const { return position; }
  zovVector4 GetRotation() const { return rotation.ToVector4(); }
  void SetPosition(const zovVector4& v) { position = v; }
  void SetRotation(const zovVector4& v) { rotation = zovQuaternion(v); }

  // Rotation rows from the quaternion, translation row from the position with w = 1.
  zovMatrix44 ToMatrix() const;
  static Transform FromMatrix(const zovMatrix44& m);
  // Positions blended linearly on all four lanes, rotations by the fast spherical blend.
  static Transform Interpolate(const Transform& a, const Transform& b, float t);
  static bool IsFinite(const Transform& t);
};

// Storage format (little-endian 16-bit words): position in units of 1/2048 (-16 to 16 - 1/2048 per
// axis), rotation in units of 1/32767.
struct PackedBoneTransform {
  int16_t position[3];
  uint16_t pad;  // written as 0, never read
  int16_t rotation[4];

  static constexpr float kPositionUnit = 0.00048828125f;  // 1/2048
  static constexpr double kRotationUnit = 3.0518509447574615e-5;  // 1/32767

  static void DecodePosition(const PackedBoneTransform& record, zovVector4& out);
  static void DecodeRotation(const PackedBoneTransform& record, zovQuaternion& out);
  // The rotation conversion for four 16-bit words at the start of any buffer.
  static void DecodeRotationWords(const void* words, zovQuaternion& out);
  static void Decode(const PackedBoneTransform& record, Transform& out);

  // Coordinates beyond the record's range are clamped to its ends (never wrapped round to the
  // other side); NaN stores 0. The pad word is cleared.
  static void EncodePosition(const zovVector4& position, PackedBoneTransform& record);
  // Components are clamped to the 16-bit range likewise.
  static void EncodeRotation(const zovQuaternion& rotation, PackedBoneTransform& record);
  static void Encode(const Transform& transform, PackedBoneTransform& record);

  // Decodes, replaces non-finite components by 0 and encodes again.
  static void Sanitize(PackedBoneTransform& record);
};
static_assert(sizeof(PackedBoneTransform) == 16);

// angle = 2 acos(|w|) in radians; axis = (x, y, z, 0) over its length. The identity rotation, whose
// axis has no length, gives angle 0 and a non-finite axis.
void QuaternionToAxisAngle(const zovQuaternion& q, float& angle, zovVector4& axis);

// In place, all 16 elements.
void TransposeMatrix(zovMatrix44& m);
// Every element within 4 t: the tolerance doubled, then each row compared by the vector test that
// doubles it again.
bool MatricesNearlyEqual(const zovMatrix44& a, const zovMatrix44& b, float t);
bool MatrixIsFinite(const zovMatrix44& m);
