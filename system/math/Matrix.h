#pragma once
// The engine's 4x4 transform. Vectors are row vectors: v' = v.x*row0 + v.y*row1 + v.z*row2 +
// v.w*row3. Rows 0-2 are the images of the x, y and z axes, row 3 the translation.
#include "system/math/Vector.h"

struct zovQuaternion;

struct alignas(16) zovMatrix44 {
  zovVector4 row[4];

  zovMatrix44() = default;

  zovMatrix44& SetIdentity();
  static zovMatrix44 Identity() {
    zovMatrix44 m;
    m.SetIdentity();
    return m;
  }
  // Argument k goes to row k mod 4, lane k div 4: the arguments list the matrix column by
  // column, so (1,0,0,tx, 0,1,0,ty, 0,0,1,tz, 0,0,0,1) puts the translation in row 3.
  zovMatrix44& Set16(float a0, float a1, float a2, float a3, float a4, float a5, float a6,
                     float a7, float a8, float a9, float a10, float a11, float a12, float a13,
                     float a14, float a15);
  zovMatrix44& SetRows(const zovVector4& r0, const zovVector4& r1, const zovVector4& r2,
                       const zovVector4& r3) {
    row[0] = r0, row[1] = r1, row[2] = r2, row[3] = r3;
    return *this;
  }
  zovMatrix44& SetRow(int i, const zovVector4& v) {
    row[i & 3] = v;
    return *this;
  }
  const zovVector4& GetRow(int i) const { return row[i & 3]; }
  zovVector4& GetRow(int i) { return row[i & 3]; }
  float GetElement(int i, int j) const { return (&row[i & 3].x)[j & 3]; }

  // Row 3 with w replaced by 0.
  zovVector4 GetTranslation() const {
    return zovVector4(_mm_mul_ps(row[3].Load(), _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.0f)));
  }
  // Row 3 as stored, w included.
  const zovVector4& GetTranslationRow() const { return row[3]; }
  // Row 3 := (v.x, v.y, v.z, 1).
  zovMatrix44& SetTranslation(const zovVector4& v) {
    row[3] = zovVector4(v.x, v.y, v.z, 1.0f);
    return *this;
  }
  // Row 3 := row 3 + (v.x, v.y, v.z, 0).
  zovMatrix44& AddTranslation(const zovVector4& v) {
    row[3] = zovVector4(_mm_add_ps(row[3].Load(), zovVector4::ClearW(v).Load()));
    return *this;
  }

  // this := b * this: the result applies b first, then the old transform. b may be this.
  zovMatrix44& Multiply(const zovMatrix44& b);
  // out := b * a, computed on a copy of a (out may be a or b).
  static zovMatrix44& MultiplyInto(zovMatrix44& out, const zovMatrix44& a, const zovMatrix44& b);
  // General inverse in place (Cramer's rule); a singular matrix gives non-finite elements.
  zovMatrix44& Inverse();
  static zovMatrix44& InvertInto(zovMatrix44& out, const zovMatrix44& m);
  // Inverse in place of a rotation-plus-translation matrix.
  zovMatrix44& InvertRigid();

  // out := v.x*row0 + (v.y*row1 + (v.z*row2 + v.w*row3)).
  void Transform4(const zovVector4& v, zovVector4& out) const;
  // out.xyz := p.x*row0 + (p.y*row1 + (p.z*row2 + row3)), out.w := 0. p may be unaligned
  // and may be out.
  void TransformPoint(const float* p, zovVector4& out) const;
  void TransformPoint(const zovVector4& p, zovVector4& out) const { TransformPoint(&p.x, out); }
  // As TransformPoint, with out.w := wsrc.w (wsrc is read last and must not be out).
  void TransformPointEx(const float* p, const zovVector4& wsrc, zovVector4& out) const;
  void TransformPointEx(const zovVector4& p, const zovVector4& wsrc, zovVector4& out) const {
    TransformPointEx(&p.x, wsrc, out);
  }
  // Three packed floats, summed in double precision.
  void TransformPoint3(const zovVector3& p, zovVector3& out) const;
  // out := v.x*row0 + (v.y*row1 + v.z*row2), all four lanes, no translation.
  void Rotate3(const zovVector4& v, zovVector4& out) const;
  // The zero point transformed by this matrix.
  void GetOrigin(zovVector4& out) const;

  // Rotation rows from q (not normalised first), row 3 = (0, 0, 0, 1).
  static zovMatrix44 FromQuaternion(const zovQuaternion& q);
  // Rotation by a about axis (not normalised), row 3 = (0, 0, 0, 1).
  static zovMatrix44 FromAxisAngle(const zovVector4& axis, float a);
  zovMatrix44& SetRotationZ(float a);

  // Row 1 keeps its direction; rows 0 and 2 are rebuilt from it and row 2; row 3 gets w = 1.
  zovMatrix44& Orthonormalize();
  // True unless all 16 floats compare equal.
  static bool NotEquals(const zovMatrix44& a, const zovMatrix44& b);
};
static_assert(sizeof(zovMatrix44) == 64 && alignof(zovMatrix44) == 16);

using Matrix44 = zovMatrix44;
